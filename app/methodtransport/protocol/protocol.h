#pragma once
// The records of method contracts: a service or repository (MethodContainer) with its
// implementation bindings and its methods, each method's Web and MCP publication, transport and
// examples, and the Web routes that views publish. Generated applications link the same
// records. Each has its JSON form, declared once beside it (members in record order under lower
// camel case keys, the optional ones left out when empty, maps ordered by key), and a transport
// checks itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace vorn::protocol {

/// Whether `text` is a dotted identifier: one or more segments joined by single dots, each a
/// letter followed by letters, digits, "_" or "-"
/// ("^[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z][A-Za-z0-9_-]*)*$"). The pattern is compiled on first use
/// and shared by all threads afterwards.
bool IsDottedIdentifier(std::string_view text);

/// The transport kinds.
inline constexpr std::string_view kTransportJson = "json";
inline constexpr std::string_view kTransportUpload = "upload";
inline constexpr std::string_view kTransportDownload = "download";
inline constexpr std::string_view kTransportSubscription = "subscription";

/// Where a container's implementation lives: the Go back end, the Web client and a mock. Every
/// member is always written; all are empty when no implementation was declared.
struct MethodImplementation {
  std::string Name;
  std::string GoPackage;
  std::string GoName;
  std::string WebModule;
  std::string WebName;
  std::string MockModule;
  std::string MockName;

  friend bool operator==(const MethodImplementation&, const MethodImplementation&) = default;
};

/// Publication of a method over the Web.
struct MethodWeb {
  /// "public" or "authenticated".
  std::string Access;
  /// The permission a signed-in caller must hold; empty for public methods.
  std::string Permission;
  std::string Adapter;
  /// The receipt resolver; optional.
  std::string Resolve;
  /// Attempt policy: empty, "durable" or "memory"; optional.
  std::string Attempts;
  /// Limit of the JSON request body in bytes; 0 (not set) is left out. Go's int64 (long
  /// long), not its int.
  long long MaxBodyBytes = 0;

  friend bool operator==(const MethodWeb&, const MethodWeb&) = default;
};

/// Publication of a method as an MCP tool. Scopes, Critical and Secret are always written; the
/// other lists and flags are left out when empty or false.
struct MethodMCP {
  std::string Name;
  /// A dotted identifier; optional.
  std::string Profile;
  std::vector<std::string> Scopes;
  std::vector<std::string> Projects;
  std::vector<std::string> Groups;
  bool Critical = false;
  /// Read methods only.
  bool RepeatableRead = false;
  /// The write changes memberships; needs a project or group binding.
  bool MembershipWrite = false;
  bool Secret = false;
  std::vector<std::string> ContentPaths;

  friend bool operator==(const MethodMCP&, const MethodMCP&) = default;
};

/// How a method's data travels: a plain JSON call, an upload, a download or a subscription.
struct MethodTransport {
  /// "json", "upload", "download" or "subscription".
  std::string Kind;
  /// A registered provider, a dotted identifier (every kind but json); optional.
  std::string Provider;
  /// An event type, a dotted identifier (subscriptions only); optional.
  std::string Event;

  /// Ok for a valid transport; otherwise, checked in this order, InvalidMethodTransport (an
  /// unknown kind), TransportRequiresProvider (a kind other than json whose provider is not a
  /// dotted identifier; a json transport's provider is not looked at) and
  /// OnlySubscriptionRequiresEvent (a subscription whose event is not a dotted identifier, or
  /// another kind with an event). Reads the record only.
  [[nodiscard]] Status Check() const;

  friend bool operator==(const MethodTransport&, const MethodTransport&) = default;
};

/// One example call. Input and Output are always written (null when never set).
struct MethodExample {
  std::string Name;
  json::Value Input;
  json::Value Output;
  /// The error code the example ends with; optional.
  std::string Error;

  friend bool operator==(const MethodExample&, const MethodExample&) = default;
};

/// One method of a container.
struct MethodContract {
  std::string Name;
  /// "read" or "write".
  std::string Kind;
  /// Identifier of the input contract type; empty (and left out) for a method without input.
  std::string Input;
  /// Identifier of the output contract type.
  std::string Output;
  std::string Doc;
  /// The method declares the idempotency strategy "required"; always written.
  bool Idempotency = false;
  /// Only for idempotent writes; left out when false.
  bool ResultAuthorization = false;
  /// Only for idempotent writes; left out when false.
  bool CompletionAuthorization = false;
  /// Declared error codes in declaration order; optional.
  std::vector<std::string> Errors;
  /// Optional.
  std::vector<MethodExample> Examples;
  /// Each left out when absent.
  std::optional<MethodWeb> Web;
  std::optional<MethodMCP> MCP;
  std::optional<MethodTransport> Transport;

