/*
 * Turns selected portable views into the data that the Angular source templates read. For a
 * publication, the view is serialized to JSON, ExpressionProgram walks the typed document beside
 * that tree and replaces repeated code by numbered expressions, and PackAngularJSON shortens the
 * result with a dictionary of string literals. A second part sorts views into profiles and reduces
 * a static navigation view to a checked tree of nodes with the messages it uses. The bindings at
 * the end expose these records and functions to templates under fixed names.
 */
#include "scripts/scommands/genc/commands/angular_views.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
#include "platform/json/template_value.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/angular_expressions.h"
#include "scripts/scommands/genc/commands/angular_forms.h"
#include "scripts/scommands/genc/commands/angular_layout.h"
#include "scripts/scommands/genc/commands/view_methods.h"
#include "scripts/viewdocument/document.h"

namespace vorn::commands {

namespace {

using gosem::Quote;
using viewdocument::NameMap;
using viewdocument::PortableAccess;
using viewdocument::PortableBinding;
using viewdocument::PortableCommand;
using viewdocument::PortableCondition;
using viewdocument::PortableNode;
using viewdocument::PortableResource;
using viewdocument::PortableScreen;
using viewdocument::PortableState;
using viewdocument::PortableText;
using viewdocument::PortableValue;

// ---- the expression program -----------------------------------------------------------------

// The member `key` of `node`, or nullptr when the node is absent, not an object or lacks it.
json::Value* MemberOf(json::Value* node, std::string_view key) {
  // Passing an absent node through lets lookups be chained without checks between them; the
  // failure is raised later, by Bind or List, where the full path is known.
  return node == nullptr ? nullptr : node->Find(key);
}

// One publication's compiled expressions: the walk over the typed portable document beside
// its serialized form, marking each descriptor object with the position of its code. The
// walk follows the typed records, so a serialized tree that lacks a descriptor fails instead of
// being skipped. It recurses along the records, whose depth the parsers bound (values,
// conditions and command blocks at 40 levels, content at kMaxPortableContentDepth).
class ExpressionProgram {
 public:
  // The marker must already be free of clashes with the tree's own strings, which ChooseMarker
  // sees to; this class does not check it.
  explicit ExpressionProgram(std::string marker) : marker_(std::move(marker)) {}

  // Moves the list out, so it belongs after the last Compile call: index_ would still hand out
  // positions into a list that has been given away.
  std::vector<AngularExpression> TakeExpressions() { return std::move(expressions_); }

  // The Compile overloads each take one section of the document and are told apart by the type of
  // its records. They share one expression list, so code met in an earlier section is reused in a
  // later one.
  Status Compile(const std::vector<PortableState>& states, json::Value* node,
                 const std::string& path) {
    return List(states, node, path,
                [&](const PortableState& state, json::Value* item, const std::string& at) {
                  return Binding(state.Initial, MemberOf(item, "initial"), at + ".initial");
                });
  }
  Status Compile(const std::vector<PortableAccess>& access, json::Value* node,
                 const std::string& path) {
    return List(access, node, path,
                [&](const PortableAccess& entry, json::Value* item, const std::string& at) {
                  return Bindings(entry.Arguments, MemberOf(item, "arguments"), at + ".arguments");
                });
  }
  Status Compile(const std::vector<PortableResource>& resources, json::Value* node,
                 const std::string& path) {
    return List(
        resources, node, path,
        [&](const PortableResource& resource, json::Value* item, const std::string& at) -> Status {
          // The order of these walks decides the positions of newly met expressions. Changing it
          // keeps the tree and the list consistent with each other but renumbers the generated
          // output.
          VORN_TRY(Bindings(resource.Arguments, MemberOf(item, "arguments"), at + ".arguments"),
                   "");
          VORN_TRY(Commands(resource.Success, MemberOf(item, "success"), at + ".success"), "");
          return Commands(resource.Error, MemberOf(item, "error"), at + ".error");
        });
  }
  Status Compile(const std::vector<PortableScreen>& screens, json::Value* node,
                 const std::string& path) {
    return List(
        screens, node, path,
        [&](const PortableScreen& screen, json::Value* item, const std::string& at) -> Status {
          VORN_TRY(Texts(screen.Texts, MemberOf(item, "texts"), at + ".texts"), "");
          // A screen without content is walked as an empty list, which List accepts beside a
          // missing member. The static object gives both branches an lvalue, so present content is
          // not copied.
          static const viewdocument::PortableNodes kNone;
          VORN_TRY(Nodes(screen.Content ? *screen.Content : kNone, MemberOf(item, "content"),
                         at + ".content"),
                   "");
          return CommandLists(screen.Events, MemberOf(item, "events"), at + ".events");
        });
  }
  Status Compile(const NameMap<std::vector<PortableCommand>>& actions, json::Value* node,
                 const std::string& path) {
    return CommandLists(actions, node, path);
  }

