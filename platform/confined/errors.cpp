/*
 * Builds each refusal of a path around one shared sentinel error, by which callers recognise it,
 * and finds the errno in an error's chain.
 */
#include "platform/confined/errors.h"

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"

namespace vorn::confined {

const Error& ErrPathOutside() {
  // Created on the first call; later calls return the same object.
  static const NoDestructor<Error> error("path is outside the allowed directory",
                                          ErrorCode::kPermissionDenied);
  return *error;
}

Error PathOutside(std::string_view path) {
  return Error::Wrap(gosem::Quote(path), ErrPathOutside());
}

int ErrnoOf(const Error& error) {
  const ErrnoDetail* detail = error.As<ErrnoDetail>();
  return detail == nullptr ? 0 : detail->errno_value;
}

}  // namespace vorn::confined
