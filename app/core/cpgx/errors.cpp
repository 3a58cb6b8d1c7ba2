/*
 * Each function builds its keyed error on the first call and returns that same object afterwards;
 * the empty cause text makes `NewError` attach no cause.
 */
#include "app/core/cpgx/errors.h"

#include "app/core/gerr/err.h"
#include "platform/base/no_destructor.h"

namespace vorn::cpgx {

const Error& ErrUnique() {
  static const NoDestructor<Error> error(gerr::NewError("unique", ""));
  return *error;
}

const Error& ErrNotNull() {
  static const NoDestructor<Error> error(gerr::NewError("not_null", ""));
  return *error;
}

const Error& ErrDB() {
  static const NoDestructor<Error> error(gerr::NewError("db", ""));
  return *error;
}

}  // namespace vorn::cpgx
