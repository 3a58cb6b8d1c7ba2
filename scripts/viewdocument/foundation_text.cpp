// The writers of the declaration text generated for the management interface.

#include <set>
#include <string>
#include <vector>

#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

// The closing line feed lets callers build a body by plain concatenation. It also means a command
// nested as an option value contains a line break, so Command writes it as a marked block instead
// of a quoted string.
std::string FoundationCommand(std::string_view name, std::span<const Option> options) {
  std::string line = Command(name, options);
  line += '\n';
  return line;
}

std::string FoundationCommand(std::string_view name, std::initializer_list<Option> options) {
  // The span only borrows the list's backing array, which lives until the caller's full expression
  // ends, so the options must be used up within this call.
  return FoundationCommand(name, std::span<const Option>(options.begin(), options.size()));
}

std::string FoundationMessage(std::string_view key, std::string_view en, std::string_view pl,
                              std::string_view de, std::string_view zh) {
  std::string body;
  // The array order is the output order. Each pair must deduce to the same type, or the braced
  // list has no common element type.
  for (const auto& [language, text] : {std::pair{"en", en}, std::pair{"pl", pl},
                                       std::pair{"de", de}, std::pair{"zh", zh}}) {
    body += FoundationCommand("locale:add",
                              {{"language", std::string(language)}, {"text", std::string(text)}});
  }
  return FoundationCommand("message:add", {{"key", std::string(key)}, {"body", std::move(body)}});
}

std::string FoundationFieldsDeclaration(std::span<const FoundationField> fields) {
  std::string out =
      FoundationCommand("add", {{"name", "id"}, {"type", "id"}, {"required", "true"}});
  // Seeding with "id" makes the loop drop a field of that name, since its line is already written
  // above. The views point into the caller's fields, which outlive the set.
  std::set<std::string_view> seen = {"id"};
  for (const FoundationField& field : fields) {
    // The first field of a name wins: a later "placedAt" of another type adds nothing.
    if (!seen.insert(field.Name).second) continue;
    std::vector<Option> options = {{"name", field.Name}, {"type", field.ContractType()}};
    // Only nullability is carried over; a field's Required flag leaves no trace here.
    if (field.Nullable) options.push_back({"nullable", "true"});
    out += FoundationCommand("add", options);
  }
  return out;
}

std::string FoundationFieldCommand(std::string_view id, std::string_view from,
                                   std::string_view mode, std::string_view key) {
  return FoundationCommand(
      "field:add",
      {{"id", std::string(id)},
       {"from", std::string(from)},
       {"mode", std::string(mode)},
       {"body", FoundationCommand("text:set", {{"role", "label"}, {"key", std::string(key)}})}});
}

std::string FoundationMoneyPaths(std::string_view operation, const FoundationSurface& surface) {
  const bool list = operation == "list";
  const std::string_view prefix = list ? "items.*." : "";
  std::string out;
  std::set<std::string_view> seen;
  const auto add = [&](const std::vector<FoundationField>& fields) {
    for (const FoundationField& field : fields) {
      // The type is tested before the insert, so a field that is not money does not reserve its
      // name.
      if (field.Type != "money" || !seen.insert(field.Name).second) continue;
      if (!out.empty()) out += ' ';
      out += prefix;
      out += field.Name;
      out += ".value";
    }
  };
  add(surface.List);
  // Both passes share the set and the separator: "total" in List, then "total" and "deposit" in
  // Persist, give "total.value deposit.value".
  if (!list) add(surface.Persist);
  return out;
}

}  // namespace vorn::viewdocument
