/*
 * Checks how errors are built, searched and passed up, mostly by comparing the final message, the
 * code and node identity. A shared sentinel runs through the wrap, join and panic tests to show
 * that its node survives each step. Small helper functions return Status or Expected so that the
 * macros and the failing returns run inside real callers. The matchers then inspect what those
 * helpers give back.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn {
namespace {

// Adds a plain value to a detail so that a test can tell which object As() found.
struct ExitDetail : ErrorDetail {
  explicit ExitDetail(int c) : code(c) {}
  int code;
};

const Error& Sentinel() {
  // Built on the first call and not deleted, so each call returns the same node; a fresh Error
  // with the same text would fail the identity checks below.
  static const Error* const e = new Error("path is outside the root", ErrorCode::kPermissionDenied);
  return *e;
}

TEST(Error, WrapKeepsCauseInspectable) {
  // Two wraps put the sentinel two levels down, so Is() has to recurse twice, and the code must be
  // copied outward at each level.
  const Error wrapped = Error::Wrap("reading 'a.tmpl'", Error::Wrap("opening", Sentinel()));
  EXPECT_EQ(wrapped.message(), "reading 'a.tmpl': opening: path is outside the root");
  EXPECT_TRUE(wrapped.Is(Sentinel()));
  EXPECT_EQ(wrapped.code(), ErrorCode::kPermissionDenied);
  EXPECT_FALSE(wrapped.Is(Error("path is outside the root")));  // identity, not text
}

TEST(Error, JoinListsEveryPartOnItsOwnLine) {
  // The first part has the default kUnknown, which becomes the code of the join, so kCancelled can
  // be found just by walking to the third part.
  const std::vector<Error> parts = {Error("first"), Sentinel(), Error("third", ErrorCode::kCancelled)};
  const Error joined = Error::Join(parts);
  EXPECT_EQ(joined.message(), "first\npath is outside the root\nthird");
  EXPECT_TRUE(joined.Is(Sentinel()));
  EXPECT_TRUE(joined.HasCode(ErrorCode::kCancelled));
  EXPECT_EQ(joined.causes().size(), 3u);
  const std::vector<Error> one = {Sentinel()};
  EXPECT_EQ(Error::Join(one), Sentinel());
}

TEST(Error, AsFindsTheFirstDetailInTheChain) {
  const Error leaf = Error::WithDetail("exit status 3", ErrorCode::kUnknown,
                                       std::make_shared<ExitDetail>(3));
  // The detail sits below a join and behind a sibling without one: the search goes from "deploy"
  // to the join, finds nothing in "other", then passes "running docker" to reach the leaf.
  const std::vector<Error> parts = {Error("other"), Error::Wrap("running docker", leaf)};
  const Error top = Error::Wrap("deploy", Error::Join(parts));
  ASSERT_NE(top.As<ExitDetail>(), nullptr);
  EXPECT_EQ(top.As<ExitDetail>()->code, 3);
  EXPECT_EQ(Error("plain").As<ExitDetail>(), nullptr);
}

Status FailsWhen(bool fail) {
  if (fail) return Fail("boom", ErrorCode::kInvalidArgument);
  return Ok();
}

Expected<int> Doubled(bool fail) {
  // On success base is 21 and the result 42; on failure the macro returns before the
  // multiplication.
  VORN_ASSIGN_OR_RETURN(const int base, (fail ? Expected<int>(Fail("no base")) : Expected<int>(21)),
                        "computing base");
  return base * 2;
}

Status Chain(bool fail) {
  VORN_TRY(FailsWhen(fail), "step one");
  // An empty context adds no prefix, so a failure here would be passed on unchanged. When the
  // first step fails, this one is not reached.
  VORN_TRY(FailsWhen(false), "");
  return Ok();
}

TEST(Error, MacrosWrapWithContext) {
  EXPECT_THAT(Chain(false), testing::IsOk());
  EXPECT_THAT(Chain(true), testing::ErrorIs("step one: boom"));
  EXPECT_THAT(Chain(true), testing::HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(Doubled(false), testing::HasValue(42));
  EXPECT_THAT(Doubled(true), testing::ErrorIs("computing base: no base"));
}

// Take the input of the rejecting constructors through a function, as a caller does.
Expected<int> ParsePort(std::string_view text, int port) {
  // Without arguments the plain-string overload is chosen; the call below has arguments and takes
  // the formatting one.
  if (text.empty()) return FailInvalid("port is empty");
  if (port > 65535) {
    // The temporary string and the literal bound go in as rvalues, next to the lvalue port, so
    // forwarding is exercised with both kinds.
    return FailInvalid("port {} of '{}' is over {}", port, "h:" + std::string(text), 65535);
  }
  return port;
}

TEST(Error, CanonicalConstructorsGiveOneShapePerKind) {
  // A message without arguments is taken as it is: braces in it are not a format.
  EXPECT_EQ(InvalidArgument("set {x} first").message(), "set {x} first");
  EXPECT_EQ(InvalidArgument("set {x} first").code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(InvalidArgument(std::string("a runtime text")).message(), "a runtime text");
  const Error formatted = InvalidArgument("line too long (over {} bytes)", 65536);
  EXPECT_EQ(formatted.message(), "line too long (over 65536 bytes)");
  EXPECT_EQ(formatted.code(), ErrorCode::kInvalidArgument);
  EXPECT_TRUE(formatted.causes().empty());

  EXPECT_THAT(ParsePort("", 0), testing::ErrorIs("port is empty"));
  EXPECT_THAT(ParsePort("", 0), testing::HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(ParsePort("x", 70000), testing::ErrorIs("port 70000 of 'h:x' is over 65535"));
  EXPECT_THAT(ParsePort("x", 80), testing::HasValue(80));
}

TEST(Error, WrapfFormatsTheContextAndKeepsTheCause) {
  const Error wrapped = Wrapf(Sentinel(), "parse command on line {}", 7);
  EXPECT_EQ(wrapped.message(), "parse command on line 7: path is outside the root");
  EXPECT_EQ(wrapped.code(), ErrorCode::kPermissionDenied);
  EXPECT_TRUE(wrapped.Is(Sentinel()));
  ASSERT_EQ(wrapped.causes().size(), 1u);
  // The cause is compared by node, so a copy that merely had the same text and code would fail.
  EXPECT_EQ(wrapped.causes().front(), Sentinel());
  EXPECT_EQ(Wrapf(Sentinel(), "opening").message(), Error::Wrap("opening", Sentinel()).message());
}

TEST(Panic, CarriesTextOrError) {
  EXPECT_EQ(Panic("bad").message(), "bad");
  EXPECT_EQ(Panic("bad").error(), nullptr);
  // Panic stores its own copy of the error, which shares the sentinel's node, so Is() still holds.
  const Panic p(Sentinel());
  ASSERT_NE(p.error(), nullptr);
  EXPECT_TRUE(p.error()->Is(Sentinel()));
  EXPECT_EQ(p.message(), "path is outside the root");
}

}  // namespace
}  // namespace vorn
