#include "app/typecontract/patterns.h"

#include <re2/re2.h>

namespace vorn::typecontract {
namespace {

// RE2 gives the semantics of the patterns as written: "$" is the end of the text only (a
// final line feed does not match it) and "\d" is ASCII only.
bool Matches(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

}  // namespace

bool IsTypeIdentifier(std::string_view text) {
  static const RE2 re(R"(^[a-z][a-z0-9_-]*(?:\.[a-z][a-z0-9_-]*)*$)");
  return Matches(re, text);
}

bool IsTranslationKey(std::string_view text) {
  static const RE2 re(R"(^[a-z][a-z0-9]*(?:_[a-z0-9]+)*(?:\.[a-z][a-z0-9]*(?:_[a-z0-9]+)*)*$)");
  return Matches(re, text);
}

bool IsFieldName(std::string_view text) {
  static const RE2 re(R"(^[a-z][a-zA-Z0-9]*$)");
  return Matches(re, text);
}

bool IsInstantText(std::string_view text) {
  static const RE2 re(R"(^\d{4}-\d\d-\d\dT(?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d(?:\.\d{1,9})?)"
                      R"((?:Z|[+-](?:[01]\d|2[0-3]):[0-5]\d)$)");
  return Matches(re, text);
}

bool IsIdText(std::string_view text) {
  static const RE2 re(
      R"(^[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}$)");
  return Matches(re, text);
}

bool IsColumnSuffix(std::string_view text) {
  static const RE2 re(R"(^[a-z][a-z0-9_]*$)");
  return Matches(re, text);
}

}  // namespace vorn::typecontract
