/*
 * Turns nested command texts into literals, value trees, plain values and argument maps. ReadTree
 * and ReadInitializer are parallel recursions: each reads exactly one declaration, then the entry
 * list in its --fields or --items, and an entry with an --initial goes back into the same reader
 * one level deeper. The first keeps paths as "from" nodes, the second folds everything into plain
 * JSON and refuses paths. PortableArguments reads a flat list and hands its field entries to
 * ReadTree. All of them share one constant set of command tables, and the first error ends the
 * parse.
 */
#include "scripts/viewdocument/method_bindings.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/typecontract/patterns.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// The command tables of the nested texts only this file reads.
struct Tables {
  // Each row pairs a command with the options it takes, separated by spaces. The reader refuses
  // anything else itself, so "literal --from=x" fails before ReadTree sees a declaration.
  CommandTable tree{
      {"literal", "value"}, {"from", "from"}, {"record", "fields"}, {"list", "items"}};
  CommandTable tree_fields{
      {"value", "name value"}, {"bind", "name from"}, {"field", "name initial"}};
  CommandTable tree_items{{"value", "value"}, {"bind", "from"}, {"item", "initial"}};
  // A from is read so that it can be refused with its own message.
  CommandTable initializer{
      {"literal", "value"}, {"record", "fields"}, {"list", "items"}, {"from", "from"}};
  // There is no bind row here or among the items, so a binding inside an initializer is refused by
  // the reader.
  CommandTable initializer_fields{{"value", "name value"}, {"field", "name initial"}};
  CommandTable initializer_items{{"value", "value"}, {"item", "initial"}};
  // The fallback options are listed for bind alone, which lets PortableArguments look for them on
  // every entry without checking its kind.
  CommandTable arguments{{"bind", "name from fallback-value fallback"},
                         {"value", "name value"},
                         {"field", "name initial"}};
};

// Built on the first call, which the language makes thread-safe for a local static; callers borrow
// the reference.
const Tables& BindingTables() {
  static const NoDestructor<Tables> tables;
  return *tables;
}

[[nodiscard]] Expected<std::vector<Declaration>> Read(std::string_view text,
                                                      const CommandTable& table) {
  return Declarations(Context::Background(), text, table);
}

[[nodiscard]] std::unexpected<Error> NestingExceeds(std::string_view what) {
  return FailInvalid(fmt::format("{} nesting exceeds {}", what, kMaxPortableNesting));
}

PortableValue LiteralValue(std::string_view text) {
  PortableValue value;
  value.Kind = "literal";
  value.Value = PortableLiteral(text);
  return value;
}

// Leaves Value at its null default, unlike ReadTree, which gives a nested "from" the empty text as
// Value.
PortableValue FromValue(std::string_view path) {
  PortableValue value;
  value.Kind = "from";
  value.From = std::string(path);
  return value;
}

// The value tree of `text` at nesting level `level`.
Expected<PortableValue> ReadTree(std::string_view text, int level);

// The value of one record field or list item of a tree at `level`.
Expected<PortableValue> TreeEntry(const Declaration& entry, int level) {
  if (entry.Name == "value") return LiteralValue(entry.Arg("value"));
  if (entry.Name == "bind") return FromValue(entry.Arg("from"));
  // The table leaves just field or item to reach this line. Value and bind entries are leaves and
  // cost no level.
  return ReadTree(entry.Arg("initial"), level + 1);
}

Expected<PortableValue> ReadTree(std::string_view text, int level) {
  // Tested before the text is read, so a text at level 41 is refused unparsed, whatever it holds.
  if (level > kMaxPortableNesting) return NestingExceeds("value");
  const Tables& tables = BindingTables();
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations, Read(text, tables.tree), "");
  // Text holding nothing but comments gives zero declarations and fails here, as two literals do.
  if (declarations.size() != 1) return FailInvalid("one value required");
  const Declaration& declaration = declarations.front();
  PortableValue value;
  value.Kind = declaration.Name;
  // Set for every kind: an option not given reads as the empty text, so records, lists and paths
  // carry "" and not null. Callers comparing trees see that difference.
  value.Value = PortableLiteral(declaration.Arg("value"));
  value.From = std::string(declaration.Arg("from"));
  if (declaration.Name == "record") {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                          Read(declaration.Arg("fields"), tables.tree_fields), "");
    for (const Declaration& entry : entries) {
      const std::string_view name = entry.Arg("name");
      // The name is judged before the entry's own value is read, so a bad name wins over a fault
      // in its --initial. A missing --name is the empty text and fails here.
      if (!typecontract::IsFieldName(name)) return FailInvalid("invalid value field");
      if (value.Fields.contains(name)) return FailInvalid("duplicate field");
      VORN_ASSIGN_OR_RETURN(PortableValue field, TreeEntry(entry, level), "");
      value.Fields.emplace(std::string(name), std::move(field));
    }
  } else if (declaration.Name == "list") {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                          Read(declaration.Arg("items"), tables.tree_items), "");
    value.Items.reserve(entries.size());
    for (const Declaration& entry : entries) {
      VORN_ASSIGN_OR_RETURN(PortableValue item, TreeEntry(entry, level), "");
      value.Items.push_back(std::move(item));
    }
  }
  return value;
}

