/*
 * Exercises redaction, the size limit, the live log and the writer that feeds it. The live log
 * tests follow the real order of calls: reset starts a stage, writes add output, and snapshot
 * shows what may be seen. Snapshots are compared as whole values where the stage matters as well
 * as the text.
 */
#include "scripts/cicd/live_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::cicd {
namespace {

using ::vorn::testing::IsOk;

TEST(Redact, HidesSecretsAndDropsInvalidText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  // Texts with a NUL are given an explicit length, as the literal would otherwise end there.
  // "a\xff" "b" is split because b is a hex digit and would be read as part of the escape. In
  // "xabcdex" both secrets share the c, so a single mark covers abcde.
  const Case cases[] = {
      {"one secret twice", "a s3cret b s3cret", {"s3cret"}, "a [REDACTED] b [REDACTED]"},
      {"an empty secret leaves the text", "plain text", {""}, "plain text"},
      {"empty secret, invalid UTF-8 and NUL removed", std::string("a\xff" "b\0c", 5), {""},
       "abc"},
      {"overlapping secrets give one mark", "xabcdex", {"abc", "cde"}, "x[REDACTED]x"},
      {"touching occurrences give one mark", "abcabc", {"abc"}, "[REDACTED]"},
      {"a NUL inside a secret does not reveal it", std::string("sec\0ret", 7), {"secret"},
       "[REDACTED]"},
      {"an invalid byte inside a secret does not reveal it", "sec\xfe" "ret", {"secret"},
       "[REDACTED]"},
      {"valid multi-byte text stays", "gr\xc3\xbc\xc3\x9f", {"x"}, "gr\xc3\xbc\xc3\x9f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact(c.text, c.secrets), c.want);
  }
}

TEST(BoundedLog, KeepsTheFirst128KiBAndMarksTheRest) {
  boundedLog log;
  EXPECT_THAT(log.Write(std::string(kLogLimitBytes - 1, 'a')), IsOk());
  EXPECT_FALSE(log.truncated());
  // One byte of room is left, so b is kept and c is dropped, which sets truncated().
  EXPECT_THAT(log.Write("bc"), IsOk());
  EXPECT_TRUE(log.truncated());
  EXPECT_EQ(log.data().size(), kLogLimitBytes);
  EXPECT_EQ(log.data().back(), 'b');
}

TEST(LiveLog, HidesTheBeginningOfASecretUntilItIsWhole) {
  liveLog live;
  live.reset("testing", false, {"topsecretvalue"});
  struct Step {
    const char* write;
    const char* want;
  };
  // After "topsec" and "ret" the text ends in 9 of the secret's 14 bytes, all held back; "value"
  // completes it and the mark appears. In the last step the lone "t" is held back as a possible
  // new beginning, while the space before it stays.
  const Step steps[] = {
      {"token: ", "token: "},
      {"topsec", "token: "},
      {"ret", "token: "},
      {"value done", "token: [REDACTED] done"},
      {" t", "token: [REDACTED] done "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.write);
    EXPECT_THAT(live.Write(step.write), IsOk());
    EXPECT_EQ(live.snapshot(), (logProgress{"testing", step.want}));
  }
}

TEST(LiveLog, SafeOnlyShowsTheFixedLine) {
  for (const char* stage : {"testing", "deploying"}) {
    SCOPED_TRACE(stage);
    liveLog live;
    live.reset(stage, true, {});
    EXPECT_THAT(live.Write("anything at all"), IsOk());
    EXPECT_EQ(live.snapshot().log, std::string("Infrastructure ") + stage + " in progress");
    EXPECT_EQ(live.snapshot().stage, stage);
  }
}

TEST(LiveLog, ResetForgetsOutputAndSecretsAddSecretIsOnce) {
  liveLog live;
  live.reset("testing", false, {});
  live.addSecret("");
  live.addSecret("abc");
  live.addSecret("abc");
  // The x's fill the buffer exactly, so "abc" is dropped and only the truncation mark follows
  // them.
  EXPECT_THAT(live.Write(std::string(kLogLimitBytes, 'x') + "abc"), IsOk());
  EXPECT_TRUE(live.snapshot().log.ends_with("x\n[truncated]"));
  // "abc" then shows in clear and without a mark, so both the secret and the overflow were
  // forgotten.
  live.reset("deploying", false, {});
  EXPECT_THAT(live.Write("abc"), IsOk());
  EXPECT_EQ(live.snapshot(), (logProgress{"deploying", "abc"}));
}

// The secret is never given to the live log directly; the commandLog constructor adds it. The
// bounded buffer keeps the unredacted bytes, and only the snapshot hides them.
TEST(CommandLog, FeedsTheContextsLiveLogAndRegistersTheSecret) {
  liveLog live;
  live.reset("testing", false, {});
  const Context ctx = Context::Background().WithValue(progressKey, &live);
  boundedLog bounded;
  commandLog log(ctx, bounded, "pw1234");
  EXPECT_THAT(log.Write("x pw1234 y"), IsOk());
  EXPECT_EQ(bounded.data(), "x pw1234 y");
  EXPECT_EQ(live.snapshot().log, "x [REDACTED] y");

  // Without a live log in the context, output goes to the bounded buffer alone.
  boundedLog alone;
  commandLog without(Context::Background(), alone, "pw1234");
  EXPECT_THAT(without.Write("z"), IsOk());
  EXPECT_EQ(alone.data(), "z");
}

}  // namespace
}  // namespace vorn::cicd
