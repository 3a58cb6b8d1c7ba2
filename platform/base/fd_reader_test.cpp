/*
 * Runs FdReader against a pipe, and against descriptors that fail, to check each way a read can
 * end: data, end of input, cancellation, deadline or an error. The fixture owns both pipe ends,
 * while a test makes its reader as a local, which is gone before TearDown closes the descriptor it
 * reads.
 */
#include "platform/base/fd_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string_view>

#include "testing/expected_matchers.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::ErrorIs;
using testing::HasValue;

// A pipe whose ends are closed with the fixture.
class FdReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_.data(), O_CLOEXEC), 0); }
  void TearDown() override {
    CloseWriteEnd();
    ::close(fds_[0]);
  }
  // Setting the slot to -1 lets a test close the end early and TearDown call this again without
  // closing a reused number.
  void CloseWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int read_end() const { return fds_[0]; }
  void Send(std::string_view text) {
    ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  std::array<int, 2> fds_{-1, -1};
  std::array<char, 16> buffer_{};
};

TEST_F(FdReaderTest, ReadsWhatIsThereThenTheEnd) {
  auto reader = FdReader::Create(Context::Background(), read_end());
  ASSERT_TRUE(reader.has_value());
  Send("abc");
  EXPECT_THAT(reader->Read(buffer_), HasValue(3u));
  EXPECT_EQ(std::string_view(buffer_.data(), 3), "abc");
  // With no writer left the pipe reports its end; while one was open, the second read would keep
  // waiting.
  CloseWriteEnd();
  EXPECT_THAT(reader->Read(buffer_), HasValue(0u));
}

// The wait for input that never comes ends when another thread cancels the context.
TEST_F(FdReaderTest, ACancelOnAnotherThreadEndsTheWait) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto reader = FdReader::Create(ctx, read_end());
  ASSERT_TRUE(reader.has_value());
  // The async policy forces a separate thread; a deferred call would not start until get(). The
  // future is declared after the reader, so it is destroyed first and joins the thread while the
  // reader still exists.
  auto read = std::async(std::launch::async, [&] { return reader->Read(buffer_); });
  // The cancel may land before or during the wait. Both give the same error, because Read checks
  // the context before each poll.
  std::async(std::launch::async, [cancel] { cancel.Cancel(); }).wait();
  if (read.wait_for(10s) != std::future_status::ready) {
    CloseWriteEnd();  // ends the wait, so the test fails instead of hanging
    FAIL() << "the read did not end on cancellation";
  }
  EXPECT_THAT(read.get(), ErrorIs("context canceled"));
}

TEST_F(FdReaderTest, TheDeadlineEndsTheWait) {
  // Nobody writes or cancels, so the poll times out after about 20ms and the next context check
  // reports the deadline.
  auto [ctx, cancel] = Context::Background().WithTimeout(20ms);
  auto reader = FdReader::Create(ctx, read_end());
  ASSERT_TRUE(reader.has_value());
  EXPECT_THAT(reader->Read(buffer_), ErrorIs("context deadline exceeded"));
}

TEST_F(FdReaderTest, CancellationWinsOverInputThatIsThere) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto reader = FdReader::Create(ctx, read_end());
  ASSERT_TRUE(reader.has_value());
  Send("abc");
  // Cancelling before the read starts makes the first context check fail, so "abc" stays in the
  // pipe.
  cancel.Cancel();
  EXPECT_THAT(reader->Read(buffer_), ErrorIs("context canceled"));
}

TEST(FdReader, AFailedDescriptorGivesItsReason) {
  // A directory opens for reading and polls as ready, but read(2) refuses it, which reaches the
  // error path after the poll.
  const int dir = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::array<char, 16> buffer{};
  {
    auto reader = FdReader::Create(Context::Background(), dir);
    ASSERT_TRUE(reader.has_value());
    EXPECT_THAT(reader->Read(buffer), ErrorIs("read: is a directory"));
  }
  // A number far above the lowest free one, so the reader's own descriptor cannot take it.
  const int closed = ::fcntl(dir, F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(closed, 900);
  ::close(closed);
  ::close(dir);
  // Create does not examine the descriptor, so it succeeds here; the closed number shows up in
  // Read, when poll flags it as invalid.
  auto reader = FdReader::Create(Context::Background(), closed);
  ASSERT_TRUE(reader.has_value());
  EXPECT_THAT(reader->Read(buffer), ErrorIs("read: bad file descriptor"));
}

}  // namespace
}  // namespace vorn
