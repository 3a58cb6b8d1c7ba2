/*
 * Tests the image rule from the inside out: first Registry and CheckImage as plain calls, then
 * PullStream fed by hand, then the pull endpoint and the Filter methods against a fake Engine. The
 * fake Engine holds the images a test adds, can be told what to answer at an endpoint, and records
 * the requests it gets. Many tests therefore check two things, the error or answer and what
 * reached the Engine. Within one test the order of steps matters, because images, set answers and
 * recorded requests carry over from step to step.
 */
#include "scripts/sservices/aiworker/dockerfilter/images.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"
#include "scripts/sservices/aiworker/dockerfilter/testing/filter_fixture.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using testing::Answer;
using orchestrator::testing::Endpoint;
using orchestrator::testing::FakeImage;
using orchestrator::testing::RecordedRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorn::testing::IsOk;

// Compares with literals, so a changed default has to be changed here as well. The two wildcard
// entries are pinned by position, so an entry inserted before them also fails the test.
TEST(ImageRule, DefaultRegistriesArePinned) {
  EXPECT_EQ(defaultRegistry, "docker.io");
  EXPECT_EQ(defaultRegistries.front(), defaultRegistry);
  EXPECT_EQ(defaultRegistries[6], "*.gcr.io");
  EXPECT_EQ(defaultRegistries[7], "*.pkg.dev");
}

// Covers both ways to name a registry, by "." or ":" in the first part and by "localhost", and the
// fallback to Docker Hub for everything else, the empty reference included.
TEST(ImageRule, Registry) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alpine", "docker.io"},
      {"alpine:3.19", "docker.io"},
      {"library/alpine", "docker.io"},
      {"user/repo/sub", "docker.io"},
      {"ghcr.io/a/b", "ghcr.io"},
      {"GHCR.IO/a/b", "ghcr.io"},
      {"localhost/x", "localhost"},
      {"localhost:5000/x", "localhost:5000"},
      {"LocalHost/x", "docker.io"},  // only exactly "localhost" names a registry
      {"quay.io/a@sha256:abc", "quay.io"},
      {"alpine@sha256:a/b.c/d", "docker.io"},  // the digest is dropped first
      {"", "docker.io"},
  };
  for (const auto& [reference, registry] : cases) {
    EXPECT_EQ(Registry(reference), registry) << reference;
  }
}

