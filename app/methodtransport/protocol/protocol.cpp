#include "app/methodtransport/protocol/protocol.h"

#include <re2/re2.h>

#include <utility>

#include "app/methodtransport/protocol/errors.h"
#include "app/typecontract/contract_json.h"

namespace vorn::protocol {
namespace {

using json::Member;
using json::Object;

void AddText(Object& out, const char* key, const std::string& text) {
  out.push_back(Member{key, json::Value(text)});
}

void AddOptionalText(Object& out, const char* key, const std::string& text) {
  if (!text.empty()) AddText(out, key, text);
}

void AddOptionalFlag(Object& out, const char* key, bool flag) {
  if (flag) out.push_back(Member{key, json::Value(true)});
}

void AddOptionalList(Object& out, const char* key, const std::vector<std::string>& items) {
  if (!items.empty()) out.push_back(Member{key, json::Value::FromList(items)});
}

// An example value as Go writes the decoded document it holds. A number too large for a
// float64 cannot come from a decoded document; it keeps its literal text.
json::Value DecodedForm(const json::Value& value) {
  Expected<json::Value> normal = typecontract::NormalizeAny(value);
  if (normal) return std::move(*normal);
  json::Value sorted = value;
  sorted.SortKeysDeep();
  return sorted;
}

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
  Object out;
  AddText(out, "name", implementation.Name);
  AddText(out, "goPackage", implementation.GoPackage);
  AddText(out, "goName", implementation.GoName);
  AddText(out, "webModule", implementation.WebModule);
  AddText(out, "webName", implementation.WebName);
  AddText(out, "mockModule", implementation.MockModule);
  AddText(out, "mockName", implementation.MockName);
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodWeb& web) {
  Object out;
  AddText(out, "access", web.Access);
  AddText(out, "permission", web.Permission);
  AddText(out, "adapter", web.Adapter);
  AddOptionalText(out, "resolve", web.Resolve);
  AddOptionalText(out, "attempts", web.Attempts);
  if (web.MaxBodyBytes != 0) out.push_back(Member{"maxBodyBytes", json::Value(web.MaxBodyBytes)});
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodMCP& mcp) {
  Object out;
  AddText(out, "name", mcp.Name);
  AddOptionalText(out, "profile", mcp.Profile);
  out.push_back(Member{"scopes", json::Value::FromList(mcp.Scopes)});
  AddOptionalList(out, "projects", mcp.Projects);
  AddOptionalList(out, "groups", mcp.Groups);
  out.push_back(Member{"critical", json::Value(mcp.Critical)});
  AddOptionalFlag(out, "repeatableRead", mcp.RepeatableRead);
  AddOptionalFlag(out, "membershipWrite", mcp.MembershipWrite);
  out.push_back(Member{"secret", json::Value(mcp.Secret)});
  AddOptionalList(out, "contentPaths", mcp.ContentPaths);
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodTransport& transport) {
  Object out;
  AddText(out, "kind", transport.Kind);
  AddOptionalText(out, "provider", transport.Provider);
  AddOptionalText(out, "event", transport.Event);
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodExample& example) {
  Object out;
  AddText(out, "name", example.Name);
  out.push_back(Member{"input", DecodedForm(example.Input)});
  out.push_back(Member{"output", DecodedForm(example.Output)});
  AddOptionalText(out, "error", example.Error);
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodContract& method) {
  Object out;
  AddText(out, "name", method.Name);
  AddText(out, "kind", method.Kind);
  AddOptionalText(out, "input", method.Input);
  AddText(out, "output", method.Output);
  AddText(out, "doc", method.Doc);
  out.push_back(Member{"idempotency", json::Value(method.Idempotency)});
  AddOptionalFlag(out, "resultAuthorization", method.ResultAuthorization);
  AddOptionalFlag(out, "completionAuthorization", method.CompletionAuthorization);
  AddOptionalList(out, "errors", method.Errors);
  if (!method.Examples.empty()) {
    json::Array examples;
    examples.reserve(method.Examples.size());
    for (const MethodExample& example : method.Examples) examples.push_back(ToJson(example));
    out.push_back(Member{"examples", json::Value(std::move(examples))});
  }
  if (method.Web) out.push_back(Member{"web", ToJson(*method.Web)});
  if (method.MCP) out.push_back(Member{"mcp", ToJson(*method.MCP)});
  if (method.Transport) out.push_back(Member{"transport", ToJson(*method.Transport)});
  return json::Value(std::move(out));
}

json::Value ToJson(const MethodContainer& container) {
  Object out;
  AddText(out, "name", container.Name);
  AddText(out, "kind", container.Kind);
  AddOptionalText(out, "model", container.Model);
  AddText(out, "doc", container.Doc);
  AddOptionalList(out, "dependencies", container.Dependencies);
  out.push_back(Member{"implementation", ToJson(container.Implementation)});
  // The map is ordered by std::string comparison, which is byte order, as Go writes map keys.
  Object methods;
  methods.reserve(container.Methods.size());
  for (const auto& [name, method] : container.Methods) {
    methods.push_back(Member{name, ToJson(method)});
  }
  out.push_back(Member{"methods", json::Value(std::move(methods))});
  return json::Value(std::move(out));
}

json::Value ToJson(const PublishedRoute& route) {
  Object out;
  AddOptionalText(out, "aliasOf", route.AliasOf);
  AddOptionalText(out, "name", route.Name);
  AddText(out, "path", route.Path);
  AddOptionalText(out, "context", route.Context);
  AddText(out, "access", route.Access);
  AddOptionalText(out, "permission", route.Permission);
  return json::Value(std::move(out));
}

json::Value ToJson(const RouteRegistration& registration) {
  json::Value out = ToJson(registration.Route);
  out.Add("owner", json::Value(registration.Owner));
  return out;
}

}  // namespace vorn::protocol
