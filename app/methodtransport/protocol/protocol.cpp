#include "app/methodtransport/protocol/protocol.h"

#include <re2/re2.h>

#include "app/methodtransport/protocol/errors.h"

namespace vorn::protocol {
namespace {

bool IsTransportKind(std::string_view kind) {
  return kind == kTransportJson || kind == kTransportUpload || kind == kTransportDownload ||
         kind == kTransportSubscription;
}

}  // namespace

bool IsDottedIdentifier(std::string_view text) {
  // RE2 reads "$" as the end of the text only, as Go's regexp does: a final line feed does
  // not match.
  static const RE2 re(R"(^[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z][A-Za-z0-9_-]*)*$)");
  return RE2::PartialMatch(text, re);
}

Status MethodTransport::Check() const {
  if (!IsTransportKind(Kind)) return Fail(InvalidMethodTransport(Kind));
  if (Kind != kTransportJson && !IsDottedIdentifier(Provider)) {
    return Fail(TransportRequiresProvider());
  }
  const bool event_ok =
      Kind == kTransportSubscription ? IsDottedIdentifier(Event) : Event.empty();
  if (!event_ok) return Fail(OnlySubscriptionRequiresEvent());
  return Ok();
}

json::Value ToJson(const MethodImplementation& implementation) {
  return MethodImplementationJson().Write(implementation);
}
json::Value ToJson(const MethodWeb& web) { return MethodWebJson().Write(web); }
json::Value ToJson(const MethodMCP& mcp) { return MethodMCPJson().Write(mcp); }
json::Value ToJson(const MethodTransport& transport) {
  return MethodTransportJson().Write(transport);
}
json::Value ToJson(const MethodExample& example) { return MethodExampleJson().Write(example); }
json::Value ToJson(const MethodContract& method) { return MethodContractJson().Write(method); }
json::Value ToJson(const MethodContainer& container) {
  return MethodContainerJson().Write(container);
}
json::Value ToJson(const PublishedRoute& route) { return PublishedRouteJson().Write(route); }

// Go writes the route as an embedded struct: its members at the top level, then "owner". The
// table has no embedding, so the one extra member is added here.
json::Value ToJson(const RouteRegistration& registration) {
  json::Value out = ToJson(registration.Route);
  out.Add("owner", json::Value(registration.Owner));
  return out;
}

}  // namespace vorn::protocol
