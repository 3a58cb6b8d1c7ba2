/*
 * Pins down the results and exact error texts of ParseModuleValue and the accepted forms of
 * ValidIDLiteral. Both tests are tables walked by a loop, with a trace that identifies the failing
 * row. ValidateQueryValue is not called directly here.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::moduleaddc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasValue;

TEST(ParseModuleValue, CleansThenValidatesEachKind) {
  struct Case {
    std::string_view kind;
    // Owns its text because some rows use strings built at run time.
    std::string text;
    std::string want;  // the cleaned text, or the error message
    bool ok;
  };
  // Each is a run of one letter that is valid for its kind, so length alone causes the refusal and
  // the expected error is too_large, not incorrect.
  const std::string long_slug(351, 'a');
  const std::string long_title(101, 'x');
  const std::string long_seo(161, 'x');
  // Rows show that the kinds differ: empty text is valid for a username or web slug but not for an
  // email, and short_text keeps the outer blanks that web_title loses.
  const Case cases[] = {
      {"email", " Ann.Lee+news@Example.COM ", "ann.lee+news@example.com", true},
      {"email", "bad", "invalid value: [incorrectnull]", false},
      {"email", "", "invalid value: [incorrectnull]", false},
      {"email", "a@b.c", "invalid value: [incorrectnull]", false},
      {"username", " anna42 ", "anna42", true},
      {"username", "Żaneta7", "Żaneta7", true},
      {"username", "", "", true},
      {"username", "an na", "invalid value: [incorrectnull]", false},
      {"username", "anna_1", "invalid value: [incorrectnull]", false},
      {"web_slug", " my-first-post ", "my-first-post", true},
      {"web_slug", "", "", true},
      {"web_slug", "My-Post", "invalid value: [incorrectnull]", false},
      {"web_slug", "a--b", "invalid value: [incorrectnull]", false},
      {"web_slug", "-a", "invalid value: [incorrectnull]", false},
      {"web_slug", long_slug, "invalid value: [too_largenull]", false},
      {"nice_name", " Zürich-2 ", "Zürich-2", true},
      {"nice_name", "a-", "invalid value: [incorrectnull]", false},
      {"nice_name", "a b", "invalid value: [incorrectnull]", false},
      {"web_title", "  Any title, even: this!  ", "Any title, even: this!", true},
      {"web_title", long_title, "invalid value: [too_largenull]", false},
      {"short_text", "  kept as it is  ", "  kept as it is  ", true},
      {"seo_description", " fine ", "fine", true},
      {"seo_description", long_seo, "invalid value: [too_largenull]", false},
      {"quantity", "1", "unsupported module property type \"quantity\"", false},
      {"Email", "a@b.cd", "unsupported module property type \"Email\"", false},
      {"", "x", "unsupported module property type \"\"", false},
  };
  for (const Case& c : cases) {
    // The kind is part of the trace because the same text, such as the empty one, occurs under
    // several kinds.
    SCOPED_TRACE(std::string(c.kind) + " " + c.text);
    // The flag decides how `want` is read: as the returned text on success, as the error message
    // otherwise.
    if (c.ok) {
      EXPECT_THAT(ParseModuleValue(c.kind, c.text), HasValue(c.want));
    } else {
      EXPECT_THAT(ParseModuleValue(c.kind, c.text), ErrorIs(c.want));
    }
  }
}

// The accepted rows vary letter case, outer blanks, and the version and variant digits. The
// refused ones change one trait at a time, such as a digit out of range, absent hyphens, added
// braces or a final group one digit short.
TEST(ValidIDLiteral, TrimsThenMatchesTheIdentifierPattern) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", true},
      {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", true},
      {"  7c9e6679-7425-40de-944b-e07fc1f90ae7\t", true},
      {"7c9e6679-7425-80de-b44b-e07fc1f90ae7", true},
      {"7c9e6679-7425-00de-944b-e07fc1f90ae7", false},  // version digit 0
      {"7c9e6679-7425-90de-944b-e07fc1f90ae7", false},  // version digit 9
      {"7c9e6679-7425-40de-c44b-e07fc1f90ae7", false},  // variant digit c
      {"7c9e667974254 0de944be07fc1f90ae7", false},
      {"7c9e6679742540de944be07fc1f90ae7", false},
      {"{7c9e6679-7425-40de-944b-e07fc1f90ae7}", false},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Copies the view into a string for the trace; the empty row shows up as an empty trace.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ValidIDLiteral(c.text), c.want);
  }
}

}  // namespace
}  // namespace vorn::moduleaddc
