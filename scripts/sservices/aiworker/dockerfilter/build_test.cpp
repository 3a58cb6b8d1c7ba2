/*
 * Tests image builds at two levels. The first group feeds bufferContextWithin from a scripted
 * reader and checks the size, the limit and the removal of the temporary file. The second sends
 * real HTTP requests through a filter to a fake Engine, then reads back what the Engine recorded:
 * the image lookups, the pull and the rewritten build request. Both groups use a temporary
 * directory of their own, so a file left behind can be seen by listing it. As the filter removes
 * its file slightly after the client has its answer, the HTTP tests wait for the directory to
 * empty.
 */
#include "scripts/sservices/aiworker/dockerfilter/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/compress/gzip.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/dockerfilter/build_context.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"
#include "scripts/sservices/aiworker/dockerfilter/testing/filter_fixture.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::dockerfilter {
namespace {

using testing::Answer;
using testing::Message;
using testing::Tar;
using orchestrator::testing::Endpoint;
using orchestrator::testing::FakeImage;
using orchestrator::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The limits the filter is known by.
static_assert(kMaxBuildContextBytes == 8589934592);
// This is 4 MiB, and the limit above is 8 GiB. The refusal table further down spells this number
// out in a message, so a changed limit stops the build here before it shows up as a text mismatch.
static_assert(kMaxDockerfileBytes == 4194304);

// A body over a text, handed out in pieces of at most `piece` bytes, failing at its end
// when `fail_at_end`.
class TextBody final : public ByteReader {
 public:
  // A small `piece` forces short reads, so the code under test cannot rely on one Read filling its
  // buffer.
  TextBody(std::string text, std::size_t piece, bool fail_at_end = false)
      : text_(std::move(text)), piece_(piece), fail_at_end_(fail_at_end) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    // Taking the rest of the text into the min keeps the offset within it. Once all is handed out
    // the result is 0, which stands for the end of the body.
    const std::size_t n = std::min({buffer.size(), piece_, text_.size() - offset_});
    // The error comes only after the whole text was delivered, so the caller has already taken in
    // bytes when it fails.
    if (n == 0 && fail_at_end_) return Fail(Error("read body: connection reset"));
    std::copy_n(text_.data() + offset_, n, buffer.data());
    offset_ += n;
    read_ += n;
    return n;
  }
  // Tells how much the caller took, which is how a test proves that reading stopped at the limit.
  std::size_t read() const { return read_; }

 private:
  std::string text_;
  std::size_t piece_;
  bool fail_at_end_;
  std::size_t offset_ = 0;
  std::size_t read_ = 0;
};

// Gives each test an empty directory and a file system to write through. The tests compare the
// directory's state before and after the buffered context dies.
class BufferContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened = fs::ConfinedFileSystem::Open("/");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can dereference
    // disk_ without a check.
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
  }
  std::string Dir() const { return fs::DiskName(dir_.path()); }
  bool Empty() const { return std::filesystem::is_empty(dir_.path()); }
  // Reads in pieces of 7 bytes until the end. A read error ends the loop as well and gives the
  // bytes so far, so it surfaces as a mismatch in the caller's comparison.
  static std::string ReadAll(fs::ReadableFile& file) {
    std::string all;
    char buffer[7];
    for (;;) {
      Expected<std::size_t> n = file.Read(buffer);
      if (!n || *n == 0) return all;
      all.append(buffer, *n);
    }
  }

  vorn::testing::ScopedTempDir dir_{"buffer-context"};
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(BufferContextTest, KeepsTheBodyByteForByteUpToTheLimitAndRemovesTheFile) {
  std::string body;
  // As 31 is odd, any 256 bytes in a row hold every byte value once, zero and line ends included.
  // A buffer that treated the body as text would be caught.
  for (int i = 0; i < 100000; ++i) body.push_back(static_cast<char>(i * 31));
  // The first limit equals the body's size, which must still pass: only a body beyond the limit is
  // refused.
  for (const std::int64_t limit : {static_cast<std::int64_t>(body.size()), kMaxBuildContextBytes}) {
    // 4093 does not divide 100000, so the body cannot arrive in equal full pieces.
    TextBody reader(body, 4093);
    {
      // The result owns the file. The inner block exists to end its life: the file must be there
      // before the closing brace and gone after it.
      Expected<bufferedContext> buffered = bufferContextWithin(*disk_, Dir(), reader, limit);
      ASSERT_THAT(buffered, IsOk());
      EXPECT_EQ(buffered->size, static_cast<std::int64_t>(body.size()));
      EXPECT_THAT(buffered->file.name(), ::testing::MatchesRegex(".*/vorn-build-[0-9a-f]{16}\\.tar"));
      // Comparing inside EXPECT_TRUE keeps 100000 binary bytes out of the failure output.
      EXPECT_TRUE(ReadAll(buffered->file.file()) == body);
      EXPECT_FALSE(Empty());
    }
    EXPECT_TRUE(Empty()) << "limit " << limit;
  }
}

