#pragma once
// Compiling herd/views/foundation.vorn against a project's model: the selected surfaces, the
// generated views and the one foundation catalogue they compile against.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/project.h"

namespace vorn::viewdocument {

/// The foundation `text` (the bytes of foundation.vorn) generates for `project`, which is read
/// (ResolvedModels, LocalModelPaths, GoPrefix) and not changed.
///
/// The managers the body names are taken in order, their nested children after all of them,
/// breadth first; a manager identifier is trimmed of surrounding white space once, before it is
/// looked up or checked for repetition. The catalogue is one catalog:define with the id
/// "foundation" holding every generated catalogue body, then the other generated declarations
/// with their options in name order, then the project's own translations. ConfigHash is the
/// digest of `text` exactly as given.
///
/// Errors (kInvalidArgument unless passed on), the first ending compilation with nothing
/// returned: the declaration reader's, the providers' (block editor, media, lookups), the
/// surface resolution's and the shell's unchanged; "expected one foundation:generate
/// declaration"; "foundation requires registered live and mock Web bridges"; "manager:use
/// requires entity and module"; "foundation %s credentials must use memory"; "unknown
/// foundation manager %s"; "duplicate foundation manager %s"; "foundation manager %s requires
/// the scoped generator; refusing an incomplete replacement"; "foundation %s cannot list
/// credential %s"; "foundation %s requires a relation resource provider for %s"; "foundation %s
/// field %s requires an explicit record media provider"; "foundation %s field %s requires an
/// explicit portable block editor and media provider"; "foundation %s field %s requires an
/// explicit portable type/control for %s"; "foundation %s requires an ephemeral credential
/// provider"; "foundation %s has no credential fields"; "field:lookup targets a manager outside
/// foundation generation"; "foundation shell must be true or false"; "foundation navigation
/// requires shell=true"; "navigation:use requires one unique entity and qualified destination";
/// "duplicate foundation shell view %s".
[[nodiscard]] Expected<GeneratedFoundation> CompileFoundation(const Project& project,
                                                              std::string_view text);

}  // namespace vorn::viewdocument
