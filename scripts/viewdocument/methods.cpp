/*
 * Checks service and repository containers and turns their web methods into operations of the
 * portable catalogue. ParseMethodContainer fills catalogue.Services, the repository checks compare
 * model names with the declared entities, and BindMethods then resolves dependencies and binds
 * each method. Services, types, transports and permissions must be in the catalogue before
 * BindMethods runs, because it looks them up and adds nothing but operations. The secret-type
 * search and the value check support its rules on examples, publication and journals.
 */
#include "scripts/viewdocument/methods.h"

#include <algorithm>
#include <utility>

#include "platform/base/context.h"
#include "scripts/methodcontract/methodcontract.h"
#include "scripts/viewdocument/commands.h"

namespace vorn::viewdocument {

// The transport's own check runs first, then the lookups in the catalogue. An event, when given,
// must name a known type. Without a provider the check ends there; with one, the registered
// transport must have the same kind and name both a live and a mock implementation.
Status ValidateMethodTransport(std::string_view kind, std::string_view provider,
                               std::string_view event, const PortableCatalogue& catalogue) {
  const protocol::MethodTransport transport{
      .Kind = std::string(kind), .Provider = std::string(provider), .Event = std::string(event)};
  VORN_TRY(transport.Check(), "");
  if (!event.empty() && catalogue.Types.Find(event) == nullptr) {
    return FailInvalid("unknown subscription event type {}", event);
  }
  if (provider.empty()) return Ok();
  const auto found = catalogue.Transports.find(provider);
  if (found == catalogue.Transports.end() || found->second.Kind != kind ||
      found->second.WebModule.empty() || found->second.WebName.empty() ||
      found->second.MockModule.empty() || found->second.MockName.empty()) {
    return FailInvalid("missing compatible live/mock transport provider {}", provider);
  }
  return Ok();
}

// Searches depth first through base, element and field types for a password validation or a
// secret-field component. A name that is empty, unknown or already visited gives false. The
// visited set ends the recursion for types that refer to themselves, and a repeat may count as
// false because a secret found earlier would already have returned true.
bool SecretContractType(const typecontract::Registry& registry, std::string_view name,
                        std::set<std::string>& visited) {
  if (name.empty() || !visited.emplace(name).second) return false;
  const typecontract::Type* found = registry.Find(name);
  if (found == nullptr) return false;
  const typecontract::Type& type = *found;
  if (type.NativeValidation == "password") return true;
  // A secret component under any one key is enough to make the whole type secret.
  for (const auto& [key, presentation] : type.Presentations) {
    if (presentation.Component == "core.secret-field") return true;
  }
  if (SecretContractType(registry, type.Base, visited) ||
      SecretContractType(registry, type.ElementType, visited)) {
    return true;
  }
  for (const typecontract::Field& field : type.Fields) {
    if (SecretContractType(registry, field.Type, visited)) return true;
  }
  return false;
}

// Each question needs a new visited set: with one kept from an earlier search, a type seen before
// would give false even if it is secret.
bool SecretContractType(const typecontract::Registry& registry, std::string_view name) {
  std::set<std::string> visited;
  return SecretContractType(registry, name, visited);
}

// Numbers are read as doubles before validation. A value that cannot be converted counts as
// invalid, and the caller learns neither that reason nor the validator's findings.
bool ValidContractValue(const typecontract::Registry& registry, std::string_view id,
                        const json::Value& value, std::string_view path) {
  const Expected<typecontract::Dynamic> dynamic =
      typecontract::Dynamic::FromJson(value, typecontract::Dynamic::JsonNumbers::kFloat64);
  return dynamic && registry.Validate(id, *dynamic, path).empty();
}

Status ParseMethodContainer(PortableCatalogue& catalogue, std::string_view kind,
                            const std::map<std::string, std::string, std::less<>>& options) {
  VORN_ASSIGN_OR_RETURN(protocol::MethodContainer container,
                        methodcontract::Parse(Context::Background(), kind, options), "");
  // Services and repositories share this one map, so a repository cannot take the name of a
  // service.
  if (catalogue.Services.contains(container.Name)) {
    return FailInvalid("duplicate method container {}", container.Name);
  }
  // The key is copied out before the container that holds the same string is moved from.
  std::string name = container.Name;
  catalogue.Services.emplace(std::move(name), std::move(container));
  return Ok();
}

// Containers without a model are skipped, so the rule binds just those that name one.
Status ValidateRepositoryModelNames(const PortableCatalogue& catalogue,
                                    const std::set<std::string, std::less<>>& entities) {
  for (const auto& [name, container] : catalogue.Services) {
    if (!container.Model.empty() && !entities.contains(container.Model)) {
      return FailInvalid("repository {}: unknown model {}", name, container.Model);
    }
  }
  return Ok();
}

Expected<std::vector<std::string>> MethodDeclarations(
    const std::vector<modeldocument::Document>& documents) {
  std::vector<std::string> texts;
  for (const modeldocument::Document& document : documents) {
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      if (declaration.Command != "service:define" && declaration.Command != "repository:define") {
        continue;
      }
      // Cuts the suffix off the command: "service:define" has 14 characters and the suffix 7,
      // which leaves "service". The view points into the declaration, which outlives the call.
      const std::string_view kind =
          std::string_view(declaration.Command)
              .substr(0, declaration.Command.size() - std::string_view(":define").size());
      VORN_ASSIGN_OR_RETURN(
          std::string text,
          methodcontract::Declaration(Context::Background(), kind, declaration.Options), "");
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

Status ValidateRepositoryModels(const PortableCatalogue& catalogue,
                                const std::vector<modeldocument::Document>& documents) {
  std::set<std::string, std::less<>> entities;
  for (const modeldocument::Document& document : documents) {
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      if (!declaration.Command.starts_with("entity:")) continue;
      const auto name = declaration.Options.find("name");
      // An entity without a name adds an empty string. That cannot make a model valid by accident,
      // since empty models are never looked up.
      entities.emplace(name == declaration.Options.end() ? std::string() : name->second);
    }
  }
  return ValidateRepositoryModelNames(catalogue, entities);
}

namespace {

// Holds the state of a single run over the catalogue, which must outlive it. Dependency progress
// and MCP names are kept across containers, so cycles and repeated names are found wherever they
// occur.
class MethodBinding {
 public:
  explicit MethodBinding(PortableCatalogue& catalogue)
      : catalogue_(catalogue), types_(catalogue.Types) {}

  // Walks the dependencies of a container before binding its methods. The implementation names are
  // required for every container, even one whose methods have no web part. Binding inserts into
  // Operations and leaves Services alone, so the iteration is not disturbed.
  Status Run() {
    for (const auto& [name, container] : catalogue_.Services) {
      VORN_TRY(Walk(name), "");
      const protocol::MethodImplementation& implementation = container.Implementation;
      if (implementation.Name.empty() || implementation.GoPackage.empty() ||
          !GoTypeName(implementation.GoName)) {
        return FailInvalid("missing registered implementation for {}", name);
      }
      for (const auto& [method_name, method] : container.Methods) {
        VORN_TRY(Bind(container, fmt::format("{}.{}", name, method_name), method), "");
      }
    }
    return Ok();
  }

 private:
  // Accepts ASCII names that begin with a capital, as exported Go types do: "Store_2" passes,
  // "store" and "" do not.
  static bool GoTypeName(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::ranges::all_of(name, [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  }

  // Depth-first walk with two marks. If A needs B and B needs A, the second visit to A finds it
  // still in progress and reports a cycle. If B and C both need D, the second visit finds D done
  // and returns at once.
  Status Walk(const std::string& name) {
    const auto found = catalogue_.Services.find(name);
    if (found == catalogue_.Services.end()) return FailInvalid("unknown dependency {}", name);
    if (in_progress_.contains(name)) return FailInvalid("service dependency cycle at {}", name);
    if (done_.contains(name)) return Ok();
    in_progress_.insert(name);
    for (const std::string& dependency : found->second.Dependencies) {
      VORN_TRY(Walk(dependency), "");
    }
    // The mark is cleared once all dependencies are walked; left in place, a shared dependency
    // would look like a cycle.
    in_progress_.erase(name);
    done_.insert(name);
    return Ok();
  }

  // The fields of the method's input type, resolved through bases to an object type.
  Expected<std::vector<Field>> InputFields(const std::string& operation,
                                           const std::string& input) const {
    // A method without an input type is valid and has no fields.
    if (input.empty()) return std::vector<Field>{};
    const typecontract::Type* type = types_.Find(input);
    // The step limit ends the search even if bases form a loop, and the type is then refused as
    // not being an object. The search stops at the first object type, whose own fields are
    // returned.
    for (int step = 0; step < typecontract::kMaxChainSteps && type != nullptr &&
                       type->Kind != typecontract::kKindObject && !type->Base.empty();
         ++step) {
      type = types_.Find(type->Base);
    }
    if (type == nullptr || type->Kind != typecontract::kKindObject) {
      return FailInvalid("{}: input must be an object type", operation);
    }
    return type->Fields;
  }

  Status Examples(const std::string& operation, const protocol::MethodContract& method) const {
    for (const protocol::MethodExample& example : method.Examples) {
      // Placed inside the loop, so a method with secret types is accepted as long as it stores no
      // examples.
      if (SecretContractType(types_, method.Input) || SecretContractType(types_, method.Output)) {
        return FailInvalid("{}: credential inputs and outputs cannot be stored in method examples",
                           operation);
      }
      if (example.Name.empty()) return FailInvalid("{}: unnamed example", operation);
      if (!method.Input.empty() && !ValidContractValue(types_, method.Input, example.Input, "")) {
        return FailInvalid("{}: invalid example input", operation);
      }
      // The output is checked for successful examples; one that names an error must instead use an
      // error the method declares.
      if (example.Error.empty() && !ValidContractValue(types_, method.Output, example.Output, "")) {
        return FailInvalid("{}: invalid example output", operation);
      }
      if (!example.Error.empty() &&
          std::ranges::find(method.Errors, example.Error) == method.Errors.end()) {
        return FailInvalid("{}: undeclared example error", operation);
      }
    }
    return Ok();
  }

  // The caller must have checked that method.MCP is set, as it is dereferenced at once.
  Status Mcp(const std::string& operation, const protocol::MethodContract& method) {
    const protocol::MethodMCP& mcp = *method.MCP;
    if (mcp.RepeatableRead && method.Kind != "read") {
      return FailInvalid("{}: repeatable-read applies only to read methods", operation);
    }
    if (SecretContractType(types_, method.Output)) {
      return FailInvalid("{}: credential outputs require a separate one-time delivery", operation);
    }
    if (method.Kind == "write" && !method.Idempotency) {
      return FailInvalid("{}: published writes require idempotency", operation);
    }
    // Names are compared across all containers, so two services cannot publish the same one. A
    // name is recorded after its method has passed every check here.
    if (mcp.Name.empty() || mcp.Scopes.empty() || mcp_names_.contains(mcp.Name)) {
      return FailInvalid("{}: invalid MCP publication", operation);
    }
    mcp_names_.insert(mcp.Name);
    return Ok();
  }

  // The checks up to MCP hold for every method. One without a web part then returns successfully
  // and creates no operation; the remaining rules concern web methods.
  Status Bind(const protocol::MethodContainer& container, const std::string& operation,
              const protocol::MethodContract& method) {
    if (method.Transport) {
      VORN_TRY(ValidateMethodTransport(method.Transport->Kind, method.Transport->Provider,
                                       method.Transport->Event, catalogue_),
               operation);
    }
    if (types_.Find(method.Output) == nullptr) {
      return FailInvalid("{}: unknown output {}", operation, method.Output);
    }
    VORN_ASSIGN_OR_RETURN(std::vector<Field> input, InputFields(operation, method.Input), "");
    VORN_TRY(Examples(operation, method), "");
    if (method.MCP) VORN_TRY(Mcp(operation, method), "");
    if (!method.Web) return Ok();
    const protocol::MethodWeb& web = *method.Web;
    // A write counts as journaled unless its attempts are kept in "memory", so an empty Attempts
    // value is journaled too. Such writes may not carry secrets in or out, and further down they
    // need idempotency and a way to resolve an attempt.
    const bool journaled = method.Kind == "write" && web.Attempts != "memory";
    if (journaled && SecretContractType(types_, method.Input)) {
      return FailInvalid("{}: secret inputs cannot enter a durable attempt journal", operation);
    }
    if (journaled && SecretContractType(types_, method.Output)) {
      return FailInvalid("{}: secret outputs cannot enter a durable receipt", operation);
    }
    // An omitted access means "authenticated", and the resolved value is what the operation
    // stores. Public access excludes a permission.
    const std::string access = web.Access.empty() ? "authenticated" : web.Access;
    if ((access != "public" && access != "authenticated") ||
        (access == "public" && !web.Permission.empty())) {
      return FailInvalid("{}: invalid Web access", operation);
    }
    const protocol::MethodImplementation& implementation = container.Implementation;
    if (implementation.WebModule.empty() || implementation.WebName.empty() ||
        implementation.MockModule.empty() || implementation.MockName.empty() ||
        web.Adapter.empty()) {
      return FailInvalid("{}: missing live/mock implementation", operation);
    }
    // Any access other than public needs a registered permission, with no exemption for an empty
    // name.
    if (access != "public" && !catalogue_.Permissions.contains(web.Permission)) {
      return FailInvalid("{}: unknown permission", operation);
    }
    if (journaled && (!method.Idempotency || web.Resolve.empty())) {
      return FailInvalid("{}: write requires idempotency and resolution", operation);
    }
    // Checked explicitly because emplace keeps an existing entry and would drop the new operation
    // without an error.
    if (catalogue_.Operations.contains(operation)) {
      return FailInvalid("method/operation collision {}", operation);
    }
    PortableOperation bound{.Attempts = web.Attempts,
                            .Access = access,
                            .Transport = method.Transport,
                            .Kind = method.Kind,
                            .Input = std::move(input),
                            .InputType = method.Input,
                            .Result = method.Output,
                            .Authorization = web.Permission,
                            .Idempotency = method.Idempotency};
    // The first example without an error supplies the sample: given an error, then results 1 and
    // 2, it is 1. HasSample tells a stored sample from none at all.
    for (const protocol::MethodExample& example : method.Examples) {
      if (!example.Error.empty()) continue;
      bound.Sample = example.Output;
      bound.HasSample = true;
      break;
    }
    catalogue_.Operations.emplace(operation, std::move(bound));
    return Ok();
  }

  PortableCatalogue& catalogue_;
  const typecontract::Registry& types_;
  std::set<std::string, std::less<>> in_progress_;
  std::set<std::string, std::less<>> done_;
  std::set<std::string, std::less<>> mcp_names_;
};

}  // namespace

// Stops at the first error, and operations bound before it stay in the catalogue. A second run
// over the same catalogue reports a collision at the first web method it reaches.
Status BindMethods(PortableCatalogue& catalogue) { return MethodBinding(catalogue).Run(); }

}  // namespace vorn::viewdocument
