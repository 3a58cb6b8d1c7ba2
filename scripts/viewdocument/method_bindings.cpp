#include "scripts/viewdocument/method_bindings.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/typecontract/patterns.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// The command tables of the nested texts only this file reads.
struct Tables {
  CommandTable tree{
      {"literal", "value"}, {"from", "from"}, {"record", "fields"}, {"list", "items"}};
  CommandTable tree_fields{
      {"value", "name value"}, {"bind", "name from"}, {"field", "name initial"}};
  CommandTable tree_items{{"value", "value"}, {"bind", "from"}, {"item", "initial"}};
  // A from is read so that it can be refused with its own message.
  CommandTable initializer{
      {"literal", "value"}, {"record", "fields"}, {"list", "items"}, {"from", "from"}};
  CommandTable initializer_fields{{"value", "name value"}, {"field", "name initial"}};
  CommandTable initializer_items{{"value", "value"}, {"item", "initial"}};
  CommandTable arguments{{"bind", "name from fallback-value fallback"},
                         {"value", "name value"},
                         {"field", "name initial"}};
};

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
  return ReadTree(entry.Arg("initial"), level + 1);
}

Expected<PortableValue> ReadTree(std::string_view text, int level) {
  if (level > kMaxPortableNesting) return NestingExceeds("value");
  const Tables& tables = BindingTables();
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations, Read(text, tables.tree), "");
  if (declarations.size() != 1) return FailInvalid("one value required");
  const Declaration& declaration = declarations.front();
  PortableValue value;
  value.Kind = declaration.Name;
  value.Value = PortableLiteral(declaration.Arg("value"));
  value.From = std::string(declaration.Arg("from"));
  if (declaration.Name == "record") {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                          Read(declaration.Arg("fields"), tables.tree_fields), "");
    for (const Declaration& entry : entries) {
      const std::string_view name = entry.Arg("name");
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
  if (declarations.size() != 1) return FailInvalid("expected one value initializer");
  const Declaration& declaration = declarations.front();
  if (declaration.Name == "from") return FailInvalid("initializer from must use initial-from");
  if (declaration.Name == "literal") return PortableLiteral(declaration.Arg("value"));
  if (declaration.Name == "record") {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                          Read(declaration.Arg("fields"), tables.initializer_fields), "");
    json::Value record{json::Object{}};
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
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                        Read(declaration.Arg("items"), tables.initializer_items), "");
  json::Value list{json::Array{}};
  for (const Declaration& entry : entries) {
    VORN_ASSIGN_OR_RETURN(json::Value item, InitializerEntry(entry, level), "");
    list.Push(std::move(item));
  }
  return list;
}

// The text of option `name`; empty when it was not written.
std::string_view OptionText(const NameMap<std::string>& options, std::string_view name) {
  const auto it = options.find(name);
  return it == options.end() ? std::string_view() : std::string_view(it->second);
}

// One condition declaration at nesting level `level`, its operands read from its own
// --condition.
Expected<PortableCondition> ReadCondition(const Declaration& declaration, int level) {
  if (level > kMaxPortableNesting) return NestingExceeds("condition");
  PortableCondition condition;
  condition.Kind = declaration.Name;
  condition.From = std::string(declaration.Arg("from"));
  condition.OtherFrom = std::string(declaration.Arg("other-from"));
  condition.Form = std::string(declaration.Arg("form"));
  condition.Value = PortableLiteral(declaration.Arg("value"));
  if (!condition.OtherFrom.empty() && declaration.Arguments.contains("value")) {
    return FailInvalid("condition requires either value or other-from");
  }
  const std::string_view operands = declaration.Arg("condition");
  if (operands.empty()) return condition;
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Read(operands, ConditionCommands()), "");
  condition.Conditions.reserve(declarations.size());
  for (const Declaration& operand : declarations) {
    VORN_ASSIGN_OR_RETURN(PortableCondition read, ReadCondition(operand, level + 1), "");
    condition.Conditions.push_back(std::move(read));
  }
  return condition;
}

// The options whose non-empty text is a nested command list, in the order they are read.
constexpr std::string_view kBlockOptions[] = {"success", "error", "unknown",
                                              "body",    "then",  "else"};

// Whether the command sets a state from a value: state:set and the state list commands but
// the move, which takes indexes.
bool SetsStateValue(std::string_view name) {
  return name == "state:set" || (name.starts_with("state:list:") && name != "state:list:move");
}