 private:
  // Gives the descriptor the position of its code. Equal code of the same kind shares one entry:
  // two bindings with the same code both get 0, while a value with that very text gets 1, because
  // the kind is part of the key.
  Status Bind(json::Value* node, const std::string& path, std::string_view kind, std::string code) {
    if (node == nullptr || !node->is_object()) {
      return FailInvalid(fmt::format("{}: missing serialized {} descriptor", path, kind));
    }
    // The key takes a copy of `code`, since the string is moved into the list afterwards when the
    // pair is new. The size read here is the position that the new entry will have.
    auto [at, added] = index_.try_emplace(std::pair(std::string(kind), code), expressions_.size());
    if (added) {
      expressions_.push_back(AngularExpression{.Kind = std::string(kind), .Code = std::move(code)});
    }
    node->Set(marker_, json::Value(at->second));
    return Ok();
  }

  // A code builder's error, as "PATH: cause".
  static Error AtPath(const std::string& path, const Error& cause) {
    return Error::Wrap(path, cause);
  }

  // Builds the code first and marks the node second, so an error of the builder leaves the node
  // unmarked. Value and Condition work the same way.
  Status Binding(const PortableBinding& binding, json::Value* node, const std::string& path) {
    Expected<std::string> code = AngularBindingCode(binding);
    if (!code) return Fail(AtPath(path, code.error()));
    return Bind(node, path, "Binding", std::move(*code));
  }
  Status Value(const PortableValue& value, json::Value* node, const std::string& path) {
    Expected<std::string> code = AngularValueCode("declaration", value);
    if (!code) return Fail(AtPath(path, code.error()));
    return Bind(node, path, "Value", std::move(*code));
  }
  Status Condition(const PortableCondition& condition, json::Value* node, const std::string& path) {
    Expected<std::string> code = AngularConditionCode("declaration", condition);
    if (!code) return Fail(AtPath(path, code.error()));
    return Bind(node, path, "Condition", std::move(*code));
  }

  // Item i of `items` with array element i: the node must be an array of the same length,
  // except that an empty list matches a missing node.
  template <class T, class Walk>
  Status List(const std::vector<T>& items, json::Value* node, const std::string& path,
              const Walk& walk) {
    json::Array* array = node == nullptr ? nullptr : node->IfArray();
    // An empty list also matches a JSON null. An empty array falls through to the size test and
    // passes there, while an object or a string in this place is an error even for an empty list.
    if (items.empty() && (node == nullptr || node->is_null())) return Ok();
    if (array == nullptr || array->size() != items.size()) {
      return FailInvalid(fmt::format("{}: missing serialized portable items", path));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The index is appended to the path, so nested walks yield paths such as
      // .screens[0].content[2].bindings.
      VORN_TRY(walk(items[i], &(*array)[i], fmt::format("{}[{}]", path, i)), "");
    }
    return Ok();
  }

  // Entries in byte order of their keys (NameMap's order) with the member of the same key.
  template <class T, class Walk>
  Status Map(const NameMap<T>& entries, json::Value* node, const std::string& path,
             const Walk& walk) {
    for (const auto& [key, entry] : entries) {
      // A missing member is not an error in itself: the walk gets nullptr and fails at the first
      // descriptor or non-empty list below it. An entry without either passes. Keys appear quoted
      // in the path, as in .actions["save"][0].
      VORN_TRY(walk(entry, MemberOf(node, key), fmt::format("{}[{}]", path, Quote(key))), "");
    }
    return Ok();
  }

  Status Bindings(const NameMap<PortableBinding>& bindings, json::Value* node,
                  const std::string& path) {
    return Map(bindings, node, path,
               [&](const PortableBinding& b, json::Value* n, const std::string& at) {
                 return Binding(b, n, at);
               });
  }
  Status Texts(const NameMap<PortableText>& texts, json::Value* node, const std::string& path) {
    return Map(texts, node, path,
               [&](const PortableText& text, json::Value* n, const std::string& at) {
                 return Bindings(text.Parameters, MemberOf(n, "parameters"), at + ".parameters");
               });
  }
  Status Nodes(const viewdocument::PortableNodes& nodes, json::Value* node,
               const std::string& path) {
    // A null node is passed over, but it still counts in the length that List compares, so the
    // serialized array must hold an element for it.
    return List(nodes, node, path,
                [&](const std::shared_ptr<PortableNode>& item, json::Value* n,
                    const std::string& at) { return item ? Node(*item, n, at) : Ok(); });
  }
  // Slots lead back to Nodes, which makes this the recursion over the content tree; events lead to
  // Commands, which recurses separately through command blocks.
  Status Node(const PortableNode& node, json::Value* json, const std::string& path) {
    VORN_TRY(Bindings(node.Bindings, MemberOf(json, "bindings"), path + ".bindings"), "");
    VORN_TRY(Texts(node.Texts, MemberOf(json, "texts"), path + ".texts"), "");
    VORN_TRY(Map(node.Slots, MemberOf(json, "slots"), path + ".slots",
                 [&](const viewdocument::PortableNodes& nodes, json::Value* n,
                     const std::string& at) { return Nodes(nodes, n, at); }),
             "");
    VORN_TRY(CommandLists(node.Events, MemberOf(json, "events"), path + ".events"), "");
    return Map(node.Conditions, MemberOf(json, "conditions"), path + ".conditions",
               [&](const PortableCondition& c, json::Value* n, const std::string& at) {
                 return Condition(c, n, at);
               });
  }
  Status CommandLists(const NameMap<std::vector<PortableCommand>>& lists, json::Value* node,
                      const std::string& path) {
    return Map(lists, node, path,
               [&](const std::vector<PortableCommand>& list, json::Value* n,
                   const std::string& at) { return Commands(list, n, at); });
  }
  Status Commands(const std::vector<PortableCommand>& commands, json::Value* node,
                  const std::string& path) {
    return List(commands, node, path,
                [&](const PortableCommand& c, json::Value* n, const std::string& at) {
                  return Command(c, n, at);
                });
  }
  Status Command(const PortableCommand& command, json::Value* node, const std::string& path) {
    // These two names get no Effect expression and so no marker, but their inputs, blocks, value
    // and condition are still compiled below. For other commands the code is the name as a JSON
    // string literal.
    if (command.Name != "case" && command.Name != "otherwise") {
      VORN_TRY(Bind(node, path, "Effect", json::Quote(command.Name)), "");
    }
    // The members are looked up after Bind has added the marker to this node, so no pointer to a
    // member is held across that change.
    VORN_TRY(Bindings(command.Inputs, MemberOf(node, "inputs"), path + ".inputs"), "");
    VORN_TRY(CommandLists(command.Blocks, MemberOf(node, "blocks"), path + ".blocks"), "");
    if (command.Value != nullptr) {
      VORN_TRY(Value(*command.Value, MemberOf(node, "value"), path + ".value"), "");
    }
    if (command.Condition != nullptr) {
      VORN_TRY(Condition(*command.Condition, MemberOf(node, "condition"), path + ".condition"), "");
    }
    return Ok();
  }