TEST_F(BufferContextTest, EmptyBodyIsAnEmptyContext) {
  TextBody reader("", 10);
  Expected<bufferedContext> buffered = bufferContextWithin(*disk_, Dir(), reader, 10);
  ASSERT_THAT(buffered, IsOk());
  // A body that ends at the first read is accepted with size 0. Refusing it is left to the later
  // search for the Dockerfile, as the refusal table shows.
  EXPECT_EQ(buffered->size, 0);
}

TEST_F(BufferContextTest, RefusesOneByteOverTheLimitReadingNoFurther) {
  TextBody reader(std::string(1000, 'x'), 64);
  EXPECT_THAT(bufferContextWithin(*disk_, Dir(), reader, 99),
              ErrorIs("vorn sandbox: build context is larger than 99 bytes"));
  // With a limit of 99, the hundredth byte is enough to prove the body too large. Pieces of 64
  // would otherwise overshoot to 128, so the last read has to ask for no more than 36.
  EXPECT_EQ(reader.read(), 100u);
  EXPECT_TRUE(Empty());
}

TEST_F(BufferContextTest, ReadFailureIsReturnedUnchangedAndLeavesNoFile) {
  // The reads give "ab", then "c", then the error, so the failure strikes with part of the body
  // already taken.
  TextBody reader("abc", 2, /*fail_at_end=*/true);
  EXPECT_THAT(bufferContextWithin(*disk_, Dir(), reader, 99), ErrorIs("read body: connection reset"));
  EXPECT_TRUE(Empty());
}

TEST_F(BufferContextTest, MissingDirectoryFails) {
  TextBody reader("abc", 2);
  EXPECT_FALSE(bufferContextWithin(*disk_, Dir() + "/absent", reader, 99).has_value());
  EXPECT_TRUE(Empty());
}

// Only the value is escaped; the key goes in as written. The same helper builds both the requests
// and the expected queries, so the two sides agree on the escaping.
std::string Query(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + gosem::QueryEscape(value);
}

constexpr std::string_view kNetwork = "vorn-sbx-0123456789ab-agent";

// A filter with a proxy and a Go proxy configured, on a listener of its own, in front of a
// fake Engine; its build contexts go to a directory of their own.
class ImageBuildTest : public testing::FilterFixture {
 protected:
  void SetUp() override {
    // An ASSERT inside a helper returns from that helper alone. The wrapper makes SetUp stop too,
    // so no filter is set up in front of an Engine that did not start.
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    Filter filter = New(Config{.RunnerID = "r1",
                               .Network = std::string(kNetwork),
                               .Proxy = "http://egress:3128",
                               .GoProxy = "http://goproxy:8080",
                               .GoPrivateHosts = {"git.example"}},
                        Socket());
    // The filter gets a plain pointer while the fixture keeps the ownership, so disk_ has to stay
    // in place as long as the filter serves.
    filter.Disk = disk_.get();
    // With a directory used by nothing else, its number of entries is exactly the number of
    // buffered contexts.
    filter.TempDir = tmp_.path();
    ASSERT_NO_FATAL_FAILURE(ServeFilter(std::move(filter)));
  }

