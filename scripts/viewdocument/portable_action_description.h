#pragma once
// The check of the describedBy references of a portable view's actions: a core.action may
// name, in its describedBy property, the node that describes it.

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// Checks the describedBy property of every core.action of `document`, the actions taken in
/// byte order of their ids (of nodes sharing an id, the last one reached stands for it). The
/// reference must be a literal property, not a binding ("must be a literal node reference");
/// it must be a text matching IdentifierPattern ("requires a nonempty node ID") that names a
/// node of the view ("references an unknown node %s") on the action's screen ("must reference
/// the same screen"), inside the same innermost dialog and not a core.dialog itself ("must
/// remain in the same dialog scope"); neither node may be or lie inside a core.collection
/// ("cannot reference from or into a collection or repeated item"); it must not name the
/// action ("cannot reference itself") nor a node that encloses it ("cannot reference an
/// ancestor containing itself"); and every node whose visibility governs the described node
/// (an enclosing or the node itself with a "visible" condition, an enclosing core.group or
/// core.tab) must govern the action too ("target visibility must be shared by the source").
/// The first failure ends the check as "component %s at line %d: describedBy %s" (the action's
/// id and the line recorded under "component:" and that id), or "component %s: describedBy %s"
/// without a recorded line. Actions without the property, and nodes of other types, pass. The
/// document is not changed.
[[nodiscard]] Status CheckPortableActionDescriptions(const PortableDocument& document);

}  // namespace vorn::viewdocument
