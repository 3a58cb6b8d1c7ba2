/*
 * Turns the data block of a legacy view into types, states, a route and sample values, and checks
 * that the types they name can be resolved. ParseData seeds the type map, lets DataReader apply
 * the declarations in text order, adds the catalogue types not yet known, and passes the collected
 * root names to TypeClosure. That order sets the precedence: a local type may not reuse a builtin
 * or model name, but it wins over a catalogue type. The first failure ends the work and can leave
 * the caller's data partly filled.
 */
#include "scripts/viewdocument/data.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/base/context.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/strconv.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/model_data.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

constexpr std::string_view kProjectionPrefix = "entity:view_snapshot_";
constexpr std::string_view kEntityPrefix = "entity:";

// An entry whose description has an empty Name counts as unresolved, the same as no entry.
// TypeClosure applies the same rule.
bool Known(const TypeMap& types, std::string_view name) {
  const auto it = types.find(name);
  return it != types.end() && !it->second.Name.empty();
}

// Exactly one of the two option texts is given.
bool ExactlyOne(std::string_view a, std::string_view b) { return a.empty() != b.empty(); }

TypeMap InitialTypes(std::span<const TypeDescription> model_types) {
  TypeMap types;
  for (const auto& [id, type] : gentypes::BuiltinTypes()) {
    TypeDescription builtin;
    builtin.Name = type.Name.SnakeCase;
    builtin.Kind = "builtin";
    types.insert_or_assign(builtin.Name, std::move(builtin));
  }
  // Runs after the builtins, so a model type with the name of a builtin replaces it.
  for (const TypeDescription& model : model_types) types.insert_or_assign(model.Name, model);
  return types;
}

// The bytes of a sample file, never more than one byte beyond the bound.
Expected<std::string> ReadSample(const fs::FileReader& reader, std::string_view path) {
  // Asking for one byte more than the bound tells a file that just fits from one that is too long.
  // An oversized file can show up as kResourceExhausted or as bound + 1 bytes, and both give the
  // same message.
  auto read = reader.ReadFile(path, kMaxSampleBytes + 1);
  if (!read) {
    if (read.error().code() == ErrorCode::kResourceExhausted) {
      return FailInvalid("sample {} exceeds 512 KiB", path);
    }
    return Fail(Wrapf(read.error(), "sample {}", path));
  }
  if (read->size() > kMaxSampleBytes) return FailInvalid("sample {} exceeds 512 KiB", path);
  return std::move(*read);
}

// Holds the state of one pass over the declarations. Type names are gathered in roots_ and not
// looked up at once, so a state or source may name a type that is declared further down.
class DataReader {
 public:
  DataReader(const fs::FileReader* reader, LegacyViewData& data) : reader_(reader), data_(data) {}

  Status Apply(const Declaration& declaration) {
    const std::string_view command = declaration.Name;
    if (command == "route:use") return Route(declaration);
    if (command == "state:add") return AddState(declaration);
    if (command == "source:add") return AddSource(declaration);
    // Takes every command not tested above; in LegacyDataCommands those are the four type: rows.
    return AddType(declaration);
  }

  std::vector<std::string>& roots() { return roots_; }
  std::vector<DataSource>& sources() { return sources_; }

 private:
  Status Route(const Declaration& d) {
    const std::string_view type = d.Arg("type");
    // An empty Route means that none has been set, so an empty type has to be refused: it would
    // let a second route:use pass.
    if (!data_.Route.empty() || type.empty()) return FailInvalid("invalid or repeated route context");
    data_.Route = std::string(type);
    roots_.emplace_back(type);
    return Ok();
  }

