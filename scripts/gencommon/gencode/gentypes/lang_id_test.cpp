/*
 * Checks that two-byte codes come out in lower case and that other lengths raise a Panic with the
 * exact message, blank at the end included.
 */
#include "scripts/gencommon/gencode/gentypes/lang_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"

namespace vorn::gentypes {
namespace {

TEST(NewLangID, LowersTwoLetterCodes) {
  EXPECT_EQ(NewLangID("PL"), "pl");
  EXPECT_EQ(NewLangID("eN"), "en");
  EXPECT_EQ(NewLangID("de"), "de");
  // Two bytes of one letter are lowered as Go lowers them.
  EXPECT_EQ(NewLangID("\xC3\x84"), "\xC3\xA4");
  EXPECT_EQ(LangPL(), "pl");
  EXPECT_EQ(LangEN(), "en");
}

TEST(NewLangID, RaisesForOtherLengths) {
  for (const std::string code : {"", "e", "eng", "pl-PL"}) {
    SCOPED_TRACE(code);
    try {
      static_cast<void>(NewLangID(code));
      // Reached only when no Panic was raised; it records the failure and lets the loop try the
      // remaining codes.
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "language code '" + code +
                                 "' is incorrect. expected ISO 639 code (2-letter) ");
    }
  }
}

}  // namespace
}  // namespace vorn::gentypes