Expected<std::shared_ptr<PortableValue>> StateValue(const Declaration& declaration) {
  const auto& options = declaration.Arguments;
  if (declaration.Name == "state:set") {
    const int present = static_cast<int>(options.contains("value")) +
                        static_cast<int>(options.contains("from")) +
                        static_cast<int>(options.contains("data"));
    if (present != 1) return FailInvalid("state:set requires exactly one of value, from or data");
  }
  PortableValue value;
  const std::string_view text = declaration.Arg("value");
  if (options.contains("data")) {
    VORN_ASSIGN_OR_RETURN(value, ReadTree(declaration.Arg("data"), 1), "");
  } else if (const std::string_view from = declaration.Arg("from"); !from.empty()) {
    value = FromValue(from);
  } else if (text.find('\n') != std::string_view::npos) {
    VORN_ASSIGN_OR_RETURN(value, ReadTree(text, 1), "");
  } else {
    value = LiteralValue(text);
  }
  return std::make_shared<PortableValue>(std::move(value));
}

// The rules that tie a command to its place in its list: nothing may follow a navigation, a
// view invalidation or a form preparation.
Status CheckPosition(const Declaration& declaration, bool last) {
  const std::string_view name = declaration.Name;
  if (!last && name == "navigate") return FailInvalid("effects after navigation");
  if (!last && name == "view:invalidate") return FailInvalid("effects after view invalidation");
  if (name != "form:prepare") return Ok();
  if (!last) {
    return FailInvalid("effects after form preparation must be inside success or error");
  }
  if (declaration.Arg("form").empty() || gosem::TrimSpace(declaration.Arg("success")).empty() ||
      gosem::TrimSpace(declaration.Arg("error")).empty()) {
    return FailInvalid("form preparation requires form, success and error");
  }
  return Ok();
}

// The command list of `text` at nesting level `level`.
Expected<std::vector<PortableCommand>> ReadCommands(std::string_view text, int level) {
  if (level > kMaxPortableNesting) return NestingExceeds("command");
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations, Read(text, ActionCommands()),
                        "");
  std::vector<PortableCommand> commands;
  commands.reserve(declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const Declaration& declaration = declarations[i];
    PortableCommand command;
    command.Name = declaration.Name;
    command.Arguments = declaration.Arguments;
    VORN_TRY(CheckPosition(declaration, i + 1 == declarations.size()), "");
    for (const std::string_view block : kBlockOptions) {
      const std::string_view block_text = declaration.Arg(block);
      if (block_text.empty()) continue;
      VORN_ASSIGN_OR_RETURN(std::vector<PortableCommand> nested,
                            ReadCommands(block_text, level + 1), "");
      command.Blocks.emplace(std::string(block), std::move(nested));
    }
    if (declaration.Name == "if") {
      if (declaration.Arg("condition").empty() || declaration.Arg("then").empty()) {
        return FailInvalid("if requires a condition and then effects");
      }
      VORN_ASSIGN_OR_RETURN(PortableCondition condition, PortableConditionOf(declaration.Arguments),
                            "");
      command.Condition = std::make_shared<PortableCondition>(std::move(condition));
    }
    const std::string_view parameters = declaration.Arg("parameters");
    const std::string_view arguments = declaration.Arg("arguments");
    if (!parameters.empty() || !arguments.empty()) {
      VORN_ASSIGN_OR_RETURN(command.Inputs,
                            PortableArguments(!parameters.empty() ? parameters : arguments), "");
    }
    if (SetsStateValue(declaration.Name)) {
      VORN_ASSIGN_OR_RETURN(command.Value, StateValue(declaration), "");
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// The request name of a --call without --request: the node id when it is a field name, else
// "call" and the id's bytes in hexadecimal (which every id can be written in).
std::string CallRequestName(std::string_view node_id) {
  if (typecontract::IsFieldName(node_id)) return std::string(node_id);
  return "call" + gosem::HexEncode(node_id);
}

// The success effects of a --call, one declaration a line.
Expected<std::string> CallSuccess(const NameMap<std::string>& options) {
  std::vector<std::string> effects;
  if (const std::string_view state = OptionText(options, "apply-result"); !state.empty()) {
    effects.push_back(Command(
        "state:set", std::vector<Option>{{"name", std::string(state)}, {"from", "result"}}));
  }
  if (const std::string_view form = OptionText(options, "accept"); !form.empty()) {
    effects.push_back(Command("form:accept", std::vector<Option>{{"form", std::string(form)}}));
  }
  std::set<std::string_view, std::less<>> refreshed;
  for (const std::string_view resource : gosem::Fields(OptionText(options, "refresh"))) {
    if (!refreshed.insert(resource).second) {
      return FailInvalid(fmt::format("duplicate refresh resource {}", resource));
    }
    effects.push_back(
        Command("resource:load", std::vector<Option>{{"name", std::string(resource)}}));
  }
  if (const std::string_view dialog = OptionText(options, "close"); !dialog.empty()) {
    effects.push_back(Command("dialog:close", std::vector<Option>{{"id", std::string(dialog)}}));
  }
  const std::string_view destination = OptionText(options, "navigate");
  const std::string_view navigation_arguments = OptionText(options, "navigation-arguments");
  if (!destination.empty()) {
    effects.push_back(
        Command("navigate", std::vector<Option>{{"destination", std::string(destination)},
                                                {"arguments", std::string(navigation_arguments)}}));
  } else if (!navigation_arguments.empty()) {
    return FailInvalid("navigation arguments require --navigate");
  }
  return gosem::JoinStrings(effects, "\n");
}

// The error effect of a --call: the failure's field errors shown on the target form.
Expected<std::string> CallError(const NameMap<std::string>& options) {
  std::string_view form = OptionText(options, "errors");
  if (form.empty()) form = OptionText(options, "accept");
  const std::string_view prefix = OptionText(options, "error-prefix");
  if (form.empty()) {
    if (!prefix.empty()) return FailInvalid("error prefix requires a target form");
    return std::string();
  }
  return Command("form:errors", std::vector<Option>{{"form", std::string(form)},
                                                    {"from", "failure"},
                                                    {"prefix", std::string(prefix)}});
}

}  // namespace

json::Value PortableLiteral(std::string_view text) {
  if (text == "null") return json::Value();
  if (text == "true") return json::Value(true);
  if (text == "false") return json::Value(false);
  if (!text.empty()) {
    // Strict JSON as Go decodes it into an interface{}: "007" is no JSON and 1e400 no double,
    // so both stay texts; 1e-400 reads as 0; of a repeated key the last value stays.
    Expected<json::Value> value = Literal(text);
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
    if (arguments.contains(name)) return FailInvalid(fmt::format("duplicate argument {}", name));
    PortableBinding binding;
    if (entry.Name == "field") {
      VORN_ASSIGN_OR_RETURN(PortableValue tree, ReadTree(entry.Arg("initial"), 1), "");
      binding.Tree = std::make_shared<PortableValue>(std::move(tree));
    } else if (entry.Name == "bind") {
      binding.From = std::string(entry.Arg("from"));
    } else {
      binding.Value = PortableLiteral(entry.Arg("value"));
    }
    if (entry.Arguments.contains("fallback-value")) {
      binding.HasFallback = true;
      binding.Fallback = PortableLiteral(entry.Arg("fallback-value"));
    }
    if (entry.Arg("fallback") == "empty") {
      binding.HasFallback = true;
      binding.Fallback = json::Value(json::Array{});
    }
    arguments.emplace(std::string(name), std::move(binding));
  }
  return arguments;
}

Expected<PortableCondition> PortableConditionOf(const NameMap<std::string>& options) {
  const std::string_view block = OptionText(options, "condition");
  if (!block.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                          Read(block, ConditionCommands()), "");
    if (declarations.size() != 1) return FailInvalid("one condition required");
    return ReadCondition(declarations.front(), 1);
  }
  PortableCondition condition;
  condition.Kind = "equals";
  condition.From = std::string(OptionText(options, "from"));
  condition.Value = PortableLiteral(OptionText(options, "equals"));
  return condition;
}

