// The edit tree: any text it reads writes back unchanged byte for byte, and written anew after
// every command is marked changed it still ends each command with a line feed; the reference
// rewrite ends in a text or an error with a message; the tree read for writing anew
// (PortableEditParseTree) reads what the edit tree reads or fails with its message, and its
// reference rewrite gives what the rewrite of the written tree gives. The first byte picks the
// table of the top block and whether the rewrite starts inside a dialog.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/portable_edit.h"

namespace {

namespace vd = vorn::viewdocument;

const vd::CommandTable& TopTable(unsigned choice) {
  switch (choice % 5) {
    case 0:
      return vd::PortableViewCommands();
    case 1:
      return vd::ViewBodyCommands();
    case 2:
      return vd::ScreenBodyCommands();
    case 3:
      return vd::ContentCommands();
    default:
      return vd::NodeBodyCommands();
  }
}

void MarkChanged(vd::PortableEditList& list) {
  for (vd::PortableEditCommand& command : list.commands) command.changed = true;
}

void MarkAllChanged(vd::PortableEditList& list) {
  for (vd::PortableEditCommand& command : list.commands) {
    command.changed = true;
    if (command.body) MarkAllChanged(*command.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vorn::fuzz::AsText(data, size);
  const unsigned choice = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  if (!text.empty()) text.remove_prefix(1);

  vorn::Expected<vd::PortableEditList> list = vd::PortableEditParse(text, 0, TopTable(choice));
  if (list) {
    VORN_CHECK(vd::PortableEditEncode(*list) == text, "an unchanged tree does not write back");
    MarkChanged(*list);
    const std::string rewritten = vd::PortableEditEncode(*list);
    VORN_CHECK(list->commands.empty() || rewritten.ends_with('\n'),
               "a changed last command without its line feed");
  } else {
    VORN_CHECK(!list.error().message().empty(), "a failure without a message");
  }

  const vd::PortableRenameMap renames = {{"a", "p--a"}, {"list", "p--list"}, {"x", ""}};
  const std::optional<std::string_view> owner =
      (choice & 8) != 0 ? std::optional<std::string_view>("core.dialog") : std::nullopt;

  vorn::Expected<vd::PortableEditList> full = vd::PortableEditParse(text, 0, TopTable(choice));
  const vorn::Expected<vd::PortableEditList> tree =
      vd::PortableEditParseTree(text, 0, TopTable(choice));
  VORN_CHECK(full.has_value() == tree.has_value(), "the two tree readers disagree");
  if (!full) {
    VORN_CHECK(full.error().message() == tree.error().message(),
               "the two tree readers fail differently");
  } else {
    MarkAllChanged(*full);
    const vorn::Expected<std::string> want =
        vd::PortableEditReferences(vd::PortableEditEncode(*full), renames, owner);
    const vorn::Expected<std::string> got = vd::PortableEditTreeReferences(*tree, renames, owner);
    VORN_CHECK(want.has_value() == got.has_value(), "the two rewrites disagree");
    VORN_CHECK(want ? *want == *got : want.error().message() == got.error().message(),
               "the two rewrites give different results");
  }
  const vorn::Expected<std::string> renamed = vd::PortableEditReferences(text, renames, owner);
  if (!renamed) {
    VORN_CHECK(!renamed.error().message().empty(), "a failure without a message");
  } else {
    VORN_CHECK(renamed->empty() || renamed->ends_with('\n'),
               "a rewritten declaration without its line feed");
  }
  return 0;
}
