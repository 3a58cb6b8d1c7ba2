/*
 * Splits a version text into views and orders two versions by precedence. Number and Identifiers
 * are the scanners: both take the read position by reference and leave it behind what they
 * accepted, so ParseSemVer calls them left to right on one cursor. Numbers stay text throughout,
 * so a long one cannot overflow. The parts are views, so a SemVer must not outlive the text it
 * came from.
 */
#include "scripts/appdef/semver.h"

#include <cstddef>

namespace vorn::appdef {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text too; the comparison passes only identifiers that the parser has found to
// be non-empty.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// One number at `at`: "0" or digits without a leading zero.
std::optional<std::string_view> Number(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  const std::string_view number = text.substr(start, at - start);
  if (number.empty() || (number.size() > 1 && number[0] == '0')) return std::nullopt;
  return number;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-] from `at` to the end or to `stop`.
std::optional<std::string_view> Identifiers(std::string_view text, std::size_t& at, char stop) {
  const std::size_t start = at;
  // True while no character has followed the start or the last dot. It refuses an empty list, a..b
  // at the second dot, and a. after the loop.
  bool empty_piece = true;
  while (at < text.size() && text[at] != stop) {
    const char c = text[at];
    if (c == '.') {
      if (empty_piece) return std::nullopt;
      empty_piece = true;
    } else if (IsIdentifierChar(c)) {
      empty_piece = false;
    } else {
      return std::nullopt;
    }
    ++at;
  }
  if (empty_piece) return std::nullopt;
  return text.substr(start, at - start);
}

// Numbers without leading zeros: the longer is larger, equal lengths compare by bytes.
int CompareNumbers(std::string_view a, std::string_view b) {
  // 10 against 9 is decided by length alone, two digits over one; a byte comparison would put 9
  // higher.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> ParseSemVer(std::string_view text) {
  SemVer out;
  std::size_t at = 0;
  std::string_view* const numbers[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<std::string_view> number = Number(text, at);
    if (!number) return std::nullopt;
    *numbers[i] = *number;
    if (i < 2) {
      // A dot is needed only after the first two numbers; 1.2 fails here, with the text used up
      // after its second number.
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at < text.size() && text[at] == '-') {
    ++at;
    const std::optional<std::string_view> prerelease = Identifiers(text, at, '+');
    if (!prerelease) return std::nullopt;
    out.prerelease = *prerelease;
    out.has_prerelease = true;
    std::string_view rest = *prerelease;
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const std::string_view identifier = rest.substr(0, dot);
      // Refuses 1.0.0-01 but lets the identifiers 0 and 01a pass. Build metadata gets no such
      // check, so 1.0.0+01 is accepted.
      if (identifier.size() > 1 && identifier[0] == '0' && AllDigits(identifier)) {
        return std::nullopt;
      }
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
  }
  if (at < text.size() && text[at] == '+') {
    ++at;
    // A NUL character inside the text stops this scan early, and the final length check then
    // refuses the version.
    const std::optional<std::string_view> build = Identifiers(text, at, '\0');
    if (!build || build->find('\0') != std::string_view::npos) return std::nullopt;
    out.build = *build;
  }
  // Catches leftovers such as the last two characters of 1.2.3.4.
  if (at != text.size()) return std::nullopt;
  return out;
}

bool ValidSemVer(std::string_view text) { return ParseSemVer(text).has_value(); }

int CompareSemVer(std::string_view a, std::string_view b) {
  const std::optional<SemVer> x = ParseSemVer(a);
  const std::optional<SemVer> y = ParseSemVer(b);
  if (!x || !y) return CompareBytes(a, b);
  for (const auto part : {&SemVer::major, &SemVer::minor, &SemVer::patch}) {
    if (const int order = CompareNumbers((*x).*part, (*y).*part); order != 0) return order;
  }
  // Build metadata is left out here, so 1.0.0+a and 1.0.0+b compare equal.
  if (x->prerelease == y->prerelease && x->has_prerelease == y->has_prerelease) return 0;
  if (!x->has_prerelease) return 1;
  if (!y->has_prerelease) return -1;
  std::string_view left = x->prerelease;
  std::string_view right = y->prerelease;
  // For alpha.1 against alpha.beta the first pair is equal; then 1 is a number and beta is not,
  // giving -1.
  while (!left.empty() && !right.empty()) {
    const std::size_t left_dot = left.find('.');
    const std::size_t right_dot = right.find('.');
    const std::string_view p = left.substr(0, left_dot);
    const std::string_view q = right.substr(0, right_dot);
    const bool p_number = AllDigits(p);
    const bool q_number = AllDigits(q);
    int order = 0;
    if (p_number && q_number) {
      order = CompareNumbers(p, q);
    } else if (p_number != q_number) {
      order = p_number ? -1 : 1;
    } else {
      order = CompareBytes(p, q);
    }
    if (order != 0) return order;
    left = left_dot == std::string_view::npos ? std::string_view() : left.substr(left_dot + 1);
    right = right_dot == std::string_view::npos ? std::string_view() : right.substr(right_dot + 1);
  }
  if (left.empty() == right.empty()) return 0;
  // With alpha against alpha.1 the left list has run out first, so it is lower.
  return left.empty() ? -1 : 1;
}

}  // namespace vorn::appdef
