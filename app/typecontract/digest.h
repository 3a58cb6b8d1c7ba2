#pragma once
// The SHA-256 digest in the form every fingerprint of the tool takes: 64 lower-case
// hexadecimal digits.

#include <string>
#include <string_view>

namespace vorn::typecontract {

/// The SHA-256 digest of `bytes`, each digest byte as two lower-case hexadecimal digits, high
/// half first. Thread-safe. Raises vorn::Panic only when libsodium cannot be initialised.
std::string Sha256Hex(std::string_view bytes);

}  // namespace vorn::typecontract
