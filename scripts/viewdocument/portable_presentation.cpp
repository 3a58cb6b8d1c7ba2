/*
 * Turns the body text of a screen into a PortableScreen record, and content bodies into trees of
 * nodes. ParsePortableScreen reads the body against a command table and feeds the commands one by
 * one to a ScreenReader; content goes through ParsePortableContent, ReadNode and NodeReader, which
 * call each other again for nested slots, one depth deeper per slot. Commands run in written
 * order, so that order decides whether a repeat replaces, is refused or is reported first. The
 * layout checks are separate functions that both readers call before they store an option map.
 */
#include "scripts/viewdocument/portable_presentation.h"

#include <array>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/syntax.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// One option of a layout:set with the values it may take.
struct LayoutRow {
  std::string_view option;
  std::span<const std::string_view> values;
};

constexpr std::string_view kFlows[] = {"vertical", "horizontal", "adaptive"};
constexpr std::string_view kSpacings[] = {"none", "small", "normal", "large"};
constexpr std::string_view kWidths[] = {"content", "reading", "available"};
constexpr std::string_view kGroupings[] = {"none", "section", "card"};
constexpr std::string_view kAlignments[] = {"spread"};
constexpr LayoutRow kLayoutRows[] = {
    {"flow", kFlows},         {"spacing", kSpacings}, {"width", kWidths},
    {"grouping", kGroupings}, {"align", kAlignments},
};

// The options an illustrated screen layout manages, and the focus values of its image.
constexpr std::array<std::string_view, 3> kIllustratedOptions = {"variant", "illustration",
                                                                 "illustration-focus"};
constexpr std::array<std::string_view, 3> kIllustrationFocus = {"upper", "center", "lower"};

// An unknown option and a bad value of a known one both give false, so the caller needs one
// message for the two cases.
bool AllowedLayout(std::string_view option, std::string_view value) {
  for (const LayoutRow& row : kLayoutRows) {
    if (row.option == option) return OneOf(value, row.values);
  }
  return false;
}

// The text of option `name`; empty when the layout does not give it.
std::string_view LayoutOption(const NameMap<std::string>& layout, std::string_view name) {
  // The returned view points into the map, so it must not outlive `layout`. An absent option and
  // one written empty look the same here; a caller that has to tell them apart must use find.
  const auto it = layout.find(name);
  return it == layout.end() ? std::string_view() : std::string_view(it->second);
}

// The options of a node event that only the --call shortcut reads, in the order they are refused
// without it.
constexpr std::array<std::string_view, 11> kCallOptions = {
    "request", "concurrency",  "arguments",
    "refresh", "apply-result", "accept",
    "close",   "navigate",     "navigation-arguments",
    "errors",  "error-prefix"};

// The declarations of a nested text read against `table`; the reader's errors unchanged.
Expected<std::vector<Declaration>> Read(std::string_view text, const CommandTable& table) {
  return Declarations(Context::Background(), text, table);
}

// A text role: the message key and the parameters bound to it.
Expected<PortableText> ReadText(const Declaration& command) {
  VORN_ASSIGN_OR_RETURN(NameMap<PortableBinding> parameters,
                        PortableArguments(command.Arg("parameters")), "");
  return PortableText{.Key = std::string(command.Arg("key")), .Parameters = std::move(parameters)};
}

// The commands of a screen:add body, applied one at a time to the screen they build.
class ScreenReader {
 public:
  // One reader serves one screen: the guard flag and the duplicate checks look at what earlier
  // Apply calls stored.
  explicit ScreenReader(std::string_view id) { screen_.ID = id; }

  Status Apply(const Declaration& command) {
    const std::string_view name = command.Name;
    if (name == "text:set") return SetText(command);
    if (name == "layout:set") return SetLayout(command);
    if (name == "content:set") return SetContent(command);
    if (name == "leave:guard") return SetGuard(command);
    if (name == "on:enter") return SetEvent("enter", command);
    if (name == "on:leave") return SetEvent("leave", command);
    return Ok();  // the table admits no other command
  }

  // Moves the record out, so it is the last call on a reader, made after all commands succeeded.
  PortableScreen Take() { return std::move(screen_); }