// The plain value of the initializer `text` at nesting level `level`.
Expected<json::Value> ReadInitializer(std::string_view text, int level);

Expected<json::Value> InitializerEntry(const Declaration& entry, int level) {
  if (entry.Name == "value") return PortableLiteral(entry.Arg("value"));
  return ReadInitializer(entry.Arg("initial"), level + 1);
}

Expected<json::Value> ReadInitializer(std::string_view text, int level) {
  if (level > kMaxPortableNesting) return NestingExceeds("value");
  const Tables& tables = BindingTables();
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations, Read(text, tables.initializer),
                        "");
  // Counted before the kind is looked at: two "from" lines give this message, one gives the next.
  if (declarations.size() != 1) return FailInvalid("expected one value initializer");
  const Declaration& declaration = declarations.front();
  if (declaration.Name == "from") return FailInvalid("initializer from must use initial-from");
  if (declaration.Name == "literal") return PortableLiteral(declaration.Arg("value"));
  if (declaration.Name == "record") {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                          Read(declaration.Arg("fields"), tables.initializer_fields), "");
    json::Value record{json::Object{}};
    // Holds views and not copies, so the entries must outlive it. Refusing duplicates before Add
    // means the sort below works on distinct keys.
    std::set<std::string_view, std::less<>> names;
    for (const Declaration& entry : entries) {
      const std::string_view name = entry.Arg("name");
      if (!typecontract::IsFieldName(name)) return FailInvalid("invalid record field");
      if (!names.insert(name).second) return FailInvalid("duplicate record field");
      VORN_ASSIGN_OR_RETURN(json::Value field, InitializerEntry(entry, level), "");
      record.Add(std::string(name), std::move(field));
    }
    // A record reads as the objects of literals do: keyed in byte order.
    record.SortMembers();
    return record;
  }
  // Only a list gets here: the table admits four commands and the other three have returned.
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                        Read(declaration.Arg("items"), tables.initializer_items), "");
  json::Value list{json::Array{}};
  for (const Declaration& entry : entries) {
    VORN_ASSIGN_OR_RETURN(json::Value item, InitializerEntry(entry, level), "");
    list.Push(std::move(item));
  }
  return list;
}

}  // namespace

json::Value PortableLiteral(std::string_view text) {
  if (text == "null") return json::Value();
  if (text == "true") return json::Value(true);
  if (text == "false") return json::Value(false);
  // The empty text skips the JSON reader and falls through to the last line as a string.
  if (!text.empty()) {
    // Strict JSON as Go decodes it into an interface{}: "007" is no JSON and 1e400 no double,
    // so both stay texts; 1e-400 reads as 0; of a repeated key the last value stays.
    Expected<json::Value> value = Literal(text);
    // A failure of Literal is dropped, not passed on: a broken object such as {"a": 1,} comes back
    // as its own text.
    if (value) return *std::move(value);
  }
  return json::Value(text);
}

Expected<PortableValue> PortableValueTree(std::string_view text) { return ReadTree(text, 1); }

Expected<json::Value> PortableValueInitializer(std::string_view text) {
  return ReadInitializer(text, 1);
}

Expected<NameMap<PortableBinding>> PortableArguments(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                        Read(text, BindingTables().arguments), "");
  NameMap<PortableBinding> arguments;
  for (const Declaration& entry : entries) {
    const std::string_view name = entry.Arg("name");
    if (!typecontract::IsFieldName(name)) {
      return FailInvalid(fmt::format("invalid argument {}", gosem::Quoted(name)));
    }
    // The name can be printed without quotes because it has just passed the field name test.
    if (arguments.contains(name)) return FailInvalid(fmt::format("duplicate argument {}", name));
    PortableBinding binding;
    if (entry.Name == "field") {
      // Starts again at level 1, so the argument list itself uses up none of the 40 levels.
      VORN_ASSIGN_OR_RETURN(PortableValue tree, ReadTree(entry.Arg("initial"), 1), "");
      binding.Tree = std::make_shared<PortableValue>(std::move(tree));
    } else if (entry.Name == "bind") {
      binding.From = std::string(entry.Arg("from"));
    } else {
      binding.Value = PortableLiteral(entry.Arg("value"));
    }
    // Asks whether the option is present, not whether it has text, so an empty --fallback-value
    // counts. HasFallback is kept apart from Fallback because null is itself a possible fallback.
    if (entry.Arguments.contains("fallback-value")) {
      binding.HasFallback = true;
      binding.Fallback = PortableLiteral(entry.Arg("fallback-value"));
    }
    // Runs after the block above, so "empty" replaces a --fallback-value. The match is exact:
    // "Empty" or "none" changes nothing and raises no error.
    if (entry.Arg("fallback") == "empty") {
      binding.HasFallback = true;
      binding.Fallback = json::Value(json::Array{});
    }
    arguments.emplace(std::string(name), std::move(binding));
  }
  return arguments;
}

}  // namespace vorn::viewdocument
