/*
 * Turns line-based map texts into definitions keyed by field name, taking the lines from Lines and
 * their values from Option and HasFlag. Both parsers stop at the first bad line and return its
 * error without the fields read so far; a text with no lines gives an empty map.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/definition_maps.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"

namespace vorn::appmodulec {

static std::optional<gentypes::Type> Resolve(std::span<const TypeLookup> lookups,
                                             std::string_view name) {
  // The answer of a given lookup is final: a nullopt from it does not fall back to the built-in
  // types.
  if (!lookups.empty()) return lookups.front()(name);
  if (const gentypes::Type* builtin = gentypes::LookupBuiltinType(name)) return *builtin;
  return std::nullopt;
}

Expected<gentypes::EntityModuleMapDef> ParsePropertyDef(std::string_view text,
                                                        std::span<const TypeLookup> lookups) {
  gentypes::EntityModuleMapDef def;
  for (const std::string_view line : Lines(text)) {
    // Only the bare word matches; "extendable x" goes on to the def check and fails there.
    if (line == "extendable") {
      def.Extendable = true;
      continue;
    }
    const std::vector<std::string_view> words = gosem::Fields(line);
    // There is a first word to read because Lines leaves out blank lines.
    if (words.front() != "def") {
      return FailInvalid("expected def or extendable, got {}", gosem::Quote(words.front()));
    }
    const std::string name = Option(line, "name");
    if (name.empty()) return FailInvalid("def requires --name");
    gentypes::RowEntityModuleMapDef field{.Required = HasFlag(line, "--required"),
                                          .DefaultPropertyName = Option(line, "default")};
    if (const std::string type = Option(line, "type"); !type.empty()) {
      std::optional<gentypes::Type> found = Resolve(lookups, type);
      if (!found) {
        return FailInvalid("field {} has unknown property type {}", gosem::Quote(name),
                           gosem::Quote(type));
      }
      field.Type = std::move(*found);
    }
    // Checked before emplace, which would silently keep the earlier field. The type is resolved
    // first, so a repeated field with an unknown type is reported for its type.
    if (def.Field.contains(name)) {
      return FailInvalid("field {} is defined more than once", gosem::Quote(name));
    }
    def.Field.emplace(name, std::move(field));
  }
  return def;
}

Expected<gentypes::AppModuleRelationMapDef> ParseRelationDef(std::string_view text) {
  gentypes::AppModuleRelationMapDef def;
  for (const std::string_view line : Lines(text)) {
    const std::string name = Option(line, "name");
    if (name.empty()) return FailInvalid("def requires --name");
    // Assigns a whole new entry, so a repeated name without --required also clears the flag set
    // earlier.
    def.Field[name] = gentypes::AppModuleRelationFieldDef{
        .Required = HasFlag(line, "--required"),
        .DefaultRelationName = Option(line, "default"),
        .TargetEntityRole = Option(line, "to")};
  }
  return def;
}

}  // namespace vorn::appmodulec
