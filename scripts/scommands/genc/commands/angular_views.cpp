#include "scripts/scommands/genc/commands/angular_views.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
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
  return node == nullptr ? nullptr : node->Find(key);
}

// One publication's compiled expressions: the walk over the typed portable document beside
// its serialized form, marking each descriptor object with the position of its code. The
// walk follows the typed records, so a serialized tree that lacks a descriptor fails instead of
// being skipped.
class ExpressionProgram {
 public:
  explicit ExpressionProgram(std::string marker) : marker_(std::move(marker)) {}

  std::vector<AngularExpression> TakeExpressions() { return std::move(expressions_); }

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
  Status Bind(json::Value* node, const std::string& path, std::string_view kind, std::string code) {
    if (node == nullptr || !node->is_object()) {
      return FailInvalid(fmt::format("{}: missing serialized {} descriptor", path, kind));
    }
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
    if (items.empty() && (node == nullptr || node->is_null())) return Ok();
    if (array == nullptr || array->size() != items.size()) {
      return FailInvalid(fmt::format("{}: missing serialized portable items", path));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      VORN_TRY(walk(items[i], &(*array)[i], fmt::format("{}[{}]", path, i)), "");
    }
    return Ok();
  }

  // Entries in byte order of their keys (NameMap's order) with the member of the same key.
  template <class T, class Walk>
  Status Map(const NameMap<T>& entries, json::Value* node, const std::string& path,
             const Walk& walk) {
    for (const auto& [key, entry] : entries) {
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
    return List(nodes, node, path,
                [&](const std::shared_ptr<PortableNode>& item, json::Value* n,
                    const std::string& at) { return item ? Node(*item, n, at) : Ok(); });
  }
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
    if (command.Name != "case" && command.Name != "otherwise") {
      VORN_TRY(Bind(node, path, "Effect", json::Quote(command.Name)), "");
    }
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
  std::vector<AngularExpression> expressions_;
  std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

// "$vorn:code", lengthened by "_" while the text holds it as a JSON string literal.
std::string ChooseMarker(std::string_view text) {
  std::string marker(kAngularMarker);
  while (text.find(json::Quote(marker)) != std::string_view::npos) marker += '_';
  return marker;
}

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
      if (c == '\\') {
        if (j + 1 >= text.size() || text[j + 1] == '\n') break;
        j += 2;
        continue;
      }
      ++j;
    }
    if (!closed) {
      ++i;
      continue;
    }
    literals.push_back(text.substr(i, j + 1 - i));
    i = j + 1;
  }
  return literals;
}

std::string Token(std::size_t position) { return fmt::format("~{:x};", position); }

std::string JsonArrayOfStrings(const std::vector<std::string>& entries) {
  json::Array array;
  array.reserve(entries.size());
  for (const std::string& entry : entries) array.emplace_back(entry);
  return json::WriteCompact(json::Value(std::move(array)));
}

}  // namespace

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
    candidates.push_back(
        {literal, count, (count - 1) * (static_cast<std::int64_t>(literal.size()) - 4)});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.literal < b.literal;
  });

  PackedAngularJSON packed;
  std::unordered_map<std::string_view, std::string> tokens;
  for (const Candidate& candidate : candidates) {
    std::string token = Token(packed.Dictionary.size());
    const auto length = static_cast<std::int64_t>(candidate.literal.size());
    if ((length - static_cast<std::int64_t>(token.size())) * candidate.count <= length + 3) {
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
    const auto start = static_cast<std::size_t>(literal.data() - text.data());
    out.append(text.substr(copied, start - copied));
    copied = start + literal.size();
    if (const auto token = tokens.find(literal); token != tokens.end()) {
      out += token->second;
      continue;
    }
    // Most literals hold no tilde and are copied whole.
    std::size_t from = 0;
    for (std::size_t tilde = literal.find('~'); tilde != std::string_view::npos;
         tilde = literal.find('~', tilde + 1)) {
      out.append(literal.substr(from, tilde + 1 - from));
      out += '~';
      from = tilde + 1;
    }
    out.append(literal.substr(from));
  }
  out.append(text.substr(copied));

  const std::size_t packed_size =
      json::Quote(packed.Text).size() + JsonArrayOfStrings(packed.Dictionary).size();
  if (packed_size < json::Quote(text).size()) return packed;
  return {.Text = std::string(text), .Dictionary = {}};
}

Expected<AngularPublicationData> AngularPublication(const ViewTemplateData& data,
                                                    const SelectedView& view) {
  VORN_ASSIGN_OR_RETURN(const viewdocument::View web, WebDefinition(data, view), "");
  VORN_ASSIGN_OR_RETURN(json::Value tree, viewdocument::ToJson(web), "");
  const std::string encoded = json::WriteCompact(tree);
  if (web.Document.Portable == nullptr) return AngularPublicationData{.Definition = encoded};

  AngularPublicationData publication;
  publication.Marker = ChooseMarker(encoded);
  // The generic tree reads like decoded JSON: members in byte order, the last of a repeated
  // key kept; numbers keep their literal text throughout.
  tree.SortKeysDeep();
  ExpressionProgram program(publication.Marker);
  if (const Status compiled = CompileDocument(*web.Document.Portable, tree, program); !compiled) {
    return Fail(Error::Wrap(view.File, compiled.error()));
  }
  tree.SortKeysDeep();
  PackedAngularJSON packed = PackAngularJSON(json::WriteCompact(tree));
  publication.Definition = std::move(packed.Text);
  publication.Dictionary = std::move(packed.Dictionary);
  publication.Expressions = program.TakeExpressions();
  return publication;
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
  b.Method("AngularPublication",
           [](const D& d, const SelectedView& v) { return AngularPublication(d, v); });
}

void BindAngularSources(gotemplate::Binding<SelectedView>& b) {
  using S = SelectedView;
  using gotemplate::Value;
  b.Method("AngularLayout",
           [](const S& v, const std::string& platform) { return AngularLayout(v, platform); })
      .Method("AngularMemoryForm", [](const S& v) { return AngularMemoryForm(v); })
      .Method("AngularNavigationPage", NotBuilt<S, Value>("AngularNavigationPage"))
      .Method("AngularProfile", NotBuilt<S, std::string>("AngularProfile"))
      .Method("HasSampleContext", NotBuilt<S, bool>("HasSampleContext"));
}

}  // namespace vorn::commands
