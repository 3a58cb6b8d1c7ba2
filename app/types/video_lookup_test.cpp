/*
 * Tests the video lookup in two layers: the address rule and the page reader as plain functions
 * over tables, then whole lookups against an HTTPS server on loopback. The fixture starts the
 * server, builds a client that trusts it, and tests register routes before they look anything up.
 * Outcomes are checked both by the returned value and by what the server and the guard recorded,
 * which shows that a refused step was never sent. GetVideoPage is called directly where the error
 * matters, because VideoEmbedBlockDataWith reports the same failure as nullopt.
 */
#include "app/types/video_lookup.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/testing/fake_https_server.h"
#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using ::testing::ElementsAre;
using ::vorn::net::testing::FakeHttpsServer;
using ::vorn::net::testing::FakeReply;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// Throws on text that does not parse, so a mistyped address in a table fails the test with the
// parser's message instead of reading an Expected that holds no value.
net::IpAddress Ip(std::string_view text) {
  const Expected<net::IpAddress> address = net::IpAddress::Parse(text);
  if (!address) throw std::runtime_error(address.error().message());
  return *address;
}

TEST(IsPublicIP, RefusesEveryNonPublicRangeAndNothingElse) {
  struct Case {
    std::string_view address;
    bool is_public;
  };
  const Case cases[] = {
      // Loopback, private, link-local, multicast, unspecified, and the ranges refused besides.
      {"127.0.0.1", false},       {"127.255.255.255", false}, {"128.0.0.0", true},
      {"10.0.0.0", false},        {"10.255.255.255", false},  {"11.0.0.0", true},
      {"9.255.255.255", true},    {"172.16.0.0", false},      {"172.31.255.255", false},
      {"172.15.255.255", true},   {"172.32.0.0", true},       {"192.168.0.1", false},
      {"192.169.0.1", true},      {"169.254.169.254", false}, {"169.255.0.1", true},
      {"224.0.0.1", false},       {"239.255.255.255", false}, {"0.0.0.0", false},
      {"0.1.2.3", false},         {"1.0.0.0", true},          {"100.64.0.1", false},
      {"100.127.255.255", false}, {"100.63.255.255", true},   {"100.128.0.0", true},
      {"192.0.0.8", false},       {"192.0.1.0", true},        {"192.0.2.1", true},
      {"198.18.0.1", false},      {"198.19.255.255", false},  {"198.17.255.255", true},
      {"198.20.0.0", true},       {"240.0.0.1", false},       {"255.255.255.255", false},
      {"223.255.255.255", true},  {"8.8.8.8", true},          {"203.0.113.7", true},
      {"::1", false},             {"::", false},              {"fc00::1", false},
      {"fdff:ffff::1", false},    {"fe00::1", true},          {"fe80::1", false},
      {"febf:ffff::1", false},    {"fec0::1", true},          {"ff02::1", false},
      {"ff0e::1", false},         {"2001:4860:4860::8888", true}, {"2001:db8::1", true},
      {"::2", false},
      // IPv6 forms that carry an IPv4 address are judged by it.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:169.254.1.1", false},
      {"::ffff:8.8.8.8", true},    {"::127.0.0.1", false},     {"::8.8.8.8", true},
      {"64:ff9b::7f00:1", false},  {"64:ff9b::a00:1", false},  {"64:ff9b::808:808", true},
      {"2002:7f00:1::1", false},   {"2002:c0a8:101::", false}, {"2002:808:808::1", true},
      {"64:ff9c::7f00:1", true},   {"2003:7f00:1::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPublicIP(Ip(c.address)), c.is_public);
  }
}

// The message quotes the host and leaves out the address, so a refusal reads the same whichever
// address of the host was judged.
TEST(DialPublicOnly, NamesTheHostOfARefusedAddress) {
  EXPECT_THAT(DialPublicOnly("example.com", Ip("93.184.216.34")), IsOk());
  EXPECT_THAT(DialPublicOnly("intranet", Ip("10.0.0.1")),
              ErrorIs("no public IP address found for host \"intranet\""));
  EXPECT_THAT(DialPublicOnly("localhost", Ip("::1")), HasError(ErrorCode::kPermissionDenied));
}

TEST(ExtractVideoOpenGraphURL, ReadsTheVideoPropertiesOfMetaElements) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::optional<std::string> want;
  };
  // An empty string and nullopt are different answers: "" means the page declares a video without
  // a usable https URL, nullopt that it declares none. With the secure URL first, the candidate is
  // already filled when og:video arrives and is left alone; with it last, it overwrites. In "mixed
  // quotes end early" the property value stops at the inner quote, giving "og:vi", which matches
  // no name. "data-property" counts as property because a hyphen is a word boundary, whereas the x
  // in "xproperty" is not.
  const Case cases[] = {
      {"no meta", "<html><title>x</title></html>", std::nullopt},
      {"other properties", R"(<meta property="og:title" content="v">)"
       R"(<meta name="og:video">)",
       std::nullopt},
      {"og:video https", R"(<meta property="og:video" content="https://v.example/1">)",
       "https://v.example/1"},
      {"og:video:url", R"(<meta property="og:video:url" content="https://v.example/2">)",
       "https://v.example/2"},
      {"og:video http is dropped", R"(<meta property="og:video" content="http://v.example/1">)",
       ""},
      {"prefix is case-sensitive", R"(<meta property="og:video" content="HTTPS://v.example/1">)",
       ""},
      {"og:type video only", R"(<meta property="og:type" content="Video.Movie">)", ""},
      {"og:type not video", R"(<meta property="og:type" content="article">)", std::nullopt},
      {"og:type without content", R"(<meta property="og:type">)", std::nullopt},
      {"og:video without content", R"(<meta property="og:video">)", ""},
      {"first og:video wins",
       R"(<meta property="og:video" content="https://a/">)"
       R"(<meta property="og:video:url" content="https://b/">)",
       "https://a/"},
      {"empty og:video leaves room",
       R"(<meta property="og:video" content="">)"
       R"(<meta property="og:video" content="https://b/">)",
       "https://b/"},
      {"secure after",
       R"(<meta property="og:video" content="https://a/">)"
       R"(<meta property="og:video:secure_url" content="https://s/">)",
       "https://s/"},
      {"secure before",
       R"(<meta property="og:video:secure_url" content="https://s/">)"
       R"(<meta property="og:video" content="https://a/">)",
       "https://s/"},
      {"last secure wins",
       R"(<meta property="og:video:secure_url" content="https://s1/">)"
       R"(<meta property="og:video:secure_url" content="https://s2/">)",
       "https://s2/"},
      {"empty secure keeps candidate",
       R"(<meta property="og:video" content="https://a/">)"
       R"(<meta property="og:video:secure_url" content="">)",
       "https://a/"},
      {"letter case and quotes",
       "<META\nPROPERTY = 'OG:VIDEO'\tCONTENT='https://q/' />", "https://q/"},
      {"content before property", R"(<meta content="https://c/" property="og:video">)",
       "https://c/"},
      {"no space after meta", R"(<metaproperty="og:video" content="https://a/">)", std::nullopt},
      {"word boundary", R"(<meta data-property="og:video" content="https://a/">)",
       "https://a/"},
      {"not a word boundary", R"(<meta xproperty="og:video" content="https://a/">)",
       std::nullopt},
      {"mixed quotes end early", R"(<meta property="og:vi'deo" content="https://a/">)",
       std::nullopt},
      {"invalid UTF-8 inside", "<meta \xff property=\"og:video\" content=\"https://\xfe/\">",
       "https://\xfe/"},
      {"unclosed element", R"(<meta property="og:video" content="https://a/")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractVideoOpenGraphURL(c.page), c.want);
  }
}

// The fixture serves pages over HTTPS on 127.0.0.1 to a lookup client that trusts the
// server's certificate and, unlike the production guard, lets 127.0.0.1 through.
class VideoLookupTest : public ::testing::Test {
 protected:
  // The server must be running before the client is made, since MakeClient reads the server's
  // certificate.
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    client_ = MakeClient(LoopbackGuard(), {});
    ASSERT_NE(client_, nullptr);
  }

  // The returned guard captures the fixture and writes to its dialled_ list, so it must not be
  // called after the fixture is gone.
  net::ConnectionGuard LoopbackGuard() {
    return [this](std::string_view host, const net::IpAddress& address) -> Status {
      {
        // Addresses are noted before they are judged, so dialled_ also holds the refused ones: it
        // lists what was put to the guard, not what was connected to. The lock is needed because
        // lookups on several threads share one client.
        const std::scoped_lock lock(mu_);
        dialled_.push_back(address.ToString());
      }
      if (address == net::IpAddress::V4(127, 0, 0, 1)) return Ok();
      // Every other address goes to the production rule, so refusals in these tests carry its real
      // code and message.
      return DialPublicOnly(host, address);
    };
  }

  // Starts from the production options, so the limits under test are the real ones, and an empty
  // guard leaves DialPublicOnly in place. Each resolve entry has the form
  // "host:port:address,address" and answers for that name without DNS. Returns null when the
  // client cannot be made, so a caller should check before dereferencing.
  std::unique_ptr<net::HttpClient> MakeClient(net::ConnectionGuard guard,
                                              std::vector<std::string> resolve) {
    net::HttpClientOptions options = VideoLookupClientOptions();
    options.extra_root_certificate_pem = server_->certificate_pem();
    options.resolve_overrides = std::move(resolve);
    if (guard) options.guard = std::move(guard);
    Expected<std::unique_ptr<net::HttpClient>> client = net::NewCurlHttpClient(options);
    return client ? std::move(*client) : nullptr;
  }

  std::optional<VideoEmbed> Lookup(std::string_view path) {
    return VideoEmbedBlockDataWith(server_->Url(path), *client_, kVideoLookupLimit);
  }
  // The expected Source is the URL that was asked for, even when redirects lead to another page.
  VideoEmbed Embed(std::string_view path, std::string video = "") {
    return VideoEmbed{.Source = server_->Url(path), .Video = std::move(video)};
  }
  void Page(std::string target, std::string body) {
    server_->Route(std::move(target), FakeReply{.body = std::move(body)});
  }
  void Redirect(std::string target, std::string location) {
    server_->Route(std::move(target),
                   FakeReply{.status = 302, .headers = {{"Location", std::move(location)}}});
  }
  // The request targets in the order the server recorded them, repeats included, so a test that
  // looks up the same path twice sees it twice.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_->requests()) targets.push_back(request.target);
    return targets;
  }

  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> client_;
  std::mutex mu_;
  std::vector<std::string> dialled_;  // guarded by mu_
};

