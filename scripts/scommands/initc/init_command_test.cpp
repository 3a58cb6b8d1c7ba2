#include "scripts/scommands/initc/init_command.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/sservices/templates/testing/fake_registry.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::initc {
namespace {

using templates::testing::ArchiveMember;
using templates::testing::TarGz;
using vorn::testing::ErrorIs;
using vorn::testing::FileMode;
using vorn::testing::IsOk;
using vorn::testing::NamesWithPrefix;
using vorn::testing::ReadFile;
namespace stdfs = std::filesystem;

constexpr std::string_view kRepo = "https://example.org/acme/shop.git";

// The command over a world of the real disk and the given launcher; its working directory is
// work/ below a fresh temporary directory, the cached archive lies in cache/.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(work_);
    stdfs::create_directories(temp_.path() + "/cache");
  }

  outside::Outside World(process::ProcessLauncher& launcher) {
    return outside::Outside{*disk_,     fake_.clock, launcher,    fake_.http,
                            fake_.random, fake_.in,  fake_.out,   fake_.err,
                            fake_.env,  fake_.console, 1,         std::nullopt};
  }

  // The download of an archive of `members`, written to the cache directory.
  templates::Download Archive(const std::vector<ArchiveMember>& members) {
    const std::string bytes = TarGz(members);
    const std::string path = temp_.path() + "/cache/archive.tar.gz";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return templates::Download{
        .Manifest = {.Format = 1, .Name = "acme/site", .Version = "1.0.0", .MinCLI = "0.0.1"},
        .SHA256 = templates::testing::Digest(bytes),
        .Path = path};
  }

  templates::Download Site() {
    return Archive({{"go.mod", "module __VORN_GIT_MODULE__\n"},
                    {"README", "__VORN_PROJECT_NAME__ is __VORN_PROJECT_NAME__\n"},
                    {"bin/run", "#!/bin/sh\n", 0700},
                    {"config/app.env",
                     "__VORN_TERMINAL_PREFIX__=__VORN_DEFAULT_LANGUAGE__ "
                     "__VORN_SUPPORTED_LANGUAGES__\n",
                     0600}});
  }

  static InitOptions Options(std::string directory = "shop") {
    InitOptions options;
    options.Directory = std::move(directory);
    options.CodeTemplate = "acme/site";
    options.ProjectName = "shop";
    options.GitRepo = std::string(kRepo);
    return options;
  }

  Context Ctx() const {
    return terminal::WithWorkingDirectory(Context::Background(), work_);
  }

  vorn::testing::ScopedTempDir temp_{"vorn-init"};
  const std::string work_ = temp_.path() + "/work";
  std::unique_ptr<fs::FileSystem> disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
  outside::testing::FakeOutside fake_;
  process::PosixProcessLauncher git_;
};