  Status AddState(const Declaration& d) {
    const std::string_view name = d.Arg("name");
    const std::string_view from = d.Arg("from");
    const std::string_view initial = d.Arg("initial-json");
    // The test also records the name: emplace reports false for one already in the set. States and
    // sources use separate sets, so a state and a source may share a name.
    if (!SafeDataKey(name) || !state_names_.emplace(name).second ||
        !ExactlyOne(from, initial)) {
      return FailInvalid("invalid state {}", gosem::Quote(name));
    }
    State state{.Name = std::string(name), .Type = std::string(d.Arg("type")),
                .From = std::string(from), .Initial = {}};
    // A state that takes its value from elsewhere keeps an empty Initial; only a literal is
    // parsed.
    if (from.empty()) {
      VORN_ASSIGN_OR_RETURN(state.Initial, Literal(initial), "");
    }
    roots_.push_back(state.Type);
    data_.States.push_back(std::move(state));
    return Ok();
  }

  Status AddSource(const Declaration& d) {
    const std::string_view name = d.Arg("name");
    const std::string_view file = d.Arg("sample-file");
    const std::string_view json = d.Arg("sample-json");
    if (!SafeDataKey(name) || !source_names_.emplace(name).second || !ExactlyOne(file, json)) {
      return FailInvalid("invalid source {}", gosem::Quote(name));
    }
    std::string sample;
    if (!file.empty()) {
      // Without a reader, samples from files are refused, while inline sample-json still works.
      // The path is checked before the file is read.
      if (reader_ == nullptr || !SamplePath(file)) {
        return FailInvalid("invalid sample path {}", gosem::Quote(file));
      }
      VORN_ASSIGN_OR_RETURN(sample, ReadSample(*reader_, file), "");
    } else {
      sample = std::string(json);
    }
    auto value = Literal(sample);
    if (!value) return Fail(Wrapf(value.error(), "source {}", name));
    DataSource source{.Name = std::string(name), .Type = std::string(d.Arg("type")),
                      .Value = std::move(*value)};
    // The type name is copied before the next line moves source away.
    roots_.push_back(source.Type);
    sources_.push_back(std::move(source));
    return Ok();
  }

  Status AddType(const Declaration& d) {
    const std::string_view command = d.Name;
    const std::string_view name = d.Arg("name");
    const bool projection = command == "type:projection:add";
    // A projection such as "entity:view_snapshot_order" must carry the full prefix, and then
    // "view_snapshot_order" is matched, since TypeNamePattern allows no colon. For the same reason
    // no other local type can have an "entity:" name.
    const bool valid_name =
        projection ? name.starts_with(kProjectionPrefix) &&
                         Matches(TypeNamePattern(), name.substr(kEntityPrefix.size()))
                   : Matches(TypeNamePattern(), name);
    if (!valid_name || Known(data_.Types, name)) {
      return FailInvalid("invalid or repeated type {}", gosem::Quote(name));
    }
    TypeDescription description;
    description.Name = std::string(name);
    if (command == "type:list:add") {
      description.Kind = "list";
      description.ElementType = std::string(d.Arg("element-type"));
    } else if (command == "type:opaque:add") {
      description.Kind = "extension";
    } else {
      description.Kind = "object";
      VORN_ASSIGN_OR_RETURN(description.Fields, Fields(d.Arg("fields"), projection), "");
    }
    // The map gets a copy because the description is still needed for LocalTypes, where it is
    // finally moved. Being a root, a local type is resolved even when no state or source uses it.
    data_.Types.insert_or_assign(description.Name, description);
    roots_.push_back(description.Name);
    data_.LocalTypes.push_back(std::move(description));
    return Ok();
  }

  const fs::FileReader* reader_;
  LegacyViewData& data_;
  std::set<std::string, std::less<>> state_names_;
  std::set<std::string, std::less<>> source_names_;
  std::vector<std::string> roots_;
  std::vector<DataSource> sources_;
};

}  // namespace

