/*
 * Runs the real terminal console on one side of a pseudo-terminal while the test plays the person
 * on the other, then tries the scripted console by itself. The fixture opens a new pair for each
 * of its tests, and TtyConsole opens the terminal side again by its name, so the fixture's own
 * slave descriptor can inspect settings the session changes. Where a read has to wait, a second
 * thread either does the reading or cancels it. A test that checks for echo must see the prompt
 * before it types, because the prompt is written only after echo is off.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console/testing/fake_console.h"

namespace vorn::console {
namespace {

// A pseudo-terminal pair: the console opens the terminal side by name, the test types on the
// other side and reads what the terminal shows.
class PtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    name_ = name;
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  void Type(std::string_view text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the terminal showed so far (echo and writes), waiting briefly for it.
  std::string Shown() {
    std::string shown;
    char buffer[256];
    // A round without output for 20 ms ends the loop, so a silent terminal costs one such wait and
    // a busy one is read at most 20 times.
    for (int i = 0; i < 20; ++i) {
      // select changes the set, and on Linux the timeout too, so both are built anew each round.
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(master_, &ready);
      timeval wait{.tv_sec = 0, .tv_usec = 20'000};
      if (::select(master_ + 1, &ready, nullptr, nullptr, &wait) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
  }
  // Settings belong to the terminal and not to a descriptor, so slave_ sees what the session set
  // through its own handle.
  bool Echoes() {
    termios now{};
    EXPECT_EQ(::tcgetattr(slave_, &now), 0);
    return (now.c_lflag & ECHO) != 0;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

TEST_F(PtyConsoleTest, SecretLineIsNotEchoedAndEchoComesBack) {
  TtyConsole console(name_);
  auto session = console.Open();
  ASSERT_TRUE(session.has_value()) << session.error().message();
  Expected<crypto::SecretBytes> secret = Fail("not read");
  std::thread reader([&] { secret = (*session)->ReadSecretLine(Context::Background(), "Password: "); });
  // Echo is off once the prompt shows: what is typed after it is never shown.
  std::string shown;
  // The prompt may arrive in pieces or late, so the output is gathered; 100 silent rounds of 20 ms
  // give up after about two seconds.
  for (int i = 0; i < 100 && shown.find("Password: ") == std::string::npos; ++i) shown += Shown();
  EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
  // The backspace takes back the x: hunter2x becomes hunter2, then hunter2Z. The line break ends
  // the read and is not kept.
  Type("hunter2x\bZ\n");
  reader.join();
  ASSERT_TRUE(secret.has_value()) << secret.error().message();
  EXPECT_EQ(secret->view(), "hunter2Z");
  shown = Shown();
  EXPECT_EQ(shown.find("hunter"), std::string::npos) << shown;
  EXPECT_TRUE(Echoes());
  EXPECT_TRUE((*session)->Close().has_value());
  EXPECT_TRUE((*session)->Close().has_value());  // a second close does nothing
}

TEST_F(PtyConsoleTest, CancellingAWaitingReadRestoresEcho) {
  TtyConsole console(name_);
  auto session = console.Open();
  ASSERT_TRUE(session.has_value());
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The pause gives the read time to start waiting. Nothing is typed in this test, so only the
  // cancel can end it.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Cancel();
  });
  auto secret = (*session)->ReadSecretLine(ctx, "");
  canceller.join();
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().message(), "context canceled");
  // The session is still open, so it was the return from the read, not Close, that put echo back.
  EXPECT_TRUE(Echoes());
}

TEST_F(PtyConsoleTest, LinesWithEchoAndTheEndOfInput) {
  TtyConsole console(name_);
  auto session = console.Open();
  ASSERT_TRUE(session.has_value());
  Type("yes\n");
  auto answer = (*session)->ReadLine(Context::Background());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "yes\n");
  EXPECT_NE(Shown().find("yes"), std::string::npos);
  // Ctrl-D after some characters hands them over; a second one ends the input.
  Type("ab\x04\x04");
  // The first Ctrl-D delivers "ab" without a line break, so ReadLine goes on; the second, on an
  // empty line, makes the next read give 0 bytes and ends it.
  answer = (*session)->ReadLine(Context::Background());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "ab");
  // The end of input does not last on a terminal: the earlier Ctrl-D is used up, so the secret
  // read needs its own.
  Type("\x04");
  auto secret = (*session)->ReadSecretLine(Context::Background(), "");
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().message(), "EOF");
}

TEST(TtyConsole, OpenFailureNamesTheDevice) {
  TtyConsole console("/nonexistent/tty");
  auto session = console.Open();
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(), "open /nonexistent/tty: no such file or directory");
}

TEST(FakeConsole, AnswersFromItsScriptAndRecords) {
  testing::FakeConsole console;
  console.Answer("s3cret\n");
  console.Answer("y\n");
  auto session = console.Open();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(console.open_sessions(), 1);
  auto secret = (*session)->ReadSecretLine(Context::Background(), "Password: ");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->view(), "s3cret");
  auto answer = (*session)->ReadLine(Context::Background());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "y\n");
  EXPECT_EQ(*(*session)->ReadLine(Context::Background()), "");  // the end of the script
  session->reset();
  EXPECT_EQ(console.open_sessions(), 0);
  // The last line break comes from the read past the script's end, which is recorded as an empty
  // line.
  EXPECT_EQ(console.transcript(), "Password: [secret]\ny\n\n");
}

}  // namespace
}  // namespace vorn::console