  std::string marker_;
  // Grows together with index_: each key there maps to the position of its entry here, and entries
  // are not removed or reordered while compiling.
  std::vector<AngularExpression> expressions_;
  std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

// "$vorn:code", lengthened by "_" while the text holds it as a JSON string literal.
std::string ChooseMarker(std::string_view text) {
  // The search includes the quotes, so just a complete string equal to the marker counts as a
  // clash, not a longer one containing it. If the text holds "$vorn:code" as a key or a value, the
  // marker becomes $vorn:code_. The loop ends because a finite text holds finitely many such
  // strings.
  std::string marker(kAngularMarker);
  while (text.find(json::Quote(marker)) != std::string_view::npos) marker += '_';
  return marker;
}

// Walks the five sections in a fixed order, with an absent optional section treated as empty. If
// the tree has no portable member, each section gets nullptr and the first one with entries
// reports the failure.
Status CompileDocument(const viewdocument::PortableDocument& document, json::Value& tree,
                       ExpressionProgram& program) {
  json::Value* portable = MemberOf(MemberOf(&tree, "document"), "portable");
  static const std::vector<PortableState> kNoStates;
  static const std::vector<PortableAccess> kNoAccess;
  static const std::vector<PortableResource> kNoResources;
  VORN_TRY(program.Compile(document.States ? *document.States : kNoStates,
                           MemberOf(portable, "states"), ".states"),
           "");
  VORN_TRY(program.Compile(document.Access ? *document.Access : kNoAccess,
                           MemberOf(portable, "access"), ".access"),
           "");
  VORN_TRY(program.Compile(document.Resources ? *document.Resources : kNoResources,
                           MemberOf(portable, "resources"), ".resources"),
           "");
  VORN_TRY(program.Compile(document.Screens, MemberOf(portable, "screens"), ".screens"), "");
  return program.Compile(document.Actions, MemberOf(portable, "actions"), ".actions");
}

// ---- packing ------------------------------------------------------------------------------

// The string literals of `text`, leftmost first and never overlapping: a double quote, then
// characters other than a quote and a backslash or a backslash with the character after it
// (not a line feed), then a double quote. Each view includes its quotes.
std::vector<std::string_view> StringLiterals(std::string_view text) {
  // The views point into `text`, which must outlive them; PackAngularJSON also uses their
  // addresses to find their offsets.
  std::vector<std::string_view> literals;
  std::size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    std::size_t j = i + 1;
    bool closed = false;
    while (j < text.size()) {
      const char c = text[j];
      if (c == '"') {
        closed = true;
        break;
      }
      // Skipping the escaped character keeps an escaped quote from ending the literal: "b\"c" is
      // found as one literal, not as "b\" followed by loose text.
      if (c == '\\') {
        if (j + 1 >= text.size() || text[j + 1] == '\n') break;
        j += 2;
        continue;
      }
      ++j;
    }
    // A quote without a proper end is stepped over by one character, so the next quote may still
    // open a literal.
    if (!closed) {
      ++i;
      continue;
    }
    literals.push_back(text.substr(i, j + 1 - i));
    i = j + 1;
  }
  return literals;
}

// The number is hexadecimal without padding, so position 0 gives ~0; and position 26 gives ~1a;
// and tokens grow longer as the dictionary grows.
std::string Token(std::size_t position) { return fmt::format("~{:x};", position); }

std::string JsonArrayOfStrings(const std::vector<std::string>& entries) {
  json::Array array;
  array.reserve(entries.size());
  for (const std::string& entry : entries) array.emplace_back(entry);
  return json::WriteCompact(json::Value(std::move(array)));
}

}  // namespace

// Replaces string literals worth sharing by tokens and doubles each tilde inside the remaining
// literals, so that a token can be told from a plain tilde. Whenever packing is not worth it, the
// text comes back unchanged with an empty dictionary, and then its tildes are not doubled either;
// a reader must look at the dictionary first.
PackedAngularJSON PackAngularJSON(std::string_view text) {
  const std::vector<std::string_view> literals = StringLiterals(text);
  std::unordered_map<std::string_view, std::int64_t> counts;
  for (const std::string_view literal : literals) ++counts[literal];

  struct Candidate {
    std::string_view literal;
    std::int64_t count;
    std::int64_t score;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(counts.size());
  for (const auto& [literal, count] : counts) {
    // The score ranks candidates so that the most rewarding get the shortest tokens. A literal of
    // 10 bytes used three times scores 2 * 6 = 12, a single use scores 0, and a short repeated one
    // may go below zero, which is why the arithmetic is signed.
    candidates.push_back(
        {literal, count, (count - 1) * (static_cast<std::int64_t>(literal.size()) - 4)});
  }
  // The map above has no dependable iteration order. Literals are distinct, so breaking ties by
  // their text gives one total order and the same output for the same input.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.literal < b.literal;
  });

