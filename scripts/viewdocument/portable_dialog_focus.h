#pragma once
// The two properties of a dialog that name the node focus returns to when it
// closes, and the check of those references across a portable view: the
// "returnFocus" property of a core.dialog names the node that receives focus,
// and "returnFocusDialog" the still open dialog that this node lives in.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// For "returnFocus" and "returnFocusDialog": the identifier the value names
/// (the value decoded as a JSON string, or the value text itself when it is not
/// one) and true. For any other property: the value text unchanged and false.
[[nodiscard]] std::pair<std::string, bool> PortableDialogFocusReference(std::string_view property,
                                                                        std::string_view value);

/// Old node identifier to its new one.
using PortableRenameMap = std::map<std::string, std::string, std::less<>>;

/// The value text a focus property keeps when the nodes are renamed through `renames`: the new
/// identifier, as plain text, when `component_type` is "core.dialog", `property` is a focus
/// property and the identifier it names has a new one; otherwise `value` unchanged (JSON quotes
/// included).
[[nodiscard]] std::string RemapPortableDialogFocusReference(std::string_view component_type,
                                                            std::string_view property,
                                                            std::string_view value,
                                                            const PortableRenameMap& renames);

/// Checks the focus references of every core.dialog of `document`, in the order the dialogs
/// are reached (screens in order, nodes depth first, slots in byte order of their names), after
/// the positions and id counts of the whole view are known. Both references are literal
/// properties, never bindings ("must be a literal node reference", "returnFocusDialog must be a
/// literal dialog reference"); a return dialog needs a target ("returnFocusDialog requires a
/// returnFocus target"). The target must be a text matching IdentifierPattern ("requires a
/// nonempty node ID") carried by one node ("references an unknown node %s", "requires a unique
/// target node") on the dialog's screen ("must reference the same screen"), outside every
/// core.collection ("cannot reference a collection or repeated item"), not itself a dialog
/// ("cannot reference a dialog as the target"), and outside every dialog when no return dialog
/// is named ("must reference a node outside every dialog"). A named return dialog must be a
/// text matching IdentifierPattern ("requires a nonempty dialog ID") carried by one node
/// ("references an unknown node %s"), a core.dialog ("must reference a unique core.dialog") on
/// the same screen ("must reference the same screen"), with neither dialog repeated ("cannot
/// cross a collection or repeated item"), neither the closing dialog ("cannot reference the
/// closing dialog") nor one inside it ("cannot reference a descendant of the closing dialog");
/// these texts begin with "returnFocusDialog ". The target's innermost dialog must be the return
/// dialog ("target must belong directly to returnFocusDialog"), and the chain of return dialogs
/// from it must end without meeting the closing dialog or a dialog twice ("returnFocusDialog
/// references form a cycle"). The first failure ends the check as "component %s at line %d:
/// returnFocus %s" (the closing dialog's id and the line recorded under "component:" and that
/// id), or "component %s: returnFocus %s" without a recorded line. The document is not changed.
[[nodiscard]] Status CheckPortableDialogReturnFocus(const PortableDocument& document);

}  // namespace vorn::viewdocument
