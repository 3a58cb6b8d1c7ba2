/*
 * Each function words one message and hands it to InvalidArgument; MethodTransport::Check returns
 * three of them.
 */
#include "app/methodtransport/protocol/errors.h"

#include <string>

#include "platform/gosem/strconv.h"

namespace vorn::protocol {

// Quoting escapes the kind, so an empty one still shows, as "".
Error InvalidMethodTransport(std::string_view kind) {
  return InvalidArgument("invalid method transport " + gosem::Quote(kind));
}

Error TransportRequiresProvider() {
  return InvalidArgument("transport requires a registered provider");
}

Error OnlySubscriptionRequiresEvent() {
  return InvalidArgument("only subscription transport requires an event type");
}

// The placeholders are filled in order: id, then limit.
Error SchemaTooLarge(std::string_view id, std::size_t limit) {
  return InvalidArgument("JSON Schema of {} too large (over {} schemas)", id, limit);
}

}  // namespace vorn::protocol