  // One build request with `context` as its body.
  Answer Build(std::string target, const std::string& context,
               net::HeaderFields fields = {}) const {
    return Send("POST", std::move(target), std::move(fields), context);
  }

  // The build requests the Engine received.
  std::vector<RecordedRequest> Builds() const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : engine_->requests()) {
      // Matching the end of the path takes in both "/build" and "/v1.45/build".
      if (r.path.ends_with("/build")) out.push_back(std::move(r));
    }
    return out;
  }

  // The buffered contexts left in the filter's temporary directory.
  std::vector<std::string> ContextFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Waits, with a bound, until the directory holds `count` buffered contexts. The client has
  // its whole answer a moment before the handler that relayed it returns and removes the file.
  bool WaitForContextFiles(std::size_t count) const {
    // The steady clock keeps the bound right if the wall clock is changed meanwhile. A directory
    // that never reaches the count costs 10 seconds and then gives false, so the test fails
    // instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ContextFiles().size() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  vorn::testing::ScopedTempDir tmp_{"build-tmp"};
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(ImageBuildTest, ChecksEveryImageThenForwardsTheContextByteForByte) {
  std::string payload;
  // The factor 7 is odd, so the payload runs through every byte value, and any change made to the
  // body on its way is visible.
  for (int i = 0; i < 70000; ++i) payload.push_back(static_cast<char>(i * 7));
  const std::string context =
      Tar({{"Dockerfile", "ARG BASE=alpine\nFROM ${BASE} AS b\nRUN true\nFROM b\n"},
           {"data.bin", payload}});
  // Each entry meets a different rule. HTTPS_PROXY is overwritten and NODE_USE_ENV_PROXY dropped;
  // FOO passes, and so does EMPTY with its null. GONOSUMDB is merged: the filter's "git.example"
  // comes first, then the client's "corp.example".
  const std::string args = R"({"HTTPS_PROXY":"http://evil","NODE_USE_ENV_PROXY":"1","FOO":"bar",)"
                           R"("EMPTY":null,"GONOSUMDB":"corp.example"})";
  const Answer built =
      Build("/v1.45/build?" + Query("t", "mine:1") + "&" + Query("buildargs", args),
            context, {{"X-Registry-Auth", "client-token"}});
  EXPECT_EQ(built.status, 200) << built.body;
  EXPECT_THAT(built.body, HasSubstr("Successfully tagged mine:1"));

  std::vector<std::string> calls;
  for (const RecordedRequest& r : engine_->requests()) calls.push_back(r.method + " " + r.target);
  // The calls are indexed below, so a wrong count must end the test here. Five are expected: a
  // look at the tag, a look at alpine, the pull, a second look at alpine, and the build. "FROM b"
  // adds none, as b is a stage.
  ASSERT_EQ(calls.size(), 5u) << ::testing::PrintToString(calls);
  // The target tag is looked up before any base image, since a build may not replace an image that
  // is not a sandbox's own. Here no image has the name, so it is free.
  EXPECT_EQ(calls[0], "GET /v1.45/images/mine:1/json");
  // The base image is missing, pulled without the client's credentials, then read.
  EXPECT_EQ(calls[1], "GET /v1.45/images/alpine/json");
  EXPECT_EQ(calls[2], "POST /v1.45/images/create?fromImage=alpine");
  // The fixture's Engine reports "" for a header that did not come.
  EXPECT_EQ(engine_->requests()[2].Header("X-Registry-Auth"), "");
  EXPECT_EQ(calls[3], "GET /v1.45/images/alpine/json");

  const std::vector<RecordedRequest> builds = Builds();
  ASSERT_EQ(builds.size(), 1u);
  const std::string no_proxy = "localhost,127.0.0.1,::1,.vorn.internal";
  // The keys are in byte order, with capitals before small letters, which puts "http_proxy" after
  // "NO_PROXY". The comparison is on text, so a new argument has to be added at its sorted place.
  const std::string want_args =
      R"({"EMPTY":null,"FOO":"bar","GONOPROXY":"none","GONOSUMDB":"git.example,corp.example",)"
      R"("GOPROXY":"http://goproxy:8080,https://proxy.golang.org,direct",)"
      R"("HTTPS_PROXY":"http://egress:3128","HTTP_PROXY":"http://egress:3128",)"
      R"("NO_PROXY":")" + no_proxy + R"(","http_proxy":"http://egress:3128",)"
      R"("https_proxy":"http://egress:3128","no_proxy":")" + no_proxy + R"("})";
  // The whole target is compared, not just parts of it, so an extra parameter would fail the test.
  // The parameters come sorted by name, and labels and networkmode are there although the client
  // sent neither.
  EXPECT_EQ(builds[0].target, "/v1.45/build?" + Query("buildargs", want_args) + "&" +
                                  Query("labels", R"({"vorn.runner":"r1","vorn.untrusted":"1"})") +
                                  "&" + Query("networkmode", kNetwork) + "&" + Query("t", "mine:1"));
  EXPECT_TRUE(builds[0].body == context) << "the Engine got " << builds[0].body.size() << " bytes";
  // The body was buffered first, so its length is known and is sent to the Engine.
  EXPECT_EQ(builds[0].Header("Content-Length"), std::to_string(context.size()));
  // The client's credentials do go with the build itself, unlike the pull above, which the filter
  // makes by itself.
  EXPECT_EQ(builds[0].Header("X-Registry-Auth"), "client-token");
  EXPECT_TRUE(WaitForContextFiles(0)) << "a buffered context was left";
}

TEST_F(ImageBuildTest, RewritesTheQuery) {
  struct Case {
    std::string query;
    std::string networkmode;
    std::string labels;
    std::string buildargs;  // "" for the filter's own arguments alone
  };
  // These are the arguments the filter adds to every build here. A case's own text is put in front
  // of them, which works because "A" sorts before "GONOPROXY".
  const std::string proxies =
      R"("GONOPROXY":"none","GONOSUMDB":"git.example",)"
      R"("GOPROXY":"http://goproxy:8080,https://proxy.golang.org,direct",)"
      R"("HTTPS_PROXY":"http://egress:3128","HTTP_PROXY":"http://egress:3128",)"
      R"("NO_PROXY":"localhost,127.0.0.1,::1,.vorn.internal","http_proxy":"http://egress:3128",)"
      R"("https_proxy":"http://egress:3128","no_proxy":"localhost,127.0.0.1,::1,.vorn.internal")";
  const std::string own_labels = R"({"vorn.runner":"r1","vorn.untrusted":"1"})";
  // Empty and "null" values count as nothing given. The network modes "default", "bridge" and ""
  // all become the sandbox network, while "none" is kept. In the last case GOPROXY and no_proxy
  // take the filter's values and ALL_PROXY disappears, so of the client's arguments only A is
  // left. In the labels, a null value becomes "".
  const Case cases[] = {
      {"", std::string(kNetwork), own_labels, ""},
      {"&version=1&networkmode=default&labels=null&buildargs=null", std::string(kNetwork),
       own_labels, ""},
      {"&version=&networkmode=bridge&labels=&buildargs=", std::string(kNetwork), own_labels, ""},
      {"&" + Query("networkmode", kNetwork), std::string(kNetwork), own_labels, ""},
      {"&networkmode=none", "none", own_labels, ""},
      // The client's own runner label is replaced; others stay, keys sorted.
      {"&" + Query("labels", R"({"z":"<&>","vorn.runner":"r9","vorn.untrusted":"0","a":null})"),
       std::string(kNetwork), R"({"a":"","vorn.runner":"r1","vorn.untrusted":"1","z":"\u003c\u0026\u003e"})", ""},
      {"&" + Query("buildargs", R"({"GOPROXY":"direct","A":null,"no_proxy":"*","ALL_PROXY":"x"})"),
       std::string(kNetwork), own_labels, R"("A":null,)"},
  };
  // The context is compressed here, and the Engine must get these same compressed bytes. The
  // filter has to unpack it to read the Dockerfile, but what it unpacks is not what it forwards.
  const std::string context = *compress::Gzip(Tar({{"Dockerfile", "FROM scratch\nCOPY . /\n"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer built = Build("/build?q=1" + c.query, context);
    EXPECT_EQ(built.status, 200) << built.body;
    const std::vector<RecordedRequest> builds = Builds();
    ASSERT_FALSE(builds.empty());
    // The Engine keeps the requests of earlier cases too, so the newest build is the one to look
    // at.
    const RecordedRequest& sent = builds.back();
    EXPECT_THAT(sent.query, HasSubstr(Query("networkmode", c.networkmode)));
    EXPECT_THAT(sent.query, HasSubstr(Query("labels", c.labels)));
    EXPECT_THAT(sent.query, HasSubstr(Query("buildargs", "{" + c.buildargs + proxies + "}")));
    EXPECT_TRUE(sent.body == context);
  }
  // A build from scratch needs no image of the Engine.
  for (const RecordedRequest& r : engine_->requests()) EXPECT_EQ(r.method, "POST");
  EXPECT_TRUE(WaitForContextFiles(0)) << "a buffered context was left";
}

TEST_F(ImageBuildTest, WithoutProxiesOnlyTheClientsProxyVariablesGo) {
  // The settings are changed on the filter already serving, before the first request is sent.
  filter_->config.Proxy.clear();
  filter_->config.GoProxy.clear();
  const std::string context = Tar({{"Dockerfile", "FROM scratch\n"}});
  const Answer built =
      Build("/build?" + Query("buildargs", R"({"HTTP_PROXY":"x","GOPROXY":"direct","B":"1"})"), context);
  EXPECT_EQ(built.status, 200) << built.body;
  ASSERT_EQ(Builds().size(), 1u);
  // HTTP_PROXY is removed even though the filter has no proxy to put in its place. GOPROXY is only
  // overwritten when a Go proxy is configured, so here the client's "direct" stays.
  EXPECT_THAT(Builds()[0].query, HasSubstr(Query("buildargs", R"({"B":"1","GOPROXY":"direct"})")));
}

// Every row must be answered without a build reaching the Engine and without a buffered file
// staying behind. One accepted build at the end shows that the same setup does let a proper
// request through.
TEST_F(ImageBuildTest, RefusalsReachNoBuildAndLeaveNoFile) {
  // This image has no "vorn.untrusted" label, so its tag may not be taken over. "ours:1" has the
  // label and may be replaced.
  engine_->AddImage(FakeImage{.name = "theirs:1"});
  engine_->AddImage(FakeImage{.name = "ours:1",
                              .inspect = *json::Parse(R"({"Config":{"Labels":{"vorn.untrusted":"1"}}})")});
  // The trigger is harmless to the Dockerfile text itself: "FROM trig" passes the registry rule,
  // and only the inspected configuration shows the image it would copy from.
  engine_->AddImage(FakeImage{
      .name = "trig",
      .inspect = *json::Parse(R"({"Config":{"OnBuild":["COPY --from=quay.example/x /a /b"]}})")});
  const auto dockerfile = [](std::string text) { return Tar({{"Dockerfile", std::move(text)}}); };
  // This context would build, so a row that uses it can only be refused for its query.
  const std::string plain = dockerfile("FROM scratch\n");
  std::string damaged = *compress::Gzip(plain);
  // A gzip trailer is four checksum bytes followed by four length bytes, so the fifth byte from
  // the end belongs to the checksum. The data still unpacks in full, and the damage is found only
  // by a reader that goes on to the very end.
  damaged[damaged.size() - 5] ^= 1;  // the trailer's checksum
  // A row whose pull_status stays 0 leaves the Engine's pull answer alone.
  struct Case {
    std::string query;
    std::string context;
    int status;
    std::string message;  // the whole message, or its start when it ends in "…"
    int pull_status = 0;  // a scripted answer of the Engine's pull
    std::string pull_body;
  };
  // The rows go from the query to the archive, the Dockerfile and then the images. With two tags,
  // "new:1" is free and "theirs:1" is not, so every tag has to be checked. The last three differ
  // in the pull: an error inside a 200 answer becomes a 500, a 404 is passed on with its message,
  // and a pull that reports success but leaves no image is a 403.
  const Case cases[] = {
      {"remote=https%3A%2F%2Fx", plain, 403,
       "vorn sandbox: query parameter \"remote\" of POST /build is not allowed"},
      {"extrahosts=a", plain, 403,
       "vorn sandbox: query parameter \"extrahosts\" of POST /build is not allowed"},
      {"version=2", plain, 403,
       "vorn sandbox: BuildKit builds are not allowed; vorn builds with the classic builder"},
      {"networkmode=host", plain, 403, "vorn sandbox: build network \"host\" is not allowed"},
      {"networkmode=container%3Ax", plain, 403,
       "vorn sandbox: build network \"container:x\" is not allowed"},
      {Query("labels", "[]"), plain, 403, "vorn sandbox: invalid build labels"},
      {Query("labels", R"({"a":1})"), plain, 403, "vorn sandbox: invalid build labels"},
      {Query("labels", "{"), plain, 403, "vorn sandbox: invalid build labels"},
      {Query("buildargs", R"({"a":1})"), plain, 403, "vorn sandbox: invalid build arguments"},
      {Query("buildargs", R"(["a"])"), plain, 403, "vorn sandbox: invalid build arguments"},
      {"t=-bad", plain, 403, "vorn sandbox: image tag \"-bad\" is not valid"},
      {"t=new%3A1&t=theirs%3A1", plain, 403,
       "vorn sandbox: a sandboxed build cannot replace image \"theirs:1\"; use a new tag"},
      {"dockerfile=..%2Fx", plain, 403,
       "vorn sandbox: dockerfile \"../x\" must be inside the build context"},
      {"dockerfile=%2Fetc%2FDockerfile", plain, 403,
       "vorn sandbox: dockerfile \"/etc/Dockerfile\" must be inside the build context"},
      {"", "BZh91AY&SY", 403, "vorn sandbox: build contexts must be plain or gzip tar archives"},
      {"", "\xfd\x37\x7a\x58Z\0", 403,
       "vorn sandbox: build contexts must be plain or gzip tar archives"},
      {"", "\x1f\x8bnot gzip", 403, "vorn sandbox: invalid compressed build context"},
      {"", damaged, 403, "vorn sandbox: invalid build context: …"},
      {"", "not a tar archive", 403, "vorn sandbox: invalid build context: …"},
      {"", "", 403, "vorn sandbox: Dockerfile \"Dockerfile\" not found in the build context"},
      {"", Tar({{"src/Dockerfile", "FROM scratch"}}), 403,
       "vorn sandbox: Dockerfile \"Dockerfile\" not found in the build context"},
      {"", Tar({{"Dockerfile", "", archive::kTypeSymlink}}), 403,
       "vorn sandbox: Dockerfile in the build context must be a regular file"},
      {"", Tar({{"dockerfile", "", archive::kTypeLink}}), 403,
       "vorn sandbox: dockerfile in the build context must be a regular file"},
      {"", Tar({{"Dockerfile/", "", archive::kTypeDir}}), 403,
       "vorn sandbox: Dockerfile in the build context must be a regular file"},
      {"", dockerfile(std::string(kMaxDockerfileBytes + 1, '#')), 403,
       "vorn sandbox: Dockerfile in the build context is larger than 4194304 bytes"},
      {"", dockerfile("FROM --platform=linux/amd64\n"), 403, "vorn sandbox: FROM without an image"},
      {"", dockerfile("FROM $NOPE\n"), 403,
       "vorn sandbox: image name \"$NOPE\" uses an unknown variable"},
      {"", dockerfile("ARG BASE=alpine\nFROM ${BASE:-alpine}\n"), 403,
       "vorn sandbox: image name \"${BASE:-alpine}\" cannot be resolved"},
      {"", dockerfile("FROM scratch\nADD https://example.com/a.tgz /a\n"), 403,
       "vorn sandbox: ADD \"https://example.com/a.tgz\" is not allowed: the daemon would fetch it "
       "from the host network; download it in a RUN step"},
      {"", dockerfile("FROM scratch\nADD --from=b /a /b\n"), 403,
       "vorn sandbox: ADD --from is not allowed"},
      {"", dockerfile("FROM scratch\nCOPY [\"a\" /b\n"), 403,
       "vorn sandbox: invalid instruction \"[\\\"a\\\" /b\""},
      {"", dockerfile("FROM a//b\n"), 403, "vorn sandbox: image reference \"a//b\" is not valid"},
      {"", dockerfile("FROM quay.example/x\n"), 403,
       "vorn sandbox: images from registry \"quay.example\" are not allowed"},
      // An image copied from is judged by the rule alone.
      {"", dockerfile("FROM scratch\nCOPY --from=quay.example/x /a /b\n"), 403,
       "vorn sandbox: images from registry \"quay.example\" are not allowed"},
      // A build variable names the image.
      {Query("buildargs", R"({"BASE":"localhost:5000/x"})"),
       dockerfile("ARG BASE=alpine\nFROM $BASE\n"), 403,
       "vorn sandbox: images from registry \"localhost:5000\" are not allowed"},
      {"", dockerfile("FROM trig\n"), 403,
       "vorn sandbox: base image \"trig\" has an ONBUILD trigger that is not allowed: vorn sandbox: "
       "images from registry \"quay.example\" are not allowed"},
      {"", dockerfile("FROM missing\n"), 500, "pull missing: denied", 200, R"({"error":"denied"})"},
      {"", dockerfile("FROM missing\n"), 404, "pull access denied", 404,
       R"({"message":"pull access denied"})"},
      {"", dockerfile("FROM ghost\n"), 403, "vorn sandbox: base image \"ghost\" is not available",
       200, R"({"status":"done"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.message);
    if (c.pull_status != 0) engine_->AnswerWith(Endpoint::kImagePull, c.pull_status, c.pull_body);
    const Answer built = Build("/v1.45/build?" + c.query, c.context);
    EXPECT_EQ(built.status, c.status);
    // A row ending in "…" fixes only the start of the message, as the rest is the detail of the
    // archive error.
    if (c.message.ends_with("…")) {
      const Expected<json::Value> answer = json::Parse(built.body);
      ASSERT_THAT(answer, IsOk());
      const json::Value* message = answer->Find("message");
      ASSERT_TRUE(message && message->IfString()) << built.body;
      EXPECT_THAT(std::string(*message->IfString()),
                  ::testing::StartsWith(c.message.substr(0, c.message.size() - std::string("…").size())));
      // The ellipsis is three bytes in UTF-8, so a longer message must hold at least four bytes of
      // detail after the fixed start.
      EXPECT_GT(message->IfString()->size(), c.message.size());
    } else {
      EXPECT_EQ(built.body, Message(c.message));
    }
    // Checking after each row ties a leftover file to the request that left it.
    EXPECT_TRUE(WaitForContextFiles(0)) << "a buffered context was left";
  }
  EXPECT_TRUE(Builds().empty());
  // A tag over an image this or another sandbox built is free, as a name no image has is.
  const Answer built = Build("/build?t=ours%3A1&t=fresh", plain);
  EXPECT_EQ(built.status, 200) << built.body;
}

TEST_F(ImageBuildTest, AClientGoneDuringTheUploadLeavesNoFile) {
  std::unique_ptr<net::Conn> conn = Connect();
  ASSERT_NE(conn, nullptr);
  // The header promises 1000000 bytes and only 70000 follow, so the filter is still waiting for
  // the body when the connection closes.
  ASSERT_THAT(conn->Write("POST /build HTTP/1.1\r\nHost: filter\r\nContent-Length: 1000000\r\n\r\n" +
                          std::string(70000, 'x')),
              IsOk());
  // The file has to be seen first. Without this wait, the later check for an empty directory could
  // pass before the filter had even begun to buffer.
  ASSERT_TRUE(WaitForContextFiles(1));
  EXPECT_THAT(ContextFiles()[0], ::testing::MatchesRegex("vorn-build-[0-9a-f]{16}\\.tar"));
  conn->Close();
  // The broken upload has to end the handler and remove the file with it, though no client is left
  // to take an answer.
  EXPECT_TRUE(WaitForContextFiles(0));
  EXPECT_TRUE(Builds().empty());
}

}  // namespace
}  // namespace vorn::dockerfilter
