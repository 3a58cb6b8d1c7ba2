#pragma once
// The errors of method transports, each worded once here. All have the code kInvalidArgument:
// the declared transport, not the caller's environment, is at fault.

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

}  // namespace vorn::protocol