TEST_F(InitTest, ParseOrdersTheWordsAndChecksTheOptionsInOrder) {
  const std::string repo = "--git-repo=" + std::string(kRepo);
  struct Case {
    std::vector<std::string> words;
    std::string want;  // the error, or "" for success
    std::string directory = "site";
  } cases[] = {
      {{"site", "--name=shop", "--git-repo", std::string(kRepo)}, ""},
      {{"--name", "shop", repo, "./a/../site/"}, ""},
      {{"--name=shop", repo, "-"}, "", "-"},
      {{}, std::string(kUsage)},
      {{"--name=shop", repo, "a", "b"}, std::string(kUsage)},
      {{"--name=shop", repo, " \t"}, std::string(kUsage)},
      {{"site", "--name"}, "flag --name requires a value"},
      {{"site", "--template=acme", "--name="}, "template must be namespace/name[@version]"},
      {{"site", "--name=", repo}, "--name must contain only letters, numbers, dots, underscores, "
                                  "and hyphens"},
      {{"site", "--name=.shop", repo}, "--name must contain only letters, numbers, dots, "
                                       "underscores, and hyphens"},
      {{"site", "--name=shop"}, "--git-repo: repository URL is required"},
      {{"site", "--name=shop", repo, "--terminal-prefix=1APP"},
       "--terminal-prefix must start with a letter and contain only letters, numbers, and "
       "underscores"},
      {{"site", "--name=shop", repo, "--default-language=e n"}, "--default-language is invalid"},
      {{"site", "--name=shop", repo, "--supported-languages=de,fr"},
       "--supported-languages must include the default language \"en\""},
      {{"site", "--name=shop", repo, "--supported-languages=en,,de"},
       "--supported-languages contains invalid language \"\""},
  };
  int resolved = 0;
  const outside::Outside world = World(git_);
  const Command registered(world, [&](const Context&, std::string_view) {
    ++resolved;
    return Expected<templates::Download>(Fail("unexpected"));
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    terminal::ArgDecoder decoder = terminal::NewArgDecoder("VORN_INIT_TEST");
    Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = registered.Parse(decoder, c.words);
    if (!c.want.empty()) {
      EXPECT_THAT(parsed, ErrorIs(c.want));
      continue;
    }
    ASSERT_THAT(parsed, IsOk());
    const InitOptions& options = static_cast<const Command&>(**parsed).Options();
    EXPECT_EQ(options.Directory, c.directory);
    EXPECT_EQ(options.ProjectName, "shop");
    EXPECT_EQ(options.CodeTemplate, "vorncms");
    EXPECT_EQ(options.SupportedLanguages, (std::vector<std::string>{"pl", "en", "de"}));
  }
  EXPECT_EQ(resolved, 0);
}

TEST_F(InitTest, RunWithoutAResolverFails) {
  const outside::Outside world = World(git_);
  const Command registered(world, nullptr);
  terminal::ArgDecoder decoder = terminal::NewArgDecoder("VORN_INIT_TEST");
  const std::vector<std::string> words = {"site", "--name=shop",
                                          "--git-repo=" + std::string(kRepo)};
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = registered.Parse(decoder, words);
  ASSERT_THAT(parsed, IsOk());
  EXPECT_THAT((*parsed)->Run(Ctx()), ErrorIs("template resolver unavailable"));
}

TEST(ModulePathFromGitRepo, DerivesTheModulePathOrSaysWhyNot) {
  struct Case {
    std::string url;
    std::string want;  // the module path, or the error
  } cases[] = {
      {"git@example.org:acme/shop.git", "example.org/acme/shop"},
      {"https://example.org/acme/shop.git", "example.org/acme/shop"},
      {"https://example.org:8443/acme/shop", "example.org/acme/shop"},
      {"https://example.org/acme/shop/", "example.org/acme/shop"},
      {"  ssh://git@example.org:22/acme/shop.git\n", "example.org/acme/shop"},
      {"https://user:secret@example.org/acme/shop?x=1#top", "example.org/acme/shop"},
      {"example.org/acme/shop", "example.org/acme/shop"},
      {"https://example.org", "repository URL must include a host and path"},
      {"https://example.org/", "cannot derive a Go module path from \"https://example.org/\""},
      {"git@example.org/acme/shop", "invalid SSH repository URL"},
      {"example.org/shop", "cannot derive a Go module path from \"example.org/shop\""},
      {"", "repository URL is required"},
      {" \t ", "repository URL is required"},
      {"https://example.org/acme shop", "repository URL must not contain whitespace"},
      {"https://[2001:db8::1]:443/acme/shop",
       "cannot derive a Go module path from \"https://[2001:db8::1]:443/acme/shop\""},
      {"./acme/shop", "cannot derive a Go module path from \"./acme/shop\""},
      // A password never shows in the message.
      {"https://user:secret@example.org/shop",
       "cannot derive a Go module path from \"https://user:xxxxx@example.org/shop\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Expected<std::string> got = modulePathFromGitRepo(c.url);
    if (c.want.find(' ') == std::string::npos) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
  InitOptions options;
  options.ProjectName = "shop";
  options.GitRepo = "git@example.org";
  EXPECT_THAT(validateOptions(options), ErrorIs("--git-repo: invalid SSH repository URL"));
}

TEST(ReplaceTemplateValues, ReplacesInOnePassByteForByte) {
  InitOptions options;
  options.ProjectName = "__VORN_GIT_MODULE__";
  options.TerminalPrefix = "APP";
  options.SupportedLanguages = {"pl", "en"};
  const std::vector<Replacement> table = replacementValues(options, "example.org/acme/shop");
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table.front().first, "__VORN_DEFAULT_LANGUAGE__");
  EXPECT_EQ(table.back().first, "__VORN_TERMINAL_PREFIX__");
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"module __VORN_GIT_MODULE__\n", "module example.org/acme/shop\n"},
      // The value of the name is a placeholder text: it stays as it is.
      {"__VORN_PROJECT_NAME__/__VORN_PROJECT_NAME__", "__VORN_GIT_MODULE__/__VORN_GIT_MODULE__"},
      {"__VORN_SUPPORTED_LANGUAGES__;__VORN_DEFAULT_LANGUAGE__;__VORN_TERMINAL_PREFIX__",
       "pl,en;en;APP"},
      {"___VORN_TERMINAL_PREFIX___", "_APP_"},
      {"__VORN_TERMINAL_PREFIX", "__VORN_TERMINAL_PREFIX"},
      {"__VORN_UNKNOWN__ __", "__VORN_UNKNOWN__ __"},
      {std::string("\x00\xff__VORN_DEFAULT_LANGUAGE__\x1f\x8b", 29),
       std::string("\x00\xff" "en\x1f\x8b", 6)},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(replaceTemplateValues(c.content, table), c.want);
  }
}

