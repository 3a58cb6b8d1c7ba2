/*
 * Writes a command and its options as declaration text, and decides whether an option's value is
 * itself a block of declarations. The decision runs through ordered rules: a table row settles its
 * command outright, then come commands with special rules, then the "body" option, then the
 * remaining option names. The value-aware check sits on top of that and looks at the text for just
 * the option named "value". The table is built once, on the first lookup, and only read
 * afterwards.
 */
#include "scripts/viewdocument/encode.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "app/terminal/syntax/declaration_writer.h"
#include "platform/base/no_destructor.h"
#include "platform/json/reader.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

using Names = std::initializer_list<std::string_view>;

// An empty list matches nothing, so a row that gives no prefixes accepts its exact option names
// alone.
bool StartsWithOneOf(std::string_view text, Names prefixes) {
  return std::ranges::any_of(prefixes, [text](std::string_view p) { return text.starts_with(p); });
}

// A command with its own row: the options (and option prefixes) that hold blocks.
struct Row {
  Names commands;
  Names options;
  // Matched at the start of the option name: with "query:" listed, "query:main" is a block and
  // plain "query" is not.
  Names prefixes = {};
};

// Commands of the action and view languages whose --arguments, --success and --error hold
// blocks (besides every on: command).
bool TakesArgumentBlocks(std::string_view command) {
  return command.starts_with("on:") ||
         OneOf(command, {"invoke", "resource:add", "access:require", "access:use", "navigate",
                         "navigation:replace-parameters"});
}

// The rule for options of commands without a row, by option name.
bool BlockByOption(std::string_view command, std::string_view option) {
  // Each test below returns as soon as the option name matches, so a name listed here is settled
  // by its own line: "map" on "on:submit" gives false and is not tried against the later lines.
  const bool handler = command.starts_with("on:");
  if (OneOf(option, {"map", "on-error", "on-success"})) return command == "on:invoke";
  if (OneOf(option, {"data", "layout", "actions", "publish"})) return command == "view:add";
  if (OneOf(option, {"then", "else"})) return command == "if";
  if (option == "items") return command == "list";
  if (option == "value") return command == "state:set" || command.starts_with("state:list:");
  if (option == "forms") return command == "leave:guard";
  if (option == "fields") return command == "record";
  if (option == "initial") return OneOf(command, {"state:add", "field", "item"});
  if (option == "unknown") return command == "invoke";
  if (option == "condition") {
    return OneOf(command, {"if", "visible:when", "enabled:when", "all", "any", "not"});
  }
  if (option == "parameters") return OneOf(command, {"text:set", "message"});
  if (option == "navigation-arguments") return handler;
  if (OneOf(option, {"error", "success", "arguments"})) {
    return TakesArgumentBlocks(command);
  }
  return false;
}

// The row of each command that has one.
const Row* RowOf(std::string_view command) {
  // Rows are looked up by exact command name; the first row naming the command decides.
  // Built on first use rather than at load: g++ cannot make initializer lists constant here.
  static const Row kRows[] = {
      {{"group", "gen:for", "flow:for", "run:lock", "implement", "run:scope", "flow:retry",
        "value:define", "type:list:add", "type:simple:add", "implementation:use",
        "implement:overwrite", "translations:define", "type:implemented:add"},
       {"body"}},
      {{"flow:if"}, {"then", "else"}},
      {{"flow:try"}, {"body", "catch", "finally"}},
      {{"orWhere", "andWhere", "where:or", "where:and"}, {"conditions"}},
      {{"state:set"}, {"data", "value"}},
      {{"add"}, {"children"}, {"query:", "modules:"}},
      {{"module:add"}, {"children", "for"}, {"query:", "modules:"}},
      {{"app:module:add"},
       {"navigation", "home", "properties", "relations"},
       {"property:map:", "relation:map:"}},
      {{"app:module:def"}, {}, {"property:map:", "relation:map:"}},
      {{"entity:add", "entity:base:add", "entity:extended", "entity:overwrite",
        "entity:base:extended", "entity:base:overwrite"},
       {"properties", "relations", "constraints", "system"}},
      {{"outlet:add"}, {"events"}},
      {{"widget:add", "widget:entity:add"}, {"query"}},
      {{"locale:add"}, {"forms"}},
      {{"message:add"}, {"body", "parameters"}},
      {{"runtime:add"}, {"types", "operations", "outlets", "contexts"}},
      {{"form:prepare"}, {"success", "error"}},
      {{"run:parallel"}, {}, {"task:"}},
      {{"type:enum:add"}, {"values"}},
      {{"watch:changes"}, {}, {"onchange:", "run:"}},
      {{"component:use"}, {"settings"}},
      {{"operation:add", "operation:define", "permission:define"}, {"input"}},
      {{"gen:views:load"}, {"body", "select"}},
      {{"type:object:add", "type:projection:add"}, {"fields", "body"}},
      {{"component:define"}, {"inputs", "messages", "events"}},
      {{"destination:define"}, {"parameters", "defaults"}},
      {{"gen:files:onchange"}, {"body", "index"}},
  };
  // The map's keys and pointers refer into kRows, which is static as well, so they stay valid for
  // as long as the map is used.
  static const NoDestructor<std::unordered_map<std::string_view, const Row*>> rows([] {
    std::unordered_map<std::string_view, const Row*> by_command;
    for (const Row& row : kRows) {
      // emplace leaves an existing key alone, which is what makes the first row naming a command
      // win; assigning through operator[] would let the last one win.
      for (const std::string_view name : row.commands) by_command.emplace(name, &row);
    }
    return by_command;
  }());
  const auto it = rows->find(command);
  // Null means the command has no row, and only then does DeclarationBlock go on to its later
  // rules.
  return it == rows->end() ? nullptr : it->second;
}

}  // namespace

