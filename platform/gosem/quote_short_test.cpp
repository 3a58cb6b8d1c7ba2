#include "platform/gosem/quote_short.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gosem/strconv.h"

namespace vorn::gosem {
namespace {

TEST(QuoteShort, QuotesTheStartOfALongTextWithItsLength) {
  const std::string a128(kQuoteShortBytes, 'a');
  const std::string a127(kQuoteShortBytes - 1, 'a');
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"a\nb", "\"a\\nb\""},
      {a128, "\"" + a128 + "\""},
      {a128 + "b", "\"" + a128 + "\"... (129 bytes)"},
      {std::string(1 << 20, 'k'),
       "\"" + std::string(kQuoteShortBytes, 'k') + "\"... (1048576 bytes)"},
      // A sequence that the bound would split is left out whole.
      {a127 + "\xc3\xa9" + "bbbb", "\"" + a127 + "\"... (133 bytes)"},
      {a127 + "\xf0\x9f\x98\x80", "\"" + a127 + "\"... (131 bytes)"},
      {a128 + "\xc3\xa9", "\"" + a128 + "\"... (130 bytes)"},
      // Bytes that begin no sequence are cut where the bound falls, escaped as Quote escapes.
      {std::string(200, '\x80'), Quote(std::string(kQuoteShortBytes, '\x80')) + "... (200 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.substr(0, 40));
    EXPECT_EQ(QuoteShort(c.in), c.want);
  }
}

}  // namespace
}  // namespace vorn::gosem
