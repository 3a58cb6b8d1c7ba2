#include "scripts/viewdocument/portable_parameter_transition.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// What a parameter transition may do besides navigating without a rule of its own.
constexpr std::array<std::string_view, 17> kTransitionEffects = {
    "if",           "message",           "state:set",          "dialog:open",
    "dialog:close", "form:accept",       "feedback:clear",     "request:cancel",
    "request:resume", "request:suspend", "resource:cancel",    "state:list:move",
    "state:list:merge", "state:list:append", "state:list:remove", "state:list:prepend",
    "state:list:replace",
};

// Whether the document declares a resource `name` loaded by a read operation over no transport,
// or a json or subscription one.
bool OrdinaryReadResource(const PortableDocument& document, std::string_view name) {
  if (!document.Resources) return false;
  const auto resource = std::ranges::find(*document.Resources, name, &PortableResource::Name);
  if (resource == document.Resources->end()) return false;
  const auto operation = document.Catalogue->Operations.find(resource->Operation);
  if (operation == document.Catalogue->Operations.end() || operation->second.Kind != "read") {
    return false;
  }
  const std::optional<protocol::MethodTransport>& transport = operation->second.Transport;
  return !transport || OneOf(transport->Kind, {"json", "subscription"});
}

// The transition check of one call. Nested blocks and expanded actions are frames of one
// explicit stack, taken in the order a recursive walk takes them.
class TransitionCheck {
 public:
  TransitionCheck(const PortableDocument& document, const PortableNode& node,
                  PortableActionsInUse& in_use)
      : document_(document), node_(node), in_use_(in_use) {}

  Status Run(std::span<const PortableCommand> commands) {
    frames_.push_back({.commands = commands});
    Status status = Drain();
    // A failure leaves the actions still being expanded open: they leave the set here.
    for (const Frame& frame : frames_) {
      if (frame.action) in_use_.erase(*frame.action);
    }
    frames_.clear();
    return status;
  }

 private:
  struct Frame {
    std::span<const PortableCommand> commands;
    std::size_t next = 0;
    // The named action this list expands.
    std::optional<std::string> action;
  };

  Status Drain() {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.commands.size()) {
        if (frame.action) {
          in_use_.erase(*frame.action);
          passed_.insert(std::move(*frame.action));
        }
        frames_.pop_back();
        continue;
      }
      const PortableCommand& command = frame.commands[frame.next++];
      VORN_TRY(Command(command), "");
    }
    return Ok();
  }

  // The rule of `command`; then its blocks are pushed to be taken in byte order of their
  // names, and an action it expands above them, so that the action is walked first.
  Status Command(const PortableCommand& command) {
    const std::vector<PortableCommand>* expansion = nullptr;
    std::string_view name = command.Name;
    if (name == "action:use") {
      name = PortableCommandArgument(command, "name");
      const auto action = document_.Actions.find(name);
      if (action == document_.Actions.end() || in_use_.contains(name)) {
        return FailInvalid("parameter transition {} has an unknown or cyclic local action",
                           node_.ID);
      }
      if (!passed_.contains(name)) expansion = &action->second;
    } else if (name == "resource:load") {
      if (!OrdinaryReadResource(document_, PortableCommandArgument(command, "name"))) {
        return FailInvalid("parameter transition {} requires an ordinary read resource", node_.ID);
      }
    } else if (!OneOf(name, kTransitionEffects)) {
      return FailInvalid("parameter transition {} forbids effect {}", node_.ID, command.Name);
    }
    for (auto block = command.Blocks.rbegin(); block != command.Blocks.rend(); ++block) {
      frames_.push_back({.commands = block->second});
    }
    if (expansion != nullptr) {
      in_use_.emplace(name);
      frames_.push_back({.commands = *expansion, .action = std::string(name)});
    }
    return Ok();
  }

  const PortableDocument& document_;
  const PortableNode& node_;
  PortableActionsInUse& in_use_;
  std::vector<Frame> frames_;
  // The actions whose walk passed in this call.
  std::set<std::string, std::less<>> passed_;
};

}  // namespace

std::string_view PortableCommandArgument(const PortableCommand& command, std::string_view name) {
  const auto found = command.Arguments.find(name);
  return found == command.Arguments.end() ? std::string_view() : std::string_view(found->second);
}

bool HasPortableIntent(const PortableNode& node, std::string_view intent) {
  const auto found = node.Properties.find("intent");
  return found != node.Properties.end() && found->second.IfString() == intent;
}

Expected<const PortableCommand*> PortableActionNavigationEffect(const PortableDocument& document,
                                                                const PortableNode& node) {
  std::span<const PortableCommand> activate;
  if (const auto found = node.Events.find("activate"); found != node.Events.end()) {
    activate = found->second;
  }
  if (HasPortableIntent(node, "parameter-transition")) {
    const auto context = document.Catalogue->Destinations.find(document.Context);
    const bool published =
        context != document.Catalogue->Destinations.end() && !context->second.Path.empty();
    if (activate.empty() || activate.front().Name != "navigation:replace-parameters" ||
        !activate.front().Blocks.empty() || !published) {
      return FailInvalid(
          "parameter transition {} requires a first typed parameter navigation to its published "
          "current view",
          node.ID);
    }
    PortableActionsInUse in_use;
    VORN_TRY(CheckPortableTransitionEffects(document, activate.subspan(1), node, in_use), "");
    return &activate.front();
  }
  if (HasPortableIntent(node, "link") && activate.size() == 1) {
    const PortableCommand& command = activate.front();
    if ((command.Name == "navigate" && !PortableCommandArgument(command, "destination").empty()) ||
        command.Name == "navigation:replace-parameters") {
      return &command;
    }
  }
  return FailInvalid("link action {} requires one destination or parameter navigation", node.ID);
}

Status CheckPortableTransitionEffects(const PortableDocument& document,
                                      std::span<const PortableCommand> commands,
                                      const PortableNode& node, PortableActionsInUse& in_use) {
  return TransitionCheck(document, node, in_use).Run(commands);
}

}  // namespace vorn::viewdocument
