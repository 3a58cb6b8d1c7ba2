/*
 * Checks and lowers two-byte language codes, and keeps the two built-in codes as function-local
 * statics built through the same check.
 */
#include "scripts/gencommon/gencode/gentypes/lang_id.h"

#include "platform/base/error.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strings.h"

namespace vorn::gentypes {

LangID NewLangID(std::string_view code) {
  // Counts bytes, not letters, so one letter of two UTF-8 bytes passes.
  if (code.size() != 2) {
    throw Panic("language code '" + std::string(code) +
                "' is incorrect. expected ISO 639 code (2-letter) ");
  }
  return gosem::ToLowerString(code);
}

const LangID& LangPL() {
  static const NoDestructor<LangID> pl(NewLangID("pl"));
  return *pl;
}

const LangID& LangEN() {
  static const NoDestructor<LangID> en(NewLangID("en"));
  return *en;
}

}  // namespace vorn::gentypes
