#include "platform/gosem/format.h"

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::gosem {

std::string FormatV(std::string_view s) { return std::string(s); }

std::string FormatV(bool b) { return FormatBool(b); }

std::string FormatV(int64_t v) { return FormatInt(v); }

std::string FormatV(uint64_t v) { return FormatUint(v); }

std::string FormatV(double v) { return FormatFloat(v, 'g', -1, 64); }

std::string FormatV(float v) { return FormatFloat(v, 'g', -1, 32); }

std::string FormatV(std::span<const std::string> items) {
  return "[" + JoinStrings(items, " ") + "]";
}

std::string FormatV(const std::map<std::string, std::string>& entries) {
  // std::map iterates in byte order of the keys, which is the order fmt sorts string keys in.
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out.push_back(' ');
    first = false;
    out += key;
    out.push_back(':');
    out += value;
  }
  out.push_back(']');
  return out;
}

}  // namespace vorn::gosem
