/*
 * Checks the options of a type declaration command against a fixed table that maps each command to
 * a space-separated list of option names. ValidateTypeOptions gets the list from
 * AcceptedTypeOptions and looks each option up with IsAccepted, stopping at the first miss. Option
 * values are not looked at.
 */
#include "scripts/gencommon/gencode/gentypes/type_options.h"

#include <array>
#include <utility>

namespace vorn::gentypes {
namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypeOptions = {{
    {"type:simple:add", "name catalog-id base body doc"},
    {"type:enum:add", "name catalog-id base body values invalid-message-key doc"},
    {"type:object:add", "name catalog-id body fields doc"},
    {"type:list:add", "name catalog-id body element-type doc"},
    {"type:implemented:add",
     "name catalog-id base body go-package go-name ts-module ts-name ts-schema field-module "
     "field-name initial search-column doc"},
}};
// clang-format on

// Whether `name` is one of the words of `accepted`.
bool IsAccepted(std::string_view accepted, std::string_view name) {
  while (!accepted.empty()) {
    const std::size_t end = accepted.find(' ');
    if (accepted.substr(0, end) == name) return true;
    // This was the last word. Without the break, npos + 1 wraps to 0, nothing is removed and the
    // loop never ends.
    if (end == std::string_view::npos) break;
    accepted.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string_view AcceptedTypeOptions(std::string_view command) {
  for (const auto& [name, accepted] : kTypeOptions) {
    if (name == command) return accepted;
  }
  return {};
}

Status ValidateTypeOptions(std::string_view command, const TypeOptionMap& options) {
  const std::string_view accepted = AcceptedTypeOptions(command);
  // Each table entry lists at least one name, so an empty list can only mean a command outside the
  // table.
  if (accepted.empty()) return Ok();
  for (const auto& [name, value] : options) {
    if (!IsAccepted(accepted, name)) return FailInvalid("{}: unknown option --{}", command, name);
  }
  return Ok();
}

}  // namespace vorn::gentypes