// An empty `registries` exercises the built-in list. The wildcard cases show its edges:
// "a.b.pkg.dev" matches at any depth, the bare "pkg.dev" does not, and "eu.gcr.io:443" fails for
// its port.
TEST(ImageRule, CheckImage) {
  struct Case {
    std::vector<std::string> registries;
    std::string reference;
    std::string refusal;  // "" when allowed
  };
  // Exactly the longest reference the pattern takes; the case with one more "a" is refused for its
  // form, before any registry is looked at.
  const std::string long_name(512, 'a');
  const Case cases[] = {
      {{}, "alpine", ""},
      {{}, "alpine:3.19@sha256:0123", ""},
      {{}, "ghcr.io/a/b:1", ""},
      {{}, "europe-docker.pkg.dev/p/r/i", ""},
      {{}, "a.b.pkg.dev/p/i", ""},
      {{}, "eu.gcr.io/p/i", ""},
      {{}, "pkg.dev/p/i", R"(images from registry "pkg.dev" are not allowed)"},
      {{}, "eu.gcr.io:443/p/i", R"(images from registry "eu.gcr.io:443" are not allowed)"},
      {{}, "localhost/x", R"(images from registry "localhost" are not allowed)"},
      {{"localhost"}, "localhost/x", ""},
      {{"ghcr.io"}, "alpine", R"(images from registry "docker.io" are not allowed)"},
      {{"ghcr.io"}, "GHCR.io/a", ""},
      {{"reg.example:5000"}, "reg.example:5000/a", ""},
      {{"*.example"}, "reg.example:5000/a", R"(images from registry "reg.example:5000" are not allowed)"},
      {{}, "quay.example/x", R"(images from registry "quay.example" are not allowed)"},
      {{}, long_name, ""},
      {{}, long_name + "a", "image reference \"" + long_name + "a\" is not valid"},
      {{}, "", R"(image reference "" is not valid)"},
      {{}, "-alpine", R"(image reference "-alpine" is not valid)"},
      {{}, ".alpine", R"(image reference ".alpine" is not valid)"},
      {{}, "ghcr.io//a", R"(image reference "ghcr.io//a" is not valid)"},
      {{}, "alp ine", R"(image reference "alp ine" is not valid)"},
      {{}, "alpine\n", R"(image reference "alpine\n" is not valid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // Only the configuration is set: CheckImage reads nothing else and sends no request, so no
    // Engine is needed.
    const Filter filter{.config = {.Registries = c.registries}};
    const Status checked = filter.CheckImage(c.reference);
    if (c.refusal.empty()) {
      EXPECT_THAT(checked, IsOk());
      continue;
    }
    ASSERT_FALSE(checked);
    // The table leaves out the "vorn sandbox: " prefix that each refusal carries.
    EXPECT_EQ(checked.error().message(), "vorn sandbox: " + c.refusal);
    // Asserted, not just expected, because the next line reads through the pointer.
    ASSERT_NE(checked.error().As<Error>(), nullptr);
    EXPECT_EQ(checked.error().As<Error>()->Status, 403);
  }
}

// A filter in front of a fake Engine, served on a listener of its own for the pull endpoint.
TEST(PullStream, ReadsTheSameInPiecesOfAnyLength) {
  // The outcome must not depend on where the stream is split, so each case runs with several piece
  // lengths.
  struct Case {
    std::string stream;
    std::string want;  // "" for success, else the start of the message
  };
  const Case cases[] = {
      {"", ""},
      {" \n\r\t", ""},
      {"{\"status\":\"a\"}{\"status\":\"b\"}\n\n", ""},
      {"{\"status\":\"Pulling\"}\n{\"error\":\"\",\"status\":\"x\"}\n", ""},
      {"{\"error\":null}", ""},
      {"{\"status\":\"Pulling\"}\n{\"error\":\"manifest unknown\"}\n{\"status\":",
       "pull img: manifest unknown"},
      {"{\"status\":\"Pulling\"}\n{\"status\":", "pull img: "},
      {"[1]", "pull img: a progress message is not a JSON object"},
      {"{\"status\":\"x\"} nope", "pull img: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    // Size plus one hands over the stream in a single Feed. Length 1 splits every token, and
    // length 3 lets pieces run across token and object borders. The empty stream is never fed and
    // tests End alone.
    for (const std::size_t piece : {c.stream.size() + 1, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(piece);
      PullStream stream("img");
      Status result = Ok();
      // Stops at the first failure, since a failed stream must not be fed again; substr shortens
      // the last piece by itself.
      for (std::size_t at = 0; at < c.stream.size() && result; at += piece) {
        result = stream.Feed(std::string_view(c.stream).substr(at, piece));
      }
      // Some failures show only here: the object cut short and the trailing "nope" both pass Feed
      // and wait for the end.
      if (result) result = stream.End();
      if (c.want.empty()) {
        EXPECT_THAT(result, IsOk());
      } else {
        ASSERT_FALSE(result);
        // Only the start is compared, because for decoding errors the rest is the JSON reader's
        // own wording.
        EXPECT_THAT(result.error().message(), ::testing::StartsWith(c.want));
      }
    }
  }
  // An object that is still open past the bound fails without waiting for the end.
  PullStream stream("img");
  // The opening text adds 11 bytes to the kMaxProgressBytes of "x", so the unfinished object is
  // just over the bound and Feed itself fails.
  EXPECT_THAT(stream.Feed("{\"status\":\"" + std::string(kMaxProgressBytes, 'x')),
              ::testing::Not(IsOk()));
}

// A filter in front of a fake Engine.
class ImagesTest : public testing::FilterFixture {
 protected:
  // The Engine starts first, as the filter is built on its socket. A fatal failure inside a helper
  // only leaves that helper; the wrappers make it end SetUp too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_NO_FATAL_FAILURE(ServeFilter(New(Config{.RunnerID = "r1"}, Socket())));
  }

  // Pulls are the POST requests and inspections the GET ones, so a test can count pulls without
  // the inspections that precede them.
  std::vector<RecordedRequest> Requests(std::string_view method) const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : engine_->requests()) {
      if (r.method == method) out.push_back(std::move(r));
    }
    return out;
  }

};

// Falls back to the raw body when it is not an object with a "message", so a failed comparison
// shows what was really answered.
std::string Message(std::string_view body) {
  Expected<json::Value> parsed = json::Parse(body);
  if (!parsed || !parsed->is_object() || parsed->Find("message") == nullptr) return std::string(body);
  return std::string(parsed->Find("message")->IfString().value_or(""));
}

// The refused references are quoted in their decoded and joined form: "ghcr.io/a" with the tag
// "sha256:x%20y" is reported as "ghcr.io/a@sha256:x y". A missing and an empty "fromImage" give
// the same refusal.
TEST_F(ImagesTest, PullRefusalsReachNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v1.45/images/create?fromImage=quay.example/x",
       R"(vorn sandbox: images from registry "quay.example" are not allowed)"},
      {"/images/create?fromImage=ghcr.io/a&tag=sha256:x%20y",
       R"(vorn sandbox: image reference "ghcr.io/a@sha256:x y" is not valid)"},
      {"/images/create?fromImage=ghcr.io/a&tag=x%20y",
       R"(vorn sandbox: image reference "ghcr.io/a:x y" is not valid)"},
      {"/images/create?fromSrc=-&repo=x",
       R"(vorn sandbox: query parameter "fromSrc" of POST /images/create is not allowed)"},
      {"/images/create?tag=1", "vorn sandbox: image imports are not allowed; pull an image by name"},
      {"/images/create?fromImage=", "vorn sandbox: image imports are not allowed; pull an image by name"},
  };
  for (const auto& [target, message] : cases) {
    SCOPED_TRACE(target);
    const Answer answer = Send("POST", target);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(Message(answer.body), message);
  }
  // Checked once after the loop: a single request from any of the cases would show here.
  EXPECT_TRUE(engine_->requests().empty());
}

