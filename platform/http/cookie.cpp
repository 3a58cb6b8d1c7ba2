/*
 * Writes Set-Cookie values and HTTP dates, and parses Cookie header lines. The two directions
 * treat bad input differently: writing drops unfit bytes from values and paths, while reading
 * skips the whole pair. Both apply the same token rule to names, and a name that breaks it yields
 * an empty string on writing.
 */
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
  // The filter above has removed any quotes, so the two added here are the only ones; ReadCookies
  // strips such a pair again.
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

// Accepts exactly the bytes SanitizeValue keeps. Change the two together, or cookies written here
// may be skipped when read back.
bool ValidValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Go's textproto.TrimString: ASCII space, tab, CR and LF.
std::string_view TrimASCII(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<Cookie> ReadCookies(const Header& header) {
  std::vector<Cookie> cookies;
  const std::vector<std::string>* lines = header.Values("Cookie");
  if (lines == nullptr) return cookies;
  for (const std::string& line : *lines) {
    std::string_view rest = TrimASCII(line);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view part = TrimASCII(rest.substr(0, semi));
      // Advances before any continue below, so a skipped pair cannot stall the loop.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (part.empty()) continue;
      // Only the first '=' splits: "v=a=b" has the value "a=b". Without one, the whole part is the
      // name and the value is empty.
      const std::size_t eq = part.find('=');
      const std::string_view name = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // The name is not trimmed on its own, so "b = 2" gives "b " and is skipped for its space.
      if (!ValidName(name)) continue;
      // The size test keeps a lone quote from counting as both ends; it stays in the value and
      // fails the byte check.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool valid = true;
      for (unsigned char c : value) valid = valid && ValidValueByte(c);
      if (!valid) continue;
      cookies.push_back({std::string(name), std::string(value)});
    }
  }
  return cookies;
}

std::string FormatHTTPDate(const gosem::Time& t) {
  // Starts at Thursday because day 0 of the Unix epoch was one.
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                      "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Leaves out the offset of t, so the civil fields come out at UTC.
  const gosem::Time utc{.unix_seconds = t.unix_seconds, .nanos = t.nanos};
  const gosem::CivilTime c = gosem::CivilOf(utc);
  int64_t days = utc.unix_seconds / 86400;
  // Division truncates toward zero, so times before 1970 need rounding down: second -1 gives day 0
  // with remainder -1, corrected to day -1, which maps to index 6, "Wed".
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
  // Zero means unset in this field, so immediate deletion is asked for with a negative number and
  // written as 0.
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
