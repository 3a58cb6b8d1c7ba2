#include "scripts/viewdocument/definitions_content.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/portable_dialog_focus.h"
#include "scripts/viewdocument/portable_edit.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kCurrentActionType = "core.action";

std::string_view ArgOf(const std::map<std::string, std::string, std::less<>>& args,
                       std::string_view key) {
  const auto found = args.find(key);
  return found == args.end() ? std::string_view() : std::string_view(found->second);
}

// The state of one namespacing walk over a fragment's edit tree. The use id and the current
// action's id are views of NamespaceContent's arguments, which outlive the walk.
class FragmentRenamer {
 public:
  FragmentRenamer(std::string_view use_id, std::string_view current)
      : use_id_(use_id), current_(current), current_found_(current.empty()) {}

  // Renames the nodes of `list` and of every body list below it, depth first in order, and
  // marks every command changed so that the whole tree is written anew.
  Status Walk(PortableEditList& list) {
    for (PortableEditCommand& command : list.commands) {
      if (command.name == "component:add" || command.name == "field:add") {
        VORN_TRY(RenameNode(command), "");
      }
      command.changed = true;
      if (command.body) VORN_TRY(Walk(*command.body), "");
    }
    return Ok();
  }

  bool current_found() const { return current_found_; }
  const PortableRenameMap& renames() const { return renames_; }

 private:
  Status RenameNode(PortableEditCommand& command) {
    const std::string id(ArgOf(command.args, "id"));
    if (!Matches(IdentifierPattern(), id) || renames_.contains(id)) {
      return FailInvalid("invalid or duplicate fragment node {}", gosem::Quoted(id));
    }
    std::string renamed = std::string(use_id_) + "--" + id;
    command.args.insert_or_assign("id", renamed);
    renames_.emplace(id, std::move(renamed));
    if (!current_.empty() && id == current_ &&
        ArgOf(command.args, "type") == kCurrentActionType) {
      current_found_ = true;
      if (!command.body) command.body.emplace();
      command.body->commands.push_back(PortableEditCommand{
          .name = "prop:set", .args = {{"name", "current"}, {"value", "true"}}, .changed = true});
    }
    return Ok();
  }

  std::string_view use_id_;
  std::string_view current_;
  bool current_found_;
  PortableRenameMap renames_;
};

}  // namespace

Status CollectContentOwners(std::string_view body, std::set<std::string, std::less<>>& owners,
                            int depth) {
  if (depth > kMaxVornNesting) return FailInvalid("content nesting exceeds 40");
  VORN_ASSIGN_OR_RETURN(const std::vector<DefinitionNode> nodes,
                        DefinitionNodesAt(body, "<content>", 1), "");
  for (const DefinitionNode& node : nodes) {
    if (node.name == "component:add") {
      const std::string_view type = ArgOf(node.args, "type");
      const std::string_view id = ArgOf(node.args, "id");
      if (type == "core.form") owners.insert(std::string("form.").append(id));
      if (type == "core.dialog") owners.insert(std::string("dialog.").append(id));
    }
    for (const auto& [option, value] : node.args) {
      if (!DeclarationSubterminal(node.name, option, value)) continue;
      VORN_TRY(CollectContentOwners(value, owners, depth + 1), "");
    }
  }
  return Ok();
}

Expected<std::string> NamespaceContent(std::string_view body, std::string_view use_id,
                                       std::string_view current) {
  // The fragment is read once into a tree, renamed there and written once: a fragment that
  // holds fragments is as deep as their uses, and reading each level again for every step
  // would cost its size once per level.
  VORN_ASSIGN_OR_RETURN(PortableEditList tree, PortableEditParseTree(body, 0, ContentCommands()),
                        "");
  FragmentRenamer renamer(use_id, current);
  VORN_TRY(renamer.Walk(tree), "");
  if (!renamer.current_found()) return FailInvalid("unknown current action {}", current);
  VORN_ASSIGN_OR_RETURN(std::string content,
                        PortableEditTreeReferences(tree, renamer.renames(), std::nullopt), "");
  const Option content_set[] = {{.key = "body", .value = std::move(content)}};
  const Option stack[] = {{.key = "id", .value = std::string(use_id)},
                          {.key = "type", .value = "core.stack"},
                          {.key = "body", .value = Command("content:set", content_set)}};
  std::string declaration = Command("component:add", stack);
  declaration.push_back('\n');
  return declaration;
}

}  // namespace vorn::viewdocument
