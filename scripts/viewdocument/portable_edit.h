#pragma once
// Source-to-source rewriting of portable view text. The edit tree reads a block of
// declarations, and the nested bodies of the commands that hold node content, into a tree that
// keeps the exact source text of every command, so that a rewrite touches only the commands it
// changes and every other byte comes out as it went in. The reference rewriter renames node,
// form and dialog references throughout a block, nested blocks of every kind included.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_dialog_focus.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

struct PortableEditCommand;

/// One block of declarations. `prefix` followed by the `raw` of every command in order is
/// exactly the text that was read.
struct PortableEditList {
  /// The text before the line on which the first command starts (comments, blank lines); a
  /// block without commands keeps its whole text here.
  std::string prefix;
  std::vector<PortableEditCommand> commands;
};

/// One declaration of a block.
struct PortableEditCommand {
  std::string name;
  /// The options as Declarations reads them: name without "--" to its text; a bare option
  /// reads "true".
  std::map<std::string, std::string, std::less<>> args;
  /// The block read from the `body` option (the empty text when it is absent): present for
  /// view:add, screen:add, content:set, slot:set, component:add and field:add only.
  std::optional<PortableEditList> body;
  /// From the first byte of the line on which the command starts, indentation included, to the
  /// first byte of the line on which the next command of the block starts (or the end of the
  /// block): the comment and blank lines after the command belong to it.
  std::string raw;
  /// Set by whoever changes `args`: a changed command is written anew instead of from `raw`.
  bool changed = false;
};

/// Reads `text`, a block at nesting `depth` (0 for the top block) whose commands and options
/// `allow` admits, with the nested bodies of the commands above read against their own
/// tables (view:add: ViewBodyCommands; screen:add: ScreenBodyCommands; content:set and
/// slot:set: ContentCommands; component:add and field:add: NodeBodyCommands). Every other
/// option stays a plain text. A body is read even when it is absent, as an empty block one
/// level down, so none of those six commands can stand in a block at depth 40.
///
/// Errors: "view nesting exceeds 40" for a block below depth 40 (41 levels read: the top block
/// and 40 below it); the script reader's and Declarations' errors unchanged, those of nested
/// blocks included.
[[nodiscard]] Expected<PortableEditList> PortableEditParse(std::string_view text, int depth,
                                                           const CommandTable& allow);

/// PortableEditParse for a caller that writes every command anew: the same tree and the same
/// errors, but no `prefix` or `raw` is kept, each text is read once, and the `body` option of
/// a command whose body was read into the tree is left empty (present when it was written).
[[nodiscard]] Expected<PortableEditList> PortableEditParseTree(std::string_view text, int depth,
                                                               const CommandTable& allow);

/// The block's text: `prefix`, then each command on a line of its own (a line feed is written
/// first when the text so far does not end in one). A command with a body list has that list
/// written first; when the result differs from its `body` option (absent reads as the empty
/// text) the result becomes the option and the command is marked changed, in `list` itself.
/// A changed command is written by Command with its options sorted by name and one line feed;
/// an unchanged one as its `raw`. A list nobody changed gives back the text read, byte for
/// byte.
[[nodiscard]] std::string PortableEditEncode(PortableEditList& list);

/// `text` with its node, form and dialog references renamed through `renames`, every
/// declaration written anew by Command with its options sorted by name and one line feed
/// (comments, blank lines and layout are not kept; a block without declarations gives ""). Each
/// option in turn: a nested block (DeclarationSubterminal) is rewritten the same way, its owner
/// type the `--type` of a component:add for its `body`, none for the `body` of a field:add and
/// `owner_type` otherwise; `id` of the dialog: commands and form:use, and `form` and
/// `form-lock` of any command, are replaced by their entry in `renames`; the `value` of
/// prop:set goes through RemapPortableDialogFocusReference with the owner type and the
/// property's `--name`; `from`, `initial-from`, `other-from`, `from-index` and `to-index` that
/// name "collectionParents.ID" or "collectionParents.ID.TAIL" get the new ID. Every command and
/// option written in the block is admitted.
///
/// Errors: "view nesting exceeds 40" for a nested block below depth 40; the script reader's
/// and Declarations' errors unchanged ("%s: unknown argument %s" for a word that is no option).
[[nodiscard]] Expected<std::string> PortableEditReferences(
    std::string_view text, const PortableRenameMap& renames,
    std::optional<std::string_view> owner_type);

/// What PortableEditReferences gives for the text PortableEditEncode would write of `list`,
/// a tree from PortableEditParseTree with every command marked changed, made from the tree
/// itself: the blocks of node content are taken from it rather than written and read again,
/// and only the other nested blocks are read from their text. The same errors.
[[nodiscard]] Expected<std::string> PortableEditTreeReferences(
    const PortableEditList& list, const PortableRenameMap& renames,
    std::optional<std::string_view> owner_type);

}  // namespace vorn::viewdocument