TEST_F(InitTest, MaterializeBuildsTheProjectAndItsRepository) {
  const templates::Download download = Site();
  ASSERT_THAT(materialize(Ctx(), World(git_), Options(), download), IsOk());
  const std::string project = work_ + "/shop";
  EXPECT_EQ(ReadFile(project + "/go.mod"), "module example.org/acme/shop\n");
  EXPECT_EQ(ReadFile(project + "/README"), "shop is shop\n");
  EXPECT_EQ(ReadFile(project + "/config/app.env"), "APP=en pl,en,de\n");
  EXPECT_EQ(FileMode(project + "/bin/run"), 0755u);
  EXPECT_EQ(FileMode(project + "/config/app.env"), 0644u);
  EXPECT_EQ(FileMode(project + "/.vorn-template.json"), 0644u);
  EXPECT_EQ(FileMode(project), 0700u);
  EXPECT_EQ(ReadFile(project + "/.vorn-template.json"),
            "{\n  \"name\": \"acme/site\",\n  \"version\": \"1.0.0\",\n  \"sha256\": \"" +
                download.SHA256 + "\"\n}\n");
  EXPECT_THAT(ReadFile(project + "/.git/config"),
              ::testing::HasSubstr("url = " + std::string(kRepo) + "\n"));
  EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());
  EXPECT_TRUE(stdfs::exists(temp_.path() + "/cache/archive.tar.gz"));
}

TEST_F(InitTest, TheTargetMustBeMissingOrAnEmptyDirectory) {
  const templates::Download download = Site();
  const std::string target = work_ + "/shop";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;  // "" when the project replaces the target
  } cases[] = {
      {"empty directory", [&] { stdfs::create_directory(target); }, ""},
      {"hidden file",
       [&] {
         stdfs::create_directory(target);
         std::ofstream(target + "/.keep") << "x";
       },
       "target directory \"" + target + "\" is not empty"},
      {"file", [&] { std::ofstream(target) << "x"; },
       "target \"" + target + "\" is not a directory"},
      {"link to an empty directory",
       [&] {
         stdfs::create_directory(work_ + "/elsewhere");
         stdfs::create_directory_symlink(work_ + "/elsewhere", target);
       },
       "target \"" + target + "\" is not a directory"},
      {"nested missing parents", [] {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(work_);
    stdfs::create_directories(work_);
    c.make();
    const std::string directory = c.name == "nested missing parents" ? "a/b/shop" : "shop";
    const Status done = materialize(Ctx(), World(git_), Options(directory), download);
    EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());
    if (!c.want.empty()) {
      EXPECT_THAT(done, ErrorIs(c.want));
      if (c.name == "hidden file") {
        EXPECT_EQ(ReadFile(target + "/.keep"), "x");
      }
      continue;
    }
    ASSERT_THAT(done, IsOk());
    EXPECT_TRUE(stdfs::exists(work_ + "/" + directory + "/.git"));
  }
}

