// Action command lists and the other nested texts of portable views: no input crashes a parser
// or nests it past its bound, every failure has a message, and a list that reads keeps the
// rules of its commands: names from the action table, navigations, view invalidations and form
// preparations last, blocks only from non-empty block options, a value exactly for the state
// effects, and a condition exactly for an if.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/method_bindings.h"

namespace {

namespace vd = vorn::viewdocument;

constexpr std::string_view kBlocks[] = {"success", "error", "unknown", "body", "then", "else"};

bool SetsStateValue(std::string_view name) {
  return name == "state:set" || (name.starts_with("state:list:") && name != "state:list:move");
}

void CheckList(const std::vector<vd::PortableCommand>& commands, int level) {
  VORN_CHECK(level <= vd::kMaxPortableNesting, "a command list nested past its bound");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const vd::PortableCommand& command = commands[i];
    VORN_CHECK(vd::ActionCommands().contains(command.Name), "a command outside the action table");
    if (i + 1 < commands.size()) {
      VORN_CHECK(command.Name != "navigate" && command.Name != "view:invalidate" &&
                     command.Name != "form:prepare",
                 "an effect after a command that must be last");
    }
    for (const auto& [block, nested] : command.Blocks) {
      const auto text = command.Arguments.find(block);
      VORN_CHECK(text != command.Arguments.end() && !text->second.empty(),
                 "a block without its option text");
      CheckList(nested, level + 1);
    }
    for (const std::string_view block : kBlocks) {
      const auto text = command.Arguments.find(block);
      if (text != command.Arguments.end() && !text->second.empty()) {
        VORN_CHECK(command.Blocks.contains(block), "a non-empty block option without its block");
      }
    }
    VORN_CHECK(static_cast<bool>(command.Value) == SetsStateValue(command.Name),
               "a value on a command that sets no state, or none on one that does");
    VORN_CHECK(static_cast<bool>(command.Condition) == (command.Name == "if"),
               "a condition on a command other than if, or none on an if");
  }
}

template <class T>
void CheckFailure(const vorn::Expected<T>& got) {
  if (!got) VORN_CHECK(!got.error().message().empty(), "a failure without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vorn::Expected<std::vector<vd::PortableCommand>> commands = vd::PortableCommands(text);
  CheckFailure(commands);
  if (commands) CheckList(*commands, 1);
  // The same text as every other nested text these parsers read.
  CheckFailure(vd::PortableConditionOf({{"condition", std::string(text)}}));
  CheckFailure(vd::PortableValueTree(text));
  CheckFailure(vd::PortableValueInitializer(text));
  CheckFailure(vd::PortableArguments(text));
  [[maybe_unused]] const vorn::json::Value literal = vd::PortableLiteral(text);
  return 0;
}
