/*
 * Turns a portable view document and the text of a platform template into the pieces of an Angular
 * layout: screens, numbered slot templates and numbered control templates. RendererFragments cuts
 * the platform text into named fragments, and RendererCases splits one of them into a component
 * per node type. AngularLayout hands both to a LayoutCompiler, whose Slot and Node call each other
 * down the node tree and append to one shared AngularLayoutData. ReplaceAngularSlots joins the two
 * sides: it finds outlets that take a node list and asks a callback which compiled template to
 * name instead. Fragments and cases must be checked before the compiler is built, because its
 * lookups dereference without testing.
 */
#include "scripts/scommands/genc/commands/angular_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/gosem/strconv.h"

namespace vorn::commands {

namespace {

using gosem::Quote;
using viewdocument::NameMap;
using viewdocument::PortableNode;
using viewdocument::PortableNodes;

// RendererFragments fails unless each of these is present and not empty. LayoutCompiler::Fragment
// relies on that, so a name passed to it must be listed here.
constexpr std::array<std::string_view, 11> kRequiredFragments = {
    "screen-preamble", "screen-illustrated", "screen-normal", "attempt-status",
    "node-wrapper",    "node-types",         "tabs-open",     "tab",
    "tabs-close",      "navigation-action",  "controls"};

const re2::RE2& MarkerPattern() {
  // The match takes in the whole line with its newline, so cutting at match ends leaves no remnant
  // of the marker. A marker with no newline after it is not recognised.
  static const re2::RE2 pattern(R"((?m)^\s*<!-- vorn:(begin|end) ([a-z-]+) -->[\t ]*\n)");
  return pattern;
}
const re2::RE2& CasePattern() {
  // The @ must stand in the first column, so an indented @case nested inside a component does not
  // start a new case. This depends on the text having been through TrimAngularIndent first.
  static const re2::RE2 pattern(R"((?m)^@(?:case\s*\('([^']+)'\)|default)\s*\{)");
  return pattern;
}
const re2::RE2& OutletPattern() {
  // Groups: 1 is the helper template, 2 the owner, 3 the slot name (unset for the plain `.content`
  // form), 4 the context entries after `list`. At least one such entry is required for a match.
  static const re2::RE2 pattern(
      R"re(\*ngTemplateOutlet="(nodes|navigationNodes);\s*context:\s*\{list:\s*(screen|tab|n)\.(?:slots\['([^']+)'\]\s*\?\?\s*\[\]|content),\s*([^\x22]+)\}")re");
  return pattern;
}

// One match of a pattern: the whole match (group 0) and its groups, views into the text.
template <std::size_t N>
struct Match {
  std::array<re2::StringPiece, N + 1> groups;
  // Computed by pointer difference, so `text` must be the same buffer that was searched, and it
  // must outlive the match.
  std::size_t begin(std::string_view text) const {
    return static_cast<std::size_t>(groups[0].data() - text.data());
  }
  std::size_t end(std::string_view text) const { return begin(text) + groups[0].size(); }
  std::string_view group(std::size_t i) const {
    return std::string_view(groups[i].data(), groups[i].size());
  }
  // RE2 gives a group that took no part in the match null data, which sets it apart from a group
  // that matched empty text.
  bool matched(std::size_t i) const { return groups[i].data() != nullptr; }
};

// Every leftmost non-overlapping match of `pattern` in `text`, in order; none of the three
// patterns matches the empty text.
template <std::size_t N>
std::vector<Match<N>> AllMatches(const re2::RE2& pattern, std::string_view text) {
  std::vector<Match<N>> matches;
  const re2::StringPiece piece(text.data(), text.size());
  std::size_t at = 0;
  Match<N> match;
  // The search gets the full text plus an offset, not a cut-off suffix, so that ^ still sees the
  // preceding character and does not take a mid-line position for a line start.
  while (at <= text.size() &&
         pattern.Match(piece, at, text.size(), re2::RE2::UNANCHORED, match.groups.data(),
                       static_cast<int>(match.groups.size()))) {
    matches.push_back(match);
    // Moves forward on each round only because a match is never empty; a pattern that could match
    // nothing would loop here forever.
    at = match.end(text);
  }
  return matches;
}

std::string IndentTwo(std::string_view text) {
  std::string out = "  ";
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// `text` with the first `from` replaced by `to`.
std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
  // When `from` is absent the text comes back unchanged and no error is raised, so callers depend
  // on the exact spelling, spaces included.
  if (const std::size_t at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The result is placed in @let and @if expressions, not in attribute values, so the quotes around
// the ID cannot end an attribute.
std::string NodeExpression(std::string_view id) {
  return fmt::format("r.nodes.get({})", Quote(id));
}

// A callback that accepts only `owner` with the slot "content" outside navigation, returning
// `reference`; anything else fails with "unexpected WHAT slot OWNER.SLOT".
AngularSlotCallback ContentOnly(std::string_view owner, std::string reference,
                                std::string_view what) {
  // `owner` and `what` are captured as views and must outlive the callback; the callers here pass
  // literals. The reference is owned by the closure and copied out per call, so several outlets
  // may share it.
  return [owner, reference = std::move(reference), what](std::string_view got_owner,
                                                         std::string_view slot,
                                                         bool navigation) -> Expected<std::string> {
    if (got_owner == owner && slot == "content" && !navigation) return reference;
    return FailInvalid(fmt::format("unexpected {} slot {}.{}", what, got_owner, slot));
  };
}

const PortableNodes& SlotOf(const PortableNode& node, std::string_view name) {
  // A missing slot and an empty one look the same to callers, and Slot turns both into "null". The
  // static list gives the returned reference something lasting to point to.
  static const PortableNodes kNone;
  const auto slot = node.Slots.find(name);
  return slot == node.Slots.end() ? kNone : slot->second;
}

// The tables of one layout: fragments, component cases, the control template of each
// shareable node type, and the layout being built. Slots and nodes recurse along the node
// tree, whose depth resolution bounds (kMaxPortableContentDepth).
class LayoutCompiler {
 public:
  // `cases` must contain "default", which RendererCases guarantees; Node falls back to it without
  // a check.
  LayoutCompiler(NameMap<std::string> fragments, NameMap<std::string> cases)
      : fragments_(std::move(fragments)), cases_(std::move(cases)) {}

  const std::string& Fragment(std::string_view name) const { return fragments_.find(name)->second; }
  AngularLayoutData& layout() { return layout_; }

  // Compiles a node list into one named template and returns the name an outlet should use. In
  // navigation form the nodes first pass through navigationEntries, and each is then rendered from
  // its entry.
  Expected<std::string> Slot(const PortableNodes& nodes, bool navigation) {
    // An Angular outlet given null renders nothing, so an empty list needs no template of its own.
    if (nodes.empty()) return std::string("null");
    const std::size_t index = layout_.Slots.size();
    std::string reference = fmt::format("slot{}", index);
    // The entry is reserved before the children are compiled, because nested slots take their
    // numbers from the same vector. A screen's slot0 holding a node with one filled slot makes
    // that inner slot slot1; without the placeholder both would be slot0.
    layout_.Slots.push_back({.Name = reference, .Content = ""});
    std::string content;
    if (navigation) {
      std::vector<std::string> expressions;
      for (const auto& node : nodes) expressions.push_back(NodeExpression(node->ID) + "!");
      content += fmt::format("@let navigationItems = navigationEntries([{}], item);\n",
                             fmt::join(expressions, ", "));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const PortableNode& node = *nodes[i];
      Expected<std::string> text = Node(node, navigation && node.Type == "core.action");
      if (!text) return Fail(Error::Wrap(fmt::format("node {}", node.ID), text.error()));
      if (navigation) {
        // The one-element @for gives each entry its own scope in which `n` is the entry's node, so
        // the text from Node can use `n` as it stands.
        content += fmt::format(
            "@for (entry of [navigationItems[{}]]; track entry.key) {{\n  @let n = "
            "entry.node;\n{}\n}}\n",
            i, IndentTwo(*text));
      } else {
        // Siblings share one scope here, so each gets a numbered variable. For i = 1 the first
        // "{n," becomes "{n: node1,", which binds the frame's `n` to that node.
        content += fmt::format("@let node{} = {}!;\n{}\n", i, NodeExpression(node.ID),
                               ReplaceFirst(*text, "{n,", fmt::format("{{n: node{},", i)));
      }
    }
    // Written through the index, since the recursion may have grown the vector and moved its
    // elements; a reference taken earlier could dangle.
    layout_.Slots[index].Content = std::move(content);
    return reference;
  }

 private:
  // Joins the opening fragment, one rewritten "tab" fragment per child of the "content" slot, and
  // the closing fragment. Of each child only its own "content" slot is compiled.
  Expected<std::string> Tabs(const PortableNode& node) {
    std::string out = Fragment("tabs-open") + "\n";
    for (const auto& tab : SlotOf(node, "content")) {
      VORN_ASSIGN_OR_RETURN(std::string reference, Slot(SlotOf(*tab, "content"), false), "");
      VORN_ASSIGN_OR_RETURN(
          const std::string rewritten,
          ReplaceAngularSlots(Fragment("tab"), ContentOnly("tab", std::move(reference), "tab")),
          "");
      // The outer @if both tests that the node exists and names it `tab`, which the condition and
      // the fragment then read.
      out += fmt::format(
          "@if ({}; as tab) {{\n@if (r.condition(tab.conditions['visible'], "
          "{{item,collectionParents}})) {{\n{}\n}}\n}}\n",
          NodeExpression(tab->ID), rewritten);
    }
    out += Fragment("tabs-close");
    return out;
  }

  // Returns the markup that places one node, normally an outlet of nodeFrame pointing at a control
  // template. That markup must keep the exact text "{n,", which Slot searches for.
  Expected<std::string> Node(const PortableNode& node, bool navigation_action) {
    const auto found = cases_.find(node.Type);
    std::string component = found != cases_.end() ? found->second : cases_.find("default")->second;
    if (node.Type == "core.tabs") {
      VORN_ASSIGN_OR_RETURN(component, Tabs(node), "");
    }
    if (node.Type == "core.action") {
      VORN_ASSIGN_OR_RETURN(const std::string content, Slot(SlotOf(node, "content"), false), "");
      if (navigation_action) component = Fragment("navigation-action");
      // The action's content goes along as a context value: "context:{n," becomes
      // "context:{n,content:slot4,", or "content:null," when the slot is empty. AngularLayout adds
      // the matching let-content to the control template.
      component = ReplaceFirst(std::move(component), "context:{n,",
                               fmt::format("context:{{n,content:{},", content));
      // Navigation actions are returned inline and add no control template. They read `n` from the
      // @for scope that Slot opens around them.
      if (navigation_action) {
        return "@if (r.condition(n.conditions['visible'], {item,collectionParents})) {\n" +
               component + "\n}";
      }
    }
    // Each slot name of the case is compiled once; its later outlets reuse the reference.
    std::map<std::string, std::string, std::less<>> compiled;
    bool has_outlet = false;
    VORN_ASSIGN_OR_RETURN(
        const std::string rewritten,
        ReplaceAngularSlots(component,
                            [&](std::string_view owner, std::string_view slot,
                                bool navigation) -> Expected<std::string> {
                              if (owner != "n") {
                                return FailInvalid(
                                    fmt::format("unexpected component slot {}.{}", owner, slot));
                              }
                              has_outlet = true;
                              if (const auto seen = compiled.find(slot); seen != compiled.end()) {
                                return seen->second;
                              }
                              VORN_ASSIGN_OR_RETURN(std::string reference,
                                                    Slot(SlotOf(node, slot), navigation), "");
                              compiled.emplace(std::string(slot), reference);
                              return reference;
                            }),
        "");
    // A control can serve all nodes of its type only if its text does not depend on the node.
    // Outlets, actions and tabs embed slot names or node IDs, so each such node gets its own
    // template.
    const bool shareable = node.Type != "core.action" && node.Type != "core.tabs" && !has_outlet;
    std::string name;
    if (const auto shared = shared_controls_.find(node.Type);
        shareable && shared != shared_controls_.end()) {
      name = shared->second;
    } else {
      // The number is taken after the nested slots are compiled, so inner controls come first: a
      // container holding one text node yields control0 for the text and control1 for itself.
      name = fmt::format("control{}", layout_.NodeTemplates.size());
      layout_.NodeTemplates.push_back({.Name = name, .Content = IndentTwo(rewritten)});
      if (shareable) shared_controls_.emplace(node.Type, name);
    }
    return fmt::format(
        "<ng-container *ngTemplateOutlet=\"nodeFrame; context: {{n, content: {}, item, "
        "collectionParents, formId, blocked}}\" />",
        name);
  }

  NameMap<std::string> fragments_;
  NameMap<std::string> cases_;
  // Node type to the name of its shared control template, kept across all screens of the layout.
  NameMap<std::string> shared_controls_;
  AngularLayoutData layout_;
};

}  // namespace

// Removes the indent common to all non-blank lines, trailing blanks and outer newlines. "\n    a\n
// b\n" has a common indent of 4 and becomes "a\n  b". A tab counts as one character, like a space.
std::string TrimAngularIndent(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t indent = std::numeric_limits<std::size_t>::max();
  for (const std::string_view line : lines) {
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string_view::npos) indent = std::min(indent, lead);
  }
  // With no visible line the indent is still the maximum value; zero lets the loop below reduce
  // such text to an empty string.
  if (indent == std::numeric_limits<std::size_t>::max()) indent = 0;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A line shorter than the common indent can only be blank, and the test keeps remove_prefix
    // within its bounds.
    if (line.size() >= indent) {
      line.remove_prefix(indent);
      const std::size_t last = line.find_last_not_of(" \t\r");
      line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    }
    if (i > 0) out += '\n';
    out.append(line);
  }
  const std::size_t last = out.find_last_not_of("\n\r\t ");
  out.resize(last == std::string::npos ? 0 : last + 1);
  return out;
}

// Pairs begin and end markers by name, not by nesting, so one fragment may contain or overlap
// another.
Expected<NameMap<std::string>> RendererFragments(std::string_view platform) {
  const std::vector<Match<2>> markers = AllMatches<2>(MarkerPattern(), platform);
  NameMap<std::string> fragments;
  NameMap<std::size_t> open;  // name to the end of its begin marker line
  for (const Match<2>& marker : markers) {
    const std::string name(marker.group(2));
    if (marker.group(1) == "begin") {
      const auto recorded = fragments.find(name);
      // An empty earlier fragment does not count as a duplicate and may be filled by a later pair;
      // a name that is still open does count.
      if (open.contains(name) || (recorded != fragments.end() && !recorded->second.empty())) {
        return FailInvalid(fmt::format("duplicate platform template fragment {}", name));
      }
      open.emplace(name, marker.end(platform));
      continue;
    }
    const auto begun = open.find(name);
    if (begun == open.end()) {
      return FailInvalid(fmt::format("platform template fragment {} has no beginning", name));
    }
    const std::size_t from = begun->second;
    const std::size_t to = std::max(from, marker.begin(platform));
    open.erase(begun);
    std::string content(platform.substr(from, to - from));
    // Markers of fragments nested inside this one are part of the cut text and have to be taken
    // out of it.
    re2::RE2::GlobalReplace(&content, MarkerPattern(), "");
    fragments[name] = TrimAngularIndent(content);
  }
  for (const std::string_view name : kRequiredFragments) {
    const auto recorded = fragments.find(name);
    // A fragment that was begun but not ended is never recorded, so a required one is reported
    // here as missing.
    if (recorded == fragments.end() || recorded->second.empty() || open.contains(name)) {
      return FailInvalid(fmt::format("missing platform template fragment {}", name));
    }
  }
  return fragments;
}

// Each case runs from its opening brace to the next case line, or to the end of the text. "@case
// ('a') {\n  x\n}\n@default {\n  y\n}" gives a = "x" and default = "y". Text before the first case
// is ignored, and a repeated type keeps its last body.
Expected<NameMap<std::string>> RendererCases(std::string_view text) {
  const std::vector<Match<1>> lines = AllMatches<1>(CasePattern(), text);
  NameMap<std::string> cases;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t from = lines[i].end(text);
    const std::size_t to = i + 1 < lines.size() ? lines[i + 1].begin(text) : text.size();
    std::string_view body = text.substr(from, to - from);
    const std::size_t last = body.find_last_not_of(" \t\n\r");
    body = last == std::string_view::npos ? std::string_view() : body.substr(0, last + 1);
    // The last visible character must be the case's own closing brace, so anything placed between
    // two cases, even a comment, is an error.
    if (!body.ends_with('}')) {
      return FailInvalid(
          fmt::format("unclosed component fragment near {}", Quote(lines[i].group(0))));
    }
    body.remove_suffix(1);
    // Group 1 is set only by the @case form; a match without it is @default.
    const std::string type = lines[i].matched(1) ? std::string(lines[i].group(1)) : "default";
    cases[type] = TrimAngularIndent(body);
  }
  if (!cases.contains("default")) {
    return FailInvalid("platform template is missing its default component fragment");
  }
  return cases;
}

// Calls `slot` once per outlet in text order, which also fixes the order in which slot templates
// are numbered. The first callback error ends the work and drops the partial output.
Expected<std::string> ReplaceAngularSlots(std::string_view text, const AngularSlotCallback& slot) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Match<4>& outlet : AllMatches<4>(OutletPattern(), text)) {
    const std::string_view name = outlet.matched(3) ? outlet.group(3) : "content";
    VORN_ASSIGN_OR_RETURN(const std::string reference,
                          slot(outlet.group(2), name, outlet.group(1) == "navigationNodes"), "");
    out.append(text.substr(copied, outlet.begin(text) - copied));
    out += fmt::format("*ngTemplateOutlet=\"{}; context: {{{}}}\"", reference, outlet.group(4));
    copied = outlet.end(text);
  }
  out.append(text.substr(copied));
  // Catches outlets that use the list helpers in a form the pattern did not accept, such as a
  // context with nothing after `list`, instead of passing them on uncompiled.
  if (out.find("*ngTemplateOutlet=\"nodes;") != std::string::npos ||
      out.find("*ngTemplateOutlet=\"navigationNodes;") != std::string::npos) {
    return FailInvalid(fmt::format("uncompiled component slot in {}", Quote(out)));
  }
  return out;
}

