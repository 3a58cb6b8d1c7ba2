/*
 * Checks IsWithin twice: against a fixed table of pairs, and against the answers a Go program
 * gives for the pairs in a text file. The second test builds the program, runs it on that file and
 * compares answer by answer, so both sides must take the cases in the same order.
 */
#include "platform/confined/is_within.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::confined {
namespace {

using ::vorn::testing::IsOk;

TEST(IsWithin, Table) {
  const struct {
    std::string base, target;
    bool want;
  } cases[] = {
      {"/a", "/a", true}, {"/a", "/ab", false},  {"/a", "/a/..b", true},   {"/a", "/a/b/c", true},
      {"/a", "/", false}, {"/a/b", "/a", false}, {"/a", "/a/../b", false}, {"/", "/anything", true},
      {"/a", "a", false}, {"a", "a/b", true},    {"../a", "b", false},     {"/a/", "/a/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.target);
    EXPECT_EQ(IsWithin(c.base, c.target), c.want);
  }
}

TEST(IsWithin, AgreesWithGo) {
  const std::string table = std::string(VORN_SOURCE_DIR) + "/testdata/is_within_cases.txt";
  const Expected<std::string> oracle =
      gosem::oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/is_within_oracle.go",
                                 std::string(VORN_BINARY_DIR) + "/go-oracle", "is_within_oracle");
  // Tested before the assertion below so that this one code skips the test; other build errors
  // still fail it.
  if (!oracle && oracle.error().code() == ErrorCode::kFailedPrecondition) {
    GTEST_SKIP() << oracle.error().message();
  }
  ASSERT_THAT(oracle, IsOk());
  const Expected<std::vector<gosem::oracle::TableCase>> cases = gosem::oracle::ReadTable(table);
  ASSERT_THAT(cases, IsOk());
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(*oracle, {table});
  ASSERT_THAT(go, IsOk());
  // Equal counts keep the index below valid for both lists.
  ASSERT_EQ(go->size(), cases->size());
  for (size_t i = 0; i < cases->size(); ++i) {
    const gosem::oracle::TableCase& c = (*cases)[i];
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
    ASSERT_EQ(c.fields.size(), 2u);
    // The program answers in words, so the result is put into the same form.
    EXPECT_EQ(IsWithin(c.fields[0], c.fields[1]) ? "true" : "false", (*go)[i]);
  }
}

}  // namespace
}  // namespace vorn::confined
