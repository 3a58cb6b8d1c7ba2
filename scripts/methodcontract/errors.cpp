/*
 * Builds the errors for broken rules in service and repository definitions, giving each rule one
 * function that passes its text to InvalidArgument. Callers supply only the names or bounds that
 * vary, which fill the braces in order. The tests compare these messages word for word, so a
 * change of wording here has to be made there too.
 */
#include "scripts/methodcontract/errors.h"

#include <string>

namespace vorn::methodcontract {

Error InvalidContractKind() { return InvalidArgument("invalid contract kind"); }

// `kind` opens the sentence, as in `repository requires a camelCase name and documentation`.
Error RequiresNameAndDoc(std::string_view kind) {
  return InvalidArgument("{} requires a camelCase name and documentation", kind);
}

Error OnlyRepositoriesBindModel() { return InvalidArgument("only repositories can bind a model"); }

Error DuplicateImplementation(std::string_view container) {
  return InvalidArgument("duplicate implementation for {}", container);
}

Error ImplementationMixesBodyAndFlat() {
  return InvalidArgument("implementation cannot mix body and flat bindings");
}

Error DuplicateImplementationBinding(std::string_view command) {
  return InvalidArgument("duplicate implementation binding {}", command);
}

// The command comes first, then the option that names its package or module: `mock:bind` and
// `module` give `mock:bind requires module and name`.
Error BindingRequiresTargetAndName(std::string_view command, std::string_view target) {
  return InvalidArgument("{} requires {} and name", command, target);
}

Error ImplementationRequiresGoBind() { return InvalidArgument("implementation requires go:bind"); }

Error ResultAuthorizationRequiresIdempotentWrite() {
  return InvalidArgument("result authorization requires an explicitly declared idempotent write");
}

Error CompletionAuthorizationRequiresIdempotentWrite() {
  return InvalidArgument(
      "completion authorization requires an explicitly declared idempotent write");
}

Error UnsupportedIdempotency() { return InvalidArgument("unsupported idempotency strategy"); }

// An empty method name leaves the dot at the end, as in `invalid method orders.`.
Error InvalidMethod(std::string_view container, std::string_view method) {
  return InvalidArgument("invalid method {}.{}", container, method);
}

Error DuplicateMethod(std::string_view container, std::string_view method) {
  return InvalidArgument("duplicate method {}.{}", container, method);
}

Error RepeatableReadOnlyForReads() {
  return InvalidArgument("repeatable-read applies only to read methods");
}

Error MembershipWriteRequiresBoundWrite() {
  return InvalidArgument(
      "membership-write requires a resource-bound write with native authorization");
}

Error MemoryAttemptsRequirePlainWebWrite() {
  return InvalidArgument(
      "memory attempts require a Web-only non-idempotent write without a receipt resolver");
}

Error DuplicateWebPublication() { return InvalidArgument("duplicate Web publication"); }

// One message serves two mistakes, an unknown access and a public method with a permission, so it
// states both rules.
Error InvalidWebAccess() {
  return InvalidArgument(
      "Web access must be public or authenticated; public methods cannot require a session "
      "permission");
}

Error UnsupportedWebAttempts() { return InvalidArgument("unsupported Web attempt policy"); }

// The bounds are arguments, so the message follows the limits the caller checks against.
Error WebBodyLimitOutOfRange(long long min, long long max) {
  return InvalidArgument("Web JSON body limit must be between {} and {} bytes", min, max);
}

Error DuplicateMcpPublication() { return InvalidArgument("duplicate MCP publication"); }

Error InvalidMcpProfile() { return InvalidArgument("invalid MCP profile"); }

// The message does not say which option was wrong; critical, secret and repeatable-read share it.
Error InvalidMcpBoolean() { return InvalidArgument("invalid MCP boolean"); }

Error InvalidMembershipWriteBoolean() {
  return InvalidArgument("invalid membership-write boolean");
}

Error DuplicateMethodTransport() { return InvalidArgument("duplicate method transport"); }

}  // namespace vorn::methodcontract
