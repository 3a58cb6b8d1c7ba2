/*
 * Supplies the fixed errors for project scripts, each built on the first call to its accessor and
 * returned by const reference to that same object from then on. The accessors share no state and
 * can be called in any order.
 */
#include "scripts/sservices/projectscript/errors.h"

#include "platform/base/no_destructor.h"

namespace vorn::projectscript {

// A function-local static is initialized once even when first calls race, and is ready for callers
// that run during static initialization elsewhere.
const Error& ErrInvalidModuleScript() {
  static const NoDestructor<Error> error("invalid module script", ErrorCode::kInvalidArgument);
  return *error;
}

const Error& ErrInvalidProjectScript() {
  static const NoDestructor<Error> error("invalid project script", ErrorCode::kInvalidArgument);
  return *error;
}

const Error& ErrInvalidProjectScriptArguments() {
  static const NoDestructor<Error> error("invalid project script arguments",
                                          ErrorCode::kInvalidArgument);
  return *error;
}

const Error& ErrInvalidProjectScripts() {
  static const NoDestructor<Error> error("invalid project scripts", ErrorCode::kInvalidArgument);
  return *error;
}

const Error& ErrValuesBelongToInvocation() {
  static const NoDestructor<Error> error("argument values belong to an invocation",
                                          ErrorCode::kInvalidArgument);
  return *error;
}

// Shares kInvalidArgument with the five errors above, so the code alone does not tell a duplicate
// from a malformed script.
const Error& ErrDuplicateProjectScript() {
  static const NoDestructor<Error> error("duplicate project script",
                                          ErrorCode::kInvalidArgument);
  return *error;
}

// Carries kFailedPrecondition, as ErrNotDeclared does, so a caller that branches on the code
// handles these two apart from the kInvalidArgument errors.
const Error& ErrNotRegularFile() {
  static const NoDestructor<Error> error("project script is not a regular file",
                                          ErrorCode::kFailedPrecondition);
  return *error;
}

const Error& ErrNotDeclared() {
  static const NoDestructor<Error> error("script is not declared in deployed project",
                                          ErrorCode::kFailedPrecondition);
  return *error;
}

}  // namespace vorn::projectscript
