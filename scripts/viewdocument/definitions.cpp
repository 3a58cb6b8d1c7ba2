/*
 * Splits declaration text into nodes, each a name with its options, and answers questions about
 * definitions from them. DefinitionNodesAt is the base: the syntax check walks its nodes and
 * descends into option values that hold declarations themselves, while the catalogue builder picks
 * out some nodes, encodes them back to text and parses that text. HasDefinitions puts a cheap word
 * search in front of the syntax check. Parameter lists take another path, through Declarations
 * with their own command set, followed by checks across options.
 */
#include "scripts/viewdocument/definitions.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "app/terminal/syntax/script_parser.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// Searched for as plain substrings, so "error-set:" covers both its use and define forms. Each
// form that UsesDefinitions accepts must contain one of these words; otherwise HasDefinitions
// answers false without parsing. A chance match, such as "every" in ordinary text, costs just a
// parse.
constexpr std::array<std::string_view, 10> kMarkerWords = {
    "definitions:import", "condition:define", "condition:use",
    "error-set:",         "request-group:",   "every",
    "action:define",      "action:use",       "content:define",
    "content:use"};

// Forms that are definition syntax whatever their options.
constexpr std::array<std::string_view, 9> kDefinitionForms = {"every",
                                                              "content:use",
                                                              "condition:use",
                                                              "error-set:use",
                                                              "content:define",
                                                              "condition:define",
                                                              "error-set:define",
                                                              "definitions:import",
                                                              "request-group:define"};

constexpr std::array<std::string_view, 7> kParameterKinds = {
    "form", "state", "value", "dialog", "request", "operation", "request-group"};

// Looks at this node alone; nested declarations are left to the caller. The two action forms count
// only when they carry parameters or arguments, so a plain action:use is not definition syntax by
// itself.
bool UsesDefinitions(const DefinitionNode& node) {
  if (OneOf(node.name, kDefinitionForms)) return true;
  if (node.name == "action:define") return node.args.contains("parameters");
  if (node.name == "action:use") return node.args.contains("arguments");
  return false;
}

}  // namespace

// Returns one node per non-empty declaration, in text order. The first token becomes the name and
// each later one must start with "--". A single bad token or repeated option fails the whole text,
// with no partial list.
Expected<std::vector<DefinitionNode>> DefinitionNodesAt(std::string_view text,
                                                        std::string_view label, int first_line) {
  if (first_line <= 0) first_line = 1;
  VORN_ASSIGN_OR_RETURN(std::vector<terminal::DeclarationSyntax> declarations,
                        terminal::ParseDeclarationsString(text, label, first_line), "");
  std::vector<DefinitionNode> nodes;
  nodes.reserve(declarations.size());
  for (terminal::DeclarationSyntax& declaration : declarations) {
    std::vector<std::string>& tokens = declaration.Arguments;
    if (tokens.empty()) continue;
    DefinitionNode node{.name = std::move(tokens[0]),
                        .at = declaration.Source,
                        .sources = std::move(declaration.ArgumentSources)};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      std::string_view token = tokens[i];
      if (!token.starts_with("--")) {
        return FailInvalid("{}:{}: expected declaration option", label, node.at.Line);
      }
      token.remove_prefix(2);
      const std::size_t eq = token.find('=');
      std::string key(token.substr(0, eq));
      // Splits at the first '=' only, so --x=a=b gives key x and value a=b. A bare --x is stored
      // as "true", while --x= keeps an empty value.
      std::string value = eq == std::string_view::npos ? "true" : std::string(token.substr(eq + 1));
      if (node.args.contains(key)) return FailInvalid("duplicate option {}", key);
      node.args.emplace(std::move(key), std::move(value));
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Options are written in the iteration order of node.args, which need not be the source order, and
// source positions are dropped. The closing newline lets encoded nodes be joined into one text.
std::string EncodeDefinitionNode(const DefinitionNode& node) {
  std::vector<Option> options;
  options.reserve(node.args.size());
  for (const auto& [key, value] : node.args) options.push_back({key, value});
  std::string line = Command(node.name, options);
  line.push_back('\n');
  return line;
}

// A marker may sit inside a quoted value, so a hit still needs the full check. Text without a
// marker gives false even if it would not parse.
bool HasDefinitions(std::string_view text) {
  const bool marked = std::ranges::any_of(kMarkerWords, [text](std::string_view word) {
    return text.find(word) != std::string_view::npos;
  });
  return marked && HasDefinitionSyntax(text, 0);
}

bool HasDefinitionSyntax(std::string_view text, int depth) {
  if (depth > kMaxVornNesting) return false;
  const Expected<std::vector<DefinitionNode>> nodes = DefinitionNodesAt(text, "<source>", 1);
  // Text that cannot be parsed counts as having definition syntax. This also holds for nested
  // values, so one malformed subterminal makes the whole source answer true.
  if (!nodes) return true;
  for (const DefinitionNode& node : *nodes) {
    if (UsesDefinitions(node)) return true;
    for (const auto& [key, value] : node.args) {
      // Descends only into options that DeclarationSubterminal recognises as declaration text;
      // other values may be arbitrary text that would fail to parse and so wrongly count as a
      // match.
      if (DeclarationSubterminal(node.name, key, value) && HasDefinitionSyntax(value, depth + 1)) {
        return true;
      }
    }
  }
  return false;
}

Expected<std::vector<Declaration>> DefinitionParameters(const Context& ctx, std::string_view text) {
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> parameters,
                        Declarations(ctx, text, DefinitionParameterCommands()), "");
  // Holds views of names owned by `parameters`, so that vector must not change while the set is in
  // use.
  std::set<std::string_view, std::less<>> seen;
  for (const Declaration& parameter : parameters) {
    const std::string_view name = parameter.Arg("name");
    if (!Matches(IdentifierPattern(), name) || !seen.insert(name).second) {
      return FailInvalid("invalid or duplicate parameter {}", name);
    }
    const std::string_view kind = parameter.Arg("kind");
    if (!OneOf(kind, kParameterKinds)) return FailInvalid("unknown parameter kind {}", kind);
    const bool typed = kind == "state" || kind == "value";
    // Catches both mismatches at once: a state without a type compares true with true, and a form
    // with a type compares false with false.
    if (typed == parameter.Arg("type").empty()) {
      return FailInvalid("parameter {}: type is required only for state and value", name);
    }
  }
  return parameters;
}

// Collects top-level catalogue and translation declarations only, so the rest of the source never
// reaches the catalogue parser. A source that does not parse yields a new, default catalogue
// instead of an error.
PortableCatalogue DefinitionCatalogue(std::string_view source,
                                      const std::vector<modeldocument::TypeDescription>& model) {
  const Expected<std::vector<DefinitionNode>> nodes = DefinitionNodesAt(source, "<catalogue>", 1);
  if (!nodes) return NewPortableCatalogue();
  std::string declarations;
  for (const DefinitionNode& node : *nodes) {
    if (node.name == "catalog:define" || node.name == "translations:define") {
      declarations += EncodeDefinitionNode(node);
    }
  }
  PortableCatalogue catalogue;
  IgnoreError(ParsePortableCatalogue(declarations, model, nullptr, false, catalogue),
              "the parse of the whole source reports the catalogue's faults");
  return catalogue;
}

}  // namespace vorn::viewdocument
