/*
 * Checks validCIWorkerID against a table holding a canonical UUID, the all-zero one and spellings
 * that differ in case, wrapping, separators, spacing or length.
 */
#include "scripts/scommands/workerc/ci_command.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::workerc {
namespace {

TEST(ValidCIWorkerID, OnlyTheCanonicalLowerCaseFormPasses) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"0123abcd-0123-4123-8123-0123456789ab", true},
      // Version and variant bits are not looked at.
      {"00000000-0000-0000-0000-000000000000", true},
      {"0123ABCD-0123-4123-8123-0123456789AB", false},
      {"{0123abcd-0123-4123-8123-0123456789ab}", false},
      {"urn:uuid:0123abcd-0123-4123-8123-0123456789ab", false},
      {"0123abcd0123412381230123456789ab", false},
      {" 0123abcd-0123-4123-8123-0123456789ab", false},
      {"0123abcd-0123-4123-8123-0123456789a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the streamed id tells which
    // spelling was judged wrongly.
    EXPECT_EQ(validCIWorkerID(c.id), c.valid) << c.id;
  }
}

}  // namespace
}  // namespace vorn::workerc
