#pragma once
// Language codes of the generation model: two-letter ISO 639 codes in lower case.

#include <string>
#include <string_view>

namespace vorn::gentypes {

/// A language code such as "pl" or "en".
using LangID = std::string;

/// `code` in lower case (Go's strings.ToLower). Raises vorn::Panic with "language code '<code>'
/// is incorrect. expected ISO 639 code (2-letter) " (ending in a blank) when it is not exactly
/// two bytes.
LangID NewLangID(std::string_view code);

/// The model's two built-in language codes, "pl" and "en", made by NewLangID on first use.
const LangID& LangPL();
const LangID& LangEN();

}  // namespace vorn::gentypes
