// Action command resolution: the rule of each command against the catalogue and the names the
// view declares, the nested blocks, named actions, and the command walk over node trees.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/portable_lists.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/portable_parameter_transition.h"
#include "scripts/viewdocument/portable_view.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// The options holding nested command lists, in the order they are resolved.
constexpr std::array<std::string_view, 6> kBlockOptions = {"body",    "success", "error",
                                                          "unknown", "then",    "else"};

// What the unknown outcome of an invoke may do.
constexpr std::array<std::string_view, 2> kUnknownOutcomeEffects = {"message", "resource:load"};

constexpr auto& Argument = PortableCommandArgument;

// The record of `map` under `name`, or nullptr.
template <class T>
const T* Named(const NameMap<T>& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

// Command resolution of one list. Block lists and expanded actions are frames of one explicit
// stack, taken in the order a recursive walk takes them: a command's rule (an action it uses
// expanded there), then its block texts one by one, each read and resolved before the next is
// read, then the next command.
class CommandResolution {
 public:
  CommandResolution(PortableResolutionPass& pass, PortableActionsInUse& in_use)
      : pass_(pass), catalogue_(*pass.Document.Catalogue), in_use_(in_use) {}

  Status Run(std::span<const PortableCommand> commands) {
    frames_.push_back({.commands = commands});
    Status status = Drain();
    // After a failure the actions still being expanded leave the set here.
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
    // A list read from a block text, owned here; `commands` views it. Moving the frame keeps
    // the list's storage, so the view stays valid.
    std::vector<PortableCommand> read;
    // The command of this list whose block texts are still to be read, and the next of them.
    const PortableCommand* blocks_of = nullptr;
    std::size_t next_block = 0;
    // The named action this list expands.
    std::optional<std::string> action;
  };
  static_assert(std::is_nothrow_move_constructible_v<Frame>);

  using Rule = Status (CommandResolution::*)(const PortableCommand&);
  struct NamedRule {
    std::string_view name;
    Rule rule;
  };
  static const std::array<NamedRule, 22> kRules;

  Status Drain() {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.blocks_of != nullptr) {
        VORN_TRY(ReadBlock(frame), "");
        continue;
      }
      if (frame.next == frame.commands.size()) {
        if (frame.action) {
          in_use_.erase(*frame.action);
          pass_.ResolvedActions.insert(std::move(*frame.action));
        }
        frames_.pop_back();
        continue;
      }
      const PortableCommand& command = frame.commands[frame.next++];
      frame.blocks_of = &command;
      frame.next_block = 0;
      VORN_TRY(Command(command), "");
    }
    return Ok();
  }

  // Reads the next non-empty block text of the command `frame` waits on and pushes its list;
  // with none left, the frame goes on with its next command.
  Status ReadBlock(Frame& frame) {
    const PortableCommand& command = *frame.blocks_of;
    while (frame.next_block < kBlockOptions.size()) {
      const std::string_view text = Argument(command, kBlockOptions[frame.next_block++]);
      if (text.empty()) continue;
      VORN_ASSIGN_OR_RETURN(std::vector<PortableCommand> block, PortableCommands(text), "");
      Frame read{.read = std::move(block)};
      read.commands = read.read;
      frames_.push_back(std::move(read));  // `frame` is not used after this
      return Ok();
    }
    frame.blocks_of = nullptr;
    return Ok();
  }

  // The rule of `command`'s name; an action it uses is pushed to be resolved first.
  Status Command(const PortableCommand& command) {
    for (const NamedRule& rule : kRules) {
      if (rule.name == command.Name) return (this->*rule.rule)(command);
    }
    return Ok();
  }

  Status Message(const PortableCommand& command) {
    const std::string_view key = Argument(command, "key");
    if (!catalogue_.Messages.contains(key)) return FailInvalid("missing message {}", key);
    return Ok();
  }

  Status Navigate(const PortableCommand& command) {
    const std::string_view screen = Argument(command, "screen");
    const std::string_view destination = Argument(command, "destination");
    const std::string_view fallback = Argument(command, "fallback-destination");
    const std::string_view history = Argument(command, "history");
    const bool back = Argument(command, "back") == "true";
    if (int(!screen.empty()) + int(!destination.empty()) + int(back) != 1) {
      return FailInvalid("navigation requires exactly one target");
    }
    if (back && fallback.empty()) {
      return FailInvalid("back navigation requires a fallback destination");
    }
    if (!history.empty() && !OneOf(history, {"push", "replace"})) {
      return FailInvalid("unknown navigation history {}", history);
    }
    if (!screen.empty() && !pass_.Tables.ScreenIDs.contains(screen)) {
      return FailInvalid("unknown screen");
    }
    for (const std::string_view name : {destination, fallback}) {
      if (!name.empty() && !catalogue_.Destinations.contains(name)) {
        return FailInvalid("unknown destination {}", name);
      }
    }
    return Ok();
  }

  // The type of the state the command names, through the path resolver.
  Expected<std::string> StateType(const PortableCommand& command) {
    std::string path = "state.";
    path.append(Argument(command, "name"));
    return pass_.Resolve(path, "");
  }

  Status SetState(const PortableCommand& command) {
    VORN_TRY(StateType(command), "");
    return Ok();
  }

  Status UseAction(const PortableCommand& command) {
    const std::string_view name = Argument(command, "name");
    if (in_use_.contains(name)) return FailInvalid("action cycle");
    const std::vector<PortableCommand>* action = Named(pass_.Document.Actions, name);
    if (action == nullptr) return FailInvalid("unknown action");
    if (pass_.ResolvedActions.contains(name)) return Ok();
    in_use_.emplace(name);
    frames_.push_back({.commands = *action, .action = std::string(name)});
    return Ok();
  }

  Status Dialog(const PortableCommand& command) {
    if (!pass_.Tables.NodeIDs.contains(Argument(command, "id"))) {
      return FailInvalid("unknown dialog");
    }
    return Ok();
  }

  Status Form(const PortableCommand& command) {
    if (!pass_.Tables.NodeIDs.contains(Argument(command, "form"))) {
      return FailInvalid("unknown form");
    }
    return Ok();
  }

  Status LoadResource(const PortableCommand& command) {
    const std::string_view feedback = Argument(command, "feedback");
    if (!feedback.empty() && feedback != "preserve") {
      return FailInvalid("invalid resource feedback policy");
    }
    return Ok();
  }

  Status CancelResource(const PortableCommand& command) {
    const auto discard = command.Arguments.find("discard");
    if (discard != command.Arguments.end() && !OneOf(discard->second, {"true", "false"})) {
      return FailInvalid("invalid resource discard policy");
    }
    return Ok();
  }

  // The write operation a request command names, when it is one.
  const PortableOperation* RequestWrite(const PortableCommand& command) const {
    const PortableOperation* operation =
        Named(catalogue_.Operations, Argument(command, "operation"));
    return operation != nullptr && operation->Kind == "write" ? operation : nullptr;
  }

  Status CancelRequest(const PortableCommand& command) {
    const PortableOperation* write = RequestWrite(command);
    if (write == nullptr || write->Attempts != "memory" || write->Idempotency) {
      return FailInvalid("request cancellation requires a memory-only write operation");
    }
    return Ok();
  }

  Status SuspendRequest(const PortableCommand& command) {
    const PortableOperation* write = RequestWrite(command);
    if (write == nullptr || write->Attempts == "memory" || !write->Idempotency) {
      return FailInvalid("request suspension requires a durable write operation");
    }
    return Ok();
  }

  // The element type of the list state the command names, with its key if `key` and the key
  // requirement.
  Status ListTypes(const PortableCommand& command, std::string_view key, bool key_required) {
    VORN_ASSIGN_OR_RETURN(const std::string type, StateType(command), "");
    VORN_TRY(PortableListTypes(catalogue_.Types, type, key, key_required), "");
    return Ok();
  }

  Status MoveInList(const PortableCommand& command) { return ListTypes(command, "", false); }

  Status AddToList(const PortableCommand& command) {
    return ListTypes(command, Argument(command, "key"), false);
  }

  Status ChangeInList(const PortableCommand& command) {
    return ListTypes(command, Argument(command, "key"), true);
  }

  Status MergeIntoList(const PortableCommand& command) {
    VORN_TRY(ChangeInList(command), "");
    const std::string_view placement = Argument(command, "placement");
    if (!placement.empty() && !OneOf(placement, {"start", "end"})) {
      return FailInvalid("invalid list merge placement");
    }
    return Ok();
  }

  Status Invoke(const PortableCommand& command) {
    const std::string_view name = Argument(command, "operation");
    const PortableOperation* operation = Named(catalogue_.Operations, name);
    if (operation == nullptr) return FailInvalid("unknown operation {}", name);
    const bool writes = operation->Kind == "write";
    const std::string_view concurrency = Argument(command, "concurrency");
    if (!concurrency.empty() &&
        !(writes ? concurrency == "single" : operation->Kind == "read" && concurrency == "latest")) {
      return FailInvalid("unsupported invoke concurrency {}", concurrency);
    }
    const std::string_view lock = Argument(command, "form-lock");
    if (!lock.empty() && !(writes && OneOf(lock, {"form", "submit"}))) {
      return FailInvalid("form-lock requires a write and form or submit policy");
    }
    const std::vector<PortableCommand>* unknown = Named(command.Blocks, "unknown");
    if (unknown != nullptr && !unknown->empty()) {
      if (operation->Attempts != "memory") {
        return FailInvalid("explicit unknown effects require an ephemeral write");
      }
      for (const PortableCommand& effect : *unknown) {
        if (!OneOf(effect.Name, kUnknownOutcomeEffects)) {
          return FailInvalid("unknown outcome may show a message or refresh a resource: {}",
                             effect.Name);
        }
      }
    }
    VORN_ASSIGN_OR_RETURN(const NameMap<PortableBinding> arguments,
                          PortableArguments(Argument(command, "arguments")), "");
    if (operation->Input) {
      for (const Field& field : *operation->Input) {
        if (field.Required && !arguments.contains(field.Name)) {
          return FailInvalid("missing operation argument {}", field.Name);
        }
      }
    }
    return Ok();
  }

  PortableResolutionPass& pass_;
  const PortableCatalogue& catalogue_;
  PortableActionsInUse& in_use_;
  std::vector<Frame> frames_;
};

