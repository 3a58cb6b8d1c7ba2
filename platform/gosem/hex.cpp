/*
 * Writes the high four bits of each byte first, going through unsigned char so that bytes from
 * 0x80 up index correctly.
 */
#include "platform/gosem/hex.h"

namespace vorn::gosem {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace vorn::gosem
