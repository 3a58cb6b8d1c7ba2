/*
 * Turns the options of one service or repository declaration into a MethodContainer. Parse checks
 * the declaration's own options, splits its body into lines and hands each line to a step that
 * fills part of the container; a method line carries a body of its own, which is split again with
 * a second vocabulary. Single-use parts are guarded by looking at what is already filled, so the
 * lines may come in varying order. Rules that involve several lines of a method wait until its
 * body has been read. The first failure ends the parse and no container is returned.
 */
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "app/typecontract/body.h"
#include "app/typecontract/contract_json.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "scripts/methodcontract/errors.h"
#include "scripts/methodcontract/methodcontract.h"

namespace vorn::methodcontract {
namespace {

using protocol::MethodContainer;
using protocol::MethodContract;
using typecontract::AllowList;

// The anchors make PartialMatch test the whole text. "listUsers" passes, while "ListUsers",
// "list_users" and the empty text fail. The pattern is compiled once, on the first call.
bool IsCamelCaseName(std::string_view text) {
  static const RE2 re(R"(^[a-z][A-Za-z0-9]*$)");
  return RE2::PartialMatch(text, re);
}

bool HasText(std::string_view text) { return !gosem::TrimSpace(text).empty(); }

// An option that is absent and one that is empty read the same here. The view points into the map,
// so it must not outlive the options.
std::string_view Arg(const OptionMap& options, std::string_view name) {
  const auto it = options.find(name);
  return it == options.end() ? std::string_view() : std::string_view(it->second);
}

// Maps each body command to the option names it may carry, separated by spaces. Parse's dispatch
// relies on this list: its final branch takes whatever is neither a dependency nor an
// implementation for a method.
const AllowList& ContainerVocabulary() {
  static const AllowList vocabulary{
      {"implementation:use",
       "name go-package go-name web-module web-name mock-module mock-name body"},
      {"dependency:use", "name"},
      {"method:add",
       "name kind input output doc idempotency result-authorization completion-authorization "
       "body"},
  };
  return vocabulary;
}

const AllowList& ImplementationVocabulary() {
  static const AllowList vocabulary{
      {"go:bind", "package name"}, {"web:bind", "module name"}, {"mock:bind", "module name"}};
  return vocabulary;
}

// ApplyMethodLine leans on this list in the same way: a command added here without a branch there
// would be read as transport:use.
const AllowList& MethodVocabulary() {
  static const AllowList vocabulary{
      {"web:publish", "access permission adapter resolve attempts max-body-bytes"},
      {"transport:use", "kind provider event"},
      {"mcp:publish",
       "name profile scopes projects groups critical secret repeatable-read membership-write "
       "content-paths"},
      {"error:add", "code"},
      {"example:add", "name input-value output-value error"},
  };
  return vocabulary;
}

// The options that make up the flat form. The body form writes these same keys into the line, so
// the test for mixing both forms has to come before those writes.
constexpr std::array<std::string_view, 6> kFlatBindings = {
    "go-package", "go-name", "web-module", "web-name", "mock-module", "mock-name"};

// Reads an implementation body into the flat options of its implementation:use line.
Status ApplyImplementationBody(const Context& ctx, typecontract::Declaration& use) {
  // Presence counts here, not content: a flat option given as empty text next to a body is refused
  // too.
  for (const std::string_view flat : kFlatBindings) {
    if (use.Arguments.contains(flat)) return Fail(ImplementationMixesBodyAndFlat());
  }
  VORN_ASSIGN_OR_RETURN(
      const std::vector<typecontract::Declaration> bindings,
      typecontract::Declarations(ctx, use.Arg("body"), ImplementationVocabulary()), "");
  // Holds views of the names inside bindings, which stays unchanged for as long as they are used.
  std::vector<std::string_view> seen;
  for (const typecontract::Declaration& binding : bindings) {
    const std::string_view command = binding.Name;
    if (std::ranges::find(seen, command) != seen.end()) {
      return Fail(DuplicateImplementationBinding(command));
    }
    seen.push_back(command);
    // A go binding names its target "package", a web or mock binding "module"; the same word then
    // forms the flat key below.
    const std::string_view target = command == "go:bind" ? "package" : "module";
    if (binding.Arg(target).empty() || binding.Arg("name").empty()) {
      return Fail(BindingRequiresTargetAndName(command, target));
    }
    // For "web:bind" the prefix is "web", so its module and name land under "web-module" and
    // "web-name", the keys ApplyImplementation reads for both forms.
    const std::string prefix(command.substr(0, command.find(':')));
    use.Arguments.insert_or_assign(prefix + "-" + std::string(target),
                                   std::string(binding.Arg(target)));
    use.Arguments.insert_or_assign(prefix + "-name", std::string(binding.Arg("name")));
  }
  // Web and mock bindings may be left out of an implementation body, the Go one may not.
  if (std::ranges::find(seen, std::string_view("go:bind")) == seen.end()) {
    return Fail(ImplementationRequiresGoBind());
  }
  return Ok();
}

// Takes the line by value because the body form is first rewritten into flat options on it; from
// there a single path builds the result. A filled Name is the sign that an implementation was read
// before.
Status ApplyImplementation(const Context& ctx, MethodContainer& container,
                           typecontract::Declaration use) {
  if (!container.Implementation.Name.empty()) {
    return Fail(DuplicateImplementation(container.Name));
  }
  if (use.Arguments.contains("body")) VORN_TRY(ApplyImplementationBody(ctx, use), "");
  container.Implementation = protocol::MethodImplementation{
      .Name = std::string(use.Arg("name")),
      .GoPackage = std::string(use.Arg("go-package")),
      .GoName = std::string(use.Arg("go-name")),
      .WebModule = std::string(use.Arg("web-module")),
      .WebName = std::string(use.Arg("web-name")),
      .MockModule = std::string(use.Arg("mock-module")),
      .MockName = std::string(use.Arg("mock-name")),
  };
  return Ok();
}

// An example's input or output: the empty text stays empty, a JSON document becomes the value
// Go decodes from it, any other text (one holding a number too large for a float64 included,
// which Go cannot decode) stays that text.
json::Value Literal(std::string_view text) {
  if (text.empty()) return json::Value("");
  // A failed parse is no error here. The text 12 becomes a number, "12" in quotes becomes a
  // string, and a bare abc, which is not JSON, is kept as the string abc.
  Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) return json::Value(text);
  Expected<json::Value> normal = typecontract::NormalizeAny(std::move(*parsed));
  if (!normal) return json::Value(text);
  return std::move(*normal);
}

// Builds the publication in a local and stores it last, so a refused line leaves method.Web unset.
Status ApplyWeb(MethodContract& method, const typecontract::Declaration& line) {
  if (method.Web) return Fail(DuplicateWebPublication());
  std::string access(line.Arg("access"));
  // The default is filled in before the check, so a permission without an access value is accepted
  // as "authenticated", while "public" with a permission fails.
  if (access.empty()) access = "authenticated";
  const std::string_view permission = line.Arg("permission");
  if ((access != "public" && access != "authenticated") ||
      (access == "public" && !permission.empty())) {
    return Fail(InvalidWebAccess());
  }
  const std::string_view attempts = line.Arg("attempts");
  // Empty attempts pass and are stored empty; no default is chosen here.
  if (!attempts.empty() && attempts != "durable" && attempts != "memory") {
    return Fail(UnsupportedWebAttempts());
  }
  protocol::MethodWeb web{.Access = std::move(access),
                          .Permission = std::string(permission),
                          .Adapter = std::string(line.Arg("adapter")),
                          .Resolve = std::string(line.Arg("resolve")),
                          .Attempts = std::string(attempts)};
  // Without the option MaxBodyBytes keeps its initial value. Both bounds are inclusive, and text
  // that is not a decimal 64-bit number, such as "12kb", gets the same range error.
  if (const std::string_view limit = line.Arg("max-body-bytes"); !limit.empty()) {
    const Expected<std::int64_t> bytes = gosem::ParseInt(limit, 10, 64);
    if (!bytes || *bytes < kMinBodyBytes || *bytes > kMaxBodyBytes) {
      return Fail(WebBodyLimitOutOfRange(kMinBodyBytes, kMaxBodyBytes));
    }
    web.MaxBodyBytes = *bytes;
  }
  method.Web = std::move(web);
  return Ok();
}

// Empty text counts as valid so that an absent flag passes; the later comparison with "true" then
// makes it false. "TRUE" and "1" are refused.
bool IsBooleanText(std::string_view text) {
  return text.empty() || text == "true" || text == "false";
}

// Splits at runs of white space, so "a  b" gives two items and empty text gives an empty list. The
// items are copied, as the views point into the text.
std::vector<std::string> FieldList(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string_view item : gosem::Fields(text)) items.emplace_back(item);
  return items;
}

