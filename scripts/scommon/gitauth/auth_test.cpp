#include "scripts/scommon/gitauth/auth.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gitauth {
namespace {

using ::testing::Contains;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

constexpr std::string_view kLoginError =
    "task Git credentials require an HTTPS origin and valid login";

Auth MustNew(std::string_view origin, std::string_view user, std::string_view token) {
  Expected<Auth> auth = Auth::New(origin, user, token);
  VORN_CHECK(auth.has_value(), "test credentials refused");
  return *auth;
}

TEST(Auth, NewChecksTheOriginAndTheLogin) {
  struct Case {
    std::string origin, user, token;
    std::string want;  // the normalised origin, or the error
  };
  const std::vector<Case> cases = {
      {"https://git.example.com", "u", "t", "https://git.example.com"},
      {"https://git.example.com/", "u", "t", "https://git.example.com"},
      {"HTTPS://Git.Example.COM:8443", "u", "t", "https://git.example.com:8443"},
      {"https://git.example.com#", "u", "t", "https://git.example.com"},
      {"https://git.example.com", "", "", "https://git.example.com"},
      {"https://git.example.com", "u", "", "https://git.example.com"},
      {"http://git.example.com", "u", "t", std::string(kLoginError)},
      {"ssh://git.example.com", "u", "t", std::string(kLoginError)},
      {"git.example.com", "u", "t", std::string(kLoginError)},
      {"https://", "u", "t", std::string(kLoginError)},
      {"https:git.example.com", "u", "t", std::string(kLoginError)},
      {"https://git.example.com/org", "u", "t", std::string(kLoginError)},
      {"https://git.example.com//", "u", "t", std::string(kLoginError)},
      {"https://git.example.com/?x=1", "u", "t", std::string(kLoginError)},
      {"https://git.example.com/#frag", "u", "t", std::string(kLoginError)},
      {"https://me@git.example.com", "u", "t", std::string(kLoginError)},
      {"https://me:pw@git.example.com", "u", "t", std::string(kLoginError)},
      {"https://git.example.com", "u\n", "t", std::string(kLoginError)},
      {"https://git.example.com", "u", "t\nx", std::string(kLoginError)},
      {"https://git.example.com", "u", "t\r", std::string(kLoginError)},
      {"https://git.example.com", "u", std::string("t\0", 2), std::string(kLoginError)},
      {"https://git.example.com", "", "t", "task Git credentials require a username"},
      {"https://git.example.com/x", "", "t", std::string(kLoginError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.user + " " + c.token);
    const Expected<Auth> auth = Auth::New(c.origin, c.user, c.token);
    if (!c.want.starts_with("https://")) {
      ASSERT_THAT(auth, HasError(ErrorCode::kInvalidArgument));
      EXPECT_EQ(auth.error().message(), c.want);
      continue;
    }
    ASSERT_THAT(auth, IsOk());
    EXPECT_EQ(auth->Origin(), c.want);
  }
}

TEST(Auth, TextFormsShowNoField) {
  const Auth auth = MustNew("https://git.example.com", "robot", "s3cret");
  EXPECT_EQ(auth.String(), "[task Git authentication]");
  EXPECT_EQ(auth.GoString(), "[task Git authentication]");
  std::ostringstream printed;
  PrintTo(auth, &printed);
  EXPECT_EQ(printed.str(), "[task Git authentication]");
  EXPECT_EQ(::testing::PrintToString(auth), "[task Git authentication]");
}

TEST(Auth, MatchesAndValidateTarget) {
  const Auth auth = MustNew("https://Git.Example.com:8443/", "u", "t");
  struct Case {
    std::string url;
    bool matches, valid;
  };
  const std::vector<Case> cases = {
      {"https://git.example.com:8443/org/repo.git", true, true},
      {"HTTPS://GIT.EXAMPLE.COM:8443", true, true},
      {"https://git.example.com:8443/a?b#c", true, true},
      {"https://git.example.com/org/repo.git", false, true},
      {"https://other.example.com:8443/r", false, true},
      {"https://u@git.example.com:8443/r", false, false},
      {"https://u:t@git.example.com:8443/r", false, false},
      {"http://git.example.com:8443/r", false, false},
      {"ssh://git@git.example.com/r", false, false},
      {"git@git.example.com:r.git", false, false},
      {"https:///r", false, false},
      {"https://git.example.com:8443/%zz", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(auth.Matches(c.url), c.matches);
    const Status valid = auth.ValidateTarget(c.url);
    if (c.valid) {
      EXPECT_THAT(valid, IsOk());
    } else {
      ASSERT_THAT(valid, HasError(ErrorCode::kInvalidArgument));
      EXPECT_EQ(valid.error().message(),
                "task Git dependencies require HTTPS URLs without embedded credentials");
    }
  }
}

TEST(Auth, HeaderAndRedaction) {
  // "a b/c+d?" has distinct raw, query-escaped and path-escaped forms.
  const Auth auth = MustNew("https://git.example.com", "robot", "a b/c+d?");
  const std::string header = auth.Header();
  // base64("robot:a b/c+d?")
  EXPECT_EQ(header, "Authorization: Basic cm9ib3Q6YSBiL2MrZD8=");
  EXPECT_EQ(auth.RedactionMargin(), 3 * (header.size() + 8) + 256);
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {header, "[REDACTED]"},
      {"h: cm9ib3Q6YSBiL2MrZD8= end", "h: [REDACTED] end"},
      {"x a b/c+d? y a b/c+d?", "x [REDACTED] y [REDACTED]"},
      {"q=a+b%2Fc%2Bd%3F&", "q=[REDACTED]&"},
      {"/a%20b%2Fc+d%3F/", "/[REDACTED]/"},
      {"a b/c+d", "a b/c+d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(auth.Redact(c.text), c.want);
    EXPECT_EQ(Redact(&auth, c.text), c.want);
  }
  EXPECT_EQ(Redact(nullptr, header), header);
}

TEST(Auth, EmptyTokenSendsAndRedactsNothing) {
  const Auth auth = MustNew("https://git.example.com", "", "");
  EXPECT_EQ(auth.Header(), "");
  EXPECT_EQ(auth.Redact("anything at all"), "anything at all");
  EXPECT_EQ(auth.RedactionMargin(), 256u);
  const std::vector<std::string> env = auth.Env({}, "https://git.example.com/r", "/h");
  EXPECT_THAT(env, Contains("GIT_CONFIG_COUNT=8"));
  const Auth user_only = MustNew("https://git.example.com", "robot", "");
  EXPECT_EQ(user_only.Header(), "");
  EXPECT_EQ(user_only.Redact("robot"), "robot");
}

TEST(Auth, EnvReplacesTheCallersGitSettings) {
  const Auth auth = MustNew("https://git.example.com", "robot", "tok");
  const std::vector<std::string> base = {
      "PATH=/usr/bin",  "GIT_DIR=/x",         "git_work_tree=/y", "Home=/root",
      "HOME=/root",     "ssh_auth_sock=/s",   "SSH_AUTH_SOCK=/s", "GCM_INTERACTIVE=always",
      "USERPROFILE=/u", "XDG_CONFIG_HOME=/c", "LANG=C",           "GITX=kept",
      "NOEQUALS"};
  const std::vector<std::string> fixed = {
      "HOME=/home/task",
      "USERPROFILE=/home/task",
      "XDG_CONFIG_HOME=/home/task",
      "GIT_CONFIG_GLOBAL=/dev/null",
      "GIT_CONFIG_SYSTEM=/dev/null",
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_TERMINAL_PROMPT=0",
      "GIT_ASKPASS=",
      "GCM_INTERACTIVE=never",
  };
  const std::vector<std::string> pairs = {
      "GIT_CONFIG_KEY_0=credential.helper",    "GIT_CONFIG_VALUE_0=",
      "GIT_CONFIG_KEY_1=core.askPass",         "GIT_CONFIG_VALUE_1=",
      "GIT_CONFIG_KEY_2=core.hooksPath",       "GIT_CONFIG_VALUE_2=/dev/null",
      "GIT_CONFIG_KEY_3=core.fsmonitor",       "GIT_CONFIG_VALUE_3=false",
      "GIT_CONFIG_KEY_4=http.followRedirects", "GIT_CONFIG_VALUE_4=false",
      "GIT_CONFIG_KEY_5=http.extraHeader",     "GIT_CONFIG_VALUE_5=",
      "GIT_CONFIG_KEY_6=protocol.allow",       "GIT_CONFIG_VALUE_6=never",
      "GIT_CONFIG_KEY_7=protocol.https.allow", "GIT_CONFIG_VALUE_7=always",
  };
  // What is kept of the base, in its order.
  const std::vector<std::string> kept = {"PATH=/usr/bin", "LANG=C", "GITX=kept", "NOEQUALS"};
  struct Case {
    std::string target;
    int count;
  };
  for (const Case& c :
       {Case{"https://GIT.example.com/org/r.git", 9}, Case{"https://other.example.com/r.git", 8},
        Case{"https://robot@git.example.com/r.git", 8}}) {
    SCOPED_TRACE(c.target);
    const std::vector<std::string> env = auth.Env(base, c.target, "/home/task");
    std::vector<std::string> want(kept);
    want.insert(want.end(), fixed.begin(), fixed.end());
    want.push_back("GIT_CONFIG_COUNT=" + std::to_string(c.count));
    want.insert(want.end(), pairs.begin(), pairs.end());
    if (c.count == 9) {
      want.push_back("GIT_CONFIG_KEY_8=http.https://git.example.com/.extraHeader");
      want.push_back("GIT_CONFIG_VALUE_8=" + auth.Header());
    }
    EXPECT_EQ(env, want);
  }
}

}  // namespace
}  // namespace vorn::gitauth
