#pragma once
// The keyed errors of PostgreSQL support (gerr::Err details, no cause): what generated
// applications report for a unique violation, a missing required value and any other database
// failure.

#include "platform/base/error.h"

namespace vorn::cpgx {

/// Key "unique".
const Error& ErrUnique();
/// Key "not_null".
const Error& ErrNotNull();
/// Key "db".
const Error& ErrDB();

}  // namespace vorn::cpgx