Expected<std::vector<PortableCommand>> PortableCommands(std::string_view text) {
  return ReadCommands(text, 1);
}

Expected<std::vector<PortableCommand>> CompileMethodEvent(const NameMap<std::string>& options,
                                                          std::string_view node_id) {
  if (!OptionText(options, "body").empty()) {
    return FailInvalid("--call cannot be combined with --body");
  }
  const std::string_view call = OptionText(options, "call");
  const std::string_view request = OptionText(options, "request");
  const std::string_view concurrency = OptionText(options, "concurrency");
  VORN_ASSIGN_OR_RETURN(std::string success, CallSuccess(options), "");
  VORN_ASSIGN_OR_RETURN(std::string error, CallError(options), "");
  const std::vector<Option> invoke = {
      {"operation", std::string(call)},
      {"request", request.empty() ? CallRequestName(node_id) : std::string(request)},
      {"concurrency", concurrency.empty() ? "single" : std::string(concurrency)},
      {"arguments", std::string(OptionText(options, "arguments"))},
      {"success", std::move(success)},
      {"error", std::move(error)},
  };
  VORN_ASSIGN_OR_RETURN(std::vector<PortableCommand> commands,
                        PortableCommands(Command("invoke", invoke)), "");
  VORN_CHECK(commands.size() == 1, "a written invoke reads as one command");
  commands.front().Arguments.insert_or_assign("method", std::string(call));
  return commands;
}

bool IsPublicMethod(const PortableCatalogue& catalogue, std::string_view reference) {
  const std::size_t dot = reference.find('.');
  if (dot == std::string_view::npos) return false;
  const auto service = catalogue.Services.find(reference.substr(0, dot));
  if (service == catalogue.Services.end()) return false;
  const auto method = service->second.Methods.find(reference.substr(dot + 1));
  return method != service->second.Methods.end() && method->second.Web.has_value();
}

}  // namespace vorn::viewdocument
