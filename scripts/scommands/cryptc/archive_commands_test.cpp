/*
 * Runs EncryptCommand and DecryptCommand from argument list to files on disk, with passwords and
 * retry answers scripted through queues. Run builds the command anew, parses the arguments and
 * runs the result under ctx_, so parse errors and run errors reach a test as the same Status. The
 * scripted reader and question record their calls in asked_ and questions_, which shows whether a
 * person would have been asked at all. Queues, records and files last for a whole test, so later
 * steps of one test build on earlier ones.
 */
#include "scripts/scommands/cryptc/archive_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/filecrypto/stream.h"
#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cryptc {
namespace {

namespace stdfs = std::filesystem;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A project directory on the real disk, commands registered over a world whose disk is the
// real one, a password reader that answers from a list (each answer one reading, a mismatch
// given as ErrPasswordsDoNotMatch) and a retry question that answers from another.
class ArchiveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disk is opened at "/" because the project directory is an absolute temporary path. What
    // confines the commands to the project is the working directory placed in ctx_.
    auto opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    // The world is built over *disk_, so disk_ must be filled first; disk_ is also declared before
    // world_ and therefore destroyed after it.
    world_ = std::make_unique<outside::Outside>(outside::Outside{
        *disk_, fake_.clock, fake_.launcher, fake_.http, fake_.random, fake_.in, fake_.out,
        fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    // TMPDIR names a second directory, so code that looks there for its scratch space does not
    // leave files in the project.
    fake_.env.set("TMPDIR", tmp_.path());
    ctx_ = terminal::WithWorkingDirectory(terminal::WithFileSystem(Context::Background(), *disk_),
                                          dir_.path());
    ::vorn::testing::WriteFile(dir_.path() + "/a.txt", "hello\n");
  }

  passwordReader Reader() {
    return [this](const Context&, bool confirm) -> Expected<crypto::SecretBytes> {
      // Recorded before the queue is looked at, so a reading that fails is counted too.
      asked_.push_back(confirm);
      // An empty queue is an error and not a wait: a command that asks once too often fails the
      // test instead of looping.
      if (passwords_.empty()) return Fail("no more passwords");
      std::string next = passwords_.front();
      passwords_.pop_front();
      if (next == "<mismatch>") return Fail(ErrPasswordsDoNotMatch());
      return crypto::SecretBytes(next);
    };
  }
  retryPrompter Retry() {
    return [this](const Context&, std::string_view question) -> Expected<bool> {
      questions_.emplace_back(question);
      if (answers_.empty()) return Fail("no more answers");
      const bool next = answers_.front();
      answers_.pop_front();
      return next;
    };
  }

  template <class C>
  Status Run(std::vector<std::string> args) {
    const C registered(*world_, Reader(), Retry());
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{.set_name = std::string(C::kInfo.name), .prefix = "VORN", .no_env = true});
    auto parsed = registered.Parse(decoder, args);
    // Passwords and answers are untouched at this point, since neither callback has been called by
    // Run itself.
    if (!parsed) return Fail(std::move(parsed).error());
    return (*parsed)->Run(ctx_);
  }

  outside::testing::FakeOutside fake_;
  ::vorn::testing::ScopedTempDir dir_{"project"};
  ::vorn::testing::ScopedTempDir tmp_{"tmp"};
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  std::unique_ptr<outside::Outside> world_;
  Context ctx_ = Context::Background();
  std::deque<std::string> passwords_;
  std::deque<bool> answers_;
  // One element for each reading, holding its confirm flag.
  std::vector<bool> asked_;
  std::vector<std::string> questions_;
};

// Covers both ends of the mismatch loop: "yes" leads to another reading and an archive, "no" ends
// with the mismatch error and no file.
TEST_F(ArchiveCommandsTest, MismatchAskedAgainUntilTheEntriesAgree) {
  passwords_ = {"<mismatch>", "correct-horse-9"};
  answers_ = {true};
  // Nothing has made out/ before this, so success also shows that the missing parent directory is
  // created.
  ASSERT_THAT(Run<EncryptCommand>({"--files", "a.txt", "--out", "out/a.vornenc"}), IsOk());
  // Both readings have confirm set: the retry asks for a complete new pair and does not compare
  // with an earlier entry.
  EXPECT_EQ(asked_, (std::vector<bool>{true, true}));
  EXPECT_EQ(questions_, std::vector<std::string>{"Passwords do not match. Try again?"});
  EXPECT_TRUE(stdfs::exists(dir_.path() + "/out/a.vornenc"));

  passwords_ = {"<mismatch>"};
  answers_ = {false};
  EXPECT_THAT(Run<EncryptCommand>({"--files", "a.txt", "--out", "b.vornenc"}),
              ErrorIs("passwords do not match"));
  EXPECT_FALSE(stdfs::exists(dir_.path() + "/b.vornenc"));
}

