#pragma once
// ASCII-only case mapping of bytes and byte strings: A-Z and a-z change, every other byte
// (UTF-8 sequences included) stays as it is.

#include <string>
#include <string_view>

namespace vorn {

/// `c` with A-Z mapped to a-z.
constexpr char AsciiToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
/// `c` with a-z mapped to A-Z.
constexpr char AsciiToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `s` with every ASCII upper-case letter lower-cased.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}
/// `s` with every ASCII lower-case letter upper-cased.
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

}  // namespace vorn