// A client's own pull keeps its registry credentials, unlike the pull ensureImage makes, while a
// header such as "Cookie" is dropped.
TEST_F(ImagesTest, PullForwardsAnAllowedImageWithTheClientsCredentials) {
  const Answer answer = Send("POST", "/v1.45/images/create?fromImage=alpine&tag=3.19",
                             {{"X-Registry-Auth", "e30="}, {"Cookie", "c"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("Downloaded newer image for alpine:3.19"));
  const std::vector<RecordedRequest> pulls = Requests("POST");
  ASSERT_EQ(pulls.size(), 1u);
  // "fromImage" and "tag" arrive as separate parameters; the joined "alpine:3.19" was used for the
  // check only.
  EXPECT_EQ(pulls[0].target, "/v1.45/images/create?fromImage=alpine&tag=3.19");
  EXPECT_EQ(pulls[0].Header("X-Registry-Auth"), "e30=");
  EXPECT_EQ(pulls[0].Header("Cookie"), "");

  // A tag holding ":" is a digest: the reference checked is joined with "@".
  const Answer digest = Send("POST", "/images/create?fromImage=alpine&tag=sha256:0123");
  EXPECT_EQ(digest.status, 200) << digest.body;
}

// The first image is there, so its inspection answers 200 and no POST follows. The second is
// absent and is pulled once, after which the fake Engine has it.
TEST_F(ImagesTest, EnsureImagePullsOnlyWhatIsMissing) {
  engine_->AddImage(FakeImage{.name = "alpine"});
  EXPECT_THAT(filter_->ensureImage(Context::Background(), "/v1.45", "alpine", ""), IsOk());
  EXPECT_TRUE(Requests("POST").empty());

  EXPECT_THAT(filter_->ensureImage(Context::Background(), "/v1.45", "ghcr.io/a/b", "linux/arm64"),
              IsOk());
  const std::vector<RecordedRequest> pulls = Requests("POST");
  ASSERT_EQ(pulls.size(), 1u);
  // The whole reference travels in "fromImage" with its slashes escaped, and "platform" is added
  // because it is not empty.
  EXPECT_EQ(pulls[0].target, "/v1.45/images/create?fromImage=ghcr.io%2Fa%2Fb&platform=linux%2Farm64");
  EXPECT_EQ(pulls[0].Header("X-Registry-Auth"), "");
  // The pulled image is there now: no second pull.
  EXPECT_THAT(filter_->ensureImage(Context::Background(), "", "ghcr.io/a/b", ""), IsOk());
  // Still the one pull from before, although this call gave no version and no platform.
  EXPECT_EQ(Requests("POST").size(), 1u);
}

// Covers failures reported inside a 200 stream and failures reported by the status itself.
// "missing" is never added to the Engine, so each round gets past the inspection to the pull.
TEST_F(ImagesTest, EnsureImageFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    int error_status;  // of the dockerfilter::Error; 0 for none
  };
  const Case cases[] = {
      {200, "{\"status\":\"Pulling\"}\n{\"error\":\"manifest unknown\"}\n",
       "pull missing: manifest unknown", 0},
      {200, "{\"status\":\"Pulling\"}\n{\"status\":", "pull missing: ", 0},
      {200, "[1]", "pull missing: a progress message is not a JSON object", 0},
      {200, "{\"status\":\"x\"} nope", "pull missing: ", 0},
      {404, "{\"message\":\"pull access denied\"}", "pull access denied", 404},
      {500, "  boom \n", "boom", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Set anew in each round, so every case meets its own answer.
    engine_->AnswerWith(Endpoint::kImagePull, c.status, c.body);
    const Status ensured = filter_->ensureImage(Context::Background(), "", "missing", "");
    ASSERT_FALSE(ensured);
    EXPECT_THAT(ensured.error().message(), ::testing::StartsWith(c.message));
    // Only a status other than 200 yields a dockerfilter::Error with that status. A failure found
    // in the stream carries none, which the table writes as 0.
    const Error* refusal = ensured.error().As<Error>();
    EXPECT_EQ(refusal ? refusal->Status : 0, c.error_status);
  }
  // A progress stream that only reports progress is a success.
  engine_->AnswerWith(Endpoint::kImagePull, 200, "{\"status\":\"a\"}{\"status\":\"b\"}\n\n");
  EXPECT_THAT(filter_->ensureImage(Context::Background(), "", "missing", ""), IsOk());

  // An Engine that cannot be reached.
  const Filter unreachable = New(Config{}, dir_.path() + "/none.sock");
  // Fails already at the inspection, the first request ensureImage makes, so the pull's own
  // connection is never opened.
  const Status ensured = unreachable.ensureImage(Context::Background(), "", "alpine", "");
  ASSERT_FALSE(ensured);
  EXPECT_THAT(ensured.error().message(), ::testing::StartsWith("docker daemon: "));
}

// Covers an image with labels and triggers, one with neither, one that is absent and one whose
// inspection is malformed.
TEST_F(ImagesTest, ImageInfo) {
  engine_->AddImage(FakeImage{
      .name = "base",
      .inspect = *json::Parse(
          R"({"Config":{"Labels":{"vorn.untrusted":"1","a":"b"},"OnBuild":["COPY --from=x / /","RUN true"]}})")});
  engine_->AddImage(FakeImage{.name = "plain"});
  engine_->AddImage(FakeImage{.name = "odd", .inspect = *json::Parse(R"({"Config":{"OnBuild":"RUN"}})")});

  auto base = filter_->imageInfo(Context::Background(), "/v1.45", "base");
  ASSERT_THAT(base, IsOk());
  EXPECT_TRUE(base->found);
  EXPECT_EQ(base->labels, (std::map<std::string, std::string>{{"a", "b"}, {"vorn.untrusted", "1"}}));
  // Triggers keep the order of the inspection, while labels are compared as a map, where order
  // plays no part.
  EXPECT_THAT(base->triggers, ElementsAre("COPY --from=x / /", "RUN true"));

  auto plain = filter_->imageInfo(Context::Background(), "", "plain");
  ASSERT_THAT(plain, IsOk());
  EXPECT_TRUE(plain->found);
  EXPECT_TRUE(plain->labels.empty());
  EXPECT_TRUE(plain->triggers.empty());

  auto missing = filter_->imageInfo(Context::Background(), "", "missing");
  ASSERT_THAT(missing, IsOk());
  // An absent image is a successful call with `found` false; the next two checks show what does
  // count as an error.
  EXPECT_FALSE(missing->found);

  // "OnBuild" is a string here instead of an array, which makes the inspection invalid rather than
  // empty.
  EXPECT_FALSE(filter_->imageInfo(Context::Background(), "", "odd"));
  // A 500 must not pass for an absent image: it comes back as an error with the Engine's message.
  engine_->AnswerWith(Endpoint::kImageInspect, 500, R"({"message":"disk"})");
  auto failed = filter_->imageInfo(Context::Background(), "", "plain");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk");
  // With an empty version the path starts straight at "/images".
  EXPECT_EQ(Requests("GET").back().target, "/images/plain/json");
}

// A tag may be new or may replace an image whose "vorn.untrusted" label is exactly "1". The value
// "true" and a missing label are both refused, and so is a tag of invalid form.
TEST_F(ImagesTest, CheckTag) {
  engine_->AddImage(FakeImage{.name = "mine:1", .inspect = *json::Parse(R"({"Config":{"Labels":{"vorn.untrusted":"1"}}})")});
  engine_->AddImage(FakeImage{.name = "theirs:1", .inspect = *json::Parse(R"({"Config":{"Labels":{"vorn.untrusted":"true"}}})")});
  engine_->AddImage(FakeImage{.name = "plain:1"});
  const std::pair<std::string, std::string> cases[] = {
      {"mine:1", ""},
      {"new:1", ""},
      {"theirs:1", R"(vorn sandbox: a sandboxed build cannot replace image "theirs:1"; use a new tag)"},
      {"plain:1", R"(vorn sandbox: a sandboxed build cannot replace image "plain:1"; use a new tag)"},
      {"-x", R"(vorn sandbox: image tag "-x" is not valid)"},
      {"", R"(vorn sandbox: image tag "" is not valid)"},
  };
  for (const auto& [tag, refusal] : cases) {
    SCOPED_TRACE(tag);
    const Status checked = filter_->checkTag(Context::Background(), "/v1.45", tag);
    // Success is turned into the empty string so that one comparison serves both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), refusal);
  }
}

// A base image is judged by its ONBUILD triggers as well, because they run in the build that uses
// it. "good" names an allowed registry in its trigger; "far" and "fetch" each break a rule.
TEST_F(ImagesTest, CheckBaseImage) {
  engine_->AddImage(FakeImage{
      .name = "good", .inspect = *json::Parse(R"({"Config":{"OnBuild":["COPY --from=ghcr.io/x / /","RUN true"]}})")});
  engine_->AddImage(FakeImage{
      .name = "far", .inspect = *json::Parse(R"({"Config":{"OnBuild":["COPY --from=quay.example/x / /"]}})")});
  engine_->AddImage(FakeImage{
      .name = "fetch", .inspect = *json::Parse(R"({"Config":{"OnBuild":["ADD http://x /y"]}})")});
  EXPECT_THAT(filter_->checkBaseImage(Context::Background(), "", "good", ""), IsOk());
  // The trigger's image is judged, never pulled.
  EXPECT_TRUE(Requests("POST").empty());

  // The refusal of the trigger is nested in that of the base image, hence the prefix "vorn
  // sandbox: " twice in each message.
  const std::pair<std::string, std::string> cases[] = {
      {"far", R"(vorn sandbox: base image "far" has an ONBUILD trigger that is not allowed: )"
              R"(vorn sandbox: images from registry "quay.example" are not allowed)"},
      {"fetch", R"(vorn sandbox: base image "fetch" has an ONBUILD trigger that is not allowed: )"
                R"(vorn sandbox: ADD "http://x" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
  };
  for (const auto& [image, refusal] : cases) {
    const Status checked = filter_->checkBaseImage(Context::Background(), "", image, "");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), refusal);
    EXPECT_EQ(checked.error().As<Error>()->Status, 403);
  }

  // A missing image is pulled first; a pull that fails fails the check with its error.
  EXPECT_THAT(filter_->checkBaseImage(Context::Background(), "", "busybox", "linux/amd64"), IsOk());
  // The first pull of this test: the images judged above were all present already.
  EXPECT_EQ(Requests("POST").size(), 1u);
  engine_->AnswerWith(Endpoint::kImagePull, 200, R"({"error":"denied"})");
  const Status denied = filter_->checkBaseImage(Context::Background(), "", "other", "");
  ASSERT_FALSE(denied);
  // The pull's error comes through unchanged, with no mention of a base image.
  EXPECT_EQ(denied.error().message(), "pull other: denied");
  // A pull that reports success without giving the image.
  engine_->AnswerWith(Endpoint::kImagePull, 200, R"({"status":"done"})");
  const Status absent = filter_->checkBaseImage(Context::Background(), "", "ghost", "");
  ASSERT_FALSE(absent);
  // The pull's word is not enough: "ghost" is still absent afterwards, so the check refuses it.
  EXPECT_EQ(absent.error().message(), R"(vorn sandbox: base image "ghost" is not available)");
}

}  // namespace
}  // namespace vorn::dockerfilter