 private:
  Status SetText(const Declaration& command) {
    VORN_ASSIGN_OR_RETURN(PortableText text, ReadText(command), "");
    // The new text is parsed in full before it replaces an earlier one for the same role.
    screen_.Texts.insert_or_assign(std::string(command.Arg("role")), std::move(text));
    return Ok();
  }

  Status SetLayout(const Declaration& command) {
    VORN_TRY(ValidatePortableScreenLayout(command.Arguments), "");
    // The whole option map is replaced, not merged: --flow=vertical followed by a second
    // layout:set with only --width=available leaves just the width.
    screen_.Layout = command.Arguments;
    return Ok();
  }

  // An empty content list does not count, so a later content:set may still fill the screen.
  Status SetContent(const Declaration& command) {
    if (screen_.Content && !screen_.Content->empty()) return FailInvalid("duplicate content");
    VORN_ASSIGN_OR_RETURN(screen_.Content, ParsePortableContent(command.Arg("body"), 0), "");
    return Ok();
  }

  Status SetGuard(const Declaration& command) {
    // A separate flag is needed because a leave:guard without options leaves Guard and GuardForms
    // empty, so their contents could not reveal a second guard.
    if (guarded_) return FailInvalid("duplicate leave guard");
    guarded_ = true;
    screen_.Guard = command.Arguments;
    // The forms block ends up parsed in GuardForms, so Guard keeps only the other options as
    // written.
    screen_.Guard.erase("forms");
    // Looks the option up with find, not Arg, so that --forms="" counts as given and goes on to
    // fail for having no form.
    const auto forms = command.Arguments.find("forms");
    if (forms == command.Arguments.end()) return Ok();
    if (!command.Arg("form").empty()) return FailInvalid("guard requires form or forms, not both");
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> uses, Read(forms->second, GuardFormCommands()),
                          "");
    if (uses.empty()) return FailInvalid("guard requires at least one form");
    // The set holds views into `uses`, which is not changed while the set lives. It catches
    // repeats, while GuardForms keeps the written order.
    std::set<std::string_view, std::less<>> seen;
    for (const Declaration& use : uses) {
      const std::string_view id = use.Arg("id");
      // The pattern is tested first, so a malformed id is never inserted; insert then reports a
      // repeat through its second result.
      if (!Matches(IdentifierPattern(), id) || !seen.insert(id).second) {
        return FailInvalid("invalid or duplicate guard form {}", id);
      }
      screen_.GuardForms.emplace_back(id);
    }
    return Ok();
  }

  Status SetEvent(std::string_view event, const Declaration& command) {
    // Tested before the body is parsed, so a second on:enter is reported as a duplicate even if
    // its own body is faulty too.
    if (screen_.Events.contains(event)) return FailInvalid("duplicate screen event {}", event);
    VORN_ASSIGN_OR_RETURN(std::vector<PortableCommand> commands,
                          PortableCommands(command.Arg("body")), "");
    screen_.Events.emplace(event, std::move(commands));
    return Ok();
  }

  PortableScreen screen_;
  bool guarded_ = false;
};

// The commands of one node body, applied in order to the node; their errors carry no node id.
class NodeReader {
 public:
  // Keeps a reference to the node and writes straight into it, so the node must outlive the
  // reader. `depth` is the level of the node itself, not that of its slots.
  NodeReader(PortableNode& node, int depth) : node_(node), depth_(depth) {}

  Status Apply(const Declaration& command) {
    const std::string_view name = command.Name;
    if (name == "prop:set") return SetProperty(command);
    if (name == "text:set") return SetText(command);
    if (name == "bind:add") return AddBinding(command);
    if (name == "visible:when") return SetCondition("visible", command);
    if (name == "enabled:when") return SetCondition("enabled", command);
    if (name == "layout:set") return SetLayout(command);
    if (name == "content:set") return SetSlot("content", command);
    if (name == "slot:set") return SetSlot(command.Arg("name"), command);
    if (name.starts_with("on:")) return SetEvent(command);
    return Ok();  // the table admits no other command
  }

 private:
  // Goes by the stored type, so a component:add with --type=field obeys the same restrictions as a
  // field:add.
  bool IsField() const { return node_.Type == "field"; }

  Status SetProperty(const Declaration& command) {
    if (IsField()) return FailInvalid("field presentation comes from its type");
    // A repeated property replaces the earlier value without an error, unlike texts, bindings,
    // slots and events of a node, which refuse a repeat.
    node_.Properties.insert_or_assign(std::string(command.Arg("name")),
                                      PortableLiteral(command.Arg("value")));
    return Ok();
  }

