#include "scripts/sservices/aiworker/forge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "platform/net/testing/fake_https_server.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using net::testing::FakeHttpsServer;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

constexpr std::string_view kToken = "secret-token";
constexpr std::string_view kPulls = "/api/v1/repos/owner/name/pulls";

std::string Pull(int number, std::string_view head, std::string_view repo, std::string_view base,
                 std::string_view url = "", std::string_view body = "") {
  PullRequest pull{.Number = number, .State = "open", .URL = std::string(url),
                   .Body = std::string(body)};
  pull.Head = {.SHA = "abc", .Ref = std::string(head), .Repo = {std::string(repo)}};
  pull.Base.Ref = std::string(base);
  return json::WriteCompact(PullRequestJson().Write(pull));
}

std::string Page(int page) {
  return fmt::format("{}?state=open&limit=50&page={}&sort=newest", kPulls, page);
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

class ForgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FakeHttpsServer::Start();
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
    auto client = net::NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    ASSERT_TRUE(client.has_value());
    client_ = std::move(*client);
    forge_ = {server_->Url(""), "owner/name", std::string(kToken), client_.get()};
  }
  std::vector<std::string> Misses(int n) {
    return std::vector<std::string>(n, Pull(1, "other", "owner/name", "main"));
  }
  std::string PullUrl(int n) { return server_->Url(fmt::format("/owner/name/pulls/{}", n)); }

  Context ctx_ = Context::Background();
  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> client_;
  Forge forge_;
};

TEST_F(ForgeTest, RequestsCarryTheTokenAndFailWithoutBodies) {
  server_->Route("/api/v1/repos/owner/name/pulls/7",
                 {.body = Pull(7, "vorn/x", "owner/name", "main", "u")});
  auto got = forge_.Get(ctx_, 7);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Number, 7);
  EXPECT_EQ(got->Head.Repo.FullName, "owner/name");
  const FakeRequest sent = server_->requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.Header("Authorization"), "token secret-token");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");

  server_->Route("/api/v1/repos/owner/name/pulls/8",
                 {.status = 302, .headers = {{"Location", "https://elsewhere/"}}});
  server_->Route("/api/v1/repos/owner/name/pulls/9",
                 {.status = 500, .body = "secret-token leaked"});
  EXPECT_THAT(forge_.Get(ctx_, 8), ErrorIs("forge API GET: HTTP 302"));
  EXPECT_THAT(forge_.Get(ctx_, 9), ErrorIs("forge API GET: HTTP 500"));
  server_->Route("/api/v1/repos/owner/name/pulls/10", {.body = "[" + std::string(4 << 20, ' ') + "]"});
  auto cut = forge_.Get(ctx_, 10);
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().message(), Not(HasSubstr("secret")));

  Forge closed = forge_;
  closed.Origin = "https://127.0.0.1:1";
  EXPECT_THAT(closed.Get(ctx_, 7), ErrorIs("forge connection failed"));
}

TEST_F(ForgeTest, RefusedBeforeSending) {
  const std::size_t before = server_->requests().size();
  Forge plain = forge_;
  plain.Origin = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_THAT(plain.Get(ctx_, 1), ErrorIs("forge connection failed"));
  for (const char* repository : {"owner", "../x", "owner/..", "owner/name/pulls", "o/n?x",
                                 "o/n#", "o/n%2f", "/name", "owner/"}) {
    Forge bad = forge_;
    bad.Repository = repository;
    EXPECT_THAT(bad.Get(ctx_, 1),
                ErrorIs(fmt::format("invalid forge repository \"{}\"", repository)));
  }
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(ForgeTest, FindPagesUntilAShortPage) {
  std::vector<std::string> second = {Pull(2, "vorn/X", "owner/name", "main"),
                                     Pull(3, "vorn/x", "fork/name", "main"),
                                     Pull(4, "vorn/x", "owner/name", "dev"),
                                     Pull(5, "vorn/x", "Owner/Name", "main"),
                                     Pull(6, "vorn/x", "owner/name", "main")};
  server_->Route(Page(1), {.body = List(Misses(50))});
  server_->Route(Page(2), {.body = List(second)});
  auto found = forge_.find(ctx_, "vorn/x", "main", "open");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->Number, 5);  // Head repository letter case ignored, branch case not.

  // A full last page costs one more, empty page.
  server_->Route(Page(2), {.body = List(Misses(50))});
  server_->Route(Page(3), {.body = "[]"});
  const std::size_t before = server_->requests().size();
  auto none = forge_.find(ctx_, "vorn/x", "main", "open");
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->Number, 0);
  EXPECT_EQ(server_->requests().size() - before, 3u);
  EXPECT_EQ(server_->requests().back().target, Page(3));

  // A list beyond the reply limit is not used at all.
  server_->Route(Page(1), {.body = List(Misses(1)) + std::string(4 << 20, ' ')});
  EXPECT_FALSE(forge_.find(ctx_, "vorn/x", "main", "open").has_value());
}

