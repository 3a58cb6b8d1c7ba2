/*
 * Checks the environment and working-directory calls against what getenv and getcwd answer in the
 * same process. The environment, the working directory and the record of names looked up belong to
 * the whole process, so what one test changes the next one sees. Tests therefore set or clear
 * their variables before they look them up, and the one that moves the working directory returns
 * before its last checks. The record may already hold names from other tests, so it is searched
 * for particular names and never compared whole.
 */
#include "platform/base/process_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {
namespace {

// The reference answer. Going through c_str() cuts `name` at its first NUL, and calling getenv
// directly leaves the record that ProcessEnvConsulted returns untouched.
std::optional<std::string> Getenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

TEST(ProcessEnv, LookupAgreesWithGetenv) {
  ASSERT_EQ(::setenv("VORN_ENV_TEST_A", "one", 1), 0);
  // The value holds a "=" of its own: the name ends at the first one in the entry, and the rest
  // belongs to the value.
  ASSERT_EQ(::setenv("VORN_ENV_TEST_AB", "two=2", 1), 0);
  ASSERT_EQ(::setenv("VORN_ENV_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(::setenv("Q", "single", 1), 0);
  ::unsetenv("VORN_ENV_TEST_MISSING");
  // A name is read as a C string: up to its first NUL. "=" inside a name is matched as getenv
  // matches it, against the entry's bytes.
  for (const std::string_view name :
       {std::string_view("VORN_ENV_TEST_A"), std::string_view("VORN_ENV_TEST_AB"),
        std::string_view("VORN_ENV_TEST_"), std::string_view("VORN_ENV_TEST_EMPTY"),
        std::string_view("VORN_ENV_TEST_MISSING"), std::string_view("Q"), std::string_view(""),
        std::string_view("VORN_ENV_TEST_A\0B", 17), std::string_view("VORN_ENV_TEST_AB=two"),
        std::string_view("\0VORN_ENV_TEST_A", 16)}) {
    SCOPED_TRACE(std::string(name));
    // "VORN_ENV_TEST_A\0B" is cut to "VORN_ENV_TEST_A" and gives "one"; "VORN_ENV_TEST_AB=two"
    // matches the front of the entry "VORN_ENV_TEST_AB=two=2" and gives "2".
    EXPECT_EQ(LookupProcessEnv(name), Getenv(name));
  }
  // Literal values, so that the test does not rest on agreement alone; a variable set to the empty
  // string must come back as "", not as nullopt.
  EXPECT_EQ(LookupProcessEnv("VORN_ENV_TEST_AB"), "two=2");
  EXPECT_EQ(LookupProcessEnv("VORN_ENV_TEST_EMPTY"), "");
}

// A snapshot under a prefix answers every name as the environment does, inside the prefix
// or not, and records the names it was asked for.
TEST(ProcessEnv, SnapshotAgreesWithGetenv) {
  ASSERT_EQ(::setenv("VORN_SNAP_TEST_A", "one", 1), 0);
  ASSERT_EQ(::setenv("VORN_SNAP_TEST_AB", "two=2", 1), 0);
  ASSERT_EQ(::setenv("VORN_SNAP_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(::setenv("VORN_SNAPX", "outside", 1), 0);
  ::unsetenv("VORN_SNAP_TEST_MISSING");
  // The prefixes put the same names on different sides: "VORN_SNAP_TEST_EMPTY" is inside the first
  // and outside the second, every name is inside "", and none is inside "NOSUCH".
  for (const std::string_view prefix : {"VORN_SNAP_TEST", "VORN_SNAP_TEST_A", "", "NOSUCH"}) {
    SCOPED_TRACE(std::string(prefix));
    // Taken after the setenv calls above, since the snapshot keeps pointers to the entries it
    // found; nothing may change the environment until the inner loop is done.
    const ProcessEnvSnapshot snapshot(prefix);
    for (const std::string_view name :
         {std::string_view("VORN_SNAP_TEST_A"), std::string_view("VORN_SNAP_TEST_AB"),
          std::string_view("VORN_SNAP_TEST_"), std::string_view("VORN_SNAP_TEST_EMPTY"),
          std::string_view("VORN_SNAP_TEST_MISSING"), std::string_view("VORN_SNAPX"),
          std::string_view(""), std::string_view("VORN_SNAP_TEST_A\0B", 18),
          std::string_view("VORN_SNAP_TEST_AB=two"),
          std::string_view("VORN_SNAP\0_TEST_A", 17)}) {
      SCOPED_TRACE(std::string(name));
      EXPECT_EQ(snapshot.Lookup(name), Getenv(name));
    }
  }
  ::unsetenv("VORN_SNAP_TEST_RECORDED");
  // A name inside the prefix that is not set: the snapshot can answer without a further pass, yet
  // the question must still be recorded.
  EXPECT_EQ(ProcessEnvSnapshot("VORN_SNAP").Lookup("VORN_SNAP_TEST_RECORDED"), std::nullopt);
  const ProcessEnvUse use = ProcessEnvConsulted();
  EXPECT_NE(std::find(use.names.begin(), use.names.end(), "VORN_SNAP_TEST_RECORDED"),
            use.names.end());
  for (const char* name :
       {"VORN_SNAP_TEST_A", "VORN_SNAP_TEST_AB", "VORN_SNAP_TEST_EMPTY", "VORN_SNAPX"}) {
    ::unsetenv(name);
  }
}

TEST(ProcessEnv, SetIfUnsetKeepsEveryValueAlreadySet) {
  ASSERT_EQ(::setenv("VORN_ENV_SET_KEPT", "mine", 1), 0);
  ASSERT_EQ(::setenv("VORN_ENV_SET_EMPTY", "", 1), 0);
  ::unsetenv("VORN_ENV_SET_NEW");
  ::unsetenv("VORN_ENV_SET_NUL");
  EXPECT_TRUE(SetProcessEnvIfUnset("VORN_ENV_SET_KEPT", "other").has_value());
  EXPECT_TRUE(SetProcessEnvIfUnset("VORN_ENV_SET_EMPTY", "other").has_value());
  EXPECT_TRUE(SetProcessEnvIfUnset("VORN_ENV_SET_NEW", "new").has_value());
  EXPECT_EQ(Getenv("VORN_ENV_SET_KEPT"), "mine");
  EXPECT_EQ(Getenv("VORN_ENV_SET_EMPTY"), "");
  EXPECT_EQ(Getenv("VORN_ENV_SET_NEW"), "new");

  // What the environment cannot hold is refused, and nothing is set.
  const Status nul = SetProcessEnvIfUnset("VORN_ENV_SET_NUL", std::string("a\0b", 3));
  // ASSERT rather than EXPECT: error() may be read only when the call failed.
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "setenv VORN_ENV_SET_NUL: invalid argument");
  EXPECT_EQ(nul.error().code(), ErrorCode::kInvalidArgument);
  // Passed on as a C string, the value would have been cut to "a" and set; nullopt shows that it
  // was refused before that.
  EXPECT_EQ(Getenv("VORN_ENV_SET_NUL"), std::nullopt);
  const Status bad_name = SetProcessEnvIfUnset("VORN_ENV=X", "v");
  ASSERT_FALSE(bad_name.has_value());
  // rfind from position 0 is a "starts with" test; the rest of the message is the system's reason
  // and is left open.
  EXPECT_EQ(bad_name.error().message().rfind("setenv VORN_ENV=X: ", 0), 0u);
  for (const char* name : {"VORN_ENV_SET_KEPT", "VORN_ENV_SET_EMPTY", "VORN_ENV_SET_NEW"}) {
    ::unsetenv(name);
  }
}

TEST(ProcessEnv, ConsultedNamesAreSortedAndDistinct) {
  for (const char* name : {"VORN_ENV_USE_B", "VORN_ENV_USE_A", "VORN_ENV_USE_B"}) {
    (void)LookupProcessEnv(name);
  }
  // Many more names than a start asks for, each twice, and names that differ only after a
  // NUL or in length.
  for (int round = 0; round < 2; ++round) {
    // 600 lookups of 300 distinct names over the two rounds, so a name recorded twice would show
    // in the count below.
    for (int i = 0; i < 300; ++i) (void)LookupProcessEnv("VORN_ENV_MANY_" + std::to_string(i));
    (void)LookupProcessEnv(std::string_view("VORN_ENV_NUL\0A", 14));
    (void)LookupProcessEnv(std::string_view("VORN_ENV_NUL\0B", 14));
    (void)LookupProcessEnv("VORN_ENV_NUL");
  }
  const ProcessEnvUse use = ProcessEnvConsulted();
  // Strictly less, which proves both the order and that no name appears twice.
  for (size_t i = 1; i < use.names.size(); ++i) EXPECT_LT(use.names[i - 1], use.names[i]);
  int seen = 0;
  int many = 0;
  int nul = 0;
  for (const std::string& name : use.names) {
    seen += name.starts_with("VORN_ENV_USE_");
    many += name.starts_with("VORN_ENV_MANY_");
    nul += name.starts_with("VORN_ENV_NUL");
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(many, 300);
  // getenv reads all three as "VORN_ENV_NUL", but the record keeps each name whole, with the bytes
  // after its NUL.
  EXPECT_EQ(nul, 3);
}

TEST(ProcessEnv, WorkingDirectoryAtAnyDepth) {
  const Expected<std::string> start = ProcessWorkingDirectory();
  ASSERT_TRUE(start.has_value());
  char buffer[PATH_MAX];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(*start, buffer);
  // A directory deeper than PATH_MAX, reached step by step.
  char base_template[] = "/tmp/vorn-cwd-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array, and
  // `want` can be copied from it only afterwards.
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  ASSERT_EQ(::chdir(base_template), 0);
  const std::string name(200, 'd');
  std::string want = base_template;
  // Each level adds 201 bytes, the slash and 200 letters: 30 levels make 6030, past the 4096 of
  // Linux. Each call is given just the one short relative name, so none of them meets the path
  // limit itself.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(name.c_str()), 0);
    want += "/" + name;
  }
  ASSERT_GT(want.size(), static_cast<size_t>(PATH_MAX));
  // Read at the bottom but checked after the directories are removed, so that a wrong answer does
  // not leave the tree behind.
  const Expected<std::string> deep = ProcessWorkingDirectory();
  // Innermost first: rmdir takes only an empty directory, and its relative name is found from the
  // parent.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir(name.c_str()), 0);
  }
  ASSERT_EQ(::chdir(start->c_str()), 0);
  ASSERT_EQ(::rmdir(base_template), 0);
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(*deep, want);
}

}  // namespace
}  // namespace vorn