TEST_F(ArchiveCommandsTest, WrongPasswordOffersAnotherTryAtTheConsoleOnly) {
  passwords_ = {"correct-horse-9"};
  ASSERT_THAT(Run<EncryptCommand>({"--files", "a.txt", "--out", "a.vornenc"}), IsOk());
  stdfs::create_directories(dir_.path() + "/t");

  // The first password fails against the archive, the one answer allows another try and the second
  // password opens it, so exactly one question is expected.
  passwords_ = {"wrong-password-1", "correct-horse-9"};
  answers_ = {true};
  questions_.clear();
  ASSERT_THAT(Run<DecryptCommand>({"--from", "a.vornenc", "--to", "t"}), IsOk());
  EXPECT_EQ(::vorn::testing::ReadFile(dir_.path() + "/t/a.txt"), "hello\n");
  EXPECT_EQ(questions_,
            std::vector<std::string>{"Wrong password (or damaged file). Try again?"});

  passwords_ = {"wrong-password-1"};
  answers_ = {false};
  Status declined = Run<DecryptCommand>({"--from", "a.vornenc", "--to", "u"});
  EXPECT_THAT(declined, ErrorIs("decrypt archive: wrong password or damaged file"));
  EXPECT_TRUE(stdfs::is_directory(dir_.path() + "/u"));  // made before the password
  // The target directory exists but stays empty: a wrong password leaves no entry behind.
  EXPECT_TRUE(stdfs::is_empty(dir_.path() + "/u"));

  // A password the script environment gives would come again: no question.
  questions_.clear();
  const std::map<std::string, std::string> given = {{"VORN_ENCRYPT_PASSWORD", "wrong-password-1"}};
  // passwords_ is empty by now, so falling back to the reader would give "no more passwords" and
  // not the message expected below.
  ctx_ = terminal::WithScriptEnvironment(ctx_, given);
  EXPECT_THAT(Run<DecryptCommand>({"--from", "a.vornenc", "--to", "u"}),
              ErrorIs("decrypt archive: wrong password or damaged file"));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(ArchiveCommandsTest, PathsOutsideFailBeforeAnyPassword) {
  ASSERT_EQ(::mkdir((dir_.path() + "/sub").c_str(), 0755), 0);
  // sub/lnk/passwd lies in the project by its text and in /etc once the link is followed.
  ASSERT_EQ(::symlink("/etc", (dir_.path() + "/sub/lnk").c_str()), 0);
  // Three paths leave by their text, one of them as the second name of a comma-separated list, and
  // the last leaves through the link.
  const std::vector<std::pair<std::vector<std::string>, std::string>> encrypt_cases = {
      {{"--files", "a.txt", "--out", "../x.vornenc"},
       "path \"../x.vornenc\" must be within the current working directory"},
      {{"--files", "a.txt,../b", "--out", "x.vornenc"},
       "path \"../b\" must be within the current working directory"},
      {{"--root", "..", "--files", "a.txt", "--out", "x.vornenc"},
       "path \"..\" must be within the current working directory"},
      // Below a root, a link that leads out is refused as it would be used.
      {{"--root", "sub", "--files", "lnk/passwd", "--out", "x.vornenc"},
       "path \"sub/lnk/passwd\" must be within the current working directory"},
  };
  for (const auto& [args, message] : encrypt_cases) {
    SCOPED_TRACE(message);
    EXPECT_THAT(Run<EncryptCommand>(args), ErrorIs(message));
  }
  // This test makes no a.vornenc, so the second case also shows that the target path is judged
  // before the missing archive is reported.
  const std::vector<std::pair<std::vector<std::string>, std::string>> decrypt_cases = {
      {{"--from", "../a.vornenc"},
       "path \"../a.vornenc\" must be within the current working directory"},
      {{"--from", "a.vornenc", "--to", "../x"},
       "path \"../x\" must be within the current working directory"},
  };
  for (const auto& [args, message] : decrypt_cases) {
    SCOPED_TRACE(message);
    EXPECT_THAT(Run<DecryptCommand>(args), ErrorIs(message));
  }
  // Covers all six runs above: none of them got as far as the reader.
  EXPECT_TRUE(asked_.empty());
  EXPECT_FALSE(stdfs::exists(dir_.path() + "/x.vornenc"));
}

TEST_F(ArchiveCommandsTest, ParseChecks) {
  // A good pattern stands before the bad one in the last case, so the check has to go past the
  // first --exclude, and the message has to name the right one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> encrypt_cases = {
      {{"--out", "x"}, "encrypt requires --files and --out"},
      {{"--files", "a.txt"}, "encrypt requires --files and --out"},
      {{"--files", "a.txt", "--out", "x", "--exclude", "*.log", "--exclude", "[a"},
       "--exclude \"[a\": syntax error in pattern"},
  };
  for (const auto& [args, message] : encrypt_cases) {
    SCOPED_TRACE(message);
    EXPECT_THAT(Run<EncryptCommand>(args), ErrorIs(message));
  }
  EXPECT_THAT(Run<DecryptCommand>({"--to", "t"}), ErrorIs("decrypt requires --from"));
}

}  // namespace
}  // namespace vorn::cryptc
