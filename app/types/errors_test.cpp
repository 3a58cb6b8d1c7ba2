/*
 * Pins the text and JSON of validation errors, alone and in a list, to the exact strings. A table
 * pairs each error with its expected text and its expected JSON, and one loop checks both. The
 * second test covers lists of none, one and two errors.
 */
#include "app/types/errors.h"

#include <gtest/gtest.h>

namespace vorn::types {
namespace {

TEST(I18NError, ErrorTextIsTheKeyThenTheJsonOfItsValues) {
  const I18NError with_values{ErrorKey("too_large"),
                              std::map<std::string, json::Value>{{"max", json::Value(3)},
                                                                 {"a<b", json::Value("x")}}};
  // The optional holds an empty map here, so the error must write {} where the predefined errors
  // write null.
  const I18NError empty_values{ErrorKey("required"), std::map<std::string, json::Value>{}};
  struct Case {
    // A reference, so the two local errors above have to outlive the table.
    const I18NError& error;
    std::string text, json;
  } cases[] = {
      {IncorrectErr(), "incorrectnull", R"({"key":"incorrect","values":null})"},
      {TooLargeErr(), "too_largenull", R"({"key":"too_large","values":null})"},
      {RequiredErr(), "requirednull", R"({"key":"required","values":null})"},
      {UniqueErr(), "uniquenull", R"({"key":"unique","values":null})"},
      // Keys in byte order and HTML escapes, as Go encodes a map.
      {with_values, R"(too_large{"a\u003cb":"x","max":3})",
       R"({"key":"too_large","values":{"a\u003cb":"x","max":3}})"},
      // Present but empty is not absent.
      {empty_values, "required{}", R"({"key":"required","values":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.Error(), c.text);
    EXPECT_EQ(c.error.MarshalJSON(), c.json);
  }
  EXPECT_EQ(IncorrectErr().Key.String(), "incorrect");
}

TEST(I18NErrors, PrintsAsGoPrintsAListOfErrors) {
  EXPECT_EQ(FormatErrors({}), "[]");
  EXPECT_EQ(FormatErrors({IncorrectErr()}), "[incorrectnull]");
  // Two entries are needed to show the separating space.
  EXPECT_EQ(FormatErrors({IncorrectErr(), TooLargeErr()}), "[incorrectnull too_largenull]");
}

}  // namespace
}  // namespace vorn::types
