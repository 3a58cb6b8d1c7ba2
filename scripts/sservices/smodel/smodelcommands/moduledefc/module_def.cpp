/*
 * Turns one `entity:module:def` line into a gentypes::EntityModuleDef and hands it to the sink.
 * BeforeDecode notes whether the children option was written, Validate then puts that option among
 * the keyed values, and Run settles the module type and sends each keyed value to Handle. Handle
 * picks the slot kind from the key and has the text parsed, as one block by ParseFlags or line by
 * line by ParseMap. The definition is built locally and the sink is called last, so an error in a
 * slot ends the run with nothing defined.
 */
#include "scripts/sservices/smodel/smodelcommands/moduledefc/module_def.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

namespace vorn::smodelcommands::moduledefc {

Sink::~Sink() = default;
TypeSource::~TypeSource() = default;

namespace {

// What one slot block yields; each block starts from an empty record.
struct Flags {
  // Stays false for an empty text or a block without `def`, which declares the slot as optional.
  bool required = false;
  std::string name;
  std::string default_name;
  std::string type_name;
  std::vector<std::string> types;
  std::string default_value;
  // Tells an empty default from none: a `default` line with an empty value leaves default_value
  // empty but still sets this.
  bool has_default = false;
};

// Holds only what a `def` line can write, so applying one leaves default_value and has_default as
// a `default` line set them, whichever comes first.
struct DefOptions {
  bool required = false;
  std::string name;
  std::string default_name;
  std::string type_name;
  std::vector<std::string> types;
};

// `def`: every line first resets the fields it declares, then sets those it writes, so the
// last `def` of a block decides them. "--name" is declared only in map blocks.
template <bool WantName>
class DefStatement : public terminal::StatementBase<DefStatement<WantName>, Flags, DefOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "def", .short_desc = "Define a module field"};
  static terminal::OptionFields<DefOptions> DescribeOptions() {
    terminal::OptionFields<DefOptions> fields;
    fields.Option("Required", &DefOptions::required, "required", "required");
    // Where the option is not declared, `def --name=x` fails to decode, so a name in a list, query
    // or variable block is an error and not silently dropped.
    if constexpr (WantName) fields.Option("Name", &DefOptions::name, "name", "module field name");
    return fields
        .Option("Default", &DefOptions::default_name, "default", "default entity property")
        .Option("Type", &DefOptions::type_name, "type", "expected entity property type")
        .Option("Types", &DefOptions::types, "types", "allowed module types");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, Flags& flags) {
    const DefOptions& o = this->options();
    flags.required = o.required;
    if constexpr (WantName) flags.name = o.name;
    flags.default_name = o.default_name;
    flags.type_name = o.type_name;
    flags.types = o.types;
    return Ok();
  }
};

struct DefaultOptions {
  std::string value;
};

// `default`: the variable's default text; a block that runs one has a default.
class DefaultStatement : public terminal::StatementBase<DefaultStatement, Flags, DefaultOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "default",
                                               .short_desc = "Set a module value default"};
  static terminal::OptionFields<DefaultOptions> DescribeOptions() {
    return terminal::OptionFields<DefaultOptions>().Option("Value", &DefaultOptions::value,
                                                           "value", "default module value");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, Flags& flags) {
    flags.default_value = options().value;
    flags.has_default = true;
    return Ok();
  }
};

// One slot block, run without a location: the statement line locates its errors.
Expected<Flags> ParseFlags(const Context& ctx, std::string_view text, bool want_name) {
  Flags flags;
  if (want_name) {
    // Built by the first call that gets here and reused for later blocks; the record to fill is
    // passed to each run.
    static const terminal::StatementTable<Flags> table =
        terminal::StatementTable<Flags>().Add<DefStatement<true>>().Add<DefaultStatement>();
    VORN_TRY(table.Run(ctx, flags, text), "");
    // Checked once the whole block has run, so a text without any `def`, such as `default
    // --value=x`, is refused here too. Trimming serves only this test: the name itself is kept as
    // decoded.
    if (gosem::TrimSpace(flags.name).empty()) return FailInvalid("def requires --name");
  } else {
    static const terminal::StatementTable<Flags> table =
        terminal::StatementTable<Flags>().Add<DefStatement<false>>().Add<DefaultStatement>();
    VORN_TRY(table.Run(ctx, flags, text), "");
  }
  return flags;
}

std::optional<gentypes::Type> ResolveType(Sink& sink, std::string_view name) {
  // A sink that is also a TypeSource has the last word: its nullopt is returned as it is, with no
  // second try among the built-in types. Sink and TypeSource are unrelated bases, so only a
  // dynamic_cast can get from one to the other.
  if (auto* types = dynamic_cast<TypeSource*>(&sink)) return types->LookupType(name);
  if (const gentypes::Type* builtin = gentypes::LookupBuiltinType(name)) return *builtin;
  return std::nullopt;
}