TEST_F(InitTest, AChangedArchiveFailsBeforeAnythingIsCreated) {
  templates::Download download = Site();
  std::ofstream(download.Path, std::ios::binary | std::ios::app) << "x";
  EXPECT_THAT(materialize(Ctx(), World(git_), Options("new/shop"), download),
              ErrorIs("template checksum mismatch"));
  EXPECT_FALSE(stdfs::exists(work_ + "/new"));
  EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());
}

TEST_F(InitTest, GitRunsWithoutGitVariablesAndItsFailureHidesThePassword) {
  const templates::Download download = Site();
  InitOptions options = Options();
  options.GitRepo = "https://ci:to%2Fken@example.org/acme/shop.git";
  process::FakeProcessLauncher launcher;
  launcher.set_handler([](const process::Command& command) {
    if (command.args.front() == "init") return process::FakeResponse{};
    return process::FakeResponse{
        .exit_code = 128,
        .stderr_data = "fatal: cannot add https://ci:to%2Fken@example.org/acme/shop.git "
                       "(ci:to/ken@example.org)\n"};
  });
  const Status done = materialize(Ctx(), World(launcher), options, download);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "configure git origin: exit status 128: fatal: cannot add "
            "https://ci:xxxxx@example.org/acme/shop.git (ci:xxxxx@example.org)\n");
  EXPECT_FALSE(stdfs::exists(work_ + "/shop"));
  EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());

  const std::vector<process::Command> commands = launcher.commands();
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_EQ(commands[0].args.size(), 2u);
  EXPECT_EQ(commands[0].program, "git");
  EXPECT_EQ(commands[0].args[0], "init");
  EXPECT_THAT(commands[0].args[1], ::testing::StartsWith(work_ + "/" + std::string(kWorkPrefix)));
  EXPECT_EQ(commands[1].args, (std::vector<std::string>{"-C", commands[0].args[1], "remote",
                                                        "add", "--", "origin", options.GitRepo}));
  for (const process::Command& command : commands) {
    EXPECT_EQ(command.env_base, process::EnvBase::kEmpty);
    for (const process::EnvVar& var : command.env) {
      EXPECT_FALSE(var.name.starts_with("GIT_") && var.name != "GIT_TERMINAL_PROMPT" &&
                   var.name != "GIT_ASKPASS")
          << var.name;
    }
  }
}

TEST_F(InitTest, ACancelledInitLeavesNoTemporaryDirectory) {
  const templates::Download download = Site();
  // Cancelled while Git runs: the check after it stops the rename.
  auto [ctx, cancel] = Ctx().WithCancel();
  process::FakeProcessLauncher launcher;
  launcher.set_handler([&cancel = cancel](const process::Command& command) {
    if (command.args.front() == "-C") cancel.Cancel();
    return process::FakeResponse{};
  });
  Status done = materialize(ctx, World(launcher), Options(), download);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().HasCode(ErrorCode::kCancelled)) << done.error().message();
  EXPECT_FALSE(stdfs::exists(work_ + "/shop"));
  EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());

  // Cancelled before: the extraction stops at its first member.
  done = materialize(ctx, World(git_), Options(), download);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().HasCode(ErrorCode::kCancelled)) << done.error().message();
  EXPECT_FALSE(stdfs::exists(work_ + "/shop"));
  EXPECT_THAT(NamesWithPrefix(work_, kWorkPrefix), ::testing::IsEmpty());
}

TEST(RedactRepositoryPassword, HidesOnlyThePasswordOfTheUrl) {
  EXPECT_EQ(redactRepositoryPassword("x https://u:p%40w@h/r y :p@w@", "https://u:p%40w@h/r"),
            "x https://u:xxxxx@h/r y :xxxxx@");
  EXPECT_EQ(redactRepositoryPassword("https://u:p@h/r", "https://u@h/r"), "https://u:p@h/r");
  EXPECT_EQ(redactRepositoryPassword("git@h:r :p@", "git@h:r"), "git@h:r :p@");
}

}  // namespace
}  // namespace vorn::initc
