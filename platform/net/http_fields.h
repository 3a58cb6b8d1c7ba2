#pragma once
// Header fields as they travel: in order, every value on its own line, names as sent. The
// form of the streaming server's requests and of the exchanges over a connection.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::net {

struct HeaderField {
  std::string name;
  std::string value;
  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};
using HeaderFields = std::vector<HeaderField>;

/// The first value of `name` (compared without regard to letter case), "" when there is none.
std::string FieldValue(const HeaderFields& fields, std::string_view name);
/// Every value of `name`, in order.
std::vector<std::string> FieldValues(const HeaderFields& fields, std::string_view name);
/// Whether a comma-separated field such as Connection lists `token` (letter case ignored).
bool FieldHasToken(const HeaderFields& fields, std::string_view name, std::string_view token);

}  // namespace vorn::net
