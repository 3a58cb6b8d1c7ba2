/*
 * Writes one Go source file from a project's portable catalogue: data-transfer types, service
 * interfaces, a registry that checks its implementations, and the switches that route operation
 * names to Go methods. MethodGoInterfaces gathers the parts that can fail first, then joins all
 * parts in a fixed order and passes the text through the caller's formatter. The parts are built
 * with FillGoText, which fills formats by position and does not check counts, so a format and its
 * argument list must change together. MethodGoName supplies the Go spelling everywhere, which
 * keeps declarations and calls in step.
 */
#include "scripts/scommands/genc/commands/method_go.h"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/methodtransport/protocol/protocol.h"
#include "app/typecontract/registry.h"
#include "platform/base/ascii.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/appdef/app_def.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/scommands/genc/commands/go_literal.h"
#include "scripts/scommands/genc/commands/go_normalization.h"
#include "scripts/scommands/genc/commands/go_validation.h"
#include "scripts/scommands/genc/commands/method_go_text.h"
#include "scripts/scommands/genc/commands/portable_types.h"
#include "scripts/scommands/genc/commands/view_methods.h"
#include "scripts/scommands/genc/commands/view_release.h"

namespace vorn::commands {
namespace {

namespace text = method_go_text;

using protocol::MethodContainer;
using protocol::MethodContract;
using viewdocument::PortableCatalogue;
using viewdocument::Project;

// The two methods of Optional[T] that carry JSON: null for a null value, and a decoder that
// marks the value present and tells a null apart from a value.
constexpr std::string_view kOptionalMarshal =
    "func(v Optional[T])MarshalJSON()([]byte,error){if v.Null{return []byte(\"null\"),nil};"
    "return json.Marshal(v.Value)}";
// Go calls this only for members found in the input, so Present stays false for an absent field.
// It is set before the test for null, because a null counts as present too.
constexpr std::string_view kOptionalUnmarshal =
    "func(v *Optional[T])UnmarshalJSON(data []byte)error{var zero T;v.Value=zero;v.Present=true;"
    "if string(bytes.TrimSpace(data))==\"null\"{v.Null=true;return nil};"
    "return json.Unmarshal(data,&v.Value)}";
// The ends of the two dispatchers whose default answer is a plain value.
constexpr std::string_view kUploadTail = "};return 0}\n";
// The dispatcher closed by this tail answers false for an operation that has no case.
constexpr std::string_view kNativeTail = "};return false}\n";
// The literal writer names the registry by its underlying map; the file declares it with the
// registry's own type so that its methods apply.
constexpr std::string_view kRegistryMap = "map[string]typecontract.Type{";
// Takes the place of kRegistryMap at the head of the literal; the entries and the closing brace
// after it stay valid.
constexpr std::string_view kRegistryRecord = "typecontract.Registry{";

// A doc text as the body of one line comment: every line feed continues the comment.
std::string CommentText(std::string_view doc) {
  // Only continuation lines get a marker, so "a", line feed, "b" becomes "a", line feed, "// b".
  // The format around the text has to supply the first marker.
  std::string out;
  for (const char c : doc) {
    out.push_back(c);
    if (c == '\n') out += "// ";
  }
  return out;
}

// The prefix keeps these types apart from other Go names made from the same id: "file_set" gives
// DTOFileSet.
std::string Dto(std::string_view id) { return "DTO" + MethodGoName(id); }

// The piece of the import group that `piece` adds: one semicolon where two specs meet.
void AddImports(std::string& group, std::string_view piece) {
  // "a;" followed by ";b" gives "a;b". Where neither side has a semicolon none is added, so each
  // piece must bring its own.
  if (!group.empty() && group.back() == ';' && piece.starts_with(';')) piece.remove_prefix(1);
  group += piece;
}

// A method counts as published when it is offered on the web or through MCP. The others still
// appear in the service interfaces but get no case in the dispatchers.
bool Published(const MethodContract& m) { return m.Web.has_value() || m.MCP.has_value(); }
bool Receipt(const MethodContract& m) { return Published(m) && m.Kind == "write"; }
bool Upload(const MethodContract& m) {
  return m.Web.has_value() && m.Transport.has_value() && m.Transport->Kind == "upload";
}
// The published writes that remain once uploads and web methods with attempts kept in "memory" are
// taken out. A write offered through MCP alone has no web part and so is not excluded by the
// memory test.
bool NativeTransaction(const MethodContract& m) {
  const bool memory = m.Web.has_value() && m.Web->Attempts == "memory";
  const bool upload = m.Transport.has_value() && m.Transport->Kind == "upload";
  return Receipt(m) && !memory && !upload;
}

// The contract type ids every method's input and output reach, in byte order.
std::set<std::string> ReachedTypes(const PortableCatalogue& catalogue) {
  // A work list instead of recursion. An id enters the set before it is queued, so each is
  // expanded once and types that refer to each other do not loop.
  std::set<std::string> seen;
  std::vector<std::string> pending;
  const auto visit = [&](const std::string& id) {
    // Empty ids stand for "no input", "no base" or "no element type" and are skipped here, so
    // callers need not test for them.
    if (!id.empty() && seen.insert(id).second) pending.push_back(id);
  };
  for (const auto& [service, container] : catalogue.Services) {
    for (const auto& [name, method] : container.Methods) {
      for (const std::string* root : {&method.Input, &method.Output}) {
        visit(*root);
        // Each type's links are visited before the next root; the set is sorted anyway.
        while (!pending.empty()) {
          // Moved out before the pop, since the visits below push onto the same vector and would
          // invalidate a reference into it.
          const std::string id = std::move(pending.back());
          pending.pop_back();
          const typecontract::Type* type = catalogue.Types.Find(id);
          // An unknown id has no links to follow but stays in the set, so it still gets a
          // declaration.
          if (type == nullptr) continue;
          visit(type->Base);
          visit(type->ElementType);
          for (const typecontract::Field& field : type->Fields) visit(field.Type);
        }
      }
    }
  }
  return seen;
}

// Whether the base chain of `id` ends, within 40 look-ups, in a type of kind json.
bool EndsInJson(const typecontract::Registry& registry, const std::string& id) {
  // The limit on look-ups ends the walk when bases form a circle. A missing link and an exhausted
  // limit both answer false.
  std::string at = id;
  for (int i = 0; i < kMaxContractLookups; ++i) {
    const typecontract::Type* type = registry.Find(at);
    if (type == nullptr) return false;
    if (type->Base.empty()) return type->Kind == "json";
    at = type->Base;
  }
  return false;
}

// The Go type written after the name of the data-transfer type of `id`.
std::string DtoGoType(const typecontract::Registry& registry, const std::string& id) {
  // The leading equals sign makes the declaration a Go alias, so the name is the Opaque type
  // itself and keeps its methods; a newly defined type would not inherit them. This test comes
  // first, so a type whose base chain ends in json never reaches the checks on kind.
  if (EndsInJson(registry, id)) return "= Opaque";
  // An empty type stands in for an unknown id. It has no kind and no base, so the decision falls
  // through to the id checks and normally ends at string.
  static const typecontract::Type kMissing;
  const typecontract::Type* found = registry.Find(id);
  const typecontract::Type& type = found != nullptr ? *found : kMissing;
  if (type.Kind == "list") return "[]" + Dto(type.ElementType);
  // Tested before the base: an object that also has a base writes its own fields and does not
  // refer to the base.
  if (type.Kind == "object") {
    std::string out = "struct{\n";
    for (const typecontract::Field& field : type.Fields) {
      std::string go_type = Dto(field.Type);
      std::string tag = field.Name;
      // Optional already carries null, so Nullable matters only for required fields. For a field
      // "note" of type "text", not required gives Optional[DTOText] with the tag note,omitzero;
      // required and nullable gives *DTOText with the tag note. With omitzero, Go's encoder leaves
      // out a field whose IsZero reports true, so an absent value is not written as null.
      if (!field.Required) {
        go_type = "Optional[" + go_type + "]";
        tag += ",omitzero";
      } else if (field.Nullable) {
        go_type = "*" + go_type;
      }
      out += FillGoText(text::kFieldLine, {MethodGoName(field.Name), go_type, tag});
    }
    return out + "}";
  }
  // The base is named by its own DTO type. ReachedTypes visits bases as well, so that declaration
  // is in the same file.
  if (!type.Base.empty()) return Dto(type.Base);
  // Only types without a base, a list or an object kind get here, and the id alone picks the Go
  // type. An id not named below becomes a string.
  if (id == "bool") return "bool";
  if (id == "image" || id == "money" || id == "file_set" || id == "position" ||
      id == "json_value" || id == "block_content") {
    return "Opaque";
  }
  if (id == "number") return "float64";
  if (id == "integer" || id == "quantity" || id == "stock_quantity") return "int64";
  return "string";
}

Expected<std::string> DataTransferTypes(const PortableCatalogue& catalogue) {
  // Different ids can share a Go name because separators vanish: "order.item" and "order_item"
  // both give DTOOrderItem. The ids come in byte order, so "order.item" takes the name and the
  // failure reads "Go DTO collision order_item and order.item". Without this check the Go compiler
  // would reject the duplicate type.
  std::map<std::string, std::string, std::less<>> owners;  // Go name to the id that took it
  std::string out;
  for (const std::string& id : ReachedTypes(catalogue)) {
    const std::string name = Dto(id);
    if (const auto [at, fresh] = owners.emplace(name, id); !fresh) {
      return FailInvalid(fmt::format("Go DTO collision {} and {}", id, at->second));
    }
    out += FillGoText(text::kTypeDeclaration, {name, DtoGoType(catalogue.Types, id)});
  }
  return out;
}

// The extra imports and the native validation declarations of the header.
struct NativeParts {
  std::string imports;
  std::string validation;
};

Expected<NativeParts> NativeValidation(
    const Project& project, const PortableCatalogue& catalogue, std::string_view core_module,
    const std::vector<std::pair<std::string, std::string>>& repositories) {
  NativeParts out;
  const PortableAdapters adapters = PortableImplementedAdapters(catalogue.Types);
  // Without validators the literal of all types is not built and its imports are not added; the
  // fixed text takes the place of the validation.
  if (adapters.GoValidators.empty()) {
    out.validation = text::kNoNativeValidation;
  } else {
    VORN_ASSIGN_OR_RETURN(
        GoLiteralSource literal,
        GoLiteral(gotemplate::Value::Borrow(catalogue.Types.types()), ReleaseImportPath), "");
    if (literal.Expression.starts_with(kRegistryMap)) {
      literal.Expression.replace(0, kRegistryMap.size(), kRegistryRecord);
    }
    // The contract package is imported from the project's own module when it has a prefix,
    // otherwise from the core module.
    const std::string module =
        project.GoPrefix.empty() ? std::string(core_module) : project.GoPrefix;
    AddImports(out.imports,
               FillGoText(text::kContractImport, {module + std::string(text::kContractPackage)}));
    AddImports(out.imports, adapters.GoImports);
    for (const GoLiteralImport& import : literal.Imports) {
      // The typecontract import was added just above, and a second one under the same name would
      // not compile. The Optional methods use json in every output, so that import cannot depend
      // on this branch.
      if (import.Name == "typecontract" || import.Path == "encoding/json") continue;
      AddImports(out.imports, FillGoText(text::kImportSpec, {import.Name, import.Path}));
    }
    out.validation =
        FillGoText(text::kNativeValidation, {literal.Expression, adapters.GoValidators});
  }
  // Added whether or not there are validators, because the service interfaces refer to these
  // aliases in both cases.
  for (const auto& [alias, package] : repositories) {
    AddImports(out.imports, FillGoText(text::kImportSpec, {alias, package}));
  }
  return out;
}

// Writes the model data into the Go file as constants holding compact JSON. The constants are
// declared even when there is nothing to put in them, so Go code that names them does not depend
// on the content of the project.
Expected<std::string> ModelConstants(const Project& project) {
  std::string declarations;
  for (std::size_t i = 0; i < project.MethodDeclarations.size(); ++i) {
    if (i > 0) declarations += "\n";
    declarations += project.MethodDeclarations[i];
  }
  const bool surfaces = !project.Foundation.Surfaces.empty();
  std::string types;
  // The value for a project with neither method declarations nor surfaces: an empty JSON list for
  // the names, while the types text stays empty.
  std::string names = "[]";
  if (!project.MethodDeclarations.empty() || surfaces) {
    json::Array list;
    list.reserve(project.Types.size());
    for (const modeldocument::TypeDescription& type : project.Types) {
      VORN_ASSIGN_OR_RETURN(json::Value value, modeldocument::ToJson(type), "");
      list.push_back(std::move(value));
    }
    types = json::WriteCompact(json::Value(std::move(list)));
    names = json::WriteCompact(json::Value::FromList(project.ModelNames));
  }
  std::string foundation;
  // Without surfaces the foundation text stays empty; the constant for it is written all the same.
  if (surfaces) {
    VORN_ASSIGN_OR_RETURN(const json::Value value,
                          viewdocument::GeneratedFoundationJson().TryWrite(project.Foundation), "");
    foundation = json::WriteCompact(value);
  }
  return FillGoText(text::kModelConstants,
                    {declarations, types, names, project.LocalModelFingerprint}) +
         FillGoText(text::kFoundationConstant, {foundation});
}

// One method of a service with the names the registry writes for it.
struct MethodNames {
  // Points into the container given to NamesOf, so the catalogue has to outlive the record.
  const MethodContract* method;
  std::string name;       // the method name
  std::string operation;  // service name, ".", method name
  std::string go;         // Go method name
  std::string input;      // ", DTO..." or empty
  std::string args;       // "ctx" or "ctx,in"
};

// For the service "orders" and its method "place_order" with input "order_form", this gives the
// operation "orders.place_order", the Go name PlaceOrder, the input ", DTOOrderForm" and the
// arguments "ctx,in". Without an input the last two are empty and "ctx", so signature and call
// agree on the number of arguments.
std::vector<MethodNames> NamesOf(const std::string& service, const MethodContainer& container) {
  std::vector<MethodNames> out;
  for (const auto& [name, method] : container.Methods) {
    out.push_back({.method = &method,
                   .name = name,
                   .operation = service + "." + name,
                   .go = MethodGoName(name),
                   .input = method.Input.empty() ? "" : ", " + Dto(method.Input),
                   .args = method.Input.empty() ? "ctx" : "ctx,in"});
  }
  return out;
}

std::string ServiceInterfaces(const PortableCatalogue& catalogue,
                              const std::map<std::string, std::string>& repository_alias) {
  std::string out;
  for (const auto& [service, container] : catalogue.Services) {
    out += FillGoText(text::kInterfaceHead, {CommentText(container.Doc), MethodGoName(service)});
    // Only services with a model have an alias. Their interface also gets a line naming the
    // repository type by alias and Go name.
    if (const auto alias = repository_alias.find(service); alias != repository_alias.end()) {
      out += FillGoText(text::kRepositoryBase, {alias->second, container.Implementation.GoName});
    }
    for (const MethodNames& m : NamesOf(service, container)) {
      // Passed without the DTO prefix, while m.input already carries it and its leading comma; the
      // formats must allow for that difference.
      const std::string output = MethodGoName(m.method->Output);
      out +=
          FillGoText(text::kInterfaceMethod, {CommentText(m.method->Doc), m.go, m.input, output});
      // The dispatchers write a call to this hook under the same flag. If the two conditions
      // drifted apart, the generated Go would call a method that the interface does not declare.
      if (m.method->ResultAuthorization)
        out += FillGoText(text::kResultHook, {m.go, m.input, output});
      if (m.method->CompletionAuthorization) {
        out += FillGoText(text::kCompletionHook, {m.go, m.input, output});
      }
    }
    out += "}\n";
  }
  return out;
}

// Goes over the services three times: for the fields of the record, for the quoted list of service
// names, and for one validation case each. All three must cover the same services, or a field
// would go unchecked.
std::string RegistryRecord(const PortableCatalogue& catalogue) {
  std::string out(text::kRegistryHead);
  for (const auto& [service, container] : catalogue.Services) {
    const std::string go = MethodGoName(service);
    out += FillGoText(text::kRegistryField, {go, go});
  }
  out += text::kValidateHead;
  bool first = true;
  for (const auto& [service, container] : catalogue.Services) {
    if (!first) out += ",";
    first = false;
    out += gosem::Quote(service);
  }
  out += text::kValidateServicesHead;
  for (const auto& [service, container] : catalogue.Services) {
    const std::string go = MethodGoName(service);
    out += FillGoText(text::kCase, {service});
    // The arguments fill the format strictly from left to right, so the repeated Go name and the
    // two messages must keep this order.
    out += FillGoText(text::kValidateCase, {go, "missing implementation: " + service, go, go, go,
                                            go, "nil implementation: " + service});
  }
  out += text::kValidateTail;
  return out;
}

// The dispatchers of the registry: one switch each over the operation names they serve.
std::string Dispatchers(const PortableCatalogue& catalogue) {
  std::string upload(text::kUploadHead);
  std::string native(text::kNativeHead);
  std::string resolve(text::kResolveHead);
  std::string receipt(text::kReceiptHead);
  std::string call(text::kCallHead);
  std::string result(text::kResultHead);
  std::string completion(text::kCompletionHead);
  for (const auto& [service, container] : catalogue.Services) {
    const std::string go = MethodGoName(service);
    for (const MethodNames& m : NamesOf(service, container)) {
      const MethodContract& method = *m.method;
      // An unpublished method gets no case in any switch, so asking for it by name leads to the
      // default answer.
      if (!Published(method)) continue;
      if (Upload(method)) upload += FillGoText(text::kUploadCase, {m.operation, go, m.name});
      // Both cases are written under one condition, so an operation reported as native can also be
      // resolved.
      if (NativeTransaction(method)) {
        native += FillGoText(text::kNativeCase, {m.operation, go, m.name});
        resolve += FillGoText(text::kResolveCase, {m.operation, go, m.name});
      }
      if (Receipt(method)) receipt += FillGoText(text::kReceiptCase, {m.operation, go, m.name});
      // The bare Go name without the DTO prefix, unlike m.input. An empty text here also marks a
      // method without input.
      const std::string input = method.Input.empty() ? "" : MethodGoName(method.Input);
      const std::string output = MethodGoName(method.Output);
      call += FillGoText(text::kCase, {m.operation});
      // The decoding step is written only where there is an input, which matches m.args: "ctx,in"
      // needs the variable, plain "ctx" does not.
      if (!input.empty()) call += FillGoText(text::kCallInput, {input});
      call += FillGoText(text::kCallInvoke, {go, m.go, m.args});
      // The two authorization cases decode the input with a format of their own, not the one used
      // for the call.
      const std::string lenient = input.empty() ? "" : FillGoText(text::kLenientInput, {input});
      if (method.ResultAuthorization) {
        result += FillGoText(text::kCase, {m.operation}) + lenient +
                  FillGoText(text::kResultCall, {output, go, go, m.go, m.args});
      }
      if (method.CompletionAuthorization) {
        completion += FillGoText(text::kCase, {m.operation}) + lenient +
                      FillGoText(text::kCompletionCall, {output, go, go, m.go, m.args});
      }
    }
  }
  // Each switch has been left open so far; its tail closes it, so heads and tails must stay paired
  // in this order.
  return upload + std::string(kUploadTail) + native + std::string(kNativeTail) + resolve +
         std::string(text::kResolveTail) + receipt + std::string(text::kReceiptTail) + call +
         std::string(text::kCallTail) + result + std::string(text::kResultTail) + completion +
         std::string(text::kCompletionTail);
}

}  // namespace

// Replaces %s, %q, %d and %t from left to right; %q quotes its argument and the other three insert
// it as it stands. Inserted text is not scanned again, so a "%s" within an argument survives. When
// arguments run out, the remaining verbs are copied literally, and surplus arguments are ignored.
// "%%" is not an escape: "%%s" with the argument x gives "%x".
std::string FillGoText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 64);
  const std::string_view* arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The zero character stands for the end of the format, so a final percent sign is copied as
    // plain text.
    const char verb = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] != '%' || (verb != 's' && verb != 'q' && verb != 'd' && verb != 't') ||
        arg == args.end()) {
      out.push_back(format[i]);
      continue;
    }
    out += verb == 'q' ? gosem::Quote(*arg) : std::string(*arg);
    ++arg;
    // Steps over the verb letter; the loop itself steps over the percent sign.
    ++i;
  }
  return out;
}