  PackedAngularJSON packed;
  std::unordered_map<std::string_view, std::string> tokens;
  for (const Candidate& candidate : candidates) {
    // The token is provisional: a candidate that is skipped leaves the dictionary as it was, and
    // the next one tries the same number.
    std::string token = Token(packed.Dictionary.size());
    const auto length = static_cast<std::int64_t>(candidate.literal.size());
    // The bytes saved must exceed the literal's length plus three, because the literal is still
    // stored once in the dictionary. With the token ~0; a literal of 9 bytes used twice saves 12,
    // which is not more than 12, and is skipped; a third use saves 18 and passes.
    if ((length - static_cast<std::int64_t>(token.size())) * candidate.count <= length + 3) {
      // Going on rather than stopping matters, since score and saving rank differently: 9 bytes
      // used twice score 5 and fail, while 5 bytes used five times score 4 and pass with 10
      // against 8.
      continue;
    }
    packed.Dictionary.emplace_back(candidate.literal);
    tokens.emplace(candidate.literal, std::move(token));
  }
  if (packed.Dictionary.empty()) return {.Text = std::string(text), .Dictionary = {}};

  std::string& out = packed.Text;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const std::string_view literal : literals) {
    // The offset comes from the literal's address in `text`. Literals arrive in text order without
    // overlap, so `copied` moves forward and the stretch between two literals is copied verbatim.
    const auto start = static_cast<std::size_t>(literal.data() - text.data());
    out.append(text.substr(copied, start - copied));
    copied = start + literal.size();
    if (const auto token = tokens.find(literal); token != tokens.end()) {
      out += token->second;
      continue;
    }
    // Most literals hold no tilde and are copied whole.
    std::size_t from = 0;
    // Copies up to and including each tilde and then adds another, so "a~b" becomes "a~~b".
    // Dictionary entries keep their single tildes, because a replaced literal does not come
    // through here.
    for (std::size_t tilde = literal.find('~'); tilde != std::string_view::npos;
         tilde = literal.find('~', tilde + 1)) {
      out.append(literal.substr(from, tilde + 1 - from));
      out += '~';
      from = tilde + 1;
    }
    out.append(literal.substr(from));
  }
  // Copies what follows the last literal, such as the closing brackets.
  out.append(text.substr(copied));

  // Both forms are measured as JSON literals, since quotes and backslashes grow when escaped and
  // the dictionary has to be carried along. A tie goes to the plain text.
  const std::size_t packed_size =
      json::Quote(packed.Text).size() + JsonArrayOfStrings(packed.Dictionary).size();
  if (packed_size < json::Quote(text).size()) return packed;
  return {.Text = std::string(text), .Dictionary = {}};
}

// Serializes the view, marks and numbers its expressions, then packs the tree. Errors of the walk
// carry the view's file key in front of the path inside the document.
Expected<AngularPublicationData> AngularPublication(const ViewTemplateData& data,
                                                    const SelectedView& view) {
  VORN_ASSIGN_OR_RETURN(const viewdocument::View web, WebDefinition(data, view), "");
  VORN_ASSIGN_OR_RETURN(json::Value tree, viewdocument::ToJson(web), "");
  const std::string encoded = json::WriteCompact(tree);
  // A view without a portable document has no expressions to compile, so its plain JSON is the
  // whole result and the marker, dictionary and expressions stay empty.
  if (web.Document.Portable == nullptr) return AngularPublicationData{.Definition = encoded};

  AngularPublicationData publication;
  // The marker is chosen from the text as it was before any marker is added; chosen later, it
  // would clash with itself.
  publication.Marker = ChooseMarker(encoded);
  // The generic tree reads like decoded JSON: members in byte order, the last of a repeated
  // key kept; numbers keep their literal text throughout.
  tree.SortKeysDeep();
  ExpressionProgram program(publication.Marker);
  if (const Status compiled = CompileDocument(*web.Document.Portable, tree, program); !compiled) {
    return Fail(Error::Wrap(view.File, compiled.error()));
  }
  // Compiling has added marker members, so the keys are sorted again to put those in byte order
  // too before the tree is written.
  tree.SortKeysDeep();
  PackedAngularJSON packed = PackAngularJSON(json::WriteCompact(tree));
  publication.Definition = std::move(packed.Text);
  publication.Dictionary = std::move(packed.Dictionary);
  publication.Expressions = program.TakeExpressions();
  return publication;
}

