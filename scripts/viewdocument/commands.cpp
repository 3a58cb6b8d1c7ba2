/*
 * Builds the command tables and the regular expressions of the view languages and hands them out
 * by const reference. BuildTables writes the rows first and then merges the definition rows into
 * the tables that share them, so that order decides which options win. AllTables and AllPatterns
 * each keep one object in a function-local static, and the accessors return fields of it, so the
 * references stay the same for the whole run. Matches, MessagePlaceholders and SafeDataKey apply
 * the patterns to text.
 */
#include "scripts/viewdocument/commands.h"

#include <string>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/no_destructor.h"

namespace vorn::viewdocument {
namespace {

// The options every on: handler of a node body takes.
constexpr std::string_view kHandlerOptions =
    "body call request concurrency arguments refresh apply-result accept close navigate "
    "navigation-arguments errors error-prefix";

// Each row maps a command name to its option names, separated by spaces. A new kind of block needs
// a field here, its rows in BuildTables, and an accessor that is also declared in the header.
struct Tables {
  CommandTable legacy_view, portable_view, view_body, screen_body, guard_form, content, node_body,
      action, condition, definition, definition_parameter, definition_argument, request_group,
      catalogue_body, publication, legacy_data, legacy_layout, legacy_behavior, foundation_file,
      foundation_body, foundation_navigation, foundation_lookup;
};

// The tables as written, then completed: the portable tables take the rows that the definition
// language adds to them, before any reader sees a table.
Tables BuildTables() {
  Tables t;
  t.legacy_view = {{"view:add", "id version title kind data layout actions publish format body"}};
  t.portable_view = {{"view:add", "id format body"}};
  // The action:define row written here is provisional: the loop over t.definition below replaces
  // it with the row that also takes parameters. That loop adds five further rows, so the finished
  // table has 8 + 5 = 13.
  t.view_body = {
      {"catalog:use", "id"},
      {"context:use", "destination"},
      {"state:add",
       "name type initial-value initial-from initial fallback-value persist sensitive"},
      {"resource:add",
       "name operation from load concurrency debounce cache empty-from arguments success error"},
      {"screen:add", "id body"},
      {"access:require", "permission arguments"},
      {"access:use", "name permission arguments"},
      {"action:define", "name body"},
  };
  // layout:set takes variant, illustration and illustration-focus here, which the row of the same
  // name in node_body lacks. A change to the options they share has to be made in both.
  t.screen_body = {
      {"text:set", "role key parameters"},
      {"layout:set", "flow spacing width grouping align variant illustration illustration-focus"},
      {"content:set", "body"},
      {"leave:guard", "form forms title-key message-key stay-key discard-key"},
      {"on:enter", "body"},
      {"on:leave", "body"},
  };
  t.guard_form = {{"form:use", "id"}};
  t.content = {
      {"component:add", "id type body validation-timing"},
      {"field:add", "id from mode variant heading-level body"},
  };
  // Eight rows stand here; the six handlers of the loop below and on:event bring the table to
  // fifteen.
  t.node_body = {
      {"prop:set", "name value"},
      {"text:set", "role key parameters"},
      {"bind:add", "property from mode fallback-value fallback"},
      {"visible:when", "from equals condition"},
      {"enabled:when", "from equals condition"},
      {"layout:set", "flow spacing width grouping align"},
      {"content:set", "body"},
      {"slot:set", "name body"},
  };
  for (const std::string_view handler :
       {"on:submit", "on:activate", "on:change", "on:blur", "on:commit", "on:dismiss"}) {
    // emplace leaves an existing row alone, so a handler name that also stood in the list above
    // would keep its own options and not get kHandlerOptions.
    t.node_body.emplace(handler, kHandlerOptions);
  }
  // The handler options with name put in front, so the row reads "name body call ...". The
  // std::string is needed because a string_view cannot be joined with +.
  t.node_body.emplace("on:event", "name " + std::string(kHandlerOptions));
  // The action:use row is overwritten below by one that takes arguments, so the number of commands
  // stays the same.
  t.action = {
      {"if", "condition then else"},
      {"invoke", "operation request concurrency form-lock arguments success error unknown"},
      {"state:set", "name value from data"},
      {"action:use", "name"},
      {"message", "key parameters"},
      {"feedback:clear", ""},
      {"view:invalidate", ""},
      {"state:list:append", "name key value from"},
      {"state:list:prepend", "name key value from"},
      {"state:list:replace", "name key value from"},
      {"state:list:remove", "name key value from"},
      {"state:list:merge", "name key value from placement"},
      {"state:list:move", "name from-index to-index"},
      {"request:suspend", "operation"},
      {"request:resume", "operation"},
      {"request:cancel", "operation"},
      {"navigate", "destination screen back fallback-destination history arguments"},
      {"navigation:replace-parameters", "history arguments"},
      {"form:errors", "form from prefix"},
      {"form:accept", "form"},
      {"form:prepare", "form success error"},
      {"dialog:open", "id"},
      {"dialog:close", "id"},
      {"dialog:dismiss", "id"},
      {"resource:load", "name feedback"},
      {"resource:cancel", "name discard"},
      {"resource:replace", "name from"},
      {"case", "code body"},
      {"otherwise", "body"},
  };
  t.condition = {
      {"equals", "from value other-from"},
      {"includes", "from value other-from"},
      {"present", "from"},
      {"form-dirty", "form"},
      {"form-baseline-equals", "form from"},
      {"form-current-equals", "form from"},
      {"all", "condition"},
      {"any", "condition"},
      {"not", "condition"},
  };
  // Serves twice: as the table behind DefinitionCommands and as the source of the rows merged into
  // view_body. A definition command added here reaches both.
  t.definition = {
      {"definitions:import", "path as"},         {"condition:define", "name parameters body"},
      {"action:define", "name parameters body"}, {"error-set:define", "name parameters body"},
      {"request-group:define", "name body"},     {"content:define", "name parameters body"},
  };
  t.definition_parameter = {{"parameter:add", "name kind type"}};
  t.definition_argument = {{"bind", "name from value"}};
  t.request_group = {{"request:use", "name"}};
  t.catalogue_body = {
      {"value:define", "name type body"},
      {"type:simple:add", "name base body"},
      {"type:enum:add", "name invalid-message-key values"},
      {"type:object:add", "name fields body"},
      {"type:list:add", "name element-type body"},
      {"type:implemented:add",
       "name model-type base body go-package go-name ts-module ts-name ts-schema field-module "
       "field-name"},
      {"operation:define", "name kind authorization idempotency result input sample-value"},
      {"permission:define", "name input"},
      {"destination:define",
       "name view parameters defaults identity path access permission title-key nav-key "
       "nav-label"},
      {"destination:alias", "name target path"},
      {"transport:define", "name kind web-module web-name mock-module mock-name messages"},
      {"component:define",
       "name value-type events inputs messages properties slots text-roles web-module web-name"},
      {"storage:define", "type strategy columns search-paths"},
  };
  t.publication = {
      {"route:add", "name path context access permission"},
      {"labels:set", "title-key nav-key nav-label"},
  };
  // DataReader::Apply in data.cpp tests for route:use, state:add and source:add by name and treats
  // the other rows as type declarations, so a new row that declares no type needs a branch there.
  // The option names must match those the reader asks for with Arg.
  t.legacy_data = {
      {"type:object:add", "name fields"},
      {"type:projection:add", "name fields"},
      {"type:opaque:add", "name"},
      {"type:list:add", "name element-type"},
      {"source:add", "name type sample-file sample-json"},
      {"state:add", "name type from initial-json"},
      {"route:use", "type"},
  };
  // No row here takes a body. Nodes are tied together by the id, parent and node options instead,
  // so a tree is written as a flat list.
  t.legacy_layout = {
      {"screen:add", "id title root"},
      {"node:add", "id type parent slot"},
      {"prop:set", "node name value-json"},
      {"expose:add", "node prop"},
      {"override:set", "node target prop value-json"},
      {"bind:add", "node prop from write-back"},
      {"bind:legacy", "node prop from"},
      {"visible:when", "node from equals-json"},
      {"enabled:when", "node from equals-json"},
      {"on:ui", "node action target value"},
  };
  t.legacy_behavior = {
      {"action:add", "name input result operation success-json error-json"},
      {"on:invoke", "node event action payload refresh map on-success on-error"},
  };
  t.foundation_file = {
      {"foundation:generate",
       "web-module mock-module body translations block-editor media shell navigation "
       "field-lookups"},
  };
  t.foundation_body = {{"manager:use", "entity module credentials"}};
  t.foundation_navigation = {{"navigation:use", "entity destination"}};
  t.foundation_lookup = {{"field:lookup", "entity module field type operation"}};

  // The definition rows replace the view body's own (action:define gains --parameters).
  for (const auto& [name, options] : t.definition) t.view_body.insert_or_assign(name, options);
  // insert_or_assign adds a row when the name is new and overwrites it otherwise. condition:use,
  // every and content:use are new, while action:use replaces the shorter row above; emplace would
  // have left that one without arguments.
  t.condition.insert_or_assign("condition:use", "name arguments");
  t.condition.insert_or_assign("every", "group as condition");
  t.action.insert_or_assign("action:use", "name arguments");
  t.content.insert_or_assign("content:use", "id name arguments current");
  return t;
}

const Tables& AllTables() {
  // The language runs this initialiser once, even when several threads make the first call
  // together; the others wait until it is done. That one call builds all the tables, whichever
  // accessor asked.
  static const NoDestructor<Tables> tables(BuildTables());
  return *tables;
}

// A pattern of this file; one that does not compile is a defect of the build and stops the
// process with the compiler's message.
struct Pattern {
  // RE2::Quiet turns off RE2's own logging, as the error text goes into the message below. An RE2
  // can be neither copied nor moved, so a Pattern has to be constructed where it will stay, as the
  // member initialisers of Patterns do.
  explicit Pattern(std::string_view text) : re(text, RE2::Quiet) {
    if (!re.ok()) {
      const std::string message = "pattern " + std::string(text) + ": " + re.error();
      detail::CheckFailed(__FILE__, __LINE__, message.c_str());
    }
  }
  RE2 re;
};

// All but message_placeholder carry both anchors. In RE2's default syntax $ matches only at the
// very end of the text and not before a final newline, which is why "a\n" is no identifier.
struct Patterns {
  Pattern identifier{"^[A-Za-z0-9][A-Za-z0-9_-]{0,99}$"};
  Pattern lower_camel{"^[a-z][A-Za-z0-9]*$"};
  Pattern data_key{"^[a-z][a-zA-Z0-9_]*$"};
  Pattern type_name{"^[A-Za-z][a-zA-Z0-9_]*$"};
  Pattern language_code{"^[a-z]{2}$"};
  Pattern message_placeholder{R"(\{\{\s*([a-z][a-zA-Z0-9]*)\s*\}\})"};
  // Neither a folder nor the file name may hold a dot, so "/static/../a.png" and
  // "/static/a.min.png" both fail. In "/static/img/hero-1.webp" the repeated group takes "img/",
  // and then "hero-1" and ".webp" follow. Extensions match in lower case only.
  Pattern static_image_path{
      R"(^/static/(?:[A-Za-z0-9_-]+/)*[A-Za-z0-9_-]+\.(?:avif|jpe?g|png|webp)$)"};
  Pattern route_segment{"^[a-z][a-z0-9_-]{0,63}$"};
  Pattern message_key{"^[a-zA-Z][a-zA-Z0-9_.]{0,127}$"};
  // Each dot must be followed by a letter, which refuses "core..today" and "core.".
  Pattern dotted_name{R"(^[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z][A-Za-z0-9_-]*)*$)"};
};

const Patterns& AllPatterns() {
  static const NoDestructor<Patterns> patterns;
  return *patterns;
}

}  // namespace

const CommandTable& LegacyViewCommands() { return AllTables().legacy_view; }
const CommandTable& PortableViewCommands() { return AllTables().portable_view; }
const CommandTable& ViewBodyCommands() { return AllTables().view_body; }
const CommandTable& ScreenBodyCommands() { return AllTables().screen_body; }
const CommandTable& GuardFormCommands() { return AllTables().guard_form; }
const CommandTable& ContentCommands() { return AllTables().content; }
const CommandTable& NodeBodyCommands() { return AllTables().node_body; }
const CommandTable& ActionCommands() { return AllTables().action; }
const CommandTable& ConditionCommands() { return AllTables().condition; }
const CommandTable& DefinitionCommands() { return AllTables().definition; }
const CommandTable& DefinitionParameterCommands() { return AllTables().definition_parameter; }
const CommandTable& DefinitionArgumentCommands() { return AllTables().definition_argument; }
const CommandTable& RequestGroupCommands() { return AllTables().request_group; }
const CommandTable& CatalogueBodyCommands() { return AllTables().catalogue_body; }
const CommandTable& PublicationCommands() { return AllTables().publication; }
const CommandTable& LegacyDataCommands() { return AllTables().legacy_data; }
const CommandTable& LegacyLayoutCommands() { return AllTables().legacy_layout; }
const CommandTable& LegacyBehaviorCommands() { return AllTables().legacy_behavior; }
const CommandTable& FoundationFileCommands() { return AllTables().foundation_file; }
const CommandTable& FoundationBodyCommands() { return AllTables().foundation_body; }
const CommandTable& FoundationNavigationCommands() { return AllTables().foundation_navigation; }
const CommandTable& FoundationLookupCommands() { return AllTables().foundation_lookup; }

// The first call to any of these accessors compiles all ten patterns, so one that does not compile
// stops the process whichever pattern was asked for.
const RE2& IdentifierPattern() { return AllPatterns().identifier.re; }
const RE2& LowerCamelPattern() { return AllPatterns().lower_camel.re; }
const RE2& DataKeyPattern() { return AllPatterns().data_key.re; }
const RE2& TypeNamePattern() { return AllPatterns().type_name.re; }
const RE2& LanguageCodePattern() { return AllPatterns().language_code.re; }
const RE2& MessagePlaceholderPattern() { return AllPatterns().message_placeholder.re; }
const RE2& StaticImagePathPattern() { return AllPatterns().static_image_path.re; }
const RE2& RouteSegmentPattern() { return AllPatterns().route_segment.re; }
const RE2& MessageKeyPattern() { return AllPatterns().message_key.re; }
const RE2& DottedNamePattern() { return AllPatterns().dotted_name.re; }

// PartialMatch looks for a match anywhere in the text, so the whole-text promise rests on the ^
// and $ of the pattern. With the unanchored MessagePlaceholderPattern the result is true for "Hi
// {{name}}".
bool Matches(const RE2& pattern, std::string_view text) { return RE2::PartialMatch(text, pattern); }

// Repeated names are kept, so "{{a}} {{a}}" gives two entries. Braces that form no placeholder,
// such as "{{Name}}", are passed over without an error.
std::vector<std::string> MessagePlaceholders(std::string_view text) {
  std::vector<std::string> names;
  re2::StringPiece rest(text.data(), text.size());
  std::string name;
  // Each round moves rest past the match it found. A match is at least five characters long, as in
  // "{{a}}", so the text runs out and the loop ends. The next match overwrites name, hence the
  // copy into the list.
  while (RE2::FindAndConsume(&rest, MessagePlaceholderPattern(), &name)) {
    names.push_back(name);
  }
  return names;
}

bool SafeDataKey(std::string_view key) {
  // "__proto__" already fails the pattern because of its leading underscore. "constructor" and
  // "prototype" fit the pattern, so the comparisons are what keeps them out.
  return Matches(DataKeyPattern(), key) && key != "constructor" && key != "prototype" &&
         key != "__proto__";
}

}  // namespace vorn::viewdocument