// A map block: one complete `def` line per field.
Expected<gentypes::TextMap<gentypes::RowEntityModuleMapDef>> ParseMap(const Context& ctx,
                                                                       std::string_view text,
                                                                       Sink& sink) {
  gentypes::TextMap<gentypes::RowEntityModuleMapDef> fields;
  // The text is split before any parsing, and each line runs as a block of its own, so no option
  // carries over from one field to the next.
  for (const std::string_view raw : gosem::SplitString(text, "\n")) {
    const std::string_view line = gosem::TrimSpace(raw);
    // Blank lines are skipped, so an empty text gives a map without fields and no error.
    if (line.empty()) continue;
    VORN_ASSIGN_OR_RETURN(Flags flags, ParseFlags(ctx, line, true), "");
    // emplace below would silently keep the first field of a name, so a repeat has to be refused
    // here.
    if (fields.contains(flags.name)) {
      return FailInvalid("field {} is defined more than once", gosem::Quote(flags.name));
    }
    gentypes::RowEntityModuleMapDef field{.Required = flags.required,
                                          .DefaultPropertyName = flags.default_name};
    // The type is optional: without one, field.Type stays default-built. A name that is written
    // must resolve.
    if (!flags.type_name.empty()) {
      std::optional<gentypes::Type> type = ResolveType(sink, flags.type_name);
      if (!type) {
        return FailInvalid("field {} has unknown property type {}", gosem::Quote(flags.name),
                           gosem::Quote(flags.type_name));
      }
      field.Type = std::move(*type);
    }
    fields.emplace(flags.name, std::move(field));
  }
  return fields;
}

// Trims each entry and keeps the written order: {" card ", "chart"} becomes {"card", "chart"}.
// Both checks see the trimmed text, so {"x", " x"} is a repeat.
Expected<std::vector<std::string>> NormalizeModuleTypes(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : types) {
    std::string item(gosem::TrimSpace(raw));
    if (item.empty()) return FailInvalid("--types cannot contain an empty module type");
    // insert takes a copy, which leaves `item` free to be moved into `out`.
    if (!seen.insert(item).second) {
      return FailInvalid("module type {} is listed more than once", gosem::Quote(item));
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Sets `rest` only on a match: "query:for" with the prefix "query:" gives "for". On a miss it is
// left alone, so Handle can try one prefix after another with the same string.
bool HasPrefix(std::string_view key, std::string_view prefix, std::string& rest) {
  if (!key.starts_with(prefix)) return false;
  rest = std::string(key.substr(prefix.size()));
  return true;
}

// Puts the slot in front of its block's error, as in `property list "l": Unknown command: add`.
Status Wrapped(const Error& cause, std::string_view what, std::string_view name) {
  return Fail(Wrapf(cause, "{} {}", what, gosem::Quote(name)));
}

}  // namespace

terminal::OptionFields<Options> Command::DescribeOptions() {
  return terminal::OptionFields<Options>()
      .Option("Name", &Options::name, "name", "module name")
      .Option("Type", &Options::type, "type", "module type")
      .Option("Children", &Options::children, "children", "nested CRUD child definition")
      .Keyed({}, &Options::values, nullptr, "module definition");
}

// A "children" option written with two dashes counts even with an empty text.
Status Command::BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions& written) {
  // Has to be noted from the written words: once decoded, an empty options().children looks the
  // same whether the option was written or not.
  children_written_ = written.Writes("children");
  return Ok();
}

Status Command::Validate() {
  // Gives a written but empty option a trace that Run and Handle can find. It relies on
  // BeforeDecode having set the flag for this same line.
  if (children_written_) options().values["children"] = options().children;
  return Ok();
}

Status Command::Run(const Context& ctx) {
  const std::string_view by_type = gosem::TrimSpace(options().type);
  const std::string_view by_name = gosem::TrimSpace(options().name);
  if (by_type.empty() && by_name.empty()) {
    return FailInvalid("entity:module:def requires --type (or legacy --name)");
  }
  // Both sides are already trimmed, so `--name=" crud " --type=crud` passes as one type.
  if (!by_type.empty() && !by_name.empty() && by_type != by_name) {
    return FailInvalid("entity:module:def --name and --type must match when both are provided");
  }
  const std::string type(by_type.empty() ? by_name : by_type);
  gentypes::EntityModuleDef def;
  // The second test catches `-children=x`: one dash is not noted by BeforeDecode, but the decoded
  // text is not blank. `-children=` meets neither condition and leaves children disallowed.
  def.ChildrenAllowed =
      options().values.contains("children") || !gosem::TrimSpace(options().children).empty();
  // The first refused key ends the run. Keys come in no fixed order, so no branch of Handle may
  // depend on another having run before it.
  for (const auto& [key, text] : options().values) VORN_TRY(Handle(ctx, key, text, def), "");
  return sink_->DefineEntityModule(type, std::move(def));
}

