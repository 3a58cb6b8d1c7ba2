#include "platform/base/process_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn {
namespace {

// Each case runs in a process of its own, in which nothing has made the streams yet.
TEST(ProcessStreamsDeathTest, WritesKeepTheirOrderBeforeAndAfterTheStreamsAreMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const vorn::testing::ScopedTempDir dir;  // the child's own: it runs this body again
  const std::string path = dir.path() + "/out";
  const auto run = [&path] {
    std::fflush(stdout);  // what the test runner printed stays out of the file
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || ::dup2(::fileno(file), STDOUT_FILENO) < 0) std::_Exit(2);
    if (ProcessStreamsMade()) std::_Exit(3);
    std::fputs("stdio,", stdout);  // held in C's buffer: standard output is a file
    WriteProcessStdout("raw,");
    if (ProcessStreamsMade()) std::_Exit(4);
    ProcessStdout() << "stream,";
    if (!ProcessStreamsMade()) std::_Exit(5);
    WriteProcessStdout("after");
    // Once made, a write goes through the stream, whatever it was given to write into.
    std::ostringstream captured;
    std::streambuf* const previous = ProcessStdout().rdbuf(captured.rdbuf());
    WriteProcessStdout("captured");
    ProcessStdout().rdbuf(previous);
    std::fflush(stdout);
    if (captured.str() != "captured") std::_Exit(6);
    const std::string written = vorn::testing::ReadFile(path);
    std::fprintf(stderr, "written: %s\n", written.c_str());
    std::_Exit(written == "stdio,raw,stream,after" ? 0 : 7);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "written: stdio,raw,stream,after");
}

}  // namespace
}  // namespace vorn