  Status SetText(const Declaration& command) {
    const std::string_view role = command.Arg("role");
    // Node text roles are refused when repeated, whereas a screen's later text wins. The test
    // comes before ReadText, so a duplicate is reported ahead of faulty parameters.
    if (node_.Texts.contains(role)) return FailInvalid("duplicate text role");
    VORN_ASSIGN_OR_RETURN(PortableText text, ReadText(command), "");
    node_.Texts.emplace(role, std::move(text));
    return Ok();
  }

  Status AddBinding(const Declaration& command) {
    const std::string_view property = command.Arg("property");
    if (IsField() && property == "value") return FailInvalid("field value is bound by from");
    PortableBinding binding{.From = std::string(command.Arg("from")),
                            .Mode = std::string(command.Arg("mode"))};
    // Uses find so that a fallback written as an empty text still counts. HasFallback is needed
    // because a fallback may itself be null, which the value alone could not show.
    if (const auto fallback = command.Arguments.find("fallback-value");
        fallback != command.Arguments.end()) {
      binding.HasFallback = true;
      binding.Fallback = PortableLiteral(fallback->second);
    }
    // Runs after the literal, so --fallback-value=3 --fallback=empty ends with an empty array.
    // Other words after --fallback change nothing.
    if (command.Arg("fallback") == "empty") {
      binding.HasFallback = true;
      binding.Fallback = json::Value(json::Array());
    }
    // emplace doubles as the duplicate check: it leaves an existing binding in place and returns
    // false in its second result.
    if (!node_.Bindings.emplace(property, std::move(binding)).second) {
      return FailInvalid("duplicate binding");
    }
    return Ok();
  }

  Status SetCondition(std::string_view key, const Declaration& command) {
    if (node_.Conditions.contains(key)) {
      // Reports the command name, such as visible:when, rather than the key it is stored under.
      return FailInvalid("duplicate condition {}; combine operands with all or any", command.Name);
    }
    VORN_ASSIGN_OR_RETURN(PortableCondition condition, PortableConditionOf(command.Arguments), "");
    node_.Conditions.emplace(key, std::move(condition));
    return Ok();
  }

  Status SetLayout(const Declaration& command) {
    VORN_TRY(ValidatePortableLayout(command.Arguments), "");
    node_.Layout = command.Arguments;
    return Ok();
  }

  // content:set is the slot named "content", so it collides with a slot:set --name=content in
  // either order. An empty slot counts as taken, unlike the empty content of a screen.
  Status SetSlot(std::string_view slot, const Declaration& command) {
    if (node_.Slots.contains(slot)) return FailInvalid("duplicate slot");
    // Recurses one level deeper; the depth test at the start of ParsePortableContent is what ends
    // a nest that is too deep.
    VORN_ASSIGN_OR_RETURN(PortableNodes nodes,
                          ParsePortableContent(command.Arg("body"), depth_ + 1), "");
    node_.Slots.emplace(slot, std::move(nodes));
    return Ok();
  }

  // The event is the command name after "on:", or the --name of on:event.
  Status SetEvent(const Declaration& command) {
    const bool custom = command.Name == "on:event";
    // Dropping three characters turns "on:submit" into "submit", so on:event --name=submit shares
    // its key and the second of the two is refused.
    const std::string_view event =
        custom ? command.Arg("name") : std::string_view(command.Name).substr(3);
    if (custom && !Matches(IdentifierPattern(), event)) return FailInvalid("invalid event name");
    if (node_.Events.contains(event)) return FailInvalid("duplicate event");
    std::vector<PortableCommand> commands;
    if (!command.Arg("call").empty()) {
      // All options go to the compiler together with the node id, from which the request gets its
      // name when none is given.
      VORN_ASSIGN_OR_RETURN(commands, CompileMethodEvent(command.Arguments, node_.ID), "");
    } else {
      // Without --call these options would have no effect, so a non-empty one is an error instead
      // of being ignored. The array order decides which is named when several are written.
      for (const std::string_view option : kCallOptions) {
        if (!command.Arg(option).empty()) return FailInvalid("{} requires --call", option);
      }
      VORN_ASSIGN_OR_RETURN(commands, PortableCommands(command.Arg("body")), "");
    }
    node_.Events.emplace(event, std::move(commands));
    return Ok();
  }

