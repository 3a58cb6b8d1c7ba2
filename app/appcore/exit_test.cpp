#include "app/appcore/exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vorn::appcore {
namespace {

// The detail a failed child process carries: its own exit status.
struct ChildExit : ExitCodeDetail {
  explicit ChildExit(int c) : code(c) {}
  int ExitCode() const override { return code; }
  int code;
};

Error Coded(int code) {
  return Error::WithDetail("exit status " + std::to_string(code), ErrorCode::kUnknown,
                           std::make_shared<ChildExit>(code));
}

TEST(ExitCodeFor, FirstCodedErrorInTheChainElseOne) {
  const Error coded3 = Coded(3);
  const std::vector<Error> joined = {Error("plain"), Coded(5), coded3};
  struct Case {
    const char* label;
    Error err;
    int want;
  } cases[] = {
      {"plain failure", Error("boom"), 1},
      {"child process", coded3, 3},
      {"wrapped child process", Error::Wrap("run tests", Error::Wrap("go test", coded3)), 3},
      {"outer code wins over a wrapped one",
       Error::WithDetail("exit status 7", ErrorCode::kUnknown, std::make_shared<ChildExit>(7),
                         &coded3),
       7},
      {"first of a join", Error::Join(joined), 5},
      {"status zero is passed through", Coded(0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ExitCodeFor(c.err), c.want);
  }
}

TEST(ExitOnErrorDeathTest, PrintsTheMessageAndANewlineAndExitsWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitOnError(std::optional<Error>(Error("plain failure"))),
              ::testing::ExitedWithCode(1), "^plain failure\n$");
  EXPECT_EXIT(ExitOnError(Status(std::unexpected(Error::Wrap("deploy", Coded(3))))),
              ::testing::ExitedWithCode(3), "^deploy: exit status 3\n$");
  EXPECT_EXIT(ExitOnError("--workspace must name an absolute workspace file"),
              ::testing::ExitedWithCode(1), "^--workspace must name an absolute workspace file\n$");
  // A multi-line message (a parser's usage listing) is printed as it is.
  EXPECT_EXIT(ExitOnError(std::optional<Error>(Error("reason\nUsage of gen:"))),
              ::testing::ExitedWithCode(1), "^reason\nUsage of gen:\n$");
}

// An absent error neither prints nor ends the process: the code after it runs, and what it
// writes is all that reaches standard error.
TEST(ExitOnErrorDeathTest, AnAbsentErrorGoesOnWithoutPrinting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitOnError(std::optional<Error>());
        ExitOnError(Status());
        std::fputs("went on", stderr);
        std::fflush(stderr);
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(42), "^went on$");
}

}  // namespace
}  // namespace vorn::appcore
