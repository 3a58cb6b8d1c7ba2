/*
 * Checks the password and question helpers against a console double that replays typed lines and
 * keeps a transcript. The console tests compare prompts as written and count the sessions still
 * open, so they fix the exact text as well as the closing of sessions after errors. The password
 * file tests use the real disk in a temporary directory, because file type, permissions and links
 * decide the outcome there.
 */
#include "scripts/scommands/cryptc/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/console/testing/fake_console.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cryptc {
namespace {

using console::testing::FakeConsole;
using outside::testing::MapEnvironment;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

Context Background() { return Context::Background(); }

TEST(ReadPassword, EnvironmentValueWinsAndNoConsoleOpens) {
  FakeConsole console;
  MapEnvironment env;
  // White space at both ends and a newline make any trimming show up.
  env.set("VORN_ENCRYPT_PASSWORD", " spaced secret \n");
  // Both values of confirm must give the same result: a value from the variable is not asked for
  // twice.
  for (const bool confirm : {false, true}) {
    auto got = ReadPassword(Background(), console, env, confirm);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->view(), " spaced secret \n");  // byte for byte
  }
  EXPECT_EQ(console.opens(), 0);
}

TEST(ReadPassword, ConsoleEntries) {
  struct Case {
    std::string name;
    std::string env;  // VORN_ENCRYPT_PASSWORD ("" counts as unset)
    bool confirm;
    std::vector<std::string> typed;
    std::string want;  // the password, or the error's message
    bool fails;
    // All that went to the console, with [secret] in place of a hidden entry. One of the line
    // breaks after it is the one ReadSecret writes once the line has been read.
    std::string transcript;
  };
  // The two mismatches take different ways through the comparison: lengths 3 and 4, then equal
  // lengths with a difference only in the fourth byte. The end-of-input cases stop right after a
  // prompt, since ReadSecret returns the error before it writes its line break.
  const std::vector<Case> cases = {
      {"one entry", "", false, {"first-entry\n"}, "first-entry", false, "Password: [secret]\n\n"},
      {"confirmed", "", true, {"same\n", "same\n"}, "same", false,
       "Password: [secret]\n\nRepeat password: [secret]\n\n"},
      {"an empty line is an entry", "", false, {"\n"}, "", false, "Password: [secret]\n\n"},
      {"different lengths", "", true, {"abc\n", "abcd\n"}, "passwords do not match", true,
       "Password: [secret]\n\nRepeat password: [secret]\n\n"},
      {"last byte differs", "", true, {"abcd\n", "abce\n"}, "passwords do not match", true,
       "Password: [secret]\n\nRepeat password: [secret]\n\n"},
      {"end of input at the first entry", "", false, {}, "EOF", true, "Password: "},
      {"end of input at the repetition", "", true, {"abc\n"}, "EOF", true,
       "Password: [secret]\n\nRepeat password: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    // Lines are queued before the call; a read past the last one meets the end of the input and
    // fails with "EOF".
    for (const std::string& line : c.typed) console.Answer(line);
    MapEnvironment env;
    // The value is empty in all the cases, so each one also shows that an empty variable leads to
    // the console.
    env.set("VORN_ENCRYPT_PASSWORD", c.env);
    auto got = readPassword(Background(), console, env, c.confirm);
    if (c.fails) {
      EXPECT_THAT(got, ErrorIs(c.want));
    } else {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->view(), c.want);
    }
    EXPECT_EQ(console.transcript(), c.transcript);
    // The session must be closed whether the case ends in a password, a mismatch or a failed read.
    EXPECT_EQ(console.open_sessions(), 0);
  }
}

// BackupManager's password loop recognises a mismatch with Error::Is and not by its text, so the
// error has to keep its identity on its way through Closing.
TEST(ReadPassword, MismatchIsFoundInTheChain) {
  FakeConsole console;
  console.Answer("one\n");
  console.Answer("two\n");
  auto got = readPassword(Background(), console, MapEnvironment(), true);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrPasswordsDoNotMatch()));
}