constexpr std::string_view kVideoMeta =
    R"(<meta property="og:video" content="https://v.example/embed">)";

TEST_F(VideoLookupTest, ThePageDecides) {
  Page("/plain", "<html><head><title>no video</title></head></html>");
  Page("/type", R"(<meta property="og:type" content="video.other">)");
  Page("/http", R"(<meta property="og:video" content="http://v.example/embed">)");
  Page("/secure-last", std::string(kVideoMeta) +
                           R"(<meta property="og:video:secure_url" content="https://s.example/">)");
  Page("/secure-first", R"(<meta property="og:video:secure_url" content="https://s.example/">)" +
                            std::string(kVideoMeta));
  // The body declares a video, so only the status check can turn this page into nullopt.
  server_->Route("/error", FakeReply{.status = 500, .body = std::string(kVideoMeta)});
  struct Case {
    std::string_view path;
    std::optional<VideoEmbed> want;
  };
  // /type and /http expect an embed with an empty Video: the page declares a video but offers no
  // https URL for it, which is still a positive answer.
  const Case cases[] = {
      {"/missing", std::nullopt},
      {"/error", std::nullopt},
      {"/plain", std::nullopt},
      {"/type", Embed("/type")},
      {"/http", Embed("/http")},
      {"/secure-last", Embed("/secure-last", "https://s.example/")},
      {"/secure-first", Embed("/secure-first", "https://s.example/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Lookup(c.path), c.want);
  }
}

TEST_F(VideoLookupTest, OneClientServesLookupsFromSeveralThreadsAtOnce) {
  Page("/video", std::string(kVideoMeta));
  Page("/plain", "<p>text</p>");
  constexpr int kThreads = 4;
  // Sized before the threads start, so no element moves while they run. Thread i writes only
  // elements 2i and 2i+1, which is why the results need no lock.
  std::vector<std::optional<VideoEmbed>> results(2 * kThreads);
  {
    // The inner block makes the jthreads join at its closing brace; the checks below read results
    // only after every thread has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[2 * i] = Lookup("/video");
        results[2 * i + 1] = Lookup("/plain");
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[2 * i], Embed("/video", "https://v.example/embed"));
    EXPECT_EQ(results[2 * i + 1], std::nullopt);
  }
  // Two lookups per thread, 8 in all, each reaching the server once: no answer is shared or
  // remembered between lookups.
  EXPECT_EQ(server_->requests().size(), 2u * kThreads);
}

TEST_F(VideoLookupTest, SendsItsUserAgentAndAccept) {
  Page("/", std::string(kVideoMeta));
  ASSERT_NE(Lookup("/"), std::nullopt);
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/5.0 (compatible; MeroluneEmbedBot/1.0)");
  EXPECT_EQ(requests[0].Header("Accept"), "text/html");
}

// The limit counts requests, not redirects: kMaxVideoPageRequests is 5, so a chain may use the
// original request and four redirects.
TEST_F(VideoLookupTest, FollowsFourRedirectsAndRefusesTheFifth) {
  // Relative and absolute targets alike: /a0 -> /a1 -> ... -> /a4 holds the page.
  for (int i = 0; i < 4; ++i) {
    // Even steps answer with a path and odd ones with a full URL, so the chain also checks that a
    // path is resolved against the URL of the current request.
    Redirect("/a" + std::to_string(i),
             i % 2 ? server_->Url("/a" + std::to_string(i + 1)) : "/a" + std::to_string(i + 1));
  }
  Page("/a4", std::string(kVideoMeta));
  EXPECT_EQ(Lookup("/a0"), Embed("/a0", "https://v.example/embed"));
  EXPECT_THAT(Targets(), ElementsAre("/a0", "/a1", "/a2", "/a3", "/a4"));

  // /b0 to /b4 all redirect. The fifth request, for /b4, is answered with a redirect to /b5, and
  // there the count reaches the limit, so the error names /b5 although it was never fetched.
  for (int i = 0; i < 5; ++i) Redirect("/b" + std::to_string(i), "/b" + std::to_string(i + 1));
  Page("/b5", std::string(kVideoMeta));
  EXPECT_THAT(GetVideoPage(*client_, server_->Url("/b0"), kVideoLookupLimit),
              ErrorIs("Get \"" + server_->Url("/b5") + "\": too many redirects"));
  EXPECT_EQ(Lookup("/b0"), std::nullopt);
  EXPECT_EQ(Targets().back(), "/b4") << "the fifth redirect's target must not be requested";
}

TEST_F(VideoLookupTest, RefusesARedirectAwayFromHttps) {
  // The same host and port with only the scheme changed, so the scheme alone is the ground for
  // refusal.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port()) + "/page";
  Redirect("/down", plain);
  Page("/page", std::string(kVideoMeta));
  EXPECT_THAT(GetVideoPage(*client_, server_->Url("/down"), kVideoLookupLimit),
              ErrorIs("Get \"" + plain + "\": refusing to follow a redirect away from https"));
  EXPECT_EQ(Lookup("/down"), std::nullopt);
  // One /down from GetVideoPage and one from Lookup; /page is absent, so the target was refused
  // before any request for it.
  EXPECT_THAT(Targets(), ElementsAre("/down", "/down"));
}

TEST_F(VideoLookupTest, ReadsOnlyTheFirst512KiB) {
  // Larger than the 512 KiB that are read. In /early the element comes before the cut and is
  // found, which also shows that an overlong body is cut and not treated as an error; in /late it
  // starts past 600 KiB and is dropped.
  const std::string filler(600 * 1024, 'x');
  Page("/early", "<html>" + std::string(kVideoMeta) + filler);
  Page("/late", "<html>" + filler + std::string(kVideoMeta));
  EXPECT_EQ(Lookup("/early"), Embed("/early", "https://v.example/embed"));
  EXPECT_EQ(Lookup("/late"), std::nullopt);
}

TEST_F(VideoLookupTest, AStalledServerEndsAtTheLimit) {
  server_->Route("/stall", FakeReply{.stall = true});
  // Far below the client's own limit of 5000 ms, so the deadline that ends the call is the one
  // passed in.
  constexpr std::chrono::milliseconds kShort{300};
  EXPECT_THAT(GetVideoPage(*client_, server_->Url("/stall"), kShort),
              HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_EQ(VideoEmbedBlockDataWith(server_->Url("/stall"), *client_, kShort), std::nullopt);
}

TEST_F(VideoLookupTest, TheProductionGuardRefusesLocalhostAndSendsNothing) {
  // A null guard keeps the production one, which refuses the loopback addresses localhost stands
  // for.
  const auto client = MakeClient(nullptr, {});
  ASSERT_NE(client, nullptr);
  const std::string url = "https://localhost:" + std::to_string(server_->port()) + "/";
  Page("/", std::string(kVideoMeta));
  EXPECT_THAT(GetVideoPage(*client, url, kVideoLookupLimit),
              ErrorIs("Get \"" + url + "\": no public IP address found for host \"localhost\""));
  EXPECT_EQ(VideoEmbedBlockDataWith(url, *client, kVideoLookupLimit), std::nullopt);
  // Counts connections rather than requests: the refusal must come before a connection is opened,
  // not merely before the request is written.
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(VideoLookupTest, ConnectsOnlyToPublicAddressesOfAHost) {
  const std::string port = std::to_string(server_->port());
  const std::string url = "https://fake.test:" + port + "/";
  Page("/", std::string(kVideoMeta));

  // Only non-public answers: never contacted, even by the guard that lets 127.0.0.1 through.
  const auto refused = MakeClient(LoopbackGuard(), {"fake.test:" + port + ":10.1.2.3,[fe80::1]"});
  EXPECT_THAT(GetVideoPage(*refused, url, kVideoLookupLimit),
              ErrorIs("Get \"" + url + "\": no public IP address found for host \"fake.test\""));
  EXPECT_EQ(server_->connections(), 0);

  // A private and a "public" answer: the private one is skipped, the other reached.
  const auto mixed = MakeClient(LoopbackGuard(), {"fake.test:" + port + ":10.1.2.3,127.0.0.1"});
  EXPECT_EQ(VideoEmbedBlockDataWith(url, *mixed, kVideoLookupLimit),
            (VideoEmbed{.Source = url, .Video = "https://v.example/embed"}));
  EXPECT_EQ(server_->connections(), 1);
  const std::scoped_lock lock(mu_);
  // Both clients share the fixture's list: the first two entries come from the refused client, the
  // last two from the mixed one. The order shows that addresses are judged one by one as resolved
  // and that a refusal moves on to the next.
  EXPECT_THAT(dialled_, ElementsAre("10.1.2.3", "fe80::1", "10.1.2.3", "127.0.0.1"));
}

TEST_F(VideoLookupTest, ListedHostsAndRefusedUrlsNeverDial) {
  // Neither capitals nor a port keep a listed host from matching, and Source keeps both as
  // written.
  EXPECT_EQ(VideoEmbedBlockDataWith("https://YouTu.be:8443/x", *client_, kVideoLookupLimit),
            VideoEmbed{.Source = "https://YouTu.be:8443/x"});
  EXPECT_EQ(VideoEmbedBlockDataWith("http://127.0.0.1/", *client_, kVideoLookupLimit),
            std::nullopt);
  // A host that is only a port passes the URL check and fails in the client before any dial.
  EXPECT_EQ(VideoEmbedBlockDataWith("https://:443/x", *client_, kVideoLookupLimit), std::nullopt);
  const std::scoped_lock lock(mu_);
  // The fixture's guard notes an address before judging it, so an empty list means that no address
  // was even considered for a connection.
  EXPECT_TRUE(dialled_.empty());
}

}  // namespace
}  // namespace vorn::types
