#pragma once
// The vocabularies of the view languages: one command table per kind of block (which commands
// a block may hold and which options each takes), and the name patterns the view languages
// share. Each is built once, on first use, and only read afterwards, so any thread may read
// them without locks.

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

/// The top level of a view file: view:add.
const CommandTable& LegacyViewCommands();
/// The top level of a portable view source: view:add with id, format and body.
const CommandTable& PortableViewCommands();
/// The body of a portable view:add, the definition commands included.
const CommandTable& ViewBodyCommands();
/// The body of a portable screen:add.
const CommandTable& ScreenBodyCommands();
/// The --forms block of leave:guard.
const CommandTable& GuardFormCommands();
/// A content list (content:set, slot:set and content definitions), content:use included.
const CommandTable& ContentCommands();
/// The body of component:add and field:add.
const CommandTable& NodeBodyCommands();
/// An action list: the 29 action commands, action:use with its arguments.
const CommandTable& ActionCommands();
/// A condition block, condition:use and every included.
const CommandTable& ConditionCommands();
/// The six shared definition commands.
const CommandTable& DefinitionCommands();
/// The --parameters block of a definition: parameter:add.
const CommandTable& DefinitionParameterCommands();
/// The --arguments block of a use: bind.
const CommandTable& DefinitionArgumentCommands();
/// The body of request-group:define: request:use.
const CommandTable& RequestGroupCommands();
/// The body of a catalogue definition.
const CommandTable& CatalogueBodyCommands();
/// The --publish option of a view.
const CommandTable& PublicationCommands();
/// The --data, --layout and --actions options of a legacy tree view.
const CommandTable& LegacyDataCommands();
const CommandTable& LegacyLayoutCommands();
const CommandTable& LegacyBehaviorCommands();
/// The foundation file (one foundation:generate) and its --body, --navigation and
/// --field-lookups blocks.
const CommandTable& FoundationFileCommands();
const CommandTable& FoundationBodyCommands();
const CommandTable& FoundationNavigationCommands();
const CommandTable& FoundationLookupCommands();

/// Ids and names of the view languages: a letter or digit, then up to 99 letters, digits,
/// underscores and hyphens.
const RE2& IdentifierPattern();
/// A lower-case letter, then letters and digits.
const RE2& LowerCamelPattern();
/// A lower-case letter, then letters, digits and underscores.
const RE2& DataKeyPattern();
/// A letter, then letters, digits and underscores.
const RE2& TypeNamePattern();
/// Two lower-case letters.
const RE2& LanguageCodePattern();
/// "{{ name }}" anywhere in a text (not anchored); the group captures the name.
const RE2& MessagePlaceholderPattern();
/// An image below /static/ (.avif, .jpg, .jpeg, .png or .webp).
const RE2& StaticImagePathPattern();
/// One static segment of a published route: 1 to 64 lower-case letters, digits, "_" and "-",
/// starting with a letter.
const RE2& RouteSegmentPattern();
/// A message key: a letter, then up to 127 letters, digits, "_" and ".".
const RE2& MessageKeyPattern();
/// Names joined by single dots, each a letter followed by letters, digits, "_" and "-".
const RE2& DottedNamePattern();

/// True when `text`, whole, matches `pattern` (the anchored patterns above).
[[nodiscard]] bool Matches(const RE2& pattern, std::string_view text);
/// The parameter names of every message placeholder of `text`, in text order.
[[nodiscard]] std::vector<std::string> MessagePlaceholders(std::string_view text);
/// True when `key` matches DataKeyPattern and is none of "constructor", "prototype" and
/// "__proto__" (keys that would reach an object's prototype in the generated TypeScript).
[[nodiscard]] bool SafeDataKey(std::string_view key);

}  // namespace vorn::viewdocument
