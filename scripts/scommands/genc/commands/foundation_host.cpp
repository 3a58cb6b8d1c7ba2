#include "scripts/scommands/genc/commands/foundation_host.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/typecontract/contract_json.h"
#include "platform/gosem/strconv.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/view_methods.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/public_projection.h"
#include "scripts/viewdocument/routes.h"

namespace vorn::commands {
namespace {

using gosem::Quote;
using viewdocument::FoundationField;
using viewdocument::FoundationSurface;
using viewdocument::GeneratedFoundation;
using viewdocument::Release;
using viewdocument::View;

// ---- the foundation clients ---------------------------------------------------------------------

constexpr std::string_view kEmptyClients =
    "export const foundationPermissions:Record<string,{entity:string;fields:readonly "
    "string[];write?:boolean;roles?:readonly string[]}> = {};\nexport const "
    "foundationContexts:Record<string,never>={};\nexport const "
    "foundationMediaPermissions:Record<string,never>={};\n";
constexpr std::string_view kShellDirectoryView = "foundation-shell-directory.view.vorn";

json::Value StringList(const std::vector<std::string>& items) {
  return json::Value::FromList(items);
}

std::vector<std::string> FieldNames(const std::vector<FoundationField>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const FoundationField& field : fields) names.push_back(field.Name);
  return names;
}

// Only nested surfaces carry access roles; the others write null, as their descriptions do.
json::Value AccessRoles(const FoundationSurface& surface) {
  if (surface.Kind != "nested_crud") return nullptr;
  return StringList(surface.AccessRoles);
}

// One permission entry: the members given, in byte order of their keys.
json::Value Entry(std::vector<std::pair<std::string, json::Value>> members) {
  json::Value entry{json::Object{}};
  for (auto& [key, value] : members) entry.Add(std::move(key), std::move(value));
  entry.SortMembers();
  return entry;
}

bool HasShellDirectory(const GeneratedFoundation& foundation) {
  const auto view = foundation.Views.find(kShellDirectoryView);
  return view != foundation.Views.end() && !view->second.empty();
}

// The list fields followed by the persisted ones, each name once at its first place, passwords
// left out.
std::vector<std::string> RecordFields(const FoundationSurface& surface) {
  std::vector<std::string> names;
  const auto add = [&](const std::vector<FoundationField>& fields) {
    for (const FoundationField& field : fields) {
      if (field.Type == "password") continue;
      if (std::find(names.begin(), names.end(), field.Name) == names.end()) {
        names.push_back(field.Name);
      }
    }
  };
  add(surface.List);
  add(surface.Persist);
  return names;
}

using Table = std::map<std::string, json::Value, std::less<>>;

void AddSurfacePermissions(const FoundationSurface& surface, Table& permissions, Table& media) {
  const std::string prefix = "foundation." + surface.ContractName();
  const bool personal = surface.MaskPolicy != "role";
  for (const FoundationField& field : viewdocument::MediaTargets(surface)) {
    json::Value entry{json::Object{}};
    entry.Add("entity", surface.Entity);
    entry.Add("field", field.Name);
    entry.Add("image", field.Type == "image");
    entry.Add("readRoles", StringList(field.ReadRoles));
    entry.Add("writeRoles", StringList(field.WriteRoles));
    media[surface.Entity + "." + field.ModelName] = std::move(entry);
  }
  const std::string read = prefix + "-read";
  permissions[read] = Entry({{"entity", surface.Entity},
                             {"fields", StringList(FieldNames(surface.List))},
                             {"accessRoles", AccessRoles(surface)},
                             {"personal", personal}});
  if (const std::string record = viewdocument::RecordPermission(surface); record != read) {
    permissions[record] = Entry({{"entity", surface.Entity},
                                 {"fields", StringList(RecordFields(surface))},
                                 {"accessRoles", AccessRoles(surface)}});
  }
  for (const viewdocument::FoundationFieldPermission& field :
       viewdocument::FieldPermissions(surface)) {
    permissions["foundation." + field.Name] = Entry({{"entity", surface.Entity},
                                                     {"fields", StringList({field.Field.Name})},
                                                     {"write", field.Write},
                                                     {"accessRoles", AccessRoles(surface)}});
  }
  if (const std::string list = viewdocument::ListPermission(surface); list != read) {
    permissions[list] = Entry({{"entity", surface.Entity},
                               {"fields", StringList(FieldNames(surface.List))},
                               {"writeFields", StringList(FieldNames(surface.Persist))},
                               {"accessRoles", AccessRoles(surface)}});
  }
  if (!surface.Summaries.empty()) {
    permissions[prefix + "-summary"] = Entry({{"entity", surface.Entity},
                                              {"fields", json::Value(json::Array{})},
                                              {"roles", StringList(surface.SummaryRoles)},
                                              {"summary", true}});
  }
  if (surface.ReadOnly) return;
  const std::vector<std::string> persisted = FieldNames(surface.Persist);
  permissions[prefix + "-write"] = Entry({{"entity", surface.Entity},
                                          {"fields", StringList(persisted)},
                                          {"write", true},
                                          {"accessRoles", AccessRoles(surface)},
                                          {"personal", personal}});
  if (surface.CredentialWrites) {
    permissions[viewdocument::CreatePermission(surface)] =
        Entry({{"entity", surface.Entity},
               {"fields", StringList(persisted)},
               {"write", true},
               {"roles", StringList(viewdocument::CredentialCreateRoles(surface))}});
  }
  for (const viewdocument::FoundationWriter& writer : viewdocument::Writers(surface)) {
    permissions[prefix + "-" + writer.Name] = Entry({{"entity", surface.Entity},
                                                     {"fields", StringList(FieldNames(writer.Fields))},
                                                     {"write", true},
                                                     {"roles", StringList(writer.Roles)},
                                                     {"accessRoles", AccessRoles(surface)},
                                                     {"personal", personal}});
  }
}

void AddShellDirectory(const GeneratedFoundation& foundation, Table& permissions) {
  std::vector<std::string> entities;
  for (const viewdocument::FoundationNavigation& entry : foundation.Navigation) {
    std::string key = "foundation.shell-directory-" + entry.Entity;
    std::replace(key.begin() + static_cast<std::ptrdiff_t>(key.size() - entry.Entity.size()),
                 key.end(), '_', '-');
    permissions[key] = Entry(
        {{"entity", entry.Entity}, {"fields", json::Value(json::Array{})}, {"summary", true}});
    entities.push_back(entry.Entity);
  }
  permissions["foundation.shell-directory-any"] = Entry({{"entity", ""},
                                                         {"fields", json::Value(json::Array{})},
                                                         {"directory", StringList(entities)}});
}

std::string TableText(Table& table) {
  json::Object members;
  for (auto& [key, value] : table) members.push_back(json::Member{key, std::move(value)});
  return json::WriteCompact(json::Value(std::move(members)));
}

// ---- the hosts ----------------------------------------------------------------------------------

constexpr std::string_view kNoCompiledProject =
    "foundation host requires compiled model and portable declarations";
constexpr std::string_view kNoWebDeclarations =
    "foundation Web host requires compiled portable declarations";

bool HasPortableCatalogue(const viewdocument::Project& project) {
  return project.Runtime && project.Runtime->Portable;
}

// A hosted view must be a published portable view whose every route needs a signed-in user.
Status CheckHostedView(const View& view, std::string_view missing) {
  if (!view.Document.Portable || !view.Publication) {
    return FailInvalid(std::string(missing) + view.ID);
  }
  for (const protocol::PublishedRoute& route : view.Publication->Routes) {
    if (route.Access != "authenticated") {
      return FailInvalid(view.ID + " requires an explicit application public host");
    }
  }
  return {};
}

// The routes of the checked views with the view as owner, checked against each other and put
// into matching order (collection order among equals).
Expected<std::vector<protocol::RouteRegistration>> HostedRoutes(const std::vector<View>& views) {
  std::vector<protocol::RouteRegistration> routes;
  for (const View& view : views) {
    for (const protocol::PublishedRoute& route : view.Publication->Routes) {
      routes.push_back(protocol::RouteRegistration{route, view.ID});
    }
  }
  VORN_TRY(viewdocument::NewRouteRegistry(routes), "");
  std::stable_sort(routes.begin(), routes.end(),
                   [](const protocol::RouteRegistration& a, const protocol::RouteRegistration& b) {
                     return a.Route.Path != b.Route.Path &&
                            viewdocument::RoutePrecedes(a.Route.Path, b.Route.Path);
                   });
  return routes;
}

// One hosted view as the Go host receives it: its id, its summary and its definition.
Expected<json::Value> CompiledView(const View& view, const Release& release,
                                   const json::Value& runtime, const json::Value& catalogue) {
  VORN_ASSIGN_OR_RETURN(const View projected, viewdocument::RendererProjection(view), "");
  json::Value summary = Entry({{"id", view.ID},
                               {"artifactId", view.ArtifactID},
                               {"title", view.Title},
                               {"publication", viewdocument::ToJson(*view.Publication)}});
  VORN_ASSIGN_OR_RETURN(json::Value definition, viewdocument::ToJson(projected), "");
  definition.SortKeysDeep();
  definition.Set("runtime", runtime);
  json::Object components;
  for (const auto& [id, document] :
       viewdocument::ComponentDependencies(release.Components, view.Document)) {
    VORN_ASSIGN_OR_RETURN(json::Value value, viewdocument::ToJson(document), "");
    components.push_back(json::Member{id, std::move(value)});
  }
  definition.Set("components", json::Value(std::move(components)));
  definition.Set("catalogue", catalogue);
  definition.SortMembers();
  json::Value compiled{json::Object{}};
  compiled.Add("id", view.ID);
  compiled.Add("summary", std::move(summary));
  compiled.Add("definition", std::move(definition));
  return compiled;
}

// The method containers by name; for the authenticated host only the methods that are not
// published to the Web or are published as "authenticated", and no container left empty.
json::Value MethodContainers(const viewdocument::PortableCatalogue& catalogue,
                             bool authenticated_only) {
  json::Object members;
  for (const auto& [name, container] : catalogue.Services) {
    if (!authenticated_only) {
      members.push_back(json::Member{name, protocol::ToJson(container)});
      continue;
    }
    protocol::MethodContainer kept = container;
    std::erase_if(kept.Methods, [](const auto& method) {
      return method.second.Web && method.second.Web->Access != "authenticated";
    });
    if (kept.Methods.empty()) continue;
    members.push_back(json::Member{name, protocol::ToJson(kept)});
  }
  return json::Value(std::move(members));
}

std::string GoHostSource(std::string_view prefix, std::string_view release,
                         std::string_view types, std::string_view methods) {
  const auto path = [&](std::string_view below) {
    return Quote(std::string(prefix) + std::string(below));
  };
  std::string out =
      "// Code generated by Vorn. DO NOT EDIT.\npackage generated\n\nimport (\n\"context\"\n"
      "\"encoding/json\"\n\"errors\"\n\"fmt\"\nservices " +
      path("/app/services") + "\nhost " + path("/app/methodtransport") + "\nprotocol " +
      path("/app/methodtransport/protocol") + "\ntypecontract " + path("/app/typecontract") +
      "\n)\n\n"
      "type FoundationHostOptions struct{ Registry Registry; Media FoundationMediaDraft; "
      "Configure func(*host.HostConfig) }\n\n"
      "func NewFoundationHost(base services.Services,options ...func(*FoundationHostOptions))"
      "(*host.Host,error){\n"
      "if base==nil{return nil,fmt.Errorf(\"native services required\")}\n"
      "settings:=FoundationHostOptions{}\n"
      "for _,option:=range options{if option!=nil{option(&settings)}}\n"
      "var release host.Release\nvar types typecontract.Registry\n"
      "var methods map[string]protocol.MethodContainer\n";
  out += "if err:=json.Unmarshal([]byte(" + Quote(release) +
         "),&release);err!=nil{return nil,err};if err:=json.Unmarshal([]byte(" + Quote(types) +
         "),&types);err!=nil{return nil,err};if err:=json.Unmarshal([]byte(" + Quote(methods) +
         "),&methods);err!=nil{return nil,err};\n";
  out +=
      "db:=host.TransactionDB{PGDB:base.DB()}\nvar active *host.Host\n"
      "config:=host.HostConfig{DB:db,IAM:base.IAM(),ContractSetID:ContractSetID,Types:types,"
      "Services:methods,Release:release,Receipts:host.ReceiptStore{},\n"
      "ValidateNative:func(id string,value any)error{err:=ValidateNative(id,value);"
      "var invalid NativeValidationError;if errors.As(err,&invalid){return "
      "host.Failure{Code:\"validation\",Status:422,Fields:invalid.Fields}};return err},\n"
      "AuthorizePermission:func(ctx context.Context,permission string)error{if active==nil{"
      "return host.Failure{Code:\"forbidden\",Status:403}};return "
      "AuthorizeFoundationPermission(ctx,permission,active.Actor)},\n"
      "BindRegistry:func(bound *host.Host)(host.Registry,error){"
      "registry:=settings.Registry.WithFoundation(base.Models(),db,bound.Actor,bound.Actor,"
      "bound.MemoryActor,settings.Media);fallback:=registry.AuthorizeReceipt;"
      "registry.AuthorizeReceipt=func(ctx context.Context,name string,input json.RawMessage)"
      "error{if known,err:=AuthorizeFoundationReceipt(ctx,name,input,base.Models(),db,"
      "bound.Actor);known{return err};if fallback!=nil{return fallback(ctx,name,input)};"
      "return host.Failure{Code:\"forbidden\",Status:403}};return registry,nil},\n"
      "}\n"
      "if settings.Configure!=nil{settings.Configure(&config)}\n"
      "var err error\nactive,err=host.NewHost(config)\nreturn active,err\n}\n";
  return out;
}

constexpr std::string_view kWebHeader =
    "// Generated by Vorn. DO NOT EDIT.\n"
    "import type {Provider} from '@angular/core';\n"
    "import type {Routes} from '@angular/router';\n"
    "import {portableZodValidator} from '@vorn/shared-api';\n"
    "import {PORTABLE_COMPONENT_REGISTRY,PORTABLE_TYPE_VALIDATORS} from '@vorn/ui-kit';\n"
    "import {requireAuthGuard} from '../../core/auth.guard';\n"
    "import {NATIVE_FOUNDATION_BINDINGS,nativeFoundationAdapters,type NativeFoundationBindings} "
    "from '../native-foundation-adapters';\n"
    "import {PORTABLE_WEB_ADAPTERS} from '../portable-host.component';\n"
    "import {createServiceExecutor} from './service-clients';\n"
    "import {foundationPermissions,foundationContexts} from './foundation-clients';\n";
constexpr std::string_view kWebProviders =
    "export const foundationProviders:Provider[]=[{provide:NATIVE_FOUNDATION_BINDINGS,useValue:{"
    "services:createServiceExecutor,permissions:foundationPermissions,contexts:"
    "foundationContexts} satisfies NativeFoundationBindings},{provide:PORTABLE_WEB_ADAPTERS,"
    "useFactory:nativeFoundationAdapters},{provide:PORTABLE_COMPONENT_REGISTRY,useValue:"
    "components},{provide:PORTABLE_TYPE_VALIDATORS,useValue:validators}];\n";

}  // namespace

