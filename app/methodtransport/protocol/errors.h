#pragma once
// The errors of method transports and schemas, each worded once here. All have the code
// kInvalidArgument: the declared transport or type, not the caller's environment, is at fault.

#include <cstddef>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::protocol {

/// `invalid method transport "<kind>"`: a kind other than json, upload, download and
/// subscription (the kind in %q form).
Error InvalidMethodTransport(std::string_view kind);

/// `transport requires a registered provider`: a transport other than json whose provider is
/// not a dotted identifier.
Error TransportRequiresProvider();

/// `only subscription transport requires an event type`: a subscription without a dotted
/// event, or any other transport with an event.
Error OnlySubscriptionRequiresEvent();

/// `JSON Schema of <id> too large (over <limit> schemas)`: a type whose schema tree would hold
/// more than `limit` schemas (members that branch back into their own type).
Error SchemaTooLarge(std::string_view id, std::size_t limit);

}  // namespace vorn::protocol
