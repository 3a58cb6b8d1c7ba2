#include "platform/gosem/quote_short.h"

#include "platform/gosem/strconv.h"

namespace vorn::gosem {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string QuoteShort(std::string_view s) {
  if (s.size() <= kQuoteShortBytes) return Quote(s);
  // Back to the first byte of the sequence the bound splits. A run of continuation bytes
  // longer than any sequence belongs to none, and is cut where the bound falls.
  std::size_t cut = kQuoteShortBytes;
  while (cut > kQuoteShortBytes - 3 && IsContinuation(s[cut])) --cut;
  if (IsContinuation(s[cut])) cut = kQuoteShortBytes;
  std::string out = Quote(s.substr(0, cut));
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes)";
  return out;
}

}  // namespace vorn::gosem
