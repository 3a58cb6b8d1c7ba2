#pragma once
// The rules of a script declaration (Validate) and the argument words of an invocation
// (Argv). Both are plain functions over the record; they read nothing else.

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "scripts/sservices/projectscript/script.h"

namespace vorn::projectscript {

/// Ok when the declaration of `script` holds every rule, else the first failure:
/// ErrInvalidModuleScript() for a path starting with "@" that names no module script,
/// ErrInvalidProjectScript() for the id, label, path or execution, then
/// ErrInvalidProjectScriptArguments() for the argument declarations. `values` are not looked
/// at.
[[nodiscard]] Status Validate(const Script& script);

/// The words "--<name>=<value>", one per declared argument with an effective value, in
/// declaration order. A value is the invocation's entry or, when that is missing or empty,
/// the argument's default. Fails with ErrInvalidProjectScriptArguments() when the argument
/// declarations are invalid, a value breaks its argument's rule, a required argument has no
/// value or only white space, `values` names an undeclared argument, or the effective values
/// exceed kMaxTotalValueBytes together.
[[nodiscard]] Expected<std::vector<std::string>> Argv(const Script& script);

}  // namespace vorn::projectscript