// ---- profiles and navigation pages ----------------------------------------------------------

namespace {

// Returns a reference either into the screen or to a static empty list, so the caller can loop
// without testing for content and must not outlive the screen.
const viewdocument::PortableNodes& TopLevel(const PortableScreen& screen) {
  static const viewdocument::PortableNodes kNone;
  return screen.Content ? *screen.Content : kNone;
}

// A missing key reads as empty text, so comparisons with a non-empty word simply fail. The view
// points into the map's own string.
template <class Map>
std::string_view EntryText(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string_view() : std::string_view(found->second);
}

// Expects exactly one resource, loaded on entering, one state and one access entry, with a
// vertical screen. The form and the adaptive collection must both be top-level nodes; nested ones
// do not count.
bool IsReadProfile(const viewdocument::PortableDocument& doc, const PortableScreen& screen) {
  if (!doc.Resources || doc.Resources->size() != 1 || doc.Resources->front().Load != "on-enter" ||
      !doc.States || doc.States->size() != 1 || !doc.Access || doc.Access->size() != 1 ||
      EntryText(screen.Layout, "flow") != "vertical") {
    return false;
  }
  bool form = false;
  bool collection = false;
  for (const auto& node : TopLevel(screen)) {
    if (node == nullptr) continue;
    form = form || node->Type == "core.form";
    collection = collection ||
                 (node->Type == "core.collection" && EntryText(node->Layout, "flow") == "adaptive");
  }
  return form && collection;
}

// NavigationContent also accepts "field", which is absent here, so a top-level field keeps
// AngularProfile from answering "navigation" although a nested one does not.
bool IsNavigationKind(std::string_view type) {
  return type == "core.text" || type == "core.stack" || type == "core.action" ||
         type == "core.heading" || type == "core.navigation";
}

Error NodeError(const PortableNode& node, std::string_view message) {
  return InvalidArgument(fmt::format("node {} ({}): {}", node.ID, node.Type, message));
}

// The tables one navigation page reads while its nodes are walked.
struct NavigationTables {
  // These are references: the destinations belong to the catalogue, the other two are locals of
  // AngularNavigationPage, so a table must not be kept beyond that call.
  const NameMap<viewdocument::PortableDestination>& destinations;
  const NameMap<json::Value>& constants;
  const std::set<std::string, std::less<>>& checks;
};

// Step 3 of a node: its one condition, a visibility test on a named permission check.
Status NavigationVisibility(const PortableNode& node, const NavigationTables& tables,
                            AngularNavigationNode& out) {
  if (node.Conditions.empty()) return Ok();
  const auto visible = node.Conditions.find("visible");
  const PortableCondition* condition =
      visible == node.Conditions.end() ? nullptr : &visible->second;
  // Takes the name after the prefix, so "access.edit" yields "edit". Any other source, and
  // "access." alone, yields an empty name, which the test below refuses.
  const std::string_view check =
      condition != nullptr && condition->From.starts_with("access.")
          ? std::string_view(condition->From).substr(std::string_view("access.").size())
          : std::string_view();
  if (condition == nullptr || condition->Kind != "equals" || check.empty() ||
      !condition->OtherFrom.empty() || !condition->Value.is_bool() ||
      !tables.checks.contains(check)) {
    return Fail(NodeError(node, "expected a visibility condition on a named permission"));
  }
  out.Permission = std::string(check);
  // Stores the value the condition compares with, so a node may be tied to a check being false as
  // well as true. IfBool can be dereferenced because is_bool was tested above.
  out.PermissionRequired = *condition->Value.IfBool();
  return Ok();
}

// Step 4 for "core.action": a link with one fixed navigation effect.
Status NavigationLink(const PortableNode& node, const NavigationTables& tables,
                      AngularNavigationNode& out) {
  // Checks the properties and events first, because reading the single command with front()
  // depends on the event holding exactly one.
  const auto intent = node.Properties.find("intent");
  const auto activate = node.Events.find("activate");
  if (node.Properties.size() != 1 || intent == node.Properties.end() ||
      intent->second.IfString() != std::optional<std::string_view>("link") ||
      node.Events.size() != 1 || activate == node.Events.end() || activate->second.size() != 1) {
    return Fail(NodeError(node, "expected an action with one navigation effect"));
  }
  const PortableCommand& command = activate->second.front();
  const auto destination = tables.destinations.find(EntryText(command.Arguments, "destination"));
  // The path is stored before the tests below, which examine it through `out`. On failure the
  // caller returns the error and drops the half-filled node.
  if (destination != tables.destinations.end()) out.Href = destination->second.Path;
  // The path must be complete as published: "/orders" passes, while "/orders/:id" is refused
  // because its parameter would need a value that a fixed link does not have.
  if (command.Name != "navigate" || command.Arguments.size() != 1 ||
      !command.Arguments.contains("destination") || !command.Inputs.empty() ||
      !command.Blocks.empty() || destination == tables.destinations.end() ||
      !out.Href.starts_with('/') || out.Href.find(':') != std::string::npos) {
    return Fail(NodeError(node, "expected a fixed published destination"));
  }
  return Ok();
}

// A field node: a display caption whose translation key is a state constant.
Status NavigationCaption(const PortableNode& node, const NavigationTables& tables,
                         AngularNavigationNode& out) {
  // The caption text is not in the node itself. It is found by resolving the node's source path
  // among the state constants, and an empty result counts as a failure.
  const typecontract::Presentation* presentation = node.Presentation.get();
  if (node.Mode != "display" || presentation == nullptr ||
      presentation->Component != "core.value" || presentation->Properties.size() != 1 ||
      !presentation->Properties.contains("format") ||
      presentation->Properties.at("format").IfString() !=
          std::optional<std::string_view>("translation-key")) {
    return Fail(NodeError(node, "expected a translation caption"));
  }
  out.TextKey = AngularConstantText(node.From, tables.constants);
  if (out.TextKey.empty()) return Fail(NodeError(node, "expected a constant translation caption"));
  return Ok();
}

// One node of a navigation page; a child's error comes back unchanged. Node trees are at most
// as deep as resolution allows (kMaxPortableContentDepth), so the walk recurses.
Expected<AngularNavigationNode> NavigationContent(const PortableNode& node,
                                                  const NavigationTables& tables,
                                                  std::vector<std::string>& keys) {
  // Validates one node, fills its record and then walks its children. Whatever the record cannot
  // express is refused with an error instead of being dropped silently, so a page that succeeds
  // lost no setting checked here.
  AngularNavigationNode out{.ID = node.ID, .Kind = node.Type};
  const bool slots_ok =
      node.Slots.empty() || (node.Slots.size() == 1 && node.Slots.contains("content"));
  if (!node.Layout.empty() || !node.Bindings.empty() || !node.Guard.empty() || !slots_ok ||
      node.Conditions.size() > 1) {
    return Fail(NodeError(node, "unsupported layout, binding, guard, slot or condition"));
  }
  VORN_TRY(NavigationVisibility(node, tables, out), "");
  // Names the one text the node must have: "content" for text and headings, "label" for navigation
  // and actions. It stays empty for fields and stacks, which must then have no texts at all.
  std::string_view role;
  if (node.Type == "field") {
    VORN_TRY(NavigationCaption(node, tables, out), "");
  } else if (node.Type == "core.text" || node.Type == "core.heading") {
    role = "content";
  } else if (node.Type == "core.navigation") {
    role = "label";
  } else if (node.Type == "core.action") {
    VORN_TRY(NavigationLink(node, tables, out), "");
    role = "label";
  } else if (node.Type != "core.stack") {
    return Fail(NodeError(node, "unsupported navigation component"));
  }
  // Actions are exempt because NavigationLink has already demanded their exact event and property.
  if (node.Type != "core.action" && (!node.Events.empty() || !node.Properties.empty())) {
    return Fail(NodeError(node, "unexpected events or properties"));
  }
  if (!role.empty()) {
    const auto text = node.Texts.find(role);
    if (node.Texts.size() != 1 || text == node.Texts.end() || text->second.Key.empty() ||
        !text->second.Parameters.empty()) {
      return Fail(NodeError(node, fmt::format("expected one plain {} message", role)));
    }
    out.TextKey = text->second.Key;
  } else if (!node.Texts.empty()) {
    return Fail(NodeError(node, "unexpected text roles"));
  }
  // Keys are gathered with the parent before its children, and repeats are harmless because the
  // page inserts the messages into a map. A stack has no text and adds nothing.
  if (!out.TextKey.empty()) keys.push_back(out.TextKey);
  if (const auto content = node.Slots.find("content"); content != node.Slots.end()) {
    for (const auto& child : content->second) {
      if (child == nullptr) continue;
      // The recursion shares `tables` and `keys`, so keys from the whole tree end up in one list.
      // An error names the node that failed, not its ancestors.
      VORN_ASSIGN_OR_RETURN(AngularNavigationNode walked, NavigationContent(*child, tables, keys),
                            "");
      out.Children.push_back(std::move(walked));
    }
  }
  return out;
}

}  // namespace