// The order of the branches matters. Keys such as `query:for`, `modules:m` and `owner:relation`
// have the same shape as a `type:name` variable, so they are matched before PropertyVariableKey is
// asked. `owner:team` gets past them and is read as a variable of type "owner".
Status Command::Handle(const Context& ctx, const std::string& key, const std::string& text,
                       gentypes::EntityModuleDef& def) {
  std::string slot;
  if (HasPrefix(key, "property:list:", slot)) {
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Wrapped(flags.error(), "property list", slot);
    // Only `required` is taken from the block; its other `def` options and a `default` line have
    // no effect on a list.
    def.PropertyList[slot] = {.Required = flags->required};
  } else if (HasPrefix(key, "relation:list:", slot)) {
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Wrapped(flags.error(), "relation list", slot);
    def.RelationList[slot] = {.Required = flags->required};
  } else if (HasPrefix(key, "modules:", slot)) {
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Wrapped(flags.error(), "module collection", slot);
    // Catches an empty text or a `def` without the option. `def --types=` gets past this, since it
    // decodes to one empty entry, which NormalizeModuleTypes then refuses.
    if (flags->types.empty()) {
      return FailInvalid("module collection {} requires --types", gosem::Quote(slot));
    }
    Expected<std::vector<std::string>> types = NormalizeModuleTypes(flags->types);
    if (!types) return Wrapped(types.error(), "module collection", slot);
    def.Modules[slot] = {.Types = std::move(*types), .Required = flags->required};
  } else if (HasPrefix(key, "query:", slot)) {
    static const std::set<std::string, std::less<>> contracts = {"for", "list", "count",
                                                                 "value", "series"};
    // Tested before the block is parsed, so an unknown contract is reported whatever its text
    // holds.
    if (!contracts.contains(slot)) {
      return FailInvalid("unknown module query contract {}", gosem::Quote(slot));
    }
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Wrapped(flags.error(), "query", slot);
    def.Queries[slot] = {.Required = flags->required};
  } else if (key == "owner:relation") {
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Fail(Wrapf(flags.error(), "owner relation"));
    def.OwnerRelationRequired = flags->required;
  } else if (key == "children") {
    def.ChildrenAllowed = true;
  } else if (const auto variable = moduleaddc::PropertyVariableKey(key)) {
    const auto& [type_part, name] = *variable;
    // Comes before the type lookup, so `nothing:property` is reported as reserved and not as an
    // unknown type.
    if (name == "name" || name == "property") {
      return FailInvalid("property variable {} is reserved", gosem::Quote(name));
    }
    std::optional<gentypes::Type> type = ResolveType(*sink_, type_part);
    if (!type) return FailInvalid("unknown module property type {}", gosem::Quote(type_part));
    Expected<Flags> flags = ParseFlags(ctx, text, false);
    if (!flags) return Fail(Wrapf(flags.error(), "property {}:{}", type_part, name));
    // Variables are stored by name alone, while the type is part of the key, so two different keys
    // can meet here: `email:x` and `web_title:x` both ask for `x`.
    if (def.PropertyVars.contains(name)) {
      return FailInvalid("property variable {} is defined more than once", gosem::Quote(name));
    }
    gentypes::EntityModuleVarDef var{.Type = std::move(*type),
                                     .Default = flags->default_value,
                                     .HasDefault = flags->has_default};
    var.EntityModuleVarFlags.Required = flags->required;
    def.PropertyVars[name] = std::move(var);
  } else if (HasPrefix(key, "property:map:", slot)) {
    auto fields = ParseMap(ctx, text, *sink_);
    if (!fields) return Wrapped(fields.error(), "property map", slot);
    def.PropertyMap[slot] = {.Field = std::move(*fields), .Extendable = false};
  } else if (HasPrefix(key, "relation:map:", slot)) {
    auto fields = ParseMap(ctx, text, *sink_);
    if (!fields) return Wrapped(fields.error(), "relation map", slot);
    def.RelationMap[slot] = {.Field = std::move(*fields)};
  }
  // Any other key with a colon is ignored.
  return Ok();
}

}  // namespace vorn::smodelcommands::moduledefc
