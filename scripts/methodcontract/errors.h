#pragma once
// The errors of service and repository definitions, each worded once here. All have the code
// kInvalidArgument: the definition, not the caller's environment, is at fault.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::methodcontract {

/// `invalid contract kind`: a kind other than service and repository.
Error InvalidContractKind();
/// `<kind> requires a camelCase name and documentation`.
Error RequiresNameAndDoc(std::string_view kind);
/// `only repositories can bind a model`: a service with a model.
Error OnlyRepositoriesBindModel();

/// `duplicate implementation for <container>`: a second implementation:use with a name.
Error DuplicateImplementation(std::string_view container);
/// `implementation cannot mix body and flat bindings`.
Error ImplementationMixesBodyAndFlat();
/// `duplicate implementation binding <command>`: go:bind, web:bind or mock:bind twice in one
/// implementation body.
Error DuplicateImplementationBinding(std::string_view command);
/// `<command> requires <target> and name`: a binding without its package or module, or its
/// name.
Error BindingRequiresTargetAndName(std::string_view command, std::string_view target);
/// `implementation requires go:bind`: an implementation body without go:bind.
Error ImplementationRequiresGoBind();

/// `result authorization requires an explicitly declared idempotent write`.
Error ResultAuthorizationRequiresIdempotentWrite();
/// `completion authorization requires an explicitly declared idempotent write`.
Error CompletionAuthorizationRequiresIdempotentWrite();
/// `unsupported idempotency strategy`: an idempotency other than required.
Error UnsupportedIdempotency();
/// `invalid method <container>.<method>`: a method name that is not camelCase, a doc of white
/// space only, or a kind other than read and write.
Error InvalidMethod(std::string_view container, std::string_view method);
/// `duplicate method <container>.<method>`.
Error DuplicateMethod(std::string_view container, std::string_view method);
/// `repeatable-read applies only to read methods`.
Error RepeatableReadOnlyForReads();
/// `membership-write requires a resource-bound write with native authorization`.
Error MembershipWriteRequiresBoundWrite();
/// `memory attempts require a Web-only non-idempotent write without a receipt resolver`.
Error MemoryAttemptsRequirePlainWebWrite();

/// `duplicate Web publication`.
Error DuplicateWebPublication();
/// `Web access must be public or authenticated; public methods cannot require a session
/// permission`.
Error InvalidWebAccess();
/// `unsupported Web attempt policy`: attempts other than durable and memory.
Error UnsupportedWebAttempts();
/// `Web JSON body limit must be between <min> and <max> bytes`.
Error WebBodyLimitOutOfRange(long long min, long long max);

/// `duplicate MCP publication`.
Error DuplicateMcpPublication();
/// `invalid MCP profile`: a profile option that is not a dotted identifier.
Error InvalidMcpProfile();
/// `invalid MCP boolean`: critical, secret or repeatable-read other than true and false.
Error InvalidMcpBoolean();
/// `invalid membership-write boolean`.
Error InvalidMembershipWriteBoolean();

/// `duplicate method transport`.
Error DuplicateMethodTransport();

}  // namespace vorn::methodcontract