// Tests the profiles from the most specific structure on and answers with the first that fits;
// "compatibility" is the fallback and also the answer for a view that is not portable or has more
// or fewer than one screen.
std::string AngularProfile(const SelectedView& view) {
  const viewdocument::PortableDocument* doc = view.View.Document.Portable.get();
  if (doc == nullptr || doc->Screens.size() != 1) return "compatibility";
  const PortableScreen& screen = doc->Screens.front();
  if (IsReadProfile(*doc, screen)) return "read";
  // Navigation is considered just for a screen without resources, actions, events, guards or
  // layout.
  if ((!doc->Resources || doc->Resources->empty()) && doc->Actions.empty() &&
      screen.Events.empty() && screen.Guard.empty() && screen.GuardForms.empty() &&
      screen.Layout.empty()) {
    bool navigation = false;
    for (const auto& node : TopLevel(screen)) {
      if (node == nullptr) continue;
      // One top-level node of another kind settles the answer here, before HasMemoryForm is asked.
      if (!IsNavigationKind(node->Type)) return "compatibility";
      navigation = navigation || node->Type == "core.navigation";
    }
    // Texts and stacks alone do not make a navigation page: without a core.navigation node among
    // the top-level ones, the search goes on to the memory form.
    if (navigation) return "navigation";
  }
  if (HasMemoryForm(view)) return "memory-form";
  return "compatibility";
}

