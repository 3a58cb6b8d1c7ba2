#pragma once
// The refusals of project scripts: each is one fixed text with no detail, so callers report
// it unchanged and recognise it with error.Is(Err...()).

#include "platform/base/error.h"

namespace vorn::projectscript {

/// "invalid module script" (kInvalidArgument): a path starting with "@" that does not name a
/// script inside a workspace module.
const Error& ErrInvalidModuleScript();
/// "invalid project script" (kInvalidArgument): the id, label, path or execution of a script.
const Error& ErrInvalidProjectScript();
/// "invalid project script arguments" (kInvalidArgument): an argument declaration, or the
/// values of an invocation.
const Error& ErrInvalidProjectScriptArguments();
/// "invalid project scripts" (kInvalidArgument): herd/project.json too large, not of the
/// shape, or listing too many scripts.
const Error& ErrInvalidProjectScripts();
/// "argument values belong to an invocation" (kInvalidArgument): a declared script carrying
/// values.
const Error& ErrValuesBelongToInvocation();
/// "duplicate project script" (kInvalidArgument): two declared scripts with one id.
const Error& ErrDuplicateProjectScript();
/// "project script is not a regular file" (kFailedPrecondition).
const Error& ErrNotRegularFile();
/// "script is not declared in deployed project" (kFailedPrecondition).
const Error& ErrNotDeclared();

}  // namespace vorn::projectscript