Status ApplyMcp(MethodContract& method, const typecontract::Declaration& line) {
  if (method.MCP) return Fail(DuplicateMcpPublication());
  // An absent profile is accepted, but one that is present has to pass the identifier test even
  // when its text is empty.
  if (line.Arguments.contains("profile") && !protocol::IsDottedIdentifier(line.Arg("profile"))) {
    return Fail(InvalidMcpProfile());
  }
  for (const std::string_view flag : {"critical", "secret", "repeatable-read"}) {
    if (!IsBooleanText(line.Arg(flag))) return Fail(InvalidMcpBoolean());
  }
  // Tested apart from the other flags because it reports an error of its own.
  if (!IsBooleanText(line.Arg("membership-write"))) return Fail(InvalidMembershipWriteBoolean());
  method.MCP = protocol::MethodMCP{
      .Name = std::string(line.Arg("name")),
      .Profile = std::string(line.Arg("profile")),
      .Scopes = FieldList(line.Arg("scopes")),
      .Projects = FieldList(line.Arg("projects")),
      .Groups = FieldList(line.Arg("groups")),
      .Critical = line.Arg("critical") == "true",
      .RepeatableRead = line.Arg("repeatable-read") == "true",
      .MembershipWrite = line.Arg("membership-write") == "true",
      .Secret = line.Arg("secret") == "true",
      .ContentPaths = FieldList(line.Arg("content-paths")),
  };
  return Ok();
}