  friend bool operator==(const MethodContract&, const MethodContract&) = default;
};

/// One service or repository.
struct MethodContainer {
  std::string Name;
  /// "service" or "repository".
  std::string Kind;
  /// The model entity a repository is bound to; optional, services never have one.
  std::string Model;
  std::string Doc;
  /// The containers this one uses, in declaration order, duplicates kept; optional.
  std::vector<std::string> Dependencies;
  MethodImplementation Implementation;
  /// Method name to method; the key equals the method's Name. Always written, as {} when empty.
  std::map<std::string, MethodContract, std::less<>> Methods;

  friend bool operator==(const MethodContainer&, const MethodContainer&) = default;
};

/// One Web route that a view publication or a catalogue destination publishes. The view
/// layer's route policy validates these; here they are records only.
struct PublishedRoute {
  /// The route this one is an alias of; optional.
  std::string AliasOf;
  /// Optional.
  std::string Name;
  std::string Path;
  /// Optional.
  std::string Context;
  std::string Access;
  /// Optional.
  std::string Permission;

  friend bool operator==(const PublishedRoute&, const PublishedRoute&) = default;
};

/// A route with its owner. The route's members are written at the top level of the
/// registration's object, followed by "owner".
struct RouteRegistration {
  PublishedRoute Route;
  std::string Owner;

  friend bool operator==(const RouteRegistration&, const RouteRegistration&) = default;
};

// ---- JSON members ----------------------------------------------------------------------------
// "Any JSON value" members (example inputs and outputs) are written as a decoded document is:
// numbers in their shortest float64 form and object members by key; a number too large for a
// float64 keeps its text. Each table is defined in protocol.cpp.

const json::Record<MethodImplementation>& MethodImplementationJson();
const json::Record<MethodWeb>& MethodWebJson();
const json::Record<MethodMCP>& MethodMCPJson();
const json::Record<MethodTransport>& MethodTransportJson();
const json::Record<MethodExample>& MethodExampleJson();
const json::Record<MethodContract>& MethodContractJson();
const json::Record<MethodContainer>& MethodContainerJson();
const json::Record<PublishedRoute>& PublishedRouteJson();

/// The JSON value of each record, as Go's encoding/json writes it (json::WriteCompact gives
/// the text), from the tables above.
json::Value ToJson(const MethodImplementation& implementation);
json::Value ToJson(const MethodWeb& web);
json::Value ToJson(const MethodMCP& mcp);
json::Value ToJson(const MethodTransport& transport);
json::Value ToJson(const MethodExample& example);
json::Value ToJson(const MethodContract& method);
json::Value ToJson(const MethodContainer& container);
json::Value ToJson(const PublishedRoute& route);
json::Value ToJson(const RouteRegistration& registration);

// ---- template bindings -----------------------------------------------------------------------
// Templates see the records as protocol.<Record>, members under the names above in record
// order: an optional record is a pointer, nil when absent; an example's Input and Output are
// Go's decoded interface{} (json::TemplateValue); a registration holds its route as the field
// PublishedRoute, the embedded record of Go's form, followed by Owner.

void BindRecord(gotemplate::Binding<MethodImplementation>& b);
void BindRecord(gotemplate::Binding<MethodWeb>& b);
void BindRecord(gotemplate::Binding<MethodMCP>& b);
void BindRecord(gotemplate::Binding<MethodTransport>& b);
void BindRecord(gotemplate::Binding<MethodExample>& b);
void BindRecord(gotemplate::Binding<MethodContract>& b);
void BindRecord(gotemplate::Binding<MethodContainer>& b);
void BindRecord(gotemplate::Binding<PublishedRoute>& b);
void BindRecord(gotemplate::Binding<RouteRegistration>& b);

}  // namespace vorn::protocol

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodImplementation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodWeb);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodMCP);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodTransport);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodExample);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodContract);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::MethodContainer);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::PublishedRoute);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::protocol::RouteRegistration);