TEST_F(ForgeTest, PublishAddsOneSectionPerRun) {
  // The forge's one pull request; none until the first POST.
  std::string body, url = PullUrl(3);
  bool exists = false;
  std::vector<std::string> sent;
  server_->RouteFunction(Page(1), [&](const FakeRequest&) {
    if (!exists) return FakeReply{.body = "[]"};
    return FakeReply{.body = List({Pull(3, "vorn/x", "owner/name", "main", url, body)})};
  });
  auto answer = [&](const FakeRequest& request) {
    sent.push_back(request.method + " " + request.body);
    const auto value = json::Unmarshal(request.body);
    body = std::string(value->Find("body")->AsString().value());
    exists = true;
    return FakeReply{.body = Pull(3, "vorn/x", "owner/name", "main", url, body)};
  };
  server_->RouteFunction(std::string(kPulls), answer);
  server_->RouteFunction(std::string(kPulls) + "/3", answer);

  auto created = forge_.Publish(ctx_, "vorn/x", "main", "r1", "T1", "one");
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(created->Number, 3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            R"(POST {"base":"main","body":"\n\n\u003c!-- vorn-run:r1 --\u003e\n### T1\none",)"
            R"("head":"vorn/x","title":"VornCMS: vorn/x"})");
  const std::string first = "\n\n<!-- vorn-run:r1 -->\n### T1\none";
  EXPECT_EQ(body, first);

  ASSERT_THAT(forge_.Publish(ctx_, "vorn/x", "main", "r1", "T1", "changed"), IsOk());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[1], ::testing::StartsWith("PATCH {\"body\":"));
  EXPECT_EQ(body, first);
  ASSERT_THAT(forge_.Publish(ctx_, "vorn/x", "main", "r2", "T2", "two"), IsOk());
  EXPECT_EQ(body, first + "\n\n<!-- vorn-run:r2 -->\n### T2\ntwo");

  url = "https://elsewhere.test/owner/name/pulls/3";
  auto moved = forge_.Publish(ctx_, "vorn/x", "main", "r2", "T2", "two");
  EXPECT_THAT(moved, ErrorIs("forge returned an invalid pull request URL"));
  ASSERT_NE(moved.error().As<ForgeReply>(), nullptr);
  EXPECT_EQ(moved.error().As<ForgeReply>()->pull.Number, 3);
}

TEST_F(ForgeTest, CheckWrite) {
  struct Case {
    std::string reply;
    std::string error;  // "" for success
  };
  const std::string denied =
      "write access to repository owner/name is required before starting the agent";
  const Case cases[] = {
      {R"({"full_name":"Owner/Name","archived":false,"permissions":{"push":true}})", ""},
      {R"({"full_name":"owner/name","archived":true,"permissions":{"push":true}})", denied},
      {R"({"full_name":"owner/name","archived":false,"permissions":{"push":false}})", denied},
      {R"({"full_name":"owner/other","archived":false,"permissions":{"push":true}})", denied},
  };
  for (const Case& c : cases) {
    server_->Route("/api/v1/repos/owner/name", {.body = c.reply});
    const Status checked = forge_.CheckWrite(ctx_);
    if (c.error.empty()) {
      EXPECT_THAT(checked, IsOk()) << c.reply;
    } else {
      EXPECT_THAT(checked, ErrorIs(c.error)) << c.reply;
    }
  }
  server_->Route("/api/v1/repos/owner/name", {.status = 404, .body = "secret-token"});
  EXPECT_THAT(forge_.CheckWrite(ctx_),
              ErrorIs("verify repository owner/name write access: forge API GET: HTTP 404"));
}

}  // namespace
}  // namespace vorn::aiworker