// Stores the transport first and then lets it check itself. A failed check leaves it set, which
// has no effect because the error makes ApplyMethod drop its local method.
Status ApplyTransport(MethodContract& method, const typecontract::Declaration& line) {
  if (method.Transport) return Fail(DuplicateMethodTransport());
  method.Transport = protocol::MethodTransport{.Kind = std::string(line.Arg("kind")),
                                               .Provider = std::string(line.Arg("provider")),
                                               .Event = std::string(line.Arg("event"))};
  return method.Transport->Check();
}

// Errors and examples pile up in the order they are written, whereas web, mcp and transport may
// each occur once per method.
Status ApplyMethodLine(MethodContract& method, const typecontract::Declaration& line) {
  if (line.Name == "error:add") {
    method.Errors.emplace_back(line.Arg("code"));
    return Ok();
  }
  if (line.Name == "example:add") {
    method.Examples.push_back(protocol::MethodExample{.Name = std::string(line.Arg("name")),
                                                      .Input = Literal(line.Arg("input-value")),
                                                      .Output = Literal(line.Arg("output-value")),
                                                      .Error = std::string(line.Arg("error"))});
    return Ok();
  }
  if (line.Name == "web:publish") return ApplyWeb(method, line);
  if (line.Name == "mcp:publish") return ApplyMcp(method, line);
  return ApplyTransport(method, line);  // the vocabulary admits nothing else
}

// The rules that span a method's publications, checked once its body is read.
Status CheckPublications(const MethodContract& method) {
  // These tests need the finished method, since the web and mcp lines may stand in either order
  // and neither step can see the other's result in advance.
  const bool is_write = method.Kind == "write";
  if (method.MCP && method.MCP->RepeatableRead && method.Kind != "read") {
    return Fail(RepeatableReadOnlyForReads());
  }
  // The flag needs a write method and at least one project or group; either list is enough.
  if (method.MCP && method.MCP->MembershipWrite &&
      (!is_write || (method.MCP->Projects.empty() && method.MCP->Groups.empty()))) {
    return Fail(MembershipWriteRequiresBoundWrite());
  }
  // Attempts kept in "memory" are refused as soon as the method is not a write, is idempotent, is
  // also published over MCP or has a resolve value.
  if (method.Web && method.Web->Attempts == "memory" &&
      (!is_write || method.Idempotency || method.MCP || !method.Web->Resolve.empty())) {
    return Fail(MemoryAttemptsRequirePlainWebWrite());
  }
  return Ok();
}