// Needs a portable document. All screens go through one compiler, so slot and control numbers are
// unique across the whole layout and controls are shared between screens.
Expected<AngularLayoutData> AngularLayout(const SelectedView& view, std::string_view platform) {
  const viewdocument::PortableDocument* document = view.View.Document.Portable.get();
  if (document == nullptr) {
    return FailInvalid(fmt::format("{}: Angular layout requires a portable view", view.File));
  }
  VORN_ASSIGN_OR_RETURN(NameMap<std::string> fragments, RendererFragments(platform), "");
  // The cases are built as separate strings, so moving `fragments` into the compiler afterwards
  // does not affect them.
  VORN_ASSIGN_OR_RETURN(NameMap<std::string> cases,
                        RendererCases(fragments.find("node-types")->second), "");
  LayoutCompiler compiler(std::move(fragments), std::move(cases));
  // Refers to the compiler's own data: the Slot calls below fill Slots and NodeTemplates in this
  // same object.
  AngularLayoutData& layout = compiler.layout();
  layout.Preamble = compiler.Fragment("screen-preamble");
  layout.Status = compiler.Fragment("attempt-status");
  layout.NodeWrapper = compiler.Fragment("node-wrapper");
  // The reference here is the literal name "content", a template variable rather than a slot, so
  // one action control can render whatever content each action passes in.
  VORN_ASSIGN_OR_RETURN(
      const std::string controls,
      ReplaceAngularSlots(compiler.Fragment("controls"), ContentOnly("n", "content", "action")),
      "");
  // Declares that variable on the action template, taking it from the `content` context entry that
  // Node inserts.
  layout.Controls = ReplaceFirst(controls, R"(#actionControl let-n="n")",
                                 R"(#actionControl let-content="content" let-n="n")");
  for (std::size_t i = 0; i < document->Screens.size(); ++i) {
    const viewdocument::PortableScreen& screen = document->Screens[i];
    static const PortableNodes kNone;
    Expected<std::string> reference =
        compiler.Slot(screen.Content ? *screen.Content : kNone, false);
    // Adds the file and screen to the error; Slot has already added the node ID at each level on
    // the way up.
    if (!reference) {
      return Fail(
          Error::Wrap(fmt::format("{} screen {}", view.File, screen.ID), reference.error()));
    }
    const auto variant = screen.Layout.find("variant");
    // A missing variant, or any value other than "illustrated", selects the normal screen.
    const bool illustrated = variant != screen.Layout.end() && variant->second == "illustrated";
    VORN_ASSIGN_OR_RETURN(
        std::string rewritten,
        ReplaceAngularSlots(compiler.Fragment(illustrated ? "screen-illustrated" : "screen-normal"),
                            ContentOnly("screen", std::move(*reference), "screen")),
        "");
    layout.Screens.push_back(
        {.ID = screen.ID, .Template = std::move(rewritten), .Index = static_cast<int>(i)});
  }
  // `layout` is a reference to a member, so a plain return would copy it; the explicit move
  // empties the compiler, which is not used again.
  return std::move(layout);
}

