#pragma once
// What the gateway's sources share besides DockerGateway itself: the refusal form, the
// framing of request bodies and the error replies of the socket API.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/json/reader.h"

namespace vorn::orchestrator::detail {

/// A refusal of the gateway: `message` with kFailedPrecondition.
Error GatewayError(std::string message);
/// The one JSON value of `text` with nothing but white space after it ("trailing data").
[[nodiscard]] Expected<json::ParsedPrefix> DecodeOne(std::string_view text);
/// The plain-text error reply {"error":"<code>"} with `status`.
void WriteJsonError(http::ResponseWriter& w, std::string_view code, int status);
/// Whether the request target carries a query (a lone "?" carries none).
bool HasQuery(std::string_view url);

}  // namespace vorn::orchestrator::detail
