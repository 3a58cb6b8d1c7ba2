// The fetch's rules, the checks of a checkout against real git, and the credentialed path
// against a fake git first on PATH (no HTTPS Git host runs in tests).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/base/process_env.h"
#include "platform/gosem/strconv.h"
#include "platform/process/exit_status.h"
#include "scripts/scommands/modulesc/fetch_rules.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommands/modulesc/repository_check.h"
#include "scripts/scommands/modulesc/sync.h"
#include "scripts/scommon/gitauth/auth.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::modulesc {
namespace {

// The process's real outside world: Git runs for real.
const outside::Outside& World() { return terminal::testing::RealOutside(); }

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Runs accepted and refused URLs through ValidateRepositoryUrl and compares the whole message,
// which also pins which of the two refusals is chosen.
TEST(FetchRules, RepositoryUrls) {
  const std::string form = ": use https://, ssh:// or user@host:path";
  struct Case {
    std::string url;
    std::string suffix;  // "" accepted, "-" the plain refusal, else the form refusal
  };
  const std::vector<Case> cases = {
      {"https://git.example.com/org/lib.git", ""},
      {"ssh://git@git.example.com:2222/org/lib.git", ""},
      {"ssh://git.example.com/lib.git", ""},
      {"git@git.example.com:org/lib.git", ""},
      {"http://git.example.com/lib.git", form},
      {"file:///srv/lib.git", form},
      {"HTTPS://git.example.com/lib.git", form},
      {"lib.git", form},
      {"../lib.git", form},
      {"/srv/lib.git", form},
      {"git@-host:lib.git", form},
      {"-x", "-"},
      {"", "-"},
      {"a::b", "-"},
      {"ext::sh -c x", "-"},
      {"https://git.example.com/a b", "-"},
      {"https://git.example.com/a\tb", "-"},
      {"https://git.example.com/a\nb", "-"},
      {std::string("https://h/\0", 11), "-"},
      {"ssh://-oProxyCommand=x/lib", "-"},
      {"ssh://-host/lib", "-"},
      {"ssh://-user@host/lib", "-"},
      {"ssh://user@-host/lib", "-"},
      {"https:///lib.git", "-"},
      {"https://host:x/lib.git", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Status got = ValidateRepositoryUrl(c.url);
    if (c.suffix.empty()) {
      EXPECT_THAT(got, IsOk());
      continue;
    }
    // The plain refusal is the beginning of the longer one, so "-" expects the base alone and the
    // form suffix is appended otherwise.
    const std::string base = "repository URL " + gosem::Quote(c.url) + " is not allowed";
    EXPECT_THAT(got, ErrorIs(c.suffix == "-" ? base : base + c.suffix));
  }
}

// The empty name has to pass because Registry::Pull checks Tag, Branch and Commit without asking
// which of them are set. A name such as --upload-pack=x must fail, since Git would read it as an
// option.
TEST(FetchRules, References) {
  for (const std::string ref : {"", "v1", "main", "feature/x", "0123abcd", "a-b"}) {
    SCOPED_TRACE(ref);
    EXPECT_THAT(CheckRefName(ref), IsOk());
  }
  for (const std::string ref : {"-x", "--upload-pack=x", "a b", "a\tb", "a\nb", "a\rb"}) {
    SCOPED_TRACE(ref);
    EXPECT_THAT(CheckRefName(ref), ErrorIs("reference " + gosem::Quote(ref) + " is not allowed"));
  }
}

TEST(FetchRules, ForbiddenConfig) {
  struct Case {
    std::string key, value;
    bool refused;
  };
  // Neighbouring rows mark the borders of the rules. core.pager is refused even with an empty
  // value, as the value counts only for core.fsmonitor. remote.origin.url passes here because
  // Registry::Pull compares the origin with the declared URL itself, while
  // remote.origin.uploadpack names a program and is refused.
  const std::vector<Case> cases = {
      {"url.https://evil/.insteadof", "x", true},
      {"core.sshcommand", "x", true},
      {"core.pager", "", true},
      {"core.hookspath", "h", true},
      {"core.alternaterefscommand", "x", true},
      {"core.fsmonitor", "true", false},
      {"core.fsmonitor", "FALSE", false},
      {"core.fsmonitor", "", false},
      {"core.fsmonitor", "/bin/evil", true},
      {"core.bare", "false", false},
      {"core.filemode", "true", false},
      {"diff.external", "x", true},
      {"diff.x.external", "x", false},
      {"diff.x.textconv", "x", true},
      {"diff.x.command", "x", true},
      {"http.proxy", "x", true},
      {"http.https://h/.proxy", "x", true},
      // Settings that choose where Git connects or whom it trusts, in every letter case and
      // in their per-URL forms (a URL's dots leave the last name as it is).
      {"http.sslverify", "x", true},
      {"http.sslVerify", "false", true},
      {"http.curloptresolve", "modules.example.com:443:127.0.0.1", true},
      {"HTTP.curloptResolve", "modules.example.com:443:127.0.0.1", true},
      {"http.https://modules.example.com.curloptresolve", "x", true},
      {"http.https://modules.example.com/.sslverify", "false", true},
      {"http.sslcainfo", "/tmp/ca.pem", true},
      {"http.https://h/.sslCAInfo", "/tmp/ca.pem", true},
      {"http.sslcapath", "/tmp/ca", true},
      {"http.https://h/.sslcapath", "/tmp/ca", true},
      {"Http.Proxy", "x", true},
      {"http.postbuffer", "1048576", false},
      {"http.https://h/.extraheader", "x", false},
      {"http.sslversion", "tlsv1.2", false},
      {"core.SshCommand", "x", true},
      {"merge.x.driver", "x", true},
      {"pager.log", "x", true},
      {"filter.lfs.clean", "x", true},
      {"remote.origin.url", "x", false},
      {"remote.origin.uploadpack", "x", true},
      {"remote.origin.vcs", "x", true},
      {"remote.origin.fetch", "x", false},
      {"include.path", "x", true},
      {"includeif.gitdir:/x.path", "x", true},
      {"difftool.x.cmd", "x", true},
      {"mergetool.x.cmd", "x", true},
      {"protocol.allow", "x", true},
      {"sequence.editor", "x", true},
      {"submodule.x.update", "x", true},
      {"submodule.x.url", "x", false},
      {"credential.helper", "x", true},
      {"extensions.worktreeconfig", "true", true},
      {"extensions.objectformat", "x", false},
      {"uploadpack.packobjectshook", "x", true},
      {"branch.main.remote", "origin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    EXPECT_EQ(ForbiddenConfig(c.key, c.value), c.refused);
  }
}

// Pins how the command line and the environment of a Git process are derived from the caller's
// environment, the arguments and the module directory.
TEST(Git, CommandLineAndEnvironment) {
  const std::vector<std::string> args = {"fetch", "origin"};
  const std::vector<std::string> quiet = {"PATH=/bin", "GIT_TERMINAL_PROMPT=0"};
  std::vector<std::string> want;
  for (const std::string_view setting : kGitFixedSettings) {
    want.emplace_back("-c");
    want.emplace_back(setting);
  }
  // The fixed settings stand before the subcommand, because Git accepts -c only there.
  want.insert(want.end(), {"fetch", "origin"});
  EXPECT_EQ(GitCommandLine(std::vector<std::string>{"GIT_TERMINAL_PROMPT=1"}, args), want);
  // With GIT_TERMINAL_PROMPT=0 in the environment one more setting empties core.askPass. It goes
  // in front of the two arguments, hence end() - 2; with the value 1 above it is absent.
  want.insert(want.end() - 2, {"-c", "core.askPass="});
  EXPECT_EQ(GitCommandLine(quiet, args), want);

  // The inherited GIT_ variables must go in any letter case, or they could point Git at another
  // repository: GIT_DIR, git_work_tree and Git_Config all disappear. GITX stays because it lacks
  // the underscore. GIT_TERMINAL_PROMPT=0 survives, brings an empty GIT_ASKPASS with it, and the
  // directory /m supplies new values for GIT_DIR and GIT_WORK_TREE.
  const std::vector<std::string> base = {
      "PATH=/bin", "GIT_DIR=/x", "git_work_tree=/y",     "Git_Config=/z",
      "HOME=/h",   "GITX=1",     "GIT_TERMINAL_PROMPT=0"};
  EXPECT_EQ(GitEnv(base, "/m"),
            (std::vector<std::string>{"PATH=/bin", "HOME=/h", "GITX=1", "GIT_TERMINAL_PROMPT=0",
                                      "GIT_ASKPASS=", "GIT_DIR=/m/.git", "GIT_WORK_TREE=/m"}));
  // Only the exact value 0 keeps the prompt variable, so 00 is dropped like other GIT_ entries. An
  // empty directory adds neither GIT_DIR nor GIT_WORK_TREE.
  EXPECT_EQ(GitEnv(std::vector<std::string>{"GIT_TERMINAL_PROMPT=00", "A=b"}, ""),
            (std::vector<std::string>{"A=b"}));
}

// The input has NUL-ended records whose key ends at the first line feed. Core.Bare is lowered, the
// empty record between two NULs is skipped, the value "A\nB" keeps its own line feed, and flag
// without a line feed gets an empty value. The length 36 counts the embedded NULs, at which a
// plain literal would be cut short.
TEST(Git, ConfigListRecords) {
  EXPECT_EQ(
      ParseConfigList(std::string("Core.Bare\nfalse\0\0user.name\nA\nB\0flag\0", 36)),
      (std::vector<ConfigEntry>{{"core.bare", "false"}, {"user.name", "A\nB"}, {"flag", ""}}));
}

// Adds to the end of the file, so the settings that git init wrote stay in place and the case adds
// only its own.
void Append(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::app) << text;
}

// A fixture with the real git: a HOME of its own (so the tester's configuration stays out)
// and a module checkout made with `git init`.
class CheckoutTest : public terminal::testing::TerminalFixture {
 protected:
  // The old HOME is read before it is replaced, since the destructor could not restore it
  // afterwards. Git looks for .gitconfig in HOME, so a filter set up by the person running the
  // tests would otherwise change the results.
  CheckoutTest() {
    saved_home_ = LookupProcessEnv("HOME");
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/home");
  }
  ~CheckoutTest() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }

  // Makes a real repository under the fixture's directory and returns its path. The directory
  // argument of GitOutput is empty because there is no checkout to work in yet. The check is an
  // EXPECT because GoogleTest's ASSERT macros need a function that returns void.
  std::string Init(const std::string& name) {
    const std::string module = dir_ + "/" + name;
    std::filesystem::create_directories(module);
    EXPECT_THAT(GitOutput(ctx_, World().launcher, "", {"init", "-q", "--", module}), IsOk());
    return module;
  }

  std::optional<std::string> saved_home_;
};

// Spoils a fresh checkout in one way per case and compares the complete message of
// CheckRepository. The accepted rows show that an untouched repository and harmless settings don't
// trigger a refusal.
TEST_F(CheckoutTest, RefusedCheckouts) {
  struct Case {
    std::string name;
    std::function<void(const std::string& module)> spoil;
    std::string want;  // "%s" stands for the module directory; "" accepted
  };
  const std::vector<Case> cases = {
      {"a clean checkout", [](const std::string&) {}, ""},
      {"core.fsmonitor=true",
       [](const std::string& m) { Append(m + "/.git/config", "[core]\n\tfsmonitor = true\n"); },
       ""},
      {"no .git", [](const std::string& m) { std::filesystem::remove_all(m + "/.git"); },
       "%s is not a Git repository"},
      {"a gitdir file",
       [](const std::string& m) {
         // The directory has to go first, because a file can't be written at a path where a
         // directory stands.
         std::filesystem::remove_all(m + "/.git");
         vorn::testing::WriteFile(m + "/.git", "gitdir: /elsewhere\n");
       },
       "%s: .git must be a directory, not a symlink or gitdir file"},
      {"commondir",
       [](const std::string& m) { vorn::testing::WriteFile(m + "/.git/commondir", "..\n"); },
       "%s: .git/commondir is not allowed in a module"},
      {"config.worktree",
       [](const std::string& m) { vorn::testing::WriteFile(m + "/.git/config.worktree", ""); },
       "%s: .git/config.worktree is not allowed in a module"},
      {"a config directory",
       [](const std::string& m) {
         // A directory takes the place of the file, so the path exists but isn't a regular file.
         // The check must tell this apart from a missing configuration.
         std::filesystem::remove(m + "/.git/config");
         std::filesystem::create_directory(m + "/.git/config");
       },
       "%s: .git/config must be a regular file"},
      {"core.sshCommand in mixed case",
       [](const std::string& m) { Append(m + "/.git/config", "[CORE]\n\tSshCommand = evil\n"); },
       "%s: .git/config sets \"core.sshcommand\", which can run programs or redirect Git; "
       "remove it before updating the module"},
      {"http.curloptResolve and http.sslVerify of one URL",
       [](const std::string& m) {
         // Both settings are forbidden and the message names curloptresolve, the one that comes
         // first in the file. The key is shown in lower case with the URL between its section and
         // its name.
         Append(m + "/.git/config",
                "[http \"https://modules.example.com/\"]\n"
                "\tcurloptResolve = modules.example.com:443:127.0.0.1\n\tsslVerify = false\n");
       },
       "%s: .git/config sets \"http.https://modules.example.com/.curloptresolve\", which can "
       "run programs or redirect Git; remove it before updating the module"},
      {"http.sslVerify",
       [](const std::string& m) { Append(m + "/.git/config", "[http]\n\tsslVerify = false\n"); },
       "%s: .git/config sets \"http.sslverify\", which can run programs or redirect Git; "
       "remove it before updating the module"},
      {"http.sslCAInfo",
       [](const std::string& m) { Append(m + "/.git/config", "[HTTP]\n\tsslCAInfo = /ca.pem\n"); },
       "%s: .git/config sets \"http.sslcainfo\", which can run programs or redirect Git; "
       "remove it before updating the module"},
      {"http.postBuffer",
       [](const std::string& m) { Append(m + "/.git/config", "[http]\n\tpostBuffer = 1048576\n"); },
       ""},
      {"attributes without filters",
       [](const std::string& m) {
         // The attributes file alone is accepted: attributes only select a filter, and here no
         // filter is configured that they could select. The next test covers the combination.
         vorn::testing::WriteFile(m + "/.git/info/attributes", "* text\n");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the name "m", so the directory is removed at the end of the loop body.
    // Otherwise git init would keep the damage of the case before.
    const std::string module = Init("m");
    c.spoil(module);
    const Status got = CheckRepository(ctx_, World().launcher, *disk_, module);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      std::string want = c.want;
      // Replaces the two characters of "%s" by the module path. Each non-empty text in the table
      // must contain the mark, because replace throws when find returns npos.
      want.replace(want.find("%s"), 2, module);
      EXPECT_THAT(got, ErrorIs(want));
    }
    std::filesystem::remove_all(module);
  }
}

// The filter stands in the user's .gitconfig and not in the module's own file, so the check has to
// look at the configuration Git would really use. Emptying that file while the attributes stay
// turns the refusal into acceptance, which shows that the two are refused only together.
TEST_F(CheckoutTest, AttributesAreRefusedWhileAFilterIsConfigured) {
  const std::string module = Init("m");
  vorn::testing::WriteFile(module + "/.git/info/attributes", "* filter=x\n");
  vorn::testing::WriteFile(dir_ + "/home/.gitconfig", "[filter \"x\"]\n\tclean = cat\n");
  EXPECT_THAT(CheckRepository(ctx_, World().launcher, *disk_, module),
              ErrorIs(module + ": .git/info/attributes is not allowed while Git filters "
                               "(\"filter.x.clean\") are configured"));
  // An empty configuration is no failure: git exits 1 for it.
  vorn::testing::WriteFile(dir_ + "/home/.gitconfig", "");
  EXPECT_THAT(GitConfigList(ctx_, World().launcher, {}), IsOk());
  EXPECT_THAT(CheckRepository(ctx_, World().launcher, *disk_, module), IsOk());
  // The link leads to the checkout that was just accepted, so the link itself is the only possible
  // reason for this refusal.
  const std::string link = dir_ + "/link";
  std::filesystem::create_directory_symlink(module, link);
  EXPECT_THAT(CheckRepository(ctx_, World().launcher, *disk_, link),
              ErrorIs("module directory " + link + " must not be a symlink"));
}

// An unknown flag makes the real git fail with status 128, which shows the form of the message:
// arguments, exit status, output.
TEST_F(CheckoutTest, FailuresNameTheArgumentsAndTheOutput) {
  const Expected<std::string> got =
      GitOutput(ctx_, World().launcher, "", {"rev-parse", "--no-such-flag-x"});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              ::testing::StartsWith("git rev-parse --no-such-flag-x: exit status 128: "));
  // The exit status must be reachable as a typed cause, so that callers needn't parse the message
  // text.
  EXPECT_NE(got.error().As<process::ExitStatus>(), nullptr);
  // The context is cancelled before the call, and the error must then carry kCancelled instead of
  // looking like a failure of Git.
  auto [cancelled, cancel] = ctx_.WithCancel();
  cancel.Cancel();
  EXPECT_THAT(GitOutput(cancelled, World().launcher, "", {"version"}),
              ::vorn::testing::HasError(ErrorCode::kCancelled));
}

// The credentialed fetch against testdata/fake_git.sh installed as `git` first on PATH.
class CredentialedSyncTest : public terminal::testing::TerminalFixture {
 protected:
  // The members bin_ and log_ are already set when this body runs, as their initializers use only
  // the base class's dir_. The directories must exist before the script is copied, and each
  // variable is saved before it is changed.
  CredentialedSyncTest() {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(log_);
    std::filesystem::copy_file(std::string(VORN_SOURCE_DIR) + "/testdata/fake_git.sh",
                               bin_ + "/git");
    // The script must be executable to be found as a command through PATH.
    chmod((bin_ + "/git").c_str(), 0755);
    // TMPDIR is saved although it isn't changed here, because one of the tests sets it and leaves
    // the restoring to the destructor.
    for (const char* name :
         {"PATH", "HOME", "GIT_DIR", "SSH_AUTH_SOCK", "FAKE_GIT_LOG", "TMPDIR"}) {
      saved_.emplace_back(name, LookupProcessEnv(name));
    }
    // The fake's directory comes first so that it hides the real git. The rest of PATH stays,
    // because the script needs the system's own tools.
    setenv("PATH", (bin_ + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")).c_str(), 1);
    // The /caller/ values are markers: finding one in the environment recorded by the fake would
    // show that a variable of the calling process got through to Git.
    setenv("HOME", "/caller/home", 1);
    setenv("GIT_DIR", "/caller/git", 1);
    setenv("SSH_AUTH_SOCK", "/caller/agent", 1);
    setenv("FAKE_GIT_LOG", log_.c_str(), 1);
  }
  ~CredentialedSyncTest() override {
    // A variable that was not set before is unset again, since setting it to an empty text would
    // be a different state for later tests.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // The calls the fake recorded, each as its arguments after the fixed settings.
  int Calls() const {
    // Counts args.0, args.1 and so on up to the first number without a file, so the result is also
    // the number that the next call would get.
    int n = 0;
    while (std::filesystem::exists(log_ + "/args." + std::to_string(n))) ++n;
    return n;
  }
  // The environment of the call, each entry on a line of its own between line feeds.
  std::string Env(int call) const { return "\n" + ReadFile("log/env." + std::to_string(call)); }
  std::string Args(int call) const { return ReadFile("log/args." + std::to_string(call)); }

  // Runs the whole Sync on the app directory in fetch-only mode. The credentials are passed by
  // address, so they must live until the call returns.
  Status SyncWith(const gitauth::Auth& auth) {
    return Sync(ctx_, World(), SyncRequest{.Root = dir_ + "/app", .FetchOnly = true}, &auth);
  }

  const std::string bin_ = dir_ + "/bin";
  const std::string log_ = dir_ + "/log";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // The password contains a space, a slash and a plus because these change under URL encoding: the
  // space can become + or %20, the slash %2F and the plus %2B. Redaction therefore has several
  // different texts to find.
  gitauth::Auth auth_ = *gitauth::Auth::New("https://git.example.com", "robot", "s3cr et/+");
};

// Declares one module on the credentials' host and one on another host. The first writes the host
// as GIT.example.com, so it also shows that hosts are matched without letter case. Both must run
// in the same private environment, but only the first may receive the header.
TEST_F(CredentialedSyncTest, EveryGitProcessGetsTheTasksEnvironment) {
  WriteFile("app/herd/_modules.vorn",
            "pull --name=lib --from=https://GIT.example.com/org/lib.git\n"
            "pull --name=other --from=https://other.example.com/other.git --tag=v1\n");
  ASSERT_THAT(SyncWith(auth_), IsOk());
  ASSERT_GE(Calls(), 2);
  std::string home;
  int with_header = 0;
  int without_header = 0;
  for (int call = 0; call < Calls(); ++call) {
    SCOPED_TRACE(Args(call));
    const std::string env = Env(call);
    // The leading line feed keeps XDG_CONFIG_HOME= from matching. Env puts a line feed in front of
    // the first entry so that this works there too.
    const std::size_t at = env.find("\nHOME=");
    ASSERT_NE(at, std::string::npos);
    // The 6 is the length of the line feed and HOME= together. In "\nHOME=/t\n" the match is at 0
    // and the next line feed at 8, so two characters, /t, are taken.
    const std::string this_home = env.substr(at + 6, env.find('\n', at + 1) - at - 6);
    EXPECT_THAT(this_home, HasSubstr("/vorn-module-auth-"));
    // The first call sets the expected directory and the later ones must repeat it: one Sync makes
    // a single private home for its Git processes.
    if (home.empty()) home = this_home;
    EXPECT_EQ(this_home, home);
    for (const std::string& entry :
         {"USERPROFILE=" + home, "XDG_CONFIG_HOME=" + home,
          std::string("GIT_CONFIG_GLOBAL=/dev/null"), std::string("GIT_CONFIG_SYSTEM=/dev/null"),
          std::string("GIT_CONFIG_NOSYSTEM=1"), std::string("GIT_TERMINAL_PROMPT=0"),
          std::string("GIT_ASKPASS="), std::string("GCM_INTERACTIVE=never")}) {
      EXPECT_THAT(env, HasSubstr("\n" + entry + "\n")) << entry;
    }
    EXPECT_THAT(env, Not(HasSubstr("/caller/")));
    EXPECT_THAT(env, Not(HasSubstr("SSH_AUTH_SOCK")));
    // Each call names its module's directory in its arguments or its GIT_WORK_TREE.
    const bool on_origin = (Args(call) + env).find("/modules/lib") != std::string::npos;
    // Git numbers these entries from 0, so a count of 9 means that index 8 holds one entry more
    // than the usual eight: the header, bound to the URL of the credentials' host.
    if (env.find("GIT_CONFIG_COUNT=9\n") != std::string::npos) {
      ++with_header;
      EXPECT_TRUE(on_origin);
      // The shell that stands for git keeps its own order of the entries.
      EXPECT_THAT(env, HasSubstr("\nGIT_CONFIG_KEY_8=http.https://git.example.com/.extraHeader\n"));
      EXPECT_THAT(env, HasSubstr("\nGIT_CONFIG_VALUE_8=" + auth_.Header() + "\n"));
    } else {
      ++without_header;
      EXPECT_THAT(env, HasSubstr("GIT_CONFIG_COUNT=8\n"));
      EXPECT_THAT(env, Not(HasSubstr("Authorization")));
    }
  }
  // Both counters must have moved, or one branch of the loop would have passed without checking
  // anything.
  EXPECT_GT(with_header, 0);
  EXPECT_GT(without_header, 0);
  EXPECT_FALSE(std::filesystem::exists(home)) << "the private home outlived Sync";
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/app/.vorn/modules/lib/.git"));
}

TEST_F(CredentialedSyncTest, RefusedDeclarationsRunNoGit) {
  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {"pull --name=lib --from=ssh://git@git.example.com/lib.git",
       "module \"lib\": task Git dependencies require HTTPS URLs without embedded credentials"},
      {"pull --name=lib --from=git@git.example.com:lib.git",
       "module \"lib\": task Git dependencies require HTTPS URLs without embedded credentials"},
      {"pull --name=lib --from=https://robot:x@git.example.com/lib.git",
       "module \"lib\": task Git dependencies require HTTPS URLs without embedded credentials"},
      {"pull --name=lib --from=http://git.example.com/lib.git",
       "module \"lib\": repository URL \"http://git.example.com/lib.git\" is not allowed: use "
       "https://, ssh:// or user@host:path"},
      {"pull --name=lib --from=https://git.example.com/lib.git --tag=-x",
       "module \"lib\": reference \"-x\" is not allowed"},
      {"pull --name=lib --from=https://git.example.com/lib.git \"--branch=a b\"",
       "module \"lib\": reference \"a b\" is not allowed"},
      {"terminal", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("app/herd/_modules.vorn", c.line + "\n");
    const Status got = SyncWith(auth_);
    ASSERT_FALSE(got);
    // "Unknown" is only a mark for this branch and isn't expected in the message.
    if (c.want == "Unknown") {
      // The declaration context refuses every command but the manifests' own.
      EXPECT_THAT(got.error().message(), HasSubstr("terminal"));
    } else {
      EXPECT_EQ(got.error().message(), c.want);
    }
    // The log is not emptied between the cases, so zero here means that no case so far has started
    // Git.
    EXPECT_EQ(Calls(), 0);
  }
}

TEST_F(CredentialedSyncTest, OutputIsCappedAndRedacted) {
  // 200,000 bytes holding the token in all its forms, the header once more across the
  // 65,536-byte cut.
  const std::vector<std::string> forms = {auth_.Header(), auth_.Header().substr(21), "s3cr et/+",
                                          "s3cr+et%2F%2B", "s3cr%20et%2F+"};
  std::string output;
  for (const std::string& form : forms) output += "line " + form + " x\n";
  // The filler ends ten bytes before the limit, so the header that follows begins inside the limit
  // and runs past it. Output that is cut before it is redacted would keep a piece of the header
  // that no longer matches as a whole.
  output += std::string(kGitOutputLimit - 10 - output.size(), 'f') + forms[0];
  for (std::size_t i = 0; output.size() < 200000; ++i) {
    output += "\nline " + std::to_string(i) + " " + forms[i % forms.size()];
  }
  WriteFile("log/fetch_output", output);
  const std::string module = dir_ + "/m";
  WriteFile("m/.git/config", "");
  // Attaches by hand the credentials, the target URL and the home directory that a Sync would
  // supply, so that GitOutput can be tested directly.
  const Context credentialed =
      WithSyncHome(WithSyncTarget(WithSyncAuth(ctx_, std::make_shared<const gitauth::Auth>(auth_)),
                                  "https://git.example.com/lib.git"),
                   dir_ + "/home");
  const Expected<std::string> got =
      GitOutput(credentialed, World().launcher, module, {"fetch", "--prune", "--tags", "origin"});
  ASSERT_THAT(got, IsOk());
  // The limit applies to the kept text alone; the truncation notice is added on top of it.
  EXPECT_EQ(got->size(), kGitOutputLimit + kGitOutputTruncated.size());
  EXPECT_TRUE(got->ends_with("\n[Git output truncated]"));
  // Comparing the first 80 bytes with the redacted input shows that the beginning of the output is
  // the part that is kept.
  EXPECT_EQ(got->substr(0, 80), gitauth::Redact(&auth_, output).substr(0, 80));
  for (const std::string& form : forms) EXPECT_THAT(*got, Not(HasSubstr(form))) << form;
  // The plain password and both encoded forms begin with s3cr, so this also catches a piece that
  // was cut off before its end.
  EXPECT_THAT(*got, Not(HasSubstr("s3cr")));

  // The same output now arrives with a failing exit status, because the error message is a second
  // way by which it reaches the user and must be capped and redacted as well.
  setenv("FAKE_GIT_FETCH_STATUS", "1", 1);
  const Expected<std::string> failed =
      GitOutput(credentialed, World().launcher, module, {"fetch", "--prune", "--tags", "origin"});
  // Unset before the ASSERT, which may leave the test early. The fixture's destructor doesn't
  // restore this variable.
  unsetenv("FAKE_GIT_FETCH_STATUS");
  ASSERT_FALSE(failed);
  const std::string& message = failed.error().message();
  EXPECT_TRUE(message.starts_with("git fetch --prune --tags origin: exit status 1: line "));
  EXPECT_TRUE(message.ends_with("\n[Git output truncated]"));
  EXPECT_THAT(message, Not(HasSubstr("s3cr")));
  for (const std::string& form : forms) EXPECT_THAT(message, Not(HasSubstr(form)));
}

TEST_F(CredentialedSyncTest, PrivateHomeIsMadeInTheTemporaryDirectory) {
  WriteFile("app/herd/_modules.vorn", "pull --name=lib --from=https://git.example.com/lib.git\n");
  // The directory doesn't exist yet, so making the private home fails. No Git call may have
  // happened by then, since Git would have had no home of its own to run in.
  setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  EXPECT_THAT(SyncWith(auth_), ErrorIs("mkdirtemp " + dir_ +
                                       "/tmp/vorn-module-auth-*: no such file or directory"));
  EXPECT_EQ(Calls(), 0);
  std::filesystem::create_directory(dir_ + "/tmp");
  ASSERT_THAT(SyncWith(auth_), IsOk());
  // Call 0 belongs to this second attempt, because the first one ended before it ran Git.
  EXPECT_THAT(Env(0), HasSubstr("\nHOME=" + dir_ + "/tmp/vorn-module-auth-"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp")) << "the private home outlived Sync";
}

TEST_F(CredentialedSyncTest, CancellationEndsGit) {
  // The marker file makes the fake's fetch hang, so that only the deadline can end the call.
  WriteFile("log/fetch_hangs", "");
  WriteFile("m/.git/config", "");
  auto [ctx, cancel] = ctx_.WithTimeout(std::chrono::milliseconds(200));
  const auto credentials = std::make_shared<const gitauth::Auth>(auth_);
  // Runs once without and once with credentials, as both ways of starting Git must obey the
  // context.
  for (const Context& run : {ctx, WithSyncAuth(ctx, credentials)}) {
    const auto start = std::chrono::steady_clock::now();
    const Expected<std::string> got =
        GitOutput(run, World().launcher, dir_ + "/m", {"fetch", "origin"});
    EXPECT_THAT(got, ::vorn::testing::HasError(ErrorCode::kDeadlineExceeded));
    // Three seconds is far above the 200 ms deadline, which leaves room for a slow machine but
    // still fails if the call waits for the hanging process.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace vorn::modulesc