Expected<std::string> FoundationClients(const ViewTemplateData& data) {
  const GeneratedFoundation& foundation = data.Project->Foundation;
  const bool directory = HasShellDirectory(foundation);
  if (foundation.Surfaces.empty() && foundation.Navigation.empty() && !directory) {
    return std::string(kEmptyClients);
  }
  std::string out = "// Generated by Vorn. DO NOT EDIT.\nimport type {MethodProvider} from "
                    "'./service-clients';\nimport {createFoundationQueryProvider} from " +
                    Quote(foundation.WebModule) +
                    ";\nimport {createMockFoundationQueryProvider} from " +
                    Quote(foundation.MockModule) + ";\n";
  std::map<std::string, std::string, std::less<>> constants;
  Table permissions;
  Table media;
  for (std::size_t j = 0; j < foundation.Surfaces.size(); ++j) {
    const FoundationSurface& surface = foundation.Surfaces[j];
    const std::string constant = "surface" + std::to_string(j);
    VORN_ASSIGN_OR_RETURN(const json::Value description,
                          viewdocument::FoundationSurfaceJson().TryWrite(surface), "");
    out += "const " + constant + ":Parameters<typeof createFoundationQueryProvider>[2]=" +
           json::WriteCompact(description) + ";\n";
    const std::string service = surface.ServiceName();
    const std::string quoted = Quote(service);
    for (const auto& [factory, provider] :
         {std::pair<std::string_view, std::string_view>{"create", "createFoundationQueryProvider"},
          {"createMock", "createMockFoundationQueryProvider"}}) {
      out += "export function " + std::string(factory) + surface.FactoryName() +
             "(context:Parameters<typeof " + std::string(provider) + ">[0]):MethodProvider<" +
             quoted + ">{return " + std::string(provider) + "(context," + quoted + "," +
             constant + ") as MethodProvider<" + quoted + ">;}\n";
    }
    constants[service] = constant;
    AddSurfacePermissions(surface, permissions, media);
  }
  if (directory) AddShellDirectory(foundation, permissions);
  out += "export const foundationPermissions:Record<string,{entity:string;fields:readonly "
         "string[];writeFields?:readonly string[];write?:boolean;roles?:readonly "
         "string[];accessRoles?:readonly "
         "string[]|null;personal?:boolean;summary?:boolean;directory?:readonly string[]}>= " +
         TableText(permissions) + ";\n";
  out += "export const foundationMediaPermissions:Record<string,{entity:string;field:string;"
         "image:boolean;readRoles:readonly string[];writeRoles:readonly string[]}>= " +
         TableText(media) + ";\n";
  std::map<std::string, std::string, std::less<>> contexts;
  for (const FoundationSurface& surface : foundation.Surfaces) {
    const std::string prefix = "foundation." + surface.ContractName();
    const std::string& constant = constants[surface.ServiceName()];
    if (surface.Kind == "personal_row_crud") {
      contexts[prefix + "-details"] = constant;
      continue;
    }
    contexts[prefix + "-list"] = constant;
    if (!surface.ReadOnly) {
      contexts[prefix + "-details"] = constant;
      contexts[prefix + "-create"] = constant;
    }
  }
  out += "export const foundationContexts:Record<string,Parameters<typeof "
         "createFoundationQueryProvider>[2]>={\n";
  for (const auto& [key, constant] : contexts) out += Quote(key) + ":" + constant + ",\n";
  out += "};\n";
  return out;
}

