/*
 * Runs whole command lines through Start and checks the exit status, the stderr text or the
 * captured stdout. Two helpers build the hooks that add or replace commands through
 * register_extra, which Start calls once the command table is in place and before the untrusted
 * context is made, so these commands are looked up like the tool's own. Cases that end the process
 * or change its working directory run in a death-test child; successful ones may call Start
 * directly in the test process. The cases also pin the order in which Start takes off its
 * switches.
 */
#include "scripts/cmd/vorn/start.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "platform/base/process_env.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"
#include "testing/words.h"

namespace vorn::cmd {
namespace {

using terminal::testing::RecordingCommand;

using vorn::testing::W;

// Start() ends the process on failure, so each case runs in a death-test child.
StartHooks WithTestCommands() {
  return StartHooks{.register_extra = [](terminal::Terminal& t) {
    // Runs a child process that exits with the status given by --count.
    t.SetCommand("child-exit", std::make_shared<RecordingCommand>(
                                   [](const Context& ctx, const RecordingCommand::Values& v) {
                                     // The launcher's error is handed back unchanged, so the
                                     // child's own status, 3 for --count=3, becomes the exit
                                     // status of the whole program and not the general 1.
                                     process::PosixProcessLauncher launcher;
                                     process::Command command{
                                         .program = "/bin/sh",
                                         .args = {"-c", "exit " + std::to_string(v.Count)}};
                                     auto result = launcher.Run(ctx, command);
                                     if (!result) return Status(std::unexpected(result.error()));
                                     return Ok();
                                   }));
    t.SetCommand("fail", terminal::testing::FailingCommand());
    t.SetCommand("exhaust", std::make_shared<RecordingCommand>(
                                [](const Context&, const RecordingCommand::Values&) -> Status {
                                  // The lambda spells out its Status return type because a body
                                  // that only throws would be deduced to return void.
                                  throw std::bad_alloc();
                                }));
    t.SetCommand("print-options",
                 std::make_shared<RecordingCommand>(
                     [](const Context&, const RecordingCommand::Values& v) {
                       // Prints what is left after Start has taken its switches off, so a switch
                       // that was wrongly kept or wrongly consumed shows up in the argument count.
                       std::printf("name=%s verbose=%d args=%zu\n", v.Name.c_str(), v.Verbose,
                                   v.Args.size());
                       return Ok();
                     }));
  }};
}

TEST(StartDeathTest, ExitStatuses) {
  // In the threadsafe style the child runs the test binary afresh up to the statement under test,
  // so it does not inherit state from earlier cases.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> args;
    int want_status;
    // Found anywhere in the child's stderr unless anchored; the ^ and $ of the out-of-memory cases
    // also prove that nothing else was written.
    std::string want_stderr;  // regex
  } cases[] = {
      {W({"child-exit", "--count=3"}), 3, "exit status 3"},
      {W({"fail", "--name=plain failure"}), 1, "plain failure"},
      {W({"nosuch"}), 1, "Unknown command: nosuch"},
      {W({"--workspace=relative/ws.json", "help"}), 1,
       "--workspace must name an absolute workspace file"},
      {W({"--workspace=", "help"}), 1, "--workspace must name an absolute workspace file"},
      {W({"--module-dir=rel", "help"}), 1, "--module-dir must name an absolute directory"},
      {W({"--frozen-modules", "--module-dir=", "help"}), 1,
       "--module-dir must name an absolute directory"},
      {W({"fail", "--bogus"}), 1, "flag provided but not defined: -bogus\nUsage of fail:"},
      // Running out of memory in a command, also inside a script block, is reported as such.
      {W({"exhaust"}), 1, "^out of memory\n$"},
      {W({"run:scope", "--body=exhaust"}), 1, "^out of memory\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Start returns when a command succeeds, and EXPECT_EXIT fails for a statement that returns,
    // so this table can hold failing command lines only.
    EXPECT_EXIT(Start(c.args, WithTestCommands()), ::testing::ExitedWithCode(c.want_status),
                c.want_stderr);
  }
}

TEST(Start, SwitchesAreTakenOffInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string want_stdout;
  } cases[] = {
      {W({"--workspace=/ws.json", "--module-dir=/a", "--frozen-modules", "--module-dir=/b//c/",
          "print-options", "--name=x"}),
       "name=x verbose=0 args=0\n"},
      // --untrusted anywhere but first reaches the command as an ordinary argument.
      {W({"print-options", "x", "--untrusted"}), "name= verbose=0 args=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ::testing::internal::CaptureStdout();
    // Called twice in the same process: the second call replaces the command table and the outside
    // world kept from the first.
    EXPECT_EQ(Start(c.args, WithTestCommands()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.want_stdout);
  }
}

TEST(StartDeathTest, WorkspaceAfterModuleOptionsIsTheCommandName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The workspace switch is parsed once, before the module switches. Here it does not come first,
  // so it is still in the list when --module-dir has been taken off, and becomes the command name.
  EXPECT_EXIT(Start(W({"--module-dir=/a", "--workspace=/ws.json"}), WithTestCommands()),
              ::testing::ExitedWithCode(1), "Unknown command: --workspace=/ws.json");
  // --untrusted is compared with the very first argument, before the workspace switch is removed,
  // so in second place it is no switch at all.
  EXPECT_EXIT(Start(W({"--workspace=/ws.json", "--untrusted", "help"}), WithTestCommands()),
              ::testing::ExitedWithCode(1), "Unknown command: --untrusted");
}

TEST(Start, UntrustedRefusesUnlistedRegisteredCommands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The command is registered before the untrusted context is made, hence a refusal here and not
  // "Unknown command".
  EXPECT_EXIT(Start(W({"--untrusted", "print-options"}), WithTestCommands()),
              ::testing::ExitedWithCode(1),
              "command \"print-options\" is not allowed in untrusted mode");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Start(W({"--untrusted", "help"}), WithTestCommands()), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Available commands:"),
            std::string::npos);
}

// "version" is on the untrusted allow-list; replaced, it reports the process environment.
StartHooks WithProcessEnvReport() {
  return StartHooks{.register_extra = [](terminal::Terminal& t) {
    const Status replaced = t.ReplaceCommand(
        "version", std::make_shared<RecordingCommand>([](const Context&,
                                                         const RecordingCommand::Values&) {
          const std::optional<std::string> value = LookupProcessEnv("VORN_START_TEST_FROM_FILE");
          // "(unset)" keeps a missing variable apart from an empty one. stderr is unbuffered, so
          // the text survives the _Exit that ends the child.
          std::fprintf(stderr, "from-file=%s", value.value_or("(unset)").c_str());
          return Ok();
        }));
    // An abort ends the child by a signal, which ExitedWithCode never accepts, so a failed
    // replacement cannot pass for a result.
    if (!replaced) std::abort();
  }};
}

TEST(StartDeathTest, OnlyTheTrustedStartLoadsEnvFilesIntoTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> args;
    std::string want_stderr;
  } cases[] = {
      {W({"version"}), "^from-file=dev-env-value$"},
      {W({"--untrusted", "version"}), "^from-file=\\(unset\\)$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Runs in the death-test child, so neither the changed directory nor a loaded variable reaches
    // the next case. The directory must be entered before Start, which looks for env files in the
    // working directory.
    auto run_in_project = [&] {
      vorn::testing::ScopedTempDir project{"vorn-start"};
      vorn::testing::WriteFile(project.path() + "/env/dev.env",
                               "VORN_START_TEST_FROM_FILE=dev-env-value\n");
      if (::chdir(project.path().c_str()) != 0) std::_Exit(2);
      const int status = Start(c.args, WithProcessEnvReport());
      // _Exit skips the directory's clean-up.
      std::filesystem::remove_all(project.path());
      std::_Exit(status);
    };
    EXPECT_EXIT(run_in_project(), ::testing::ExitedWithCode(0), c.want_stderr);
  }
}

TEST(StartDeathTest, AnEnvFileOverItsBoundsIsIgnoredTrustedAndReportedUntrusted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 320 bytes that would expand to about 10 GB: each line references the one before
  // ten times.
  std::string bomb = "A0=0123456789\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "A" + std::to_string(i) + "=";
    for (int j = 0; j < 10; ++j) bomb += "$A" + std::to_string(i - 1);
    bomb += "\n";
  }
  struct Case {
    std::vector<std::string> args;
    int want_status;
    std::string want_stderr;  // regex
  } cases[] = {
      {W({"help"}), 0, "^$"},
      {W({"--untrusted", "help"}), 1,
       "^\\.env:7: expanded value of \"A6\" too large \\(over 4194304 bytes\\)\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto run_in_project = [&] {
      vorn::testing::ScopedTempDir project{"vorn-start"};
      vorn::testing::WriteFile(project.path() + "/.env", bomb);
      if (::chdir(project.path().c_str()) != 0) std::_Exit(2);
      // A death test matches stderr alone, so the help listing on stdout is thrown away.
      std::FILE* const discarded = std::freopen("/dev/null", "w", stdout);
      if (discarded == nullptr) std::_Exit(3);
      // No hooks are given; Start skips the empty ones.
      const int status = Start(c.args);
      std::filesystem::remove_all(project.path());
      std::_Exit(status);
    };
    EXPECT_EXIT(run_in_project(), ::testing::ExitedWithCode(c.want_status), c.want_stderr);
  }
}

TEST(StartDeathTest, AnEscapingExceptionIsReportedNotAnAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One case for each catch clause in Start. bad_alloc is itself a std::exception, so its own
  // message also shows that the more specific clause comes first.
  struct Case {
    std::string name;
    std::function<void()> raise;
    std::string want_stderr;  // regex
  } cases[] = {
      {"allocation", [] { throw std::bad_alloc(); }, "^out of memory\n$"},
      {"panic", [] { throw Panic("command \"x\" registered twice"); },
       "^panic: command \"x\" registered twice\n$"},
      {"standard exception", [] { throw std::length_error("basic_string::_M_create"); },
       "^internal error: basic_string::_M_create\n$"},
      {"anything else", [] { throw 42; }, "^internal error: unknown exception\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Throws from the start-up itself, outside any command, so the exception reaches the handlers
    // in Start without passing through the code that runs commands.
    const StartHooks hooks{.register_extra = [&](terminal::Terminal&) { c.raise(); }};
    EXPECT_EXIT(Start(W({"help"}), hooks), ::testing::ExitedWithCode(1), c.want_stderr);
  }
}

}  // namespace
}  // namespace vorn::cmd
