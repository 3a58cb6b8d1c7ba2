#include "platform/json/number.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/gosem/strconv.h"

namespace vorn::json {

// Go's strconv.FormatFloat(value, 'f', -1, 64): the shortest digits that read back as the same
// double, placed in plain notation and padded with zeros ("1e20" is written with 21 digits,
// "999999999999999900000" keeps its zeros). std::to_chars in fixed format would print the
// double's exact digits instead ("999999999999999868928"), so the digits come from the
// exponent form and are placed here.
static std::string PlainFromScientific(std::string_view scientific) {
  std::string out;
  if (scientific.starts_with('-')) {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point after the first digit
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  const bool negative = exponent_text.starts_with('-');
  std::from_chars(exponent_text.data() + 1, exponent_text.data() + exponent_text.size(), exponent);
  if (negative) exponent = -exponent;
  const int length = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

Expected<std::string> FormatFloat(double value) {
  if (std::isnan(value)) return Fail("json: unsupported value: NaN", ErrorCode::kInvalidArgument);
  if (std::isinf(value)) {
    return Fail(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf",
                ErrorCode::kInvalidArgument);
  }
  // std::to_chars without a precision gives the shortest digits that read back to the same
  // value, choosing the nearest when several have that length, as Go's strconv does. The
  // longest exponent form is 24 characters ("-2.2250738585072014e-308").
  char buffer[32];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  VORN_CHECK(result.ec == std::errc(), "float text does not fit its buffer");
  std::string text(buffer, result.ptr);
  const double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return PlainFromScientific(text);
  // to_chars writes at least two exponent digits ("1e-07"); Go trims a negative exponent's
  // leading zero ("1e-7") and keeps the positive ones as they are ("1e+21").
  const std::size_t n = text.size();
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

Expected<std::string> FormatFloat32(float value) {
  if (std::isnan(value) || std::isinf(value)) return FormatFloat(static_cast<double>(value));
  // Go's encoder picks the notation from the float's own magnitude, then formats the float's
  // shortest digits (strconv with bit size 32), trimming a negative exponent's leading zero.
  const float magnitude = std::fabs(value);
  const bool exponent_form = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  std::string text = gosem::FormatFloat(value, exponent_form ? 'e' : 'f', -1, 32);
  const std::size_t n = text.size();
  if (exponent_form && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

std::string FormatInt(std::int64_t value) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FormatUint(std::uint64_t value) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

bool IsNumberLiteral(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto is_digit = [&](std::size_t at) {
    return at < n && text[at] >= '0' && text[at] <= '9';
  };
  if (i < n && text[i] == '-') ++i;
  if (!is_digit(i)) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (is_digit(i)) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!is_digit(i)) return false;
    while (is_digit(i)) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!is_digit(i)) return false;
    while (is_digit(i)) ++i;
  }
  return i == n;
}

}  // namespace vorn::json
