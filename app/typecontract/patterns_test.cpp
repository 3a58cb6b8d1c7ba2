/*
 * Runs one table of texts through five of the pattern functions and compares each answer with the
 * expected one. The rows pair texts that match with near misses, such as a wrong first character,
 * an empty segment or a number just out of range. The rows share no state, so new ones can go
 * anywhere.
 */
#include "app/typecontract/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::typecontract {
namespace {

TEST(Patterns, MatchWholeTextsOnly) {
  // The row "a\n" guards the end anchor: a final line feed must not be ignored. For instants, nine
  // fraction digits pass and ten fail, and hour 24 fails in both time and offset. The instant that
  // begins with non-ASCII bytes must fail because \d takes ASCII digits only; its literal is split
  // since a hex escape would otherwise swallow the digits after it.
  const struct {
    const char* name;
    // A plain function pointer, so that one loop can serve functions of the same signature.
    bool (*match)(std::string_view);
    std::string text;
    bool want;
  } cases[] = {
      {"type id", IsTypeIdentifier, "short_text", true},
      {"type id", IsTypeIdentifier, "shop.order-line.v2", true},
      {"type id", IsTypeIdentifier, "a", true},
      {"type id", IsTypeIdentifier, "", false},
      {"type id", IsTypeIdentifier, "Money", false},
      {"type id", IsTypeIdentifier, "1a", false},
      {"type id", IsTypeIdentifier, "a..b", false},
      {"type id", IsTypeIdentifier, "a.", false},
      {"type id", IsTypeIdentifier, "a.1b", false},
      {"type id", IsTypeIdentifier, "a\n", false},
      {"translation key", IsTranslationKey, "core.validation.min_value", true},
      {"translation key", IsTranslationKey, "core.order_status.paid", true},
      {"translation key", IsTranslationKey, "a1_2b.c", true},
      {"translation key", IsTranslationKey, "", false},
      {"translation key", IsTranslationKey, "a__b", false},
      {"translation key", IsTranslationKey, "a_", false},
      {"translation key", IsTranslationKey, "a-b", false},
      {"translation key", IsTranslationKey, "a._b", false},
      {"translation key", IsTranslationKey, "a.B", false},
      {"translation key", IsTranslationKey, "a.1", false},
      {"field name", IsFieldName, "firstName2", true},
      {"field name", IsFieldName, "a", true},
      {"field name", IsFieldName, "First", false},
      {"field name", IsFieldName, "first_name", false},
      {"field name", IsFieldName, "", false},
      {"field name", IsFieldName, "\xC3\xA9t\xC3\xA9", false},
      {"instant", IsInstantText, "2024-02-29T23:59:59Z", true},
      {"instant", IsInstantText, "2024-02-29T00:00:00.123456789+14:00", true},
      {"instant", IsInstantText, "2024-02-29T00:00:00-05:30", true},
      {"instant", IsInstantText, "2024-02-29T24:00:00Z", false},
      {"instant", IsInstantText, "2024-02-29T00:60:00Z", false},
      {"instant", IsInstantText, "2024-02-29T00:00:00.1234567890Z", false},
      {"instant", IsInstantText, "2024-02-29 00:00:00Z", false},
      {"instant", IsInstantText, "2024-02-29T00:00:00", false},
      {"instant", IsInstantText, "2024-02-29T00:00:00z", false},
      {"instant", IsInstantText, "2024-02-29T00:00:00+24:00", false},
      {"instant", IsInstantText,
       "\xD9\xA2"
       "024-02-29T00:00:00Z",
       false},
      {"column suffix", IsColumnSuffix, "amount_2", true},
      {"column suffix", IsColumnSuffix, "a", true},
      {"column suffix", IsColumnSuffix, "Amount", false},
      {"column suffix", IsColumnSuffix, "_a", false},
      {"column suffix", IsColumnSuffix, "a-b", false},
      {"column suffix", IsColumnSuffix, "", false},
  };
  for (const auto& c : cases) {
    // Many rows share a name, so the trace adds the text to show which one failed.
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    // EXPECT_EQ lets the loop go on after a failure, so one run reports every wrong row.
    EXPECT_EQ(c.match(c.text), c.want);
  }
}

}  // namespace
}  // namespace vorn::typecontract