// The commands without a rule of their own (if, case, otherwise, feedback:clear,
// view:invalidate, navigation:replace-parameters, resource:replace) have no row.
const std::array<CommandResolution::NamedRule, 22> CommandResolution::kRules = {{
    {"message", &CommandResolution::Message},
    {"navigate", &CommandResolution::Navigate},
    {"state:set", &CommandResolution::SetState},
    {"action:use", &CommandResolution::UseAction},
    {"dialog:open", &CommandResolution::Dialog},
    {"dialog:close", &CommandResolution::Dialog},
    {"dialog:dismiss", &CommandResolution::Dialog},
    {"form:accept", &CommandResolution::Form},
    {"form:errors", &CommandResolution::Form},
    {"form:prepare", &CommandResolution::Form},
    {"resource:load", &CommandResolution::LoadResource},
    {"resource:cancel", &CommandResolution::CancelResource},
    {"request:cancel", &CommandResolution::CancelRequest},
    {"request:suspend", &CommandResolution::SuspendRequest},
    {"request:resume", &CommandResolution::SuspendRequest},
    {"state:list:move", &CommandResolution::MoveInList},
    {"state:list:append", &CommandResolution::AddToList},
    {"state:list:prepend", &CommandResolution::AddToList},
    {"state:list:remove", &CommandResolution::ChangeInList},
    {"state:list:replace", &CommandResolution::ChangeInList},
    {"state:list:merge", &CommandResolution::MergeIntoList},
    {"invoke", &CommandResolution::Invoke},
}};

}  // namespace

Status ResolvePortableCommands(PortableResolutionPass& pass,
                               std::span<const PortableCommand> commands,
                               PortableActionsInUse& in_use) {
  return CommandResolution(pass, in_use).Run(commands);
}

Status ResolvePortableNodeCommands(PortableResolutionPass& pass, const PortableNode& node) {
  return WalkPortableTree(
      std::vector<PendingPortableNode<std::monostate>>{{&node, {}}},
      [&](const PortableNode& visited, std::monostate) -> Expected<std::monostate> {
        if (visited.Type == "core.action" && (HasPortableIntent(visited, "link") ||
                                              HasPortableIntent(visited, "parameter-transition"))) {
          VORN_TRY(PortableActionNavigationEffect(pass.Document, visited), "");
        }
        for (const auto& [event, commands] : visited.Events) {
          PortableActionsInUse in_use;
          VORN_TRY(ResolvePortableCommands(pass, commands, in_use), "");
        }
        return std::monostate();
      });
}

}  // namespace vorn::viewdocument