TEST(Prompts, ConsoleFailures) {
  FakeConsole console;
  console.FailOpen(Error("open /dev/tty: no such device or address"));
  // The same cause gets a different introduction from each function. PromptSecret names no
  // variable, because it does not look at one.
  EXPECT_THAT(readPassword(Background(), console, MapEnvironment(), false),
              ErrorIs("open terminal for password (or set VORN_ENCRYPT_PASSWORD): open /dev/tty: "
                      "no such device or address"));
  EXPECT_THAT(confirmRetry(Background(), console, "Again?"),
              ErrorIs("open terminal for prompt (or set VORN_ENCRYPT_PASSWORD): open /dev/tty: no "
                      "such device or address"));
  EXPECT_THAT(PromptSecret(Background(), console, "Enrollment secret: "),
              ErrorIs("open terminal: open /dev/tty: no such device or address"));

  // Here the session opens and the question cannot be written, so the error has to come back
  // through Closing.
  FakeConsole writes_fail;
  writes_fail.FailWrites(Error("write /dev/tty: input/output error"));
  EXPECT_THAT(confirmRetry(Background(), writes_fail, "Again?"),
              ErrorIs("write /dev/tty: input/output error"));
  EXPECT_EQ(writes_fail.open_sessions(), 0);

  // The question goes out and the answer fails: a read error is passed on and not taken for a
  // "no".
  FakeConsole read_fails;
  read_fails.AnswerError(Error("read /dev/tty: input/output error"));
  EXPECT_THAT(confirmRetry(Background(), read_fails, "Again?"),
              ErrorIs("read /dev/tty: input/output error"));
  EXPECT_EQ(read_fails.open_sessions(), 0);

  FakeConsole cancelled;
  // The context is cancelled before the call. The session is still opened, the wait for the entry
  // ends with the context's error, and nothing stays open.
  auto [ctx, cancel] = Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(readPassword(ctx, cancelled, MapEnvironment(), false), ErrorIs("context canceled"));
  EXPECT_EQ(cancelled.open_sessions(), 0);
}

TEST(ConfirmRetry, Answers) {
  const std::map<std::string, bool> answers = {
      {"y\n", true},   {"Y\n", true},     {" YES \n", true},     {"yes\n", true},
      {"yes", true},   {"\n", false},     {"n\n", false},        {"ye\n", false},
      {"yesterday\n", false}, {"", false},
  };
  for (const auto& [typed, want] : answers) {
    SCOPED_TRACE(typed);
    FakeConsole console;
    // Nothing is queued for the empty key, so the read meets the end of the input, which counts as
    // "no" and not as an error. The key "yes" without a newline is a last line that the end of the
    // input cuts off.
    if (!typed.empty()) console.Answer(typed);
    auto got = ConfirmRetry(Background(), console, "Passwords do not match. Try again?");
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, want);
    EXPECT_TRUE(console.transcript().starts_with("Passwords do not match. Try again? [y/N]: "));
  }
}

TEST(PromptSecret, WritesThePromptUnchanged) {
  FakeConsole console;
  // The spaces around the token belong to the secret and stay; only the line ending goes, whereas
  // a yes/no answer is trimmed.
  console.Answer("  token  \n");
  auto got = PromptSecret(Background(), console, "Enrollment secret: ");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->view(), "  token  ");
  EXPECT_EQ(console.transcript(), "Enrollment secret: [secret]\n\n");
}