Expected<Release> FoundationHostPublications(const viewdocument::Project& project,
                                             bool authenticated_only) {
  VORN_ASSIGN_OR_RETURN(Release release, viewdocument::Publications(project), "");
  if (!authenticated_only) return release;
  std::vector<View> kept;
  for (View& view : release.Views) {
    if (!view.Publication) continue;
    viewdocument::Publication publication{.TitleKey = view.Publication->TitleKey,
                                          .NavKey = view.Publication->NavKey,
                                          .NavLabel = view.Publication->NavLabel};
    for (const protocol::PublishedRoute& route : view.Publication->Routes) {
      if (route.Access == "authenticated") publication.Routes.push_back(route);
    }
    if (publication.Routes.empty()) continue;
    view.Publication = std::move(publication);
    kept.push_back(std::move(view));
  }
  release.Views = std::move(kept);
  return release;
}

Expected<std::string> FoundationHostGo(const ViewTemplateData& data, bool authenticated_only,
                                       const HostGoFormat& format) {
  const viewdocument::Project& project = *data.Project;
  if (project.GoPrefix.empty() || !HasPortableCatalogue(project)) {
    return FailInvalid(std::string(kNoCompiledProject));
  }
  VORN_ASSIGN_OR_RETURN(const Release release,
                        FoundationHostPublications(project, authenticated_only), "");
  std::vector<json::Value> compiled;
  VORN_ASSIGN_OR_RETURN(const json::Value runtime, viewdocument::ToJson(release.Runtime), "");
  json::Array catalogue;
  for (const viewdocument::Definition& definition : Catalogue()) {
    catalogue.push_back(viewdocument::ToJson(definition));
  }
  const json::Value catalogue_value(std::move(catalogue));
  for (const View& view : release.Views) {
    VORN_TRY(CheckHostedView(view, "foundation host requires portable publications: "), "");
    VORN_ASSIGN_OR_RETURN(json::Value one, CompiledView(view, release, runtime, catalogue_value),
                          "");
    compiled.push_back(std::move(one));
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<protocol::RouteRegistration> routes,
                        HostedRoutes(release.Views), "");
  std::stable_sort(compiled.begin(), compiled.end(), [](const json::Value& a, const json::Value& b) {
    return *a.Find("id")->IfString() < *b.Find("id")->IfString();
  });
  json::Array route_values;
  for (const protocol::RouteRegistration& route : routes) {
    route_values.push_back(protocol::ToJson(route));
  }
  json::Array view_values;
  for (json::Value& view : compiled) view_values.push_back(std::move(view));
  json::Value release_value{json::Object{}};
  release_value.Add("routes", json::Value(std::move(route_values)));
  release_value.Add("runtime", runtime);
  release_value.Add("views", json::Value(std::move(view_values)));
  const viewdocument::PortableCatalogue& portable = *project.Runtime->Portable;
  VORN_ASSIGN_OR_RETURN(const std::string types, typecontract::ContractJson(portable.Types), "");
  const std::string source =
      GoHostSource(project.GoPrefix, json::WriteCompact(release_value), types,
                   json::WriteCompact(MethodContainers(portable, authenticated_only)));
  if (!format) return FailInvalid("no Go formatter for the generated foundation host");
  return format(source);
}