std::string Command(std::string_view name, std::span<const Option> options) {
  std::string out(name);
  for (const Option& option : options) {
    // Appends in place, so an option that follows a heredoc lands on the delimiter's line: body
    // "a\n" then id "i" ends in VORN_VIEW --id="i".
    terminal::AppendDeclarationOption(out, option.key, option.value, kViewHeredocMarker);
  }
  return out;
}

bool DeclarationBlock(std::string_view command, std::string_view option) {
  // A row's answer is final even when it is false: "run:lock" has a row listing just "body", so
  // its "arguments" is plain text.
  if (const Row* row = RowOf(command)) {
    return OneOf(option, row->options) || StartsWithOneOf(option, row->prefixes);
  }
  if (command == "entity:module:def") {
    if (OneOf(option, {"children", "owner:relation"})) return true;
    // Tested before the colon count because these names may hold more than one colon:
    // "property:list:list" has two and is still a block.
    if (StartsWithOneOf(option, {"property:", "relation:", "modules:", "query:"})) return true;
    // Exactly one colon makes any other name a block: "my:slot" passes, while "list" with none and
    // "a:b:c" with two do not.
    return std::ranges::count(option, ':') == 1;
  }
  if (DefinitionCommands().contains(command)) return OneOf(option, {"body", "parameters"});
  if (OneOf(command, {"condition:use", "action:use", "error-set:use", "content:use"})) {
    return option == "arguments";
  }
  if (command == "every") return option == "condition";
  if (command == "catalog:define") return option == "body";
  if (command == "foundation:generate") {
    return OneOf(option,
                 {"body", "translations", "block-editor", "media", "navigation", "field-lookups"});
  }
  // Decides "body" completely for the commands that get this far; one not listed here gets false
  // without reaching BlockByOption.
  if (option == "body") {
    return command.starts_with("on:") ||
           OneOf(command, {"service:define", "repository:define", "method:add", "view:add",
                           "screen:add", "component:add", "field:add", "content:set", "slot:set",
                           "action:define", "case", "otherwise"});
  }
  return BlockByOption(command, option);
}

bool DeclarationSubterminal(std::string_view command, std::string_view option,
                            std::string_view value) {
  // Other options are judged by name alone, so even an empty "body" of "view:add" counts as a
  // block.
  if (option != "value") return DeclarationBlock(command, option);
  if (value.starts_with("parameter.")) return false;
  if (value.find('\n') == std::string_view::npos) return false;
  if (!DeclarationBlock(command, option)) return false;
  // Reached just for multi-line values of options that can nest, so short values skip the JSON
  // check. The formatter re-indents what gets true here and keeps the lines of other heredocs as
  // they are, so a JSON text spread over lines must give false.
  return !json::Valid(value);
}

}  // namespace vorn::viewdocument
