#pragma once
// Hexadecimal text of bytes, as Go's encoding/hex writes it.

#include <string>
#include <string_view>

namespace vorn::gosem {

/// hex.EncodeToString: two lower-case hexadecimal digits per byte, in order.
std::string HexEncode(std::string_view bytes);

}  // namespace vorn::gosem