Expected<std::string> FoundationHostWeb(const ViewTemplateData& data, bool authenticated_only) {
  const viewdocument::Project& project = *data.Project;
  if (!HasPortableCatalogue(project)) return FailInvalid(std::string(kNoWebDeclarations));
  VORN_ASSIGN_OR_RETURN(const Release release,
                        FoundationHostPublications(project, authenticated_only), "");
  for (const View& view : release.Views) {
    VORN_TRY(CheckHostedView(view, "foundation Web host requires a portable publication: "), "");
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<protocol::RouteRegistration> routes,
                        HostedRoutes(release.Views), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<PortableComponentImport> components,
                        PortableRegistryImports(data), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<PortableComponentImport> validators,
                        PortableRegistryValidators(data), "");
  std::string out(kWebHeader);
  for (const auto* imports : {&components, &validators}) {
    for (const PortableComponentImport& import : *imports) {
      out += "import {" + import.Name + " as " + import.Alias + "} from " + Quote(import.Module) +
             ";\n";
    }
  }
  out += "const components={\n";
  for (const PortableComponentImport& import : components) {
    out += json::Quote(import.ID) + ":" + import.Alias + ",\n";
  }
  out += "};\nconst validators={\n";
  for (const PortableComponentImport& import : validators) {
    const std::string id = json::Quote(import.ID);
    out += id + ":portableZodValidator(" + id + "," + import.Alias + "),\n";
  }
  out += "};\nexport const foundationRoutes:Routes=[\n";
  for (const protocol::RouteRegistration& route : routes) {
    std::string_view path = route.Route.Path;
    if (path.starts_with('/')) path.remove_prefix(1);
    out += "{path:" + json::Quote(path) +
           ",pathMatch:'full',canActivate:[requireAuthGuard],data:{foundationViewID:" +
           json::Quote(route.Owner) +
           "},loadComponent:()=>import('../native-route.component').then(m=>m."
           "NativePortableRouteComponent)},\n";
  }
  out += "];\n";
  out += kWebProviders;
  return out;
}

void BindFoundationHostSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  b.Method("FoundationAuthenticatedHostGo",
           [](const D& d) { return FoundationHostGo(d, true, d.format_go); })
      .Method("FoundationAuthenticatedHostWeb",
              [](const D& d) { return FoundationHostWeb(d, true); })
      .Method("FoundationClients", [](const D& d) { return FoundationClients(d); })
      .Method("FoundationHostGo", [](const D& d) { return FoundationHostGo(d, false, d.format_go); })
      .Method("FoundationHostWeb", [](const D& d) { return FoundationHostWeb(d, false); });
}

}  // namespace vorn::commands