void BindRecord(gotemplate::Binding<AngularScreenLayout>& b) {
  using L = AngularScreenLayout;
  // The quoted names are independent of the C++ members, so renaming a member does not change the
  // name given to the binding.
  b.Name("commands.angularScreenLayout")
      .Field("ID", &L::ID)
      .Field("Template", &L::Template)
      .Field("Index", &L::Index);
}

void BindRecord(gotemplate::Binding<AngularSlotLayout>& b) {
  b.Name("commands.angularSlotLayout")
      .Field("Name", &AngularSlotLayout::Name)
      .Field("Content", &AngularSlotLayout::Content);
}

void BindRecord(gotemplate::Binding<AngularLayoutData>& b) {
  using L = AngularLayoutData;
  b.Name("commands.angularLayout")
      .Field("Preamble", &L::Preamble)
      .Field("Status", &L::Status)
      .Field("Controls", &L::Controls)
      .Field("NodeWrapper", &L::NodeWrapper)
      .Field("Screens", &L::Screens)
      .Field("Slots", &L::Slots)
      .Field("NodeTemplates", &L::NodeTemplates);
}

}  // namespace vorn::commands

// These lines stand outside the namespace and therefore spell out the full type names, one for
// each record bound above.
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularScreenLayout);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularSlotLayout);
VORN_GOTEMPLATE_RECORD(vorn::commands::AngularLayoutData);
