#include "platform/process/exit_status.h"

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

namespace vorn::process {
namespace {

TEST(ExitStatus, DescribesLikeGo) {
  struct Case {
    int code;
    int signal;
    bool core_dumped;
    std::string want;
  };
  const Case cases[] = {
      {0, 0, false, "exit status 0"},
      {3, 0, false, "exit status 3"},
      {255, 0, false, "exit status 255"},
      {-1, SIGKILL, false, "signal: killed"},
      {-1, SIGTERM, false, "signal: terminated"},
      {-1, SIGSEGV, true, "signal: segmentation fault (core dumped)"},
      {-1, SIGXCPU, false, "signal: CPU time limit exceeded"},
      {-1, SIGSYS, false, "signal: bad system call"},
      {-1, 34, false, "signal: signal 34"},
      {-1, 64, false, "signal: signal 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ExitStatus status;
    status.code = c.code;
    status.signal = c.signal;
    status.core_dumped = c.core_dumped;
    EXPECT_EQ(DescribeExit(status), c.want);
  }
}

TEST(ExitStatus, ErrorCarriesTheStatus) {
  ExitStatus status;
  status.code = 3;
  status.captured_stderr = "oops\n";
  const Error error = Error::Wrap("running tool", ExitError(status));
  EXPECT_EQ(error.message(), "running tool: exit status 3");
  const auto* found = error.As<ExitStatus>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 3);
  EXPECT_EQ(found->captured_stderr, "oops\n");
}

}  // namespace
}  // namespace vorn::process
