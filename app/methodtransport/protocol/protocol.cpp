/*
 * Turns the method and route records into JSON values and template bindings, and checks
 * transports. For nearly every record one static field table drives both: ToJson writes through it
 * and BindRecord takes the template fields from it, so a member added to the table reaches both
 * outputs. Two records depart from this: MethodExample lists its template fields by hand, and
 * RouteRegistration has no table and builds on that of its route. The tables are function-local
 * statics, built on first call, so a table that nests others finds them ready whatever the order
 * of initialization.
 */
#include "app/methodtransport/protocol/protocol.h"

#include <re2/re2.h>

#include "app/methodtransport/protocol/errors.h"
#include "platform/json/fields.h"
#include "platform/json/template_value.h"

namespace vorn::protocol {
namespace {

// The comparison is exact and case sensitive: "JSON" and the empty string are both unknown kinds.
bool IsTransportKind(std::string_view kind) {
  return kind == kTransportJson || kind == kTransportUpload || kind == kTransportDownload ||
         kind == kTransportSubscription;
}

}  // namespace

// Every segment has to start with an ASCII letter, so "files.s3-eu_1" passes while "files..s3"
// (empty segment) and "files.3d" (digit first) fail.
bool IsDottedIdentifier(std::string_view text) {
  // RE2 reads "$" as the end of the text only, as Go's regexp does: a final line feed does
  // not match.
  static const RE2 re(R"(^[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z][A-Za-z0-9_-]*)*$)");
  // PartialMatch looks for a match anywhere, so it is the "^" and "$" of the pattern that make it
  // cover the whole text. Without them "1files" would pass on its part "files".
  return RE2::PartialMatch(text, re);
}

// Stops at the first rule broken, so a transport with several mistakes reports only one. The kind
// comes first because the two later rules depend on it.
Status MethodTransport::Check() const {
  if (!IsTransportKind(Kind)) return Fail(InvalidMethodTransport(Kind));
  // A subscription with neither provider nor event fails here, and its event is never looked at. A
  // json transport skips this rule, even with a provider such as "not dotted".
  if (Kind != kTransportJson && !IsDottedIdentifier(Provider)) {
    return Fail(TransportRequiresProvider());
  }
  // The event rule works both ways: a subscription needs a dotted event, and any other kind, json
  // included, must have none. An upload with the event "files.ready" therefore fails although the
  // event is well formed.
  const bool event_ok =
      Kind == kTransportSubscription ? IsDottedIdentifier(Event) : Event.empty();
  if (!event_ok) return Fail(OnlySubscriptionRequiresEvent());
  return Ok();
}

// No member is optional here, so an undeclared implementation is written as seven empty texts.
const json::Record<MethodImplementation>& MethodImplementationJson() {
  static const json::Record<MethodImplementation> table =
      json::Fields<MethodImplementation>("protocol.MethodImplementation")
          .Text("name", &MethodImplementation::Name)
          .Text("goPackage", &MethodImplementation::GoPackage)
          .Text("goName", &MethodImplementation::GoName)
          .Text("webModule", &MethodImplementation::WebModule)
          .Text("webName", &MethodImplementation::WebName)
          .Text("mockModule", &MethodImplementation::MockModule)
          .Text("mockName", &MethodImplementation::MockName);
  return table;
}

// Text members are written even when empty, while OptionalText drops them: a default record gives
// access, permission and adapter as "" and nothing else. For the body limit only 0 counts as
// empty, so -1 would still be written.
const json::Record<MethodWeb>& MethodWebJson() {
  static const json::Record<MethodWeb> table =
      json::Fields<MethodWeb>("protocol.MethodWeb")
          .Text("access", &MethodWeb::Access)
          .Text("permission", &MethodWeb::Permission)
          .Text("adapter", &MethodWeb::Adapter)
          .OptionalText("resolve", &MethodWeb::Resolve)
          .OptionalText("attempts", &MethodWeb::Attempts)
          .Int("maxBodyBytes", &MethodWeb::MaxBodyBytes, json::kOmitEmpty);
  return table;
}

// The members without kOmitEmpty stay in the output when empty: a default record writes "scopes"
// as [] and "critical" and "secret" as false, but none of the other lists or flags.
const json::Record<MethodMCP>& MethodMCPJson() {
  static const json::Record<MethodMCP> table =
      json::Fields<MethodMCP>("protocol.MethodMCP")
          .Text("name", &MethodMCP::Name)
          .OptionalText("profile", &MethodMCP::Profile)
          .List("scopes", &MethodMCP::Scopes)
          .List("projects", &MethodMCP::Projects, json::kOmitEmpty)
          .List("groups", &MethodMCP::Groups, json::kOmitEmpty)
          .Bool("critical", &MethodMCP::Critical)
          .Bool("repeatableRead", &MethodMCP::RepeatableRead, json::kOmitEmpty)
          .Bool("membershipWrite", &MethodMCP::MembershipWrite, json::kOmitEmpty)
          .Bool("secret", &MethodMCP::Secret)
          .List("contentPaths", &MethodMCP::ContentPaths, json::kOmitEmpty);
  return table;
}

// Only the kind is always written. The table does not validate, so a record that Check rejects can
// still be written.
const json::Record<MethodTransport>& MethodTransportJson() {
  static const json::Record<MethodTransport> table =
      json::Fields<MethodTransport>("protocol.MethodTransport")
          .Text("kind", &MethodTransport::Kind)
          .OptionalText("provider", &MethodTransport::Provider)
          .OptionalText("event", &MethodTransport::Event);
  return table;
}

// Input and output are written whatever they hold: null when never set, "" for an empty text. Only
// the error is left out when empty.
const json::Record<MethodExample>& MethodExampleJson() {
  static const json::Record<MethodExample> table =
      json::Fields<MethodExample>("protocol.MethodExample")
          .Text("name", &MethodExample::Name)
          .Any("input", &MethodExample::Input)
          .Any("output", &MethodExample::Output)
          .OptionalText("error", &MethodExample::Error);
  return table;
}

// The nested tables are fetched while this one is being built, so they must not refer back to it:
// entering the initialization of a static again from within itself is undefined. Go("MCP") belongs
// to the "mcp" member just before it and gives the field the record's own spelling for templates,
// so it has to stay directly behind that member.
const json::Record<MethodContract>& MethodContractJson() {
  static const json::Record<MethodContract> table =
      json::Fields<MethodContract>("protocol.MethodContract")
          .Text("name", &MethodContract::Name)
          .Text("kind", &MethodContract::Kind)
          .OptionalText("input", &MethodContract::Input)
          .Text("output", &MethodContract::Output)
          .Text("doc", &MethodContract::Doc)
          .Bool("idempotency", &MethodContract::Idempotency)
          .Bool("resultAuthorization", &MethodContract::ResultAuthorization, json::kOmitEmpty)
          .Bool("completionAuthorization", &MethodContract::CompletionAuthorization,
                json::kOmitEmpty)
          .List("errors", &MethodContract::Errors, json::kOmitEmpty)
          .List("examples", &MethodContract::Examples, MethodExampleJson(), json::kOmitEmpty)
          .Object("web", &MethodContract::Web, MethodWebJson(), json::kOmitEmpty)
          .Object("mcp", &MethodContract::MCP, MethodMCPJson(), json::kOmitEmpty)
          .Go("MCP")
          .Object("transport", &MethodContract::Transport, MethodTransportJson(), json::kOmitEmpty);
  return table;
}

// Implementation and methods carry no kOmitEmpty, so a container without either still writes both
// objects. The map's keys become the JSON keys, and each method repeats its name inside its own
// object.
const json::Record<MethodContainer>& MethodContainerJson() {
  static const json::Record<MethodContainer> table =
      json::Fields<MethodContainer>("protocol.MethodContainer")
          .Text("name", &MethodContainer::Name)
          .Text("kind", &MethodContainer::Kind)
          .OptionalText("model", &MethodContainer::Model)
          .Text("doc", &MethodContainer::Doc)
          .List("dependencies", &MethodContainer::Dependencies, json::kOmitEmpty)
          .Object("implementation", &MethodContainer::Implementation, MethodImplementationJson())
          .Map("methods", &MethodContainer::Methods, MethodContractJson());
  return table;
}

// Permission is optional here, unlike in MethodWeb, where an empty one is still written. Path and
// access are the two members that are always present.
const json::Record<PublishedRoute>& PublishedRouteJson() {
  static const json::Record<PublishedRoute> table =
      json::Fields<PublishedRoute>("protocol.PublishedRoute")
          .OptionalText("aliasOf", &PublishedRoute::AliasOf)
          .OptionalText("name", &PublishedRoute::Name)
          .Text("path", &PublishedRoute::Path)
          .OptionalText("context", &PublishedRoute::Context)
          .Text("access", &PublishedRoute::Access)
          .OptionalText("permission", &PublishedRoute::Permission);
  return table;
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
  // The value is a fresh one, so adding to it leaves the registration untouched. Owner goes in
  // last and even when empty: a default registration gives {"path":"","access":"","owner":""}. The
  // route's table must not gain an "owner" key of its own, as the two would clash at this level.
  json::Value out = ToJson(registration.Route);
  out.Add("owner", json::Value(registration.Owner));
  return out;
}

// Fields takes its list from the JSON table, which keeps template members and JSON members in the
// same order. The package is the Go style path under which the type is known to templates.
void BindRecord(gotemplate::Binding<MethodImplementation>& b) {
  b.Name("protocol.MethodImplementation")
      .Json(json::RecordJsonText<MethodImplementation>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodImplementationJson().GoFields());
}

void BindRecord(gotemplate::Binding<MethodWeb>& b) {
  b.Name("protocol.MethodWeb")
      .Json(json::RecordJsonText<MethodWeb>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodWebJson().GoFields());
}

void BindRecord(gotemplate::Binding<MethodMCP>& b) {
  b.Name("protocol.MethodMCP")
      .Json(json::RecordJsonText<MethodMCP>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodMCPJson().GoFields());
}

void BindRecord(gotemplate::Binding<MethodTransport>& b) {
  b.Name("protocol.MethodTransport")
      .Json(json::RecordJsonText<MethodTransport>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodTransportJson().GoFields());
}

// Bound member by member, because Input and Output are JSON values that templates need converted
// by json::TemplateValue. A member added to MethodExample has to be added here as well as in
// MethodExampleJson.
void BindRecord(gotemplate::Binding<MethodExample>& b) {
  b.Name("protocol.MethodExample").Package("app/methodtransport/protocol")
      .Json(json::RecordJsonText<MethodExample>())
      .Field("Name", &MethodExample::Name)
      .Accessor("Input", [](const MethodExample& e) { return json::TemplateValue(e.Input); })
      .Accessor("Output", [](const MethodExample& e) { return json::TemplateValue(e.Output); })
      .Field("Error", &MethodExample::Error);
}

void BindRecord(gotemplate::Binding<MethodContract>& b) {
  b.Name("protocol.MethodContract")
      .Json(json::RecordJsonText<MethodContract>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodContractJson().GoFields());
}

void BindRecord(gotemplate::Binding<MethodContainer>& b) {
  b.Name("protocol.MethodContainer")
      .Json(json::RecordJsonText<MethodContainer>())
      .Package("app/methodtransport/protocol")
      .Fields(MethodContainerJson().GoFields());
}

void BindRecord(gotemplate::Binding<PublishedRoute>& b) {
  b.Name("protocol.PublishedRoute")
      .Json(json::RecordJsonText<PublishedRoute>())
      .Package("app/methodtransport/protocol")
      .Fields(PublishedRouteJson().GoFields());
}

// Embedding the route lets templates see it as Go's embedded struct, matching the flat JSON form
// that ToJson gives a registration.
void BindRecord(gotemplate::Binding<RouteRegistration>& b) {
  b.Name("protocol.RouteRegistration").Package("app/methodtransport/protocol")
      .Json(json::RecordJsonText<RouteRegistration>())
      .Embedded(&RouteRegistration::Route)
      .Field("Owner", &RouteRegistration::Owner);
}

}  // namespace vorn::protocol

// These stand at global scope with full names and pair one for one with the
// VORN_GOTEMPLATE_EXTERN_RECORD lines of the header, so a new record needs a line in both places.
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodImplementation);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodWeb);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodMCP);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodTransport);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodExample);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodContract);
VORN_GOTEMPLATE_RECORD(vorn::protocol::MethodContainer);
VORN_GOTEMPLATE_RECORD(vorn::protocol::PublishedRoute);
VORN_GOTEMPLATE_RECORD(vorn::protocol::RouteRegistration);
