#include "platform/http/cookie.h"

#include <array>
#include <cstdio>

namespace vorn::http {
namespace {

bool IsTokenByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

std::string SanitizeValue(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\') out.push_back(static_cast<char>(c));
  }
  if (out.find_first_of(" ,") != std::string::npos) return "\"" + out + "\"";
  return out;
}

std::string SanitizePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7f && c != ';') out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::string FormatHTTPDate(const gosem::Time& t) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                      "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const gosem::Time utc{.unix_seconds = t.unix_seconds, .nanos = t.nanos};
  const gosem::CivilTime c = gosem::CivilOf(utc);
  int64_t days = utc.unix_seconds / 86400;
  if (utc.unix_seconds % 86400 < 0) --days;
  const int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday],
                c.day, kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute,
                c.second);
  return buf.data();
}

std::string SetCookie::String() const {
  if (!ValidName(Name)) return "";
  std::string out = Name + "=" + SanitizeValue(Value);
  if (!Path.empty()) out += "; Path=" + SanitizePath(Path);
  if (Expires && gosem::CivilOf(*Expires).year >= 1601) {
    out += "; Expires=" + FormatHTTPDate(*Expires);
  }
  if (MaxAge > 0) {
    out += "; Max-Age=" + std::to_string(MaxAge);
  } else if (MaxAge < 0) {
    out += "; Max-Age=0";
  }
  if (HttpOnly) out += "; HttpOnly";
  if (Secure) out += "; Secure";
  switch (SameSite) {
    case SameSiteMode::kDefault:
      break;
    case SameSiteMode::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSiteMode::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSiteMode::kNone:
      out += "; SameSite=None";
      break;
  }
  return out;
}

}  // namespace vorn::http