  PortableNode& node_;
  int depth_;
};

// One component:add or field:add (or a content:use the definition pass left) as a node.
Expected<std::shared_ptr<PortableNode>> ReadNode(const Declaration& declaration, int depth) {
  auto node = std::make_shared<PortableNode>();
  node->ID = declaration.Arg("id");
  node->Type = declaration.Name == "field:add" ? "field" : declaration.Arg("type");
  node->From = declaration.Arg("from");
  node->Mode = declaration.Arg("mode");
  node->Variant = declaration.Arg("variant");
  if (const std::string_view level = declaration.Arg("heading-level"); !level.empty()) {
    // Stored before the body is applied, so a prop:set --name=level in a component's body replaces
    // it.
    node->Properties.insert_or_assign("level", PortableLiteral(level));
  }
  if (const std::string_view timing = declaration.Arg("validation-timing"); !timing.empty()) {
    // Kept as plain text, whereas the heading level goes through PortableLiteral and may become a
    // number.
    node->Properties.insert_or_assign("validationTiming", json::Value(timing));
  }
  Expected<std::vector<Declaration>> body = Read(declaration.Arg("body"), NodeBodyCommands());
  // Only a body that cannot be read gets the node id in front. Failures of the commands applied
  // below pass up bare, so a fault deep in a tree does not collect the ids of its ancestors.
  if (!body) return Fail(Error::Wrap(node->ID, body.error()));
  NodeReader reader(*node, depth);
  for (const Declaration& command : *body) VORN_TRY(reader.Apply(command), "");
  return node;
}

}  // namespace

Status ValidatePortableLayout(const NameMap<std::string>& layout) {
  // The map is ordered, so of several faulty options the first in byte order is reported.
  for (const auto& [option, value] : layout) {
    if (!AllowedLayout(option, value))
      return FailInvalid("unsupported layout {}={}", option, value);
  }
  // Runs after the loop, so a bad value is reported before this rule. An absent flow reads as
  // empty and therefore fails too.
  if (LayoutOption(layout, "align") == "spread" && LayoutOption(layout, "flow") != "horizontal") {
    return FailInvalid("layout align=spread requires horizontal flow");
  }
  return Ok();
}

Status ValidatePortableScreenLayout(const NameMap<std::string>& layout) {
  // Any other variant falls through to the node rules, which do not know the option, so
  // variant=hero fails as unsupported.
  if (LayoutOption(layout, "variant") != "illustrated") return ValidatePortableLayout(layout);
  // The image is tested before the other options and the focus; an absent illustration reads as
  // empty and fails here.
  if (!Matches(StaticImagePathPattern(), LayoutOption(layout, "illustration"))) {
    return FailInvalid("illustrated layout requires a local raster image under /static/");
  }
  for (const auto& entry : layout) {
    if (!OneOf(entry.first, kIllustratedOptions)) {
      return FailInvalid("illustrated layout manages {}", entry.first);
    }
  }
  const std::string_view focus = LayoutOption(layout, "illustration-focus");
  if (!OneOf(focus, kIllustrationFocus)) {
    return FailInvalid("invalid illustration focus {}", gosem::Quoted(focus));
  }
  return Ok();
}

Expected<PortableScreen> ParsePortableScreen(std::string_view id, std::string_view body) {
  // The whole body is read before any command is applied, so a command the table does not admit is
  // reported ahead of a faulty layout written above it.
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> commands, Read(body, ScreenBodyCommands()), "");
  ScreenReader reader(id);
  for (const Declaration& command : commands) VORN_TRY(reader.Apply(command), "");
  return reader.Take();
}

Expected<PortableNodes> ParsePortableContent(std::string_view body, int depth) {
  // Tested before the text is read, so even an empty body at level 41 is refused.
  if (depth > kMaxPortableContentDepth) {
    return FailInvalid("component depth exceeds {}", kMaxPortableContentDepth);
  }
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> declarations, Read(body, ContentCommands()), "");
  PortableNodes nodes;
  nodes.reserve(declarations.size());
  for (const Declaration& declaration : declarations) {
    VORN_ASSIGN_OR_RETURN(std::shared_ptr<PortableNode> node, ReadNode(declaration, depth), "");
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace vorn::viewdocument