bool HasSampleContext(const SelectedView& view) {
  const viewdocument::PortableDocument* doc = view.View.Document.Portable.get();
  if (doc == nullptr) return false;
  // Looks up the document's context among the destinations. An unknown context or one without
  // parameters gives false; otherwise a parameter named "sample" must have exactly the type
  // "bool".
  const auto destination = doc->Catalogue->Destinations.find(doc->Context);
  if (destination == doc->Catalogue->Destinations.end() || !destination->second.Parameters) {
    return false;
  }
  for (const typecontract::Field& parameter : *destination->second.Parameters) {
    if (parameter.Name == "sample" && parameter.Type == "bool") return true;
  }
  return false;
}

// Follows a dotted path through a constant's value. With the constant titles holding {"home":
// "nav.home"}, the path state.titles.home gives "nav.home". A path that leads nowhere or ends at
// something other than a string gives empty text, so an empty string cannot be told from a missing
// one.
std::string AngularConstantText(std::string_view path, const NameMap<json::Value>& constants) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    // When no dot is left, npos is passed as it stands, so the last part runs to the end of the
    // path.
    parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts[0] != "state") return "";
  const auto state = constants.find(parts[1]);
  if (state == constants.end()) return "";
  const json::Value* at = &state->second;
  // The first two parts named the root and the constant, so the descent starts at the third. It
  // passes through objects only; a path cannot index into an array.
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (!at->is_object()) return "";
    at = at->Find(parts[i]);
    if (at == nullptr) return "";
  }
  const std::optional<std::string_view> text = at->IfString();
  return text ? std::string(*text) : "";
}

// Builds the page from the first screen, in an order the later steps need: permission names and
// constants are collected before the nodes are walked, because the nodes are checked against them.
Expected<AngularNavigationPageData> AngularNavigationPage(const SelectedView& view) {
  auto failed = [&](std::string_view message) {
    return Fail(InvalidArgument(fmt::format("{}: {}", view.File, message)));
  };
  const viewdocument::PortableDocument* doc = view.View.Document.Portable.get();
  if (doc == nullptr) return failed("static navigation requires a portable view");
  if (doc->Screens.empty()) return failed("static navigation needs a plain screen title");
  const PortableScreen& screen = doc->Screens.front();

  AngularNavigationPageData page{.View = view, .ContractSetID = doc->Catalogue->ContractSetID};
  const auto title = screen.Texts.find("title");
  if (title != screen.Texts.end()) page.TitleKey = title->second.Key;
  // An absent title leaves TitleKey empty, so the first test already returns and the end iterator
  // is not dereferenced in the last one.
  if (page.TitleKey.empty() || screen.Texts.size() != 1 || !title->second.Parameters.empty()) {
    return failed("static navigation needs a plain screen title");
  }
  std::set<std::string, std::less<>> checks;
  if (doc->Access) {
    for (const PortableAccess& access : *doc->Access) {
      // Just optional checks are accepted: they have a name that a node's visibility condition can
      // refer to and can be asked without any arguments.
      if (access.Required || access.Name.empty() || !access.Arguments.empty()) {
        return failed("static navigation requires named permission checks without arguments");
      }
      page.Permissions.push_back(access);
      checks.insert(access.Name);
    }
  }
  NameMap<json::Value> constants;
  if (doc->States) {
    for (const PortableState& state : *doc->States) {
      const PortableBinding& initial = state.Initial;
      // A state counts as constant when its initial value is a plain literal, with no expression
      // tree, source or fallback, and it is neither sensitive nor persisted. Anything else could
      // not be resolved while generating.
      if (initial.Tree != nullptr || !initial.From.empty() || initial.HasFallback ||
          state.Sensitive || !state.Persist.empty()) {
        return failed(fmt::format("state {} is not a local constant", state.Name));
      }
      constants[state.Name] = initial.Value;
    }
  }
  const NavigationTables tables{
      .destinations = doc->Catalogue->Destinations, .constants = constants, .checks = checks};
  std::vector<std::string> keys;
  for (const auto& node : TopLevel(screen)) {
    if (node == nullptr) continue;
    Expected<AngularNavigationNode> walked = NavigationContent(*node, tables, keys);
    if (!walked) return Fail(Error::Wrap(view.File, walked.error()));
    page.Nodes.push_back(std::move(*walked));
  }
  // Besides the keys of the nodes, the page needs its title and the loading and error messages,
  // which no node mentions.
  keys.push_back(page.TitleKey);
  keys.emplace_back("core.status.loading");
  keys.emplace_back("core.error.generic");
  for (const std::string& key : keys) {
    const auto message = doc->Catalogue->Messages.find(key);
    // A key without a catalogue entry is left out without an error, and a key already present is
    // not inserted twice.
    if (message != doc->Catalogue->Messages.end()) page.Messages.insert(*message);
  }
  return page;
}