// Checks the method's own options, then its body, then the rules across publications, and adds the
// method to the container only when all of that has passed.
Status ApplyMethod(const Context& ctx, MethodContainer& container,
                   const typecontract::Declaration& line) {
  MethodContract method{.Name = std::string(line.Arg("name")),
                        .Kind = std::string(line.Arg("kind")),
                        .Input = std::string(line.Arg("input")),
                        .Output = std::string(line.Arg("output")),
                        .Doc = std::string(line.Arg("doc"))};
  const std::string_view idempotency = line.Arg("idempotency");
  method.Idempotency = idempotency == "required";
  const bool idempotent_write = method.Kind == "write" && method.Idempotency;
  const std::string_view result = line.Arg("result-authorization");
  method.ResultAuthorization = result == "required";
  // An unknown value and a "required" without an idempotent write share one error. A write with
  // idempotency "optional" and result-authorization "required" fails here, before the unsupported
  // idempotency is reported further down.
  if ((!result.empty() && result != "required") ||
      (method.ResultAuthorization && !idempotent_write)) {
    return Fail(ResultAuthorizationRequiresIdempotentWrite());
  }
  const std::string_view completion = line.Arg("completion-authorization");
  method.CompletionAuthorization = completion == "required";
  if ((!completion.empty() && completion != "required") ||
      (method.CompletionAuthorization && !idempotent_write)) {
    return Fail(CompletionAuthorizationRequiresIdempotentWrite());
  }
  if (!idempotency.empty() && idempotency != "required") return Fail(UnsupportedIdempotency());
  if (!IsCamelCaseName(method.Name) || !HasText(method.Doc) ||
      (method.Kind != "read" && method.Kind != "write")) {
    return Fail(InvalidMethod(container.Name, method.Name));
  }
  // Tested ahead of the body, so a repeated name is reported even when its body has errors too.
  if (container.Methods.contains(method.Name)) {
    return Fail(DuplicateMethod(container.Name, method.Name));
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<typecontract::Declaration> body,
                        typecontract::Declarations(ctx, line.Arg("body"), MethodVocabulary()), "");
  for (const typecontract::Declaration& body_line : body) {
    VORN_TRY(ApplyMethodLine(method, body_line), "");
  }
  VORN_TRY(CheckPublications(method), "");
  // The key is copied out first so that it does not depend on when the method is moved from.
  std::string name = method.Name;
  container.Methods.emplace(std::move(name), std::move(method));
  return Ok();
}

}  // namespace

Expected<MethodContainer> Parse(const Context& ctx, std::string_view kind,
                                const OptionMap& options) {
  if (kind != "service" && kind != "repository") return Fail(InvalidContractKind());
  const std::string_view name = Arg(options, "name");
  const std::string_view doc = Arg(options, "doc");
  if (!IsCamelCaseName(name) || !HasText(doc)) return Fail(RequiresNameAndDoc(kind));
  // A model on a service is an error; a repository may leave it out.
  const std::string_view model = Arg(options, "model");
  if (kind == "service" && !model.empty()) return Fail(OnlyRepositoriesBindModel());
  MethodContainer container{.Name = std::string(name),
                            .Kind = std::string(kind),
                            .Model = std::string(model),
                            .Doc = std::string(doc)};
  VORN_ASSIGN_OR_RETURN(
      std::vector<typecontract::Declaration> body,
      typecontract::Declarations(ctx, Arg(options, "body"), ContainerVocabulary()), "");
  // Not const, because an implementation line is moved into its step, which may rewrite it.
  for (typecontract::Declaration& line : body) {
    if (line.Name == "dependency:use") {
      container.Dependencies.emplace_back(line.Arg("name"));
    } else if (line.Name == "implementation:use") {
      VORN_TRY(ApplyImplementation(ctx, container, std::move(line)), "");
    } else {
      VORN_TRY(ApplyMethod(ctx, container, line), "");
    }
  }
  return container;
}

}  // namespace vorn::methodcontract