TEST(ScopedPassword, ScriptEnvironmentBeforeTheReader) {
  // Counts the calls of the reader, whose result also tells which value of confirm reached it.
  int reads = 0;
  const passwordReader reader = [&reads](const Context&, bool confirm) -> Expected<crypto::SecretBytes> {
    ++reads;
    return crypto::SecretBytes(confirm ? "asked-twice" : "asked-once");
  };
  const std::map<std::string, std::string> set = {{"VORN_ENCRYPT_PASSWORD", "from-script"}};
  const std::map<std::string, std::string> empty = {{"VORN_ENCRYPT_PASSWORD", ""}};
  auto got = scopedPassword(terminal::WithScriptEnvironment(Background(), set), true, reader);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->view(), "from-script");
  EXPECT_EQ(reads, 0);
  // Set but empty is an error here, although readPassword treats an empty process variable as
  // unset.
  EXPECT_THAT(scopedPassword(terminal::WithScriptEnvironment(Background(), empty), false, reader),
              ErrorIs("archive password is empty"));
  // A scope that hides the variable leaves it to the reader.
  const std::vector<std::string> hidden = {"VORN_ENCRYPT"};
  got = scopedPassword(terminal::WithScriptEnvironment(Background(), {}, hidden), true, reader);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->view(), "asked-twice");
  // One call after three lookups: neither the script's value nor the empty one reached the reader.
  EXPECT_EQ(reads, 1);
}

class PasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    ctx_ = terminal::WithWorkingDirectory(terminal::WithFileSystem(Background(), *disk_),
                                          dir_.path());
  }
  // The mode is set after the file is written, so the umask of the test process has no influence
  // on it.
  void Write(const std::string& name, const std::string& content, mode_t mode) {
    ::vorn::testing::WriteFile(dir_.path() + "/" + name, content);
    ASSERT_EQ(::chmod((dir_.path() + "/" + name).c_str(), mode), 0);
  }

  ::vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  Context ctx_ = Background();
};

TEST_F(PasswordFileTest, ContentBecomesTheScriptPassword) {
  Write("pw", "correct-horse-9\n", 0600);
  // The context already carries another password, so the test shows that the file's content
  // replaces it. The newline at the end of the file stays part of the password.
  const std::map<std::string, std::string> other = {{"VORN_ENCRYPT_PASSWORD", "other-9"}};
  auto with = withArchivePasswordFile(terminal::WithScriptEnvironment(ctx_, other), "pw");
  ASSERT_THAT(with, IsOk());
  EXPECT_EQ(terminal::LookupEnv(*with, "VORN_ENCRYPT_PASSWORD"), "correct-horse-9\n");
  // An empty path means that no file was given, and the variable looks the same as before the
  // call.
  auto same = withArchivePasswordFile(ctx_, "");
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(terminal::LookupEnv(*same, "VORN_ENCRYPT_PASSWORD"),
            terminal::LookupEnv(ctx_, "VORN_ENCRYPT_PASSWORD"));
}

TEST_F(PasswordFileTest, RefusedFiles) {
  // Differs from an accepted file only in the group's right to read.
  Write("shared", "correct-horse-9", 0640);
  Write("empty", "", 0600);
  // One byte over the limit, followed by a file of exactly the limit, which is accepted below.
  Write("big", std::string(1'048'577, 'x'), 0600);
  Write("max", std::string(1'048'576, 'x'), 0600);
  // Mode 0700 would pass the permission check, so it is the type that gets the directory refused.
  ASSERT_EQ(::mkdir((dir_.path() + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("max", (dir_.path() + "/link").c_str()), 0);
  // "big" shares the message of "shared" because size, type and permissions are one condition;
  // "empty" passes that condition and fails once its content has been read.
  const std::map<std::string, std::string> refused = {
      {"shared", "archive password file must be private"},
      {"dir", "archive password file must be private"},
      {"big", "archive password file must be private"},
      {"empty", "invalid archive password file"},
      {"../outside", "path \"../outside\" must be within the current working directory"},
  };
  for (const auto& [name, message] : refused) {
    SCOPED_TRACE(name);
    EXPECT_THAT(withArchivePasswordFile(ctx_, name), ErrorIs(message));
  }
  // A link is resolved like every command path: the file it names is the one judged.
  EXPECT_THAT(withArchivePasswordFile(ctx_, "max"), IsOk());
  EXPECT_THAT(withArchivePasswordFile(ctx_, "link"), IsOk());
}

}  // namespace
}  // namespace vorn::cryptc
