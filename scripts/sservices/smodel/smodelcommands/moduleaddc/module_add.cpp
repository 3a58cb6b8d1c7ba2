/*
 * Reads a text of module:add statements and fills an entity's modules from it, checking each
 * against the definition of its type. ParseSystemAt starts RunModules; ModuleAdd decodes one
 * statement, with the options its type brings, and a ModuleBuilder turns them into a module in the
 * map its Block points to. Module collections take the same path again with a Block aimed at a
 * nested map, and children blocks recurse likewise through ParseChildren and ChildAdd. A module or
 * child is stored after its checks have passed, so a failing statement adds nothing to its
 * collection.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_add.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "app/terminal/syntax/option_words.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_value.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/query.h"

namespace vorn::moduleaddc {
namespace {

using gentypes::TextMap;

// Declares the text option `word` into `values[key]`, noting in `sources` where it was written.
void DeclareValue(terminal::ArgDecoder& decoder, terminal::KeyedValues& values,
                  terminal::KeyedSources& sources, const std::string& key, std::string_view word,
                  std::string_view help) {
  // values[key] creates the entry at once, so a declared option is in the map even when the line
  // leaves it out, with an empty text. The decoder gets the address of that entry, which must not
  // be erased while the decoder may still write to it.
  decoder.StringVar(&values[key], terminal::Words(&word, 1), "", help);
  if (auto at = decoder.ValueSource(terminal::Words(&word, 1))) sources[key] = *at;
}

// Runs the lines of `text` as statements whose only one is `name`.
Status RunBlock(const Context& ctx, std::string_view text, const terminal::SourceLocation& at,
                const std::string& name, std::shared_ptr<const terminal::Command> statement) {
  const terminal::CommandMap commands{{name, std::move(statement)}};
  return terminal::RunStatements(ctx, commands, text, at, {});
}

// ---- children blocks -------------------------------------------------------------------------

Expected<TextMap<gentypes::EntityCRUDChild>> ParseChildren(const Context& ctx,
                                                          std::string_view text,
                                                          const terminal::SourceLocation& at);

// Trims the text and gives its snake-case name. The letter check runs before NameFromUnderscore,
// so that an empty text or one like "9lives" fails with a message naming the option it came from.
Expected<std::string> NormalizeChildName(std::string_view text, std::string_view option) {
  const std::string_view trimmed = gosem::TrimSpace(text);
  if (trimmed.empty() || !gosem::IsLetter(gosem::DecodeRune(trimmed).rune)) {
    return FailInvalid("children add --{} must start with a letter", option);
  }
  return gencomm::NameFromUnderscore(trimmed).SnakeCase;
}

// Gives the snake-case names of a comma list in the order written. Empty items are dropped and a
// repeated name keeps its first place, so "total, ,status,total" gives total and status. The names
// are not looked up in any entity.
std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string_view raw : gosem::SplitString(text, ",")) {
    const std::string_view item = gosem::TrimSpace(raw);
    if (item.empty()) continue;
    std::string name = gencomm::NameFromUnderscore(item).SnakeCase;
    // The set takes a copy of the name first, so moving the name into the result afterwards leaves
    // the set intact.
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

struct ChildOptions {
  std::string name, entity, relation, children;
  terminal::KeyedValues values;  // the list masks; "children" too when the line writes it
  terminal::KeyedSources sources;
};

// `add`, the statement of a children block: one nested CRUD child.
class ChildAdd final : public terminal::CommandBase<ChildAdd, ChildOptions> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{.name = "add",
                                               .short_desc = "Add a nested CRUD child",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ChildOptions> DescribeOptions() {
    static constexpr std::string_view kMasks[] = {"property:list:", "relation:list:"};
    using O = ChildOptions;
    return terminal::OptionFields<O>()
        .Option("Name", &O::name, "name", "child alias")
        .Option("Entity", &O::entity, "entity", "child entity")
        .Option("Relation", &O::relation, "relation", "parent relation on child entity")
        .Keyed(kMasks, &O::values, &O::sources, "child configuration")
        .Option("Children", &O::children, "children", "nested children");
  }

  // Keeps just the address of the map, which has to outlive the command.
  explicit ChildAdd(TextMap<gentypes::EntityCRUDChild>& destination)
      : destination_(&destination) {}

  std::string Doc() const override {
    return "add --name=<alias> --entity=<entity> --relation=<relation>";
  }

  // Checks the options, brings the three names to snake case and stores the child as the last
  // step. Entity and relation are kept as names; whether they exist is not looked up here.
  Status Run(const Context& ctx) override {
    const ChildOptions& o = options();
    if (gosem::TrimSpace(o.name).empty() || gosem::TrimSpace(o.entity).empty() ||
        gosem::TrimSpace(o.relation).empty()) {
      return FailInvalid("children add requires --name, --entity and --relation");
    }
    VORN_ASSIGN_OR_RETURN(std::string name, NormalizeChildName(o.name, "name"), "");
    VORN_ASSIGN_OR_RETURN(std::string entity, NormalizeChildName(o.entity, "entity"), "");
    VORN_ASSIGN_OR_RETURN(std::string relation, NormalizeChildName(o.relation, "relation"), "");
    // Compared after the change to snake case, so two spellings that lead to the same name clash.
    // The map holds the children of one block, which makes an alias unique among its siblings and
    // not over the whole tree.
    if (destination_->contains(name)) {
      return FailInvalid("child name {} is already used", gosem::Quoted(name));
    }
    gentypes::EntityCRUDChild child{.Name = name, .Entity = entity, .Relation = relation};
    for (const auto& [key, text] : o.values) {
      if (key.starts_with("property:list:") || key.starts_with("relation:list:")) {
        const bool property = key.starts_with("property:");
        // One length serves both prefixes because each is 14 characters long:
        // "relation:list:persist" leaves "persist". A prefix of another length would need its own
        // cut.
        const std::string mask = key.substr(std::string_view("property:list:").size());
        if (mask != "list" && mask != "persist") {
          return FailInvalid("child {} does not support {} list {}", gosem::Quoted(name),
                             property ? "property" : "relation", gosem::Quoted(mask));
        }
        (property ? child.PropertyList : child.RelationList)[mask] = SplitNames(text);
      } else if (key == "children") {
        // Runs the nested text into a map of its own, which becomes this child's Children. Each
        // level puts its own "child ... children" in front of an error from below, so the message
        // shows the path down to the fault.
        Expected<TextMap<gentypes::EntityCRUDChild>> nested =
            ParseChildren(ctx, text, OptionSource("children"));
        if (!nested) return Fail(Wrapf(nested.error(), "child {} children", gosem::Quoted(name)));
        child.Children = std::move(*nested);
      }
    }
    (*destination_)[name] = std::move(child);
    return Ok();
  }

 protected:
  // A "children" option written with two dashes counts even with an empty text.
  Status BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions& written) override {
    // Noted before decoding, because the decoded text cannot tell an empty --children from one
    // that was left out.
    children_written_ = written.Writes("children");
    return Ok();
  }
  Status Validate() override {
    // Puts the text under the key that the loop in Run looks for. An empty text still makes the
    // entry, and ParseChildren answers it with an empty map.
    if (children_written_) options().values["children"] = options().children;
    return Ok();
  }

 private:
  TextMap<gentypes::EntityCRUDChild>* destination_;
  bool children_written_ = false;
};

// A blank text is a valid block without children. The command writes into the local map through a
// pointer, which holds because RunBlock has finished before the map is returned; after a failure
// the children read so far are dropped with it.
Expected<TextMap<gentypes::EntityCRUDChild>> ParseChildren(const Context& ctx,
                                                          std::string_view text,
                                                          const terminal::SourceLocation& at) {
  TextMap<gentypes::EntityCRUDChild> children;
  if (gosem::TrimSpace(text).empty()) return children;
  VORN_TRY(RunBlock(ctx, text, at, "add", std::make_shared<ChildAdd>(children)), "");
  return children;
}

// ---- module:add ------------------------------------------------------------------------------

struct Block {
  // What a module:add statement knows about the place it writes to. The members are borrowed, so
  // what they point to must outlive the run. A nested collection shares the first three and has
  // its own destination.
  gentypes::Structure* entity;
  const TextMap<gentypes::EntityModuleDef>* definitions;
  std::span<const gentypes::Role> roles;
  TextMap<gentypes::EntityModule>* destination;
};

// Declared ahead because the calls form a ring: RunModules makes a ModuleAdd, its Run uses a
// ModuleBuilder, and that calls RunModules for nested collections.
Status RunModules(const Context& ctx, std::string_view text, const terminal::SourceLocation& at,
                  const Block& block);

// Options with these prefixes are decoded for any type and kept under their whole key, such as
// "query:for"; ValidateKey decides later whether the type defines them. BeforeDecode searches the
// written line with the same list.
constexpr std::string_view kModulePrefixes[] = {"property:", "relation:", "modules:", "query:",
                                                "owner:"};

struct ModuleAddOptions {
  std::string name, type;
  /// The keyed slots, the type's variables, "children" and "query:for" (from --for) by key.
  terminal::KeyedValues values;
  terminal::KeyedSources sources;
};

// The entity's map is keyed by InnerName, so placed_at finds the entry placedat. Gives null for an
// unknown name. The result points into the entity and holds as long as that entry stays in the
// map.
const gentypes::Property* FindProperty(const gentypes::Structure& e, std::string_view name) {
  const auto it = e.Properties.find(gencomm::NameFromUnderscore(name).InnerName);
  return it == e.Properties.end() ? nullptr : &it->second;
}
// Searches the relations alone, so the name of a property is not found here even when the entity
// has one.
const gentypes::Relation* FindRelation(const gentypes::Structure& e, std::string_view name) {
  const auto it = e.Relations.find(gencomm::NameFromUnderscore(name).InnerName);
  return it == e.Relations.end() ? nullptr : &it->second;
}

bool BindsUser(const gentypes::EntityModuleQueryCondition& c) {
  // The value has to come from the context. The same text with another ValueSource, such as a
  // literal "user.id", is plain data and does not bind.
  if (c.Operator == "eq") return c.ValueSource == "context" && c.Value == "user.id";
  if (c.Operator == "and") return std::ranges::any_of(c.Conditions, BindsUser);
  if (c.Operator == "or") {
    // all_of is true for an empty range, so without the first test an or with no conditions would
    // count as binding.
    return !c.Conditions.empty() && std::ranges::all_of(c.Conditions, BindsUser);
  }
  return false;
}

// Builds one module from the decoded options of a module:add line and adds it to the block.
class ModuleBuilder {
 public:
  // The options are held by reference, so the builder must not outlive them; ModuleAdd::Run
  // creates and uses it within one expression.
  ModuleBuilder(const Block& block, const ModuleAddOptions& options)
      : block_(block), o_(options) {}

  // Builds the module in a local value and stores it in the collection at the very end. Name and
  // type are settled first, then each key is checked against the type, and after that the values
  // are read, so an option the type lacks is reported ahead of a bad or missing value.
  [[nodiscard]] Status Run(const Context& ctx) {
    const std::string name(gosem::TrimSpace(o_.name));
    if (name.empty()) return FailInvalid("module:add requires --name");
    std::string type(gosem::TrimSpace(o_.type));
    // A line without --type uses its name as the type: --name=my_crud alone gives a module called
    // my_crud of type my_crud.
    if (type.empty()) type = name;
    const auto found = block_.definitions->find(type);
    if (found == block_.definitions->end()) {
      return FailInvalid("module type {} is not defined", gosem::Quoted(type));
    }
    const gentypes::EntityModuleDef& def = found->second;
    TextMap<gentypes::EntityModule>& dest = *block_.destination;
    // Names are unique within one collection; a nested collection has its own map and may use the
    // name again.
    if (dest.contains(name)) {
      return FailInvalid("module name {} is already used in this collection", gosem::Quoted(name));
    }
    // A collection takes one module of each of these types, whatever the modules are called. dest
    // holds what earlier statements stored, so the second one is refused and the first stays.
    if (type == "my_crud" || type == "personal_row_crud") {
      for (const auto& [other, module] : dest) {
        if (module.Type == type) {
          return FailInvalid("entity {} already defines {} module {}",
                             gosem::Quoted(block_.entity->Name.SnakeCase), type,
                             gosem::Quoted(other));
        }
      }
    }
    // The map also holds the type's variables that the line leaves out, because BeforeDecode
    // declares them all. They are defined by the type, so they pass here with their empty text.
    for (const auto& [key, text] : o_.values) VORN_TRY(ValidateKey(key, def, type), "");
    gentypes::EntityModule module{.Type = type};
    const gentypes::Structure& entity = *block_.entity;
    VORN_TRY(Lists(def, type, module), "");
    VORN_TRY(Owner(def, type, module), "");
    VORN_TRY(Maps(def, module), "");
    // A blank text is replaced by the default before the required check, so a required variable
    // with a default may be left out; a default that is blank itself does not satisfy the check. A
    // variable left without text gets no entry in module.Property.
    for (const auto& [var, entry] : def.PropertyVars) {
      std::string text = Value(var);
      if (gosem::TrimSpace(text).empty() && entry.HasDefault) text = entry.Default;
      if (entry.EntityModuleVarFlags.Required && gosem::TrimSpace(text).empty()) {
        return FailInvalid("module {} requires property {}", gosem::Quoted(o_.name), gosem::Quoted(var));
      }
      if (text.empty()) continue;
      Expected<std::string> value = ParseModuleValue(entry.Type.Name.SnakeCase, text);
      if (!value) return Fail(Wrapf(value.error(), "module {} property {}", gosem::Quoted(o_.name), gosem::Quoted(var)));
      module.Property[var] = {.Type = entry.Type, .Value = std::move(*value)};
    }
    for (const auto& [collection, entry] : def.Modules) {
      const std::string key = "modules:" + collection;
      if (!o_.values.contains(key)) {
        if (entry.Required) {
          return FailInvalid("module {} requires module collection {}", gosem::Quoted(o_.name), gosem::Quoted(collection));
        }
        continue;
      }
      // The nested modules gather in a map of their own, so unique names and the types allowed
      // once are judged afresh inside each collection.
      TextMap<gentypes::EntityModule> nested;
      Block inner{block_.entity, block_.definitions, block_.roles, &nested};
      Status ran = RunModules(ctx, o_.values.at(key), Source(key), inner);
      if (ran) {
        // The permitted types are checked after the block has run, when each nested module has its
        // type settled. The failure is put into ran so that it is wrapped with the module and
        // collection like a failure of the block itself.
        for (const auto& [nested_name, m] : nested) {
          if (std::ranges::find(entry.Types, m.Type) == entry.Types.end()) {
            ran = FailInvalid("module {} has disallowed type {} (allowed: {})",
                              gosem::Quoted(nested_name), gosem::Quoted(m.Type),
                              gosem::JoinStrings(entry.Types, ","));
            break;
          }
        }
      }
      if (!ran) {
        return Fail(Wrapf(ran.error(), "module {} collection {}", gosem::Quoted(o_.name), gosem::Quoted(collection)));
      }
      // A collection that was not written is dealt with above; this catches one that was written
      // but holds no module. An optional one is stored even when it is empty.
      if (entry.Required && nested.empty()) {
        return FailInvalid("module {} requires non-empty module collection {}", gosem::Quoted(o_.name),
                           gosem::Quoted(collection));
      }
      module.Modules[collection] = std::move(nested);
    }
    // The key is present just when the line writes the option, so an empty children text also gets
    // here and gives an empty map.
    if (o_.values.contains("children")) {
      if (!def.ChildrenAllowed) return FailInvalid("module {} does not define children", gosem::Quoted(o_.name));
      Expected<TextMap<gentypes::EntityCRUDChild>> children =
          ParseChildren(ctx, o_.values.at("children"), Source("children"));
      if (!children) return Fail(Wrapf(children.error(), "module {} children", gosem::Quoted(o_.name)));
      module.Children = std::move(*children);
    }
    for (const auto& [query, entry] : def.Queries) {
      const std::string key = "query:" + query;
      if (!o_.values.contains(key)) {
        if (entry.Required) return FailInvalid("module {} requires query {}", gosem::Quoted(o_.name), gosem::Quoted(query));
        continue;
      }
      // The text of --for arrives under query:for, so the query named "for" is read here whichever
      // spelling the line used. Parsing can succeed without giving a condition, which is why the
      // result is an optional.
      Expected<std::optional<gentypes::EntityModuleQueryCondition>> where =
          ParseQueryAt(ctx, o_.values.at(key), Source(key), entity, block_.roles);
      if (!where) return Fail(Wrapf(where.error(), "module {} query {}", gosem::Quoted(o_.name), gosem::Quoted(query)));
      module.Queries[query] = {.Where = std::move(*where)};
    }
    // A missing "for" query, one without a condition and one that does not bind the user share one
    // message. The tests run in this order because each makes the next one valid: the entry must
    // exist before Where is looked at, and Where must hold a value before BindsUser reads it.
    if (type == "personal_row_crud") {
      const auto q = module.Queries.find("for");
      if (q == module.Queries.end() || !q->second.Where || !BindsUser(*q->second.Where)) {
        return FailInvalid(
            "module {} personal_row_crud query must bind the authenticated user with user.id",
            gosem::Quoted(o_.name));
      }
    }
    dest[name] = std::move(module);
    return Ok();
  }

 private:
  // An option that was not written reads as an empty text. Where the two must be told apart, as
  // for collections, children and queries, Run asks values.contains first.
  std::string Value(const std::string& key) const {
    const auto it = o_.values.find(key);
    return it == o_.values.end() ? std::string() : it->second;
  }
  // A key with no noted source gives a default location instead of failing.
  terminal::SourceLocation Source(const std::string& key) const {
    const auto it = o_.sources.find(key);
    return it == o_.sources.end() ? terminal::SourceLocation{} : it->second;
  }

  // Accepts a key when the type has a place for it. The two fixed keys come first, then the
  // prefixed ones, and what remains must be a variable of the type. An "owner:" key other than
  // owner:relation matches no row and so ends as an undefined property.
  Status ValidateKey(const std::string& key, const gentypes::EntityModuleDef& def,
                     std::string_view type) const {
    // Gives an empty text for a key without the prefix. The held column is worked out for each
    // row, but it is read just for the row whose prefix matches: for "query:for" that is the last
    // one, where it tells whether def.Queries has "for".
    const auto rest = [&](std::string_view prefix) {
      return key.starts_with(prefix) ? key.substr(prefix.size()) : std::string();
    };
    if (key == "owner:relation") {
      // my_crud takes an owner relation even when its definition does not ask for one. This has to
      // agree with Owner, which demands the relation for that type.
      if (def.OwnerRelationRequired || type == "my_crud") return Ok();
      return FailInvalid("module {} does not define owner relation", gosem::Quoted(o_.name));
    }
    if (key == "children") {
      if (def.ChildrenAllowed) return Ok();
      return FailInvalid("module {} does not define children", gosem::Quoted(o_.name));
    }
    const struct {
      std::string_view prefix;
      std::string_view what;
      bool held;
    } rows[] = {
        {"relation:list:", "relation list", def.RelationList.contains(rest("relation:list:"))},
        {"property:list:", "property list", def.PropertyList.contains(rest("property:list:"))},
        {"property:map:", "property map", def.PropertyMap.contains(rest("property:map:"))},
        {"relation:map:", "relation map", def.RelationMap.contains(rest("relation:map:"))},
        {"modules:", "module collection", def.Modules.contains(rest("modules:"))},
        {"query:", "query", def.Queries.contains(rest("query:"))},
    };
    for (const auto& row : rows) {
      if (!key.starts_with(row.prefix)) continue;
      if (row.held) return Ok();
      return FailInvalid("module {} does not define {} {}", gosem::Quoted(o_.name), row.what,
                         gosem::Quoted(rest(row.prefix)));
    }
    if (def.PropertyVars.contains(key)) return Ok();
    return FailInvalid("module {} does not define property {}", gosem::Quoted(o_.name), gosem::Quoted(key));
  }

  // Resolves a comma list to copies of the entity's members, in the order written. Empty items are
  // dropped, an unknown name fails the whole list, and a repeated member is taken once, so
  // "number, ,total,number" gives number and total. An empty result is no error here; Lists
  // decides whether the list was required.
  template <class Member, class Find>
  Expected<std::vector<Member>> ReadList(std::string_view text, std::string_view what,
                                         Find find) const {
    std::vector<Member> out;
    std::set<std::string, std::less<>> taken;
    if (gosem::TrimSpace(text).empty()) return out;
    for (const std::string_view raw : gosem::SplitString(text, ",")) {
      const std::string_view item = gosem::TrimSpace(raw);
      if (item.empty()) continue;
      const gencomm::Name n = gencomm::NameFromUnderscore(item);
      if (n.InnerName.empty()) continue;
      const Member* member = find(*block_.entity, item);
      if (member == nullptr) {
        return FailInvalid("{} {} does not exist on entity {}", what, gosem::Quoted(item),
                           gosem::Quoted(block_.entity->Name.PascalCase));
      }
      // Repeats are compared by InnerName, the same key the lookup uses, so two spellings of one
      // member count as one. The member is copied, and the module does not follow later changes to
      // the entity's own entry.
      if (taken.insert(n.InnerName).second) out.push_back(*member);
    }
    return out;
  }

  Status Lists(const gentypes::EntityModuleDef& def, std::string_view type,
               gentypes::EntityModule& module) const {
    // Walks the lists that the type defines, not those the line writes, so a required list that
    // was left out is noticed. An optional list that ends up empty gets no key in the module.
    for (const auto& [list, flags] : def.PropertyList) {
      auto items = ReadList<gentypes::Property>(Value("property:list:" + list), "property",
                                                FindProperty);
      if (!items) {
        return Fail(Wrapf(items.error(), "module {} property list {}", gosem::Quoted(o_.name), gosem::Quoted(list)));
      }
      if (!flags.Required && items->empty()) continue;
      if (items->empty()) {
        return FailInvalid("module {} requires property list {}", gosem::Quoted(o_.name), gosem::Quoted(list));
      }
      // Goes by the type of the property and not by its name, so a password field is refused
      // whatever it is called.
      if (type == "crud_cli" && list == "list") {
        for (const gentypes::Property& p : *items) {
          if (p.Type.Name.SnakeCase == "password" || p.Type.Name.SnakeCase == "password_hash") {
            return FailInvalid("module {} property list {} cannot contain password fields",
                               gosem::Quoted(o_.name), gosem::Quoted(list));
          }
        }
      }
      module.PropertyList[list] = std::move(*items);
    }
    for (const auto& [list, flags] : def.RelationList) {
      auto items = ReadList<gentypes::Relation>(Value("relation:list:" + list), "relation",
                                                FindRelation);
      if (!items) {
        return Fail(Wrapf(items.error(), "module {} relation list {}", gosem::Quoted(o_.name), gosem::Quoted(list)));
      }
      if (!flags.Required && items->empty()) continue;
      if (items->empty()) {
        return FailInvalid("module {} requires relation list {}", gosem::Quoted(o_.name), gosem::Quoted(list));
      }
      for (const gentypes::Relation& r : *items) {
        // A relation without a target fails in the same way as one whose target has a blank label;
        // the message then quotes an empty entity name.
        if (r.To == nullptr || gosem::TrimSpace(r.To->Label).empty()) {
          return FailInvalid(
              "module {} relation list {} relation {} targets entity {} without a label property",
              gosem::Quoted(o_.name), gosem::Quoted(list), gosem::Quoted(r.Name.SnakeCase),
              gosem::Quoted(r.To ? std::string_view(r.To->Name.SnakeCase) : std::string_view()));
        }
      }
      module.RelationList[list] = std::move(*items);
    }
    return Ok();
  }

  Status Owner(const gentypes::EntityModuleDef& def, std::string_view type,
               gentypes::EntityModule& module) const {
    // For a type without an owner the option needs no look here, since ValidateKey has already
    // refused it.
    if (!def.OwnerRelationRequired && type != "my_crud") return Ok();
    const std::string text(gosem::TrimSpace(Value("owner:relation")));
    if (text.empty()) return FailInvalid("module {} requires owner relation", gosem::Quoted(o_.name));
    const gentypes::Relation* relation = FindRelation(*block_.entity, text);
    if (relation == nullptr) {
      return FailInvalid("module {} owner relation {} does not exist on entity {}", gosem::Quoted(o_.name),
                         gosem::Quoted(text), gosem::Quoted(block_.entity->Name.SnakeCase));
    }
    // The null test has to come first, and the message below repeats it to fall back to an empty
    // name. The relation must lead to the entity whose InnerName is user.
    if (relation->To == nullptr || relation->To->Name.InnerName != "user") {
      return FailInvalid("module {} owner relation {} must target user, got {}", gosem::Quoted(o_.name),
                         gosem::Quoted(text),
                         gosem::Quoted(relation->To ? std::string_view(relation->To->Name.SnakeCase)
                                        : std::string_view()));
    }
    // Keeps the relation's own snake-case name, not the text as written, so different spellings
    // give the same module.
    module.OwnerRelation = relation->Name.SnakeCase;
    return Ok();
  }

  // The field-to-member pairs of a mapping text; a later item for a field replaces an earlier.
  static std::map<std::string, std::string, std::less<>> Mapping(std::string_view text) {
    // For "total, placed = placed_at" the result maps total to total and placed to placed_at: an
    // item without an equals sign names a field and a member alike. The cut is at the first equals
    // sign, and "placed=" gives an empty member, for which ReadMap turns to the default.
    std::map<std::string, std::string, std::less<>> out;
    for (const std::string_view raw : gosem::SplitString(text, ",")) {
      const std::string_view item = gosem::TrimSpace(raw);
      if (item.empty()) continue;
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out[std::string(item)] = std::string(item);
      } else {
        out[std::string(gosem::TrimSpace(item.substr(0, eq)))] =
            std::string(gosem::TrimSpace(item.substr(eq + 1)));
      }
    }
    return out;
  }

  // Walks the fields the definition has, so defaults and missing required fields are seen even
  // when the text is empty. The written member comes first, then the default. A default naming a
  // member that the entity lacks fails too, even for an optional field. An optional field without
  // a member is left out of the result.
  template <class Member, class Find, class Check>
  Expected<TextMap<Member>> ReadMap(const TextMap<gentypes::RowEntityModuleMapDef>& fields,
                                    std::string_view text, std::string_view what, Find find,
                                    Check check) const {
    const auto mapped = Mapping(text);
    TextMap<Member> out;
    for (const auto& [field, row] : fields) {
      const auto it = mapped.find(field);
      std::string member = it == mapped.end() ? std::string() : it->second;
      if (member.empty()) member = row.DefaultPropertyName;
      if (member.empty()) {
        if (row.Required) return FailInvalid("requires field {}", gosem::Quoted(field));
        continue;
      }
      const Member* found = find(*block_.entity, member);
      if (found == nullptr) {
        return FailInvalid("field {} references missing {} {}", gosem::Quoted(field), what,
                           gosem::Quoted(member));
      }
      VORN_TRY(check(field, row, *found, member), "");
      out[field] = *found;
    }
    // Fields that the definition does not know are looked for last, so a fault in a defined field
    // is reported ahead of an unknown one.
    for (const auto& [field, member] : mapped) {
      if (!fields.contains(field)) {
        return FailInvalid("does not define field {}", gosem::Quoted(field));
      }
    }
    return out;
  }

  Status Maps(const gentypes::EntityModuleDef& def, gentypes::EntityModule& module) const {
    // Compares the property's type with the one the field asks for; a field that asks for none
    // takes any property. date_time also takes created_at and modified_at, so a field wanting
    // date_time can be mapped to a property of type created_at.
    const auto typed = [](const std::string& field, const gentypes::RowEntityModuleMapDef& row,
                          const gentypes::Property& p, const std::string& member) -> Status {
      const std::string& want = row.Type.Name.SnakeCase;
      const std::string& got = p.Type.Name.SnakeCase;
      if (want.empty() || want == got) return Ok();
      if (want == "date_time" && (got == "created_at" || got == "modified_at")) return Ok();
      return FailInvalid("field {} requires property type {}, got {} for property {}",
                         gosem::Quoted(field), gosem::Quoted(want), gosem::Quoted(got),
                         gosem::Quoted(member));
    };
    // ReadMap needs a check to call; a relation is accepted as soon as it exists on the entity.
    const auto any = [](const std::string&, const gentypes::RowEntityModuleMapDef&,
                        const gentypes::Relation&, const std::string&) -> Status { return Ok(); };
    // A map can be filled without being written, from the defaults of its fields alone. One that
    // ends up without fields gets no entry in the module.
    for (const auto& [map, entry] : def.PropertyMap) {
      auto fields = ReadMap<gentypes::Property>(entry.Field, Value("property:map:" + map),
                                                "property", FindProperty, typed);
      if (!fields) {
        return Fail(Wrapf(fields.error(), "module {} property map {}", gosem::Quoted(o_.name), gosem::Quoted(map)));
      }
      if (!fields->empty()) module.PropertyMap[map] = std::move(*fields);
    }
    for (const auto& [map, entry] : def.RelationMap) {
      auto fields = ReadMap<gentypes::Relation>(entry.Field, Value("relation:map:" + map),
                                                "relation", FindRelation, any);
      if (!fields) {
        return Fail(Wrapf(fields.error(), "module {} relation map {}", gosem::Quoted(o_.name), gosem::Quoted(map)));
      }
      if (!fields->empty()) module.RelationMap[map] = std::move(*fields);
    }
    return Ok();
  }

  Block block_;
  const ModuleAddOptions& o_;
};

class ModuleAdd final : public terminal::CommandBase<ModuleAdd, ModuleAddOptions> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{
      .name = "module:add",
      .short_desc = "Add a module to the current entity",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ModuleAddOptions> DescribeOptions() {
    using O = ModuleAddOptions;
    return terminal::OptionFields<O>()
        .Option("Name", &O::name, "name", "module name")
        .Option("Type", &O::type, "type", "module type")
        .Keyed(kModulePrefixes, &O::values, &O::sources, "module value");
  }

  explicit ModuleAdd(const Block& block) : block_(block) {}

  std::string Doc() const override { return DocWithoutOptions(); }
  Status Run(const Context& ctx) override { return ModuleBuilder(block_, options()).Run(ctx); }

 protected:
  // The variables of the type the line names (by --type, else --name), then --children and
  // --for when the line writes them.
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override {
    ModuleAddOptions& o = options();
    std::string key(written.ValueOf("type"));
    if (gosem::TrimSpace(key).empty()) key = written.ValueOf("name");
    // An unknown type declares nothing here; Run reports it, provided the rest of the line can be
    // decoded.
    if (const auto def = block_.definitions->find(key); def != block_.definitions->end()) {
      for (const auto& [var, entry] : def->second.PropertyVars) {
        DeclareValue(decoder, o.values, o.sources, var, var, "module value");
      }
    }
    // Declared just when written, unlike the variables above, because Run takes the presence of
    // the key as a sign that the line has the option.
    if (written.Writes("children")) {
      DeclareValue(decoder, o.values, o.sources, "children", "children", "nested CRUD children");
    }
    if (written.Writes("for")) {
      // Both spellings would fill the same key, so a line with the two is refused instead of
      // letting one replace the other.
      const std::vector<std::string> keys = written.Keys(kModulePrefixes);
      if (std::ranges::find(keys, "query:for") != keys.end()) {
        return FailInvalid("module:add accepts only one of --for and --query:for");
      }
      DeclareValue(decoder, o.values, o.sources, "query:for", "for", "owner query conditions");
    }
    return Ok();
  }

  // Decoding can stop before the name has been read, so the message falls back from the name to
  // the type and then to "<unknown>".
  Error WrapDecodeError(Error error) const override {
    std::string shown(gosem::TrimSpace(options().name));
    if (shown.empty()) shown = gosem::TrimSpace(options().type);
    if (shown.empty()) shown = "<unknown>";
    return Wrapf(error, "entity {}, module {}", gosem::Quoted(block_.entity->Name.SnakeCase), gosem::Quoted(shown));
  }

 private:
  Block block_;
};

Status RunModules(const Context& ctx, std::string_view text, const terminal::SourceLocation& at,
                  const Block& block) {
  return RunBlock(ctx, text, at, "module:add", std::make_shared<ModuleAdd>(block));
}

}  // namespace

// A blank text leaves the entity untouched. Modules already in entity.Modules count when names and
// the types allowed once are checked. Each statement stores its module directly in the entity, so
// those of earlier statements stay there when a later one fails, and a caller that gets an error
// may hold a partly filled entity.
Status ParseSystemAt(const Context& ctx, std::string_view text,
                     const terminal::SourceLocation& location, gentypes::Structure& entity,
                     const gentypes::TextMap<gentypes::EntityModuleDef>& definitions,
                     std::span<const gentypes::Role> roles) {
  if (gosem::TrimSpace(text).empty()) return Ok();
  return RunModules(ctx, text, location, Block{&entity, &definitions, roles, &entity.Modules});
}

}  // namespace vorn::moduleaddc
