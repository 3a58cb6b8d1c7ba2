#pragma once
// Errors of confined file access: the ErrPathOutside sentinel that every refusal of a name
// outside a root wraps, and access to the errno that system-call errors carry.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::confined {

/// "path is outside the allowed directory" (code kPermissionDenied): the one shared value that
/// every refusal of a name outside a root wraps. Recognise it with error.Is(ErrPathOutside()).
const Error& ErrPathOutside();

/// The refusal of `path`: "<path in Go's %q form>: path is outside the allowed directory",
/// wrapping ErrPathOutside().
Error PathOutside(std::string_view path);

/// The errno of the first system-call error (vorn::ErrnoDetail) in the error's chain, or 0
/// when there is none. Refusals by ErrPathOutside carry none.
int ErrnoOf(const Error& error);

}  // namespace vorn::confined