// Drops ".", "-" and "_" and raises the ASCII letter after each, as well as the first one:
// "orders.place_order" becomes OrdersPlaceOrder. Other letters keep their case. The mapping cannot
// be reversed, which is why DataTransferTypes checks for names taken twice.
std::string MethodGoName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool start = true;
  for (const char c : name) {
    if (c == '.' || c == '-' || c == '_') {
      start = true;
      continue;
    }
    out.push_back(start ? AsciiToUpper(c) : c);
    start = false;
  }
  return out;
}

Expected<std::string> MethodGoInterfaces(const Project& project, std::string_view core_module,
                                         const MethodGoFormat& format) {
  // A project without a portable catalogue gets a fixed text. It is returned as it stands, so no
  // formatter is needed in this case.
  if (!project.Runtime || !project.Runtime->Portable) return std::string(text::kEmptyFile);
  const PortableCatalogue& catalogue = *project.Runtime->Portable;

  // Repositories numbered in byte order of their names; their imports follow that order.
  std::vector<std::pair<std::string, std::string>> repositories;  // alias, Go package
  std::map<std::string, std::string> repository_alias;            // service name to alias
  for (const auto& [service, container] : catalogue.Services) {
    // Services without a model are passed over before numbering. With models on a and c but not on
    // b, a gets number 0 and c gets number 1.
    if (container.Model.empty()) continue;
    std::string alias = FillGoText(text::kRepositoryAlias, {std::to_string(repositories.size())});
    // The map takes a copy first, because the next statement moves the alias away.
    repository_alias.emplace(service, alias);
    repositories.emplace_back(std::move(alias), container.Implementation.GoPackage);
  }
  // The three parts that can fail are built before any text is joined, so an error returns with no
  // partial source.
  VORN_ASSIGN_OR_RETURN(const NativeParts native,
                        NativeValidation(project, catalogue, core_module, repositories), "");
  VORN_ASSIGN_OR_RETURN(const std::string constants, ModelConstants(project), "");
  VORN_ASSIGN_OR_RETURN(const std::string types, DataTransferTypes(catalogue), "");

  std::string source = FillGoText(text::kHeader, {native.imports});
  source += FillGoText(text::kContractSetID, {catalogue.ContractSetID});
  source += text::kNativeValidationError;
  for (const std::string_view line :
       {text::kOptionalType, text::kOptionalIsZero, kOptionalMarshal, kOptionalUnmarshal}) {
    source += line;
    source += "\n";
  }
  source += native.validation;
  source += constants;
  source += types;
  source += ServiceInterfaces(catalogue, repository_alias);
  source += RegistryRecord(catalogue);
  source += Dispatchers(catalogue);
  // Tested last, so an error in the catalogue is reported ahead of a missing formatter.
  if (!format) return FailInvalid("no Go formatter for the generated method source");
  return format(source);
}

void BindGoMethodSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  // Stands in when the template data has no project, so the bound methods need no null test. It is
  // static because the lambda below returns a reference to it.
  static const NoDestructor<Project> kNone;
  const auto project = [](const D& d) -> const Project& { return d.Project ? *d.Project : *kNone; };
  b.Method("GoNormalizers", [project](const D& d) { return GoNormalizers(project(d)); })
      .Method("GoValidators", [project](const D& d) { return GoValidators(project(d)); })
      .Method("MethodGoInterfaces", [project](const D& d) {
        // The core library's module path is the fallback for a project without a Go prefix. The
        // formatter comes from the template data and may be unset, which MethodGoInterfaces
        // reports as an error.
        return MethodGoInterfaces(project(d), appdef::kCoreLibraryModulePath, d.format_go);
      });
}

}  // namespace vorn::commands
