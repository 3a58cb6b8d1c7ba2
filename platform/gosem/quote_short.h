#pragma once
// QuoteShort: a value read from outside, quoted for a message by its start when it is long,
// so that a message about a text of any size stays short.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::gosem {

/// The longest text QuoteShort quotes whole.
inline constexpr std::size_t kQuoteShortBytes = 128;

/// Quote (Go's %q) of `s` when it is at most kQuoteShortBytes long; otherwise Quote of its
/// first kQuoteShortBytes bytes, cut back to the start of a UTF-8 sequence, then "..." and the
/// whole length in bytes: `"aaaa"... (1048576 bytes)`.
std::string QuoteShort(std::string_view s);

}  // namespace vorn::gosem