Status ParseData(std::string_view text, std::span<const TypeDescription> model_types,
                 std::span<const TypeDescription> catalogue_types, const fs::FileReader* reader,
                 LegacyViewData& data) {
  data.Types = InitialTypes(model_types);
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, LegacyDataCommands()), "");
  DataReader walk(reader, data);
  for (const Declaration& declaration : declarations) VORN_TRY(walk.Apply(declaration), "");
  // Comes after the local declarations, so that a catalogue type fills a gap but does not replace
  // a type or cause a repeated-name error.
  for (const TypeDescription& type : catalogue_types) {
    if (!Known(data.Types, type.Name)) data.Types.insert_or_assign(type.Name, type);
  }
  if (walk.roots().empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(auto closure, TypeClosure(data.Types, walk.roots()), "");
  if (walk.sources().empty()) {
    // With no sources the closure is only validated and then dropped, and data.ModelData is left
    // as it was.
    const viewdocument::ModelData types_only{.Types = std::move(closure), .Sources = {}};
    return ValidateModelData(&types_only);
  }
  data.ModelData = viewdocument::ModelData{.Types = std::move(closure),
                                           .Sources = std::move(walk.sources())};
  return Ok();
}

Expected<std::vector<gentypes::ValueField>> Fields(std::string_view text, bool allow_relations) {
  // The relation option exists only in the table for projections, the one case where AddType
  // passes true.
  const CommandTable table = {
      {"add", allow_relations ? "name type required relation" : "name type required"}};
  VORN_ASSIGN_OR_RETURN(const auto lines, Declarations(Context::Background(), text, table), "");
  std::vector<gentypes::ValueField> fields;
  std::set<std::string_view> names;
  for (const Declaration& line : lines) {
    const std::string_view name = line.Arg("name");
    const std::string_view type = line.Arg("type");
    const std::string_view required = line.Arg("required");
    const std::string_view relation = line.Arg("relation");
    const auto boolean = [](std::string_view flag) {
      // An absent flag is accepted and ends up false below. Other spellings, such as "yes" or
      // "True", are refused and not read as false.
      return flag.empty() || flag == "true" || flag == "false";
    };
    if (!SafeDataKey(name) || !names.insert(name).second || type.empty() || !boolean(required) ||
        !boolean(relation)) {
      return FailInvalid("invalid or repeated field {}", gosem::Quote(name));
    }
    gentypes::ValueField field;
    field.Name = std::string(name);
    field.Type = std::string(type);
    field.Required = required == "true";
    field.Relation = relation == "true";
    fields.push_back(std::move(field));
  }
  return fields;
}

Expected<std::vector<TypeDescription>> TypeClosure(const TypeMap& types,
                                                   std::span<const std::string> names) {
  // A depth-first walk in visiting order, kept on an explicit stack (names pushed in reverse)
  // so that a long chain of types cannot exhaust the call stack.
  std::vector<std::string_view> pending(names.rbegin(), names.rend());
  NameMap<const TypeDescription*> visited;
  while (!pending.empty()) {
    const std::string_view name = pending.back();
    pending.pop_back();
    // Ends cycles: a type that refers back to itself is pushed again but expanded only once.
    if (visited.contains(name)) continue;
    const auto it = types.find(name);
    if (it == types.end() || it->second.Name.empty()) {
      return FailInvalid("unknown or unresolved type {}", gosem::Quote(name));
    }
    // Tested after the duplicate check and before the insertion, so the limit counts distinct
    // types, builtins included, and a graph of exactly that size passes.
    if (visited.size() >= kMaxClosureTypes) return FailInvalid("view type graph exceeds 300 types");
    const TypeDescription& description = it->second;
    visited.emplace(std::string(name), &description);
    for (auto field = description.Fields.rbegin(); field != description.Fields.rend(); ++field) {
      pending.push_back(field->Type);
    }
    // Pushed last and so visited first. For roots a and b, where a has fields of types x and y,
    // the order is a, x, y, b; it decides which unknown type is reported.
    if (description.Kind == "list") pending.push_back(description.ElementType);
  }
  std::vector<TypeDescription> closure;
  closure.reserve(visited.size());
  // Copies each description, so the result does not depend on the map that was passed in.
  for (const auto& [name, description] : visited) closure.push_back(*description);
  // Sorted by the descriptions' own names, which are the keys they are stored under.
  std::ranges::stable_sort(closure, {}, &TypeDescription::Name);
  return closure;
}

}  // namespace vorn::viewdocument