void BindRecord(gotemplate::Binding<AngularNavigationNode>& b) {
  using N = AngularNavigationNode;
  // Templates address these strings, not the C++ members, so renaming one here breaks any template
  // that uses it.
  b.Name("commands.angularNavigationNode")
      .Field("ID", &N::ID)
      .Field("Kind", &N::Kind)
      .Field("TextKey", &N::TextKey)
      .Field("Href", &N::Href)
      .Field("Permission", &N::Permission)
      .Field("PermissionRequired", &N::PermissionRequired)
      .Field("Children", &N::Children);
}

// The methods of a selected view, bound on every record that embeds one: Go promotes the
// methods of an embedded field, so a page answers .AngularProfile as its view does. `view`
// gives the embedded view of a record.
template <class T, class ViewOf>
void BindSelectedViewMethods(gotemplate::Binding<T>& b, ViewOf view) {
  // Each lambda captures `view` by value, because the binding may call it after this function has
  // returned. The layout alone takes an argument from the template, the platform text.
  b.Method(
       "AngularLayout",
       [view](const T& r, const std::string& platform) { return AngularLayout(view(r), platform); })
      .Method("AngularMemoryForm", [view](const T& r) { return AngularMemoryForm(view(r)); })
      .Method("AngularNavigationPage",
              [view](const T& r) { return AngularNavigationPage(view(r)); })
      .Method("AngularProfile", [view](const T& r) { return AngularProfile(view(r)); })
      .Method("HasSampleContext", [view](const T& r) { return HasSampleContext(view(r)); });
}

void BindRecord(gotemplate::Binding<AngularNavigationPageData>& b) {
  using P = AngularNavigationPageData;
  // Embedding offers the fields of the view on the page, while its methods are added by the
  // separate call below.
  b.Name("commands.angularNavigationPage")
      .Embedded(&P::View)
      .Field("ContractSetID", &P::ContractSetID)
      .Field("TitleKey", &P::TitleKey)
      .Field("Permissions", &P::Permissions)
      .Field("Messages", &P::Messages)
      .Field("Nodes", &P::Nodes);
  BindSelectedViewMethods(b, [](const P& p) -> const SelectedView& { return p.View; });
}

// Declared with the page in angular_forms.h; bound here beside the methods it promotes.
void BindRecord(gotemplate::Binding<AngularMemoryFormPage>& b) {
  using P = AngularMemoryFormPage;
  // Two members are not bound directly: Initial goes through a JSON accessor, and Types is reduced
  // to the registry's map, returned by reference into the page.
  b.Name("commands.angularMemoryFormPage")
      .Embedded(&P::View)
      .Field("Title", &P::Title)
      .Field("FormID", &P::FormID)
      .Field("Method", &P::Method)
      .Field("Owner", &P::Owner)
      .Field("InputType", &P::InputType)
      .Field("ResetMessage", &P::ResetMessage)
      .Field("ButtonID", &P::ButtonID)
      .Field("ButtonLabel", &P::ButtonLabel)
      .Field("ButtonStyle", &P::ButtonStyle)
      .Field("WebModule", &P::WebModule)
      .Field("WebProvider", &P::WebProvider)
      .Field("MockModule", &P::MockModule)
      .Field("MockProvider", &P::MockProvider)
      .Field("DefaultError", &P::DefaultError)
      .Accessor("Initial", json::TemplateMember(&P::Initial))
      .Field("Fields", &P::Fields)
      .Field("Operation", &P::Operation)
      .Field("Implementation", &P::Implementation)
      .Field("Errors", &P::Errors)
      .Field("ErrorMessages", &P::ErrorMessages)
      .Field("Messages", &P::Messages)
      .Field("Types",
             [](const P& p) -> const typecontract::Registry::Map& { return p.Types.types(); });
  BindSelectedViewMethods(b, [](const P& p) -> const SelectedView& { return p.View; });
}

void BindRecord(gotemplate::Binding<AngularExpression>& b) {
  b.Name("commands.angularExpression")
      .Field("Kind", &AngularExpression::Kind)
      .Field("Code", &AngularExpression::Code);
}

void BindRecord(gotemplate::Binding<AngularPublicationData>& b) {
  using P = AngularPublicationData;
  b.Name("commands.angularPublication")
      .Field("Definition", &P::Definition)
      .Field("Dictionary", &P::Dictionary)
      .Field("Marker", &P::Marker)
      .Field("Expressions", &P::Expressions);
}

void BindAngularSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  // Publication is bound on the data record with the view as an argument, since WebDefinition
  // needs both.
  b.Method("AngularPublication",
           [](const D& d, const SelectedView& v) { return AngularPublication(d, v); });
}

void BindAngularSources(gotemplate::Binding<SelectedView>& b) {
  // Here the record is the view itself, so the accessor returns its argument and the same five
  // methods are shared with the two page records.
  BindSelectedViewMethods(b, [](const SelectedView& v) -> const SelectedView& { return v; });
}

}  // namespace vorn::commands

// These lines stand at global scope with fully qualified names, one for each record that has a
// BindRecord above; a record added there needs its line here as well.
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularMemoryFormPage);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularNavigationNode);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularNavigationPageData);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularExpression);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularPublicationData);
