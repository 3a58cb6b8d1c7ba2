/*
 * Pins the JSON and hashed forms of recipe requests and capabilities, and how ActionLock waits.
 * The request test compares against literal JSON, so a renamed or reordered member fails here
 * instead of changing fingerprints unnoticed. The lock test takes one lock through held, released
 * and contended states in sequence, with short sleeps in helper threads that let each wait begin.
 */
#include "scripts/sservices/orchestrator/recipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/records.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

TEST(RecipeRequest, JsonFormAndFingerprint) {
  struct Case {
    const char* name;
    RecipeRequest request;
    std::string want;
  };
  // The padding follows the byte counts: the two bytes "ab" become "YWI=", the single byte "x"
  // becomes "eA==". Volume "v" has a false read_only, so only "w" writes that key.
  const Case cases[] = {
      {"only the three keys always written", {.Run = "op1", .ID = "a1", .Kind = "begin"},
       R"({"run":"op1","id":"a1","kind":"begin"})"},
      {"every key in field order, bytes in padded base64, env sorted",
       {.Domain = "d.example", .Run = "r", .ID = "i", .Kind = "tool", .Action = "a", .Script = "s",
        .To = "t", .Files = {{.Path = "p", .Data = {.data = "ab", .nil = false}}}, .Image = "img",
        .Body = "b", .Env = {{"Z", "1"}, {"A", "2"}}, .Stdin = {.data = "x", .nil = false},
        .Service = "svc", .Command = {"c"}, .Exposes = {"e"},
        .Volumes = {{.Name = "v", .Target = "/t"}, {.Name = "w", .Target = "/u", .ReadOnly = true}}},
       R"({"domain":"d.example","run":"r","id":"i","kind":"tool","action":"a","script":"s",)"
       R"("to":"t","files":[{"path":"p","data":"YWI="}],"image":"img","body":"b",)"
       R"("env":{"A":"2","Z":"1"},"stdin":"eA==","service":"svc","command":["c"],)"
       R"("exposes":["e"],"volumes":[{"name":"v","target":"/t"},)"
       R"({"name":"w","target":"/u","read_only":true}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::WriteCompact(RecipeRequestJson().Write(c.request)), c.want);
    // Hashing the expected literal, not a second write of the request, ties the fingerprint to
    // these exact bytes.
    EXPECT_EQ(requestFingerprint(c.request), Sha256Hex(c.want));
    EXPECT_THAT(RecipeRequestJson().ReadText(c.want), HasValue(c.request));
  }
  // Key order and empty members of the sent text do not change the request.
  const Expected<RecipeRequest> reordered =
      RecipeRequestJson().ReadText(R"({"kind":"begin","env":{},"id":"a1","run":"op1","to":""})");
  // The result is dereferenced next, so a failed read has to end the test here.
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(requestFingerprint(*reordered),
            requestFingerprint({.Run = "op1", .ID = "a1", .Kind = "begin"}));
  EXPECT_NE(requestFingerprint({.Run = "op1", .ID = "a1", .Kind = "begin", .Action = "x"}),
            requestFingerprint({.Run = "op1", .ID = "a1", .Kind = "begin"}));
}

TEST(RecipeCapability, IsBoundToTokenProjectTargetAndRun) {
  const std::string token(32, 'g');
  const std::string base = recipeCapability(token, "shop", "production", "op1");
  EXPECT_TRUE(Matches(Pattern::kContainerDigest, base));  // 64 lower-case hex digits
  EXPECT_EQ(base, recipeCapability(token, "shop", "production", "op1"));
  // The separators keep the parts apart.
  EXPECT_NE(base, recipeCapability(token, "shop/production", "", "op1"));
  // From here each check changes one input alone, so dropping that input from the HMAC would make
  // its check fail.
  EXPECT_NE(base, recipeCapability(token, "shop", "production", "op2"));
  EXPECT_NE(base, recipeCapability(token, "shop", "staging", "op1"));
  EXPECT_NE(base, recipeCapability(std::string(32, 'h'), "shop", "production", "op1"));
}

TEST(ActionLock, AWaitEndsWithTheWaitersContext) {
  ActionLock lock;
  ASSERT_THAT(lock.Lock(Context::Background()), IsOk());
  // A deadline and a cancellation each end the wait; the lock stays with its holder.
  auto [timed, cancel_timed] = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  EXPECT_THAT(lock.Lock(timed), ErrorIs("context deadline exceeded"));
  auto [cancelled, cancel] = Context::Background().WithCancel();
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Cancel();
  });
  // An EXPECT, not an ASSERT: returning early here would destroy a thread that is still joinable,
  // which terminates the program.
  EXPECT_THAT(lock.Lock(cancelled), ErrorIs("context canceled"));
  canceller.join();
  // A request whose caller is gone does not act, even with the lock free.
  lock.Unlock();
  // This refused call must leave the lock free, or the next Lock, whose context never ends, would
  // block forever.
  EXPECT_THAT(lock.Lock(cancelled), ErrorIs("context canceled"));
  // A waiter gets the lock once it is released.
  ASSERT_THAT(lock.Lock(Context::Background()), IsOk());
  // The release comes from a thread other than the one that took the lock, so ActionLock cannot
  // adopt std::mutex's rule that the owner unlocks.
  std::thread releaser([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.Unlock();
  });
  EXPECT_THAT(lock.Lock(Context::Background()), IsOk());
  releaser.join();
  lock.Unlock();
}

}  // namespace
}  // namespace vorn::orchestrator
