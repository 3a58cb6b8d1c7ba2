// Foundation compilation: the options of foundation.vorn, the selected surfaces and their field
// checks, and the one catalogue every generated view compiles against.

#include "scripts/viewdocument/foundation_compile.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "platform/base/context.h"
#include "platform/gosem/strings.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/foundation_read.h"
#include "scripts/viewdocument/foundation_shell.h"
#include "scripts/viewdocument/foundation_write.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

namespace {

// Written on the translations:define that wraps the project's own translations.
constexpr std::string_view kLanguages = "pl,en,de,zh";

// The options of the one foundation:generate declaration.
struct Options {
  // CompileFoundation refuses an empty value for either of the two bridge modules.
  std::string web_module;
  std::string mock_module;
  // The manager:use lines, still unparsed; ReadSelection turns them into identifiers.
  std::string body;
  // Goes into the catalogue as the body of a last declaration; nothing in this file parses it.
  std::string translations;
  std::string block_editor;
  std::string media;
  // Kept as text, not as a bool, since four cases are told apart: empty, "true", "false" and
  // anything else, which is an error.
  std::string shell;
  // Accepted without a shell only when empty.
  std::string navigation;
  std::string field_lookups;
};

Expected<Options> ReadOptions(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), text, FoundationFileCommands()), "");
  // Refuses zero declarations as well as two or more, which is what front() below relies on.
  if (declarations.size() != 1) return FailInvalid("expected one foundation:generate declaration");
  const Declaration& d = declarations.front();
  // An option that was not given reads as an empty string, so absent and empty mean the same to
  // the code that follows. The values are copied because the declarations end with this function.
  return Options{.web_module = std::string(d.Arg("web-module")),
                 .mock_module = std::string(d.Arg("mock-module")),
                 .body = std::string(d.Arg("body")),
                 .translations = std::string(d.Arg("translations")),
                 .block_editor = std::string(d.Arg("block-editor")),
                 .media = std::string(d.Arg("media")),
                 .shell = std::string(d.Arg("shell")),
                 .navigation = std::string(d.Arg("navigation")),
                 .field_lookups = std::string(d.Arg("field-lookups"))};
}

// The providers a surface's special fields may use.
struct Providers {
  // Empty when the project names no editor; CheckFields then refuses a block_content field.
  std::optional<FoundationBlockEditor> block_editor;
  // Empty when the project names no media provider; image and file_set fields are then refused.
  std::optional<FoundationMedia> media;
};

// The managers the body names, in order, and those that write through the memory credential
// provider. The identifier is trimmed once here, so the look-up and the duplicate check see the
// same text.
struct Selection {
  // Doubles as the work queue of SelectSurfaces, which appends children to it. Repeated
  // identifiers stay in, so that they can be reported there.
  std::vector<std::string> work;
  // Holds identifiers named in the body with credentials of their own; a child queued through its
  // parent does not inherit the parent's entry.
  std::set<std::string, std::less<>> memory;
};

Expected<Selection> ReadSelection(std::string_view body) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), body, FoundationBodyCommands()), "");
  Selection selection;
  for (const Declaration& d : declarations) {
    const std::string_view entity = d.Arg("entity");
    const std::string_view module = d.Arg("module");
    if (entity.empty() || module.empty()) {
      return FailInvalid("manager:use requires entity and module");
    }
    // Trimming acts on the joined text, so it removes blanks before the prefix or after the
    // module, not those in between. Entity "product" with module "crud  " gives
    // "foundation.product.crud".
    std::string id(gosem::TrimSpace("foundation." + std::string(entity) + "." + std::string(module)));
    const std::string_view credentials = d.Arg("credentials");
    if (credentials == "memory") {
      // Must come before the push_back below, which moves the string away.
      selection.memory.insert(id);
    } else if (!credentials.empty()) {
      return FailInvalid("foundation {} credentials must use memory", id);
    }
    selection.work.push_back(std::move(id));
  }
  return selection;
}

// The kinds that SelectSurfaces lets through; the comparison is exact, and other kinds end
// compilation there.
bool ScopedKind(std::string_view kind) {
  return kind == "crud" || kind == "nested_crud" || kind == "my_crud" ||
         kind == "personal_row_crud";
}

// Whether the generated screens can show and edit `type` without an explicit provider.
bool PortableType(std::string_view type) {
  // Built on the first call and shared by later ones, since this runs for the fields of every
  // surface checked.
  static const typecontract::Registry builtins = typecontract::Builtins();
  // The two time stamps have no look-up of their own: "modified_at" passes exactly when the
  // registry knows "instant".
  if (type == "created_at" || type == "modified_at") type = "instant";
  if (type == "role") return true;  // read as foundation.role
  return builtins.Find(type) != nullptr;
}

// The field checks of one surface; sets its providers and CredentialWrites.
Status CheckFields(const Providers& providers, bool memory, FoundationSurface& surface) {
  // A reference into the surface being changed; it stays valid because the checks leave ID alone.
  const std::string& id = surface.ID;
  // A pass of its own, ahead of the others, so a listed password is reported as such even if
  // memory credentials were granted or an earlier field would fail another check.
  for (const FoundationField& field : surface.List) {
    if (field.Type == "password") {
      return FailInvalid("foundation {} cannot list credential {}", id, field.Name);
    }
  }
  bool has_password = false;
  // Walks pointers to the two lists, which avoids copying them. A field that stands in both is
  // checked twice, with the same outcome.
  for (const auto* fields : {&surface.List, &surface.Persist}) {
    for (const FoundationField& field : *fields) {
      // Tested before the type, so a relation is refused whatever type its field has.
      if (!field.Relation.empty()) {
        return FailInvalid("foundation {} requires a relation resource provider for {}", id,
                           field.Name);
      }
      // A media field that passes skips the portable type check through `continue`, because
      // MediaFields later gives it the provider's type. Nested, my_crud and personal_row_crud
      // surfaces are refused even with a provider.
      if (field.Type == "file_set" || field.Type == "image") {
        if (!providers.media || surface.Kind != "crud") {
          return FailInvalid("foundation {} field {} requires an explicit record media provider",
                             id, field.Name);
        }
        // Set only on a surface that has such a field; SelectSurfaces uses that to decide whether
        // its fields need rewriting.
        surface.Media = providers.media;
        continue;
      }
      if (field.Type == "block_content") {
        if (!providers.block_editor || surface.Kind != "crud") {
          return FailInvalid(
              "foundation {} field {} requires an explicit portable block editor and media "
              "provider",
              id, field.Name);
        }
        // Unlike the media branch, this one goes on to PortableType, so block_content must also be
        // known to the registry.
        surface.BlockEditor = providers.block_editor;
      }
      if (!PortableType(field.Type)) {
        return FailInvalid("foundation {} field {} requires an explicit portable type/control for {}",
                           id, field.Name, field.Type);
      }
      // Reached for persisted fields only, since a listed password has already returned an error.
      if (field.Type == "password") {
        if (!memory || surface.Kind != "crud" || surface.ReadOnly) {
          return FailInvalid("foundation {} requires an ephemeral credential provider", id);
        }
        surface.CredentialWrites = true;
        has_password = true;
      }
    }
  }
  // Catches credentials=memory on a surface where it would have no effect.
  if (memory && !has_password) return FailInvalid("foundation {} has no credential fields", id);
  return Ok();
}

// The selected surfaces in processing order: the body's managers, then their children breadth
// first. The lookups taken leave `pending`.
Expected<std::vector<FoundationSurface>> SelectSurfaces(
    std::span<const FoundationSurface> resolved, Selection selection, const Providers& providers,
    FoundationLookupTable& pending) {
  std::vector<FoundationSurface> surfaces;
  // Identifiers already processed, not those merely queued.
  std::set<std::string, std::less<>> taken;
  std::vector<std::string>& work = selection.work;
  // The list grows while it is walked: index, never iterate.
  for (size_t i = 0; i < work.size(); ++i) {
    // A copy, since the insertion at the end of the loop can reallocate the vector and move its
    // strings.
    const std::string id = work[i];
    const auto found = std::ranges::find(resolved, id, &FoundationSurface::ID);
    if (found == resolved.end()) return FailInvalid("unknown foundation manager {}", id);
    // Checked when an identifier is reached, so a child named in the body and also queued by its
    // parent is refused at its second turn. This also ends the loop if children ever led back to a
    // surface already taken.
    if (!taken.insert(id).second) return FailInvalid("duplicate foundation manager {}", id);
    if (!ScopedKind(found->Kind)) {
      return FailInvalid(
          "foundation manager {} requires the scoped generator; refusing an incomplete "
          "replacement",
          id);
    }
    // Works on a copy: the resolved surfaces are passed to the shell later and must keep their
    // original fields.
    FoundationSurface surface = *found;
    // Has to run before the rewriting below. It judges the model's own field types, and it sets
    // the BlockEditor and Media members that the next two conditions read.
    VORN_TRY(CheckFields(providers, selection.memory.contains(id), surface), "");
    if (surface.BlockEditor) {
      // Replaces both lists with versions bound to the provider; the persisted story field, for
      // instance, gets the portable type "blocks.body" from the catalogue "blocks".
      surface.List = BlockEditorFields(*surface.BlockEditor, surface.List);
      surface.Persist = BlockEditorFields(*surface.BlockEditor, surface.Persist);
    }
    if (surface.Media) {
      surface.List = MediaFields(*surface.Media, surface.List);
      surface.Persist = MediaFields(*surface.Media, surface.Persist);
    }
    // Taking an entry out marks it as used. Whatever is left in `pending` after the loop belongs
    // to managers that were not selected, and CompileFoundation reports it.
    if (const auto lookups = pending.find(id); lookups != pending.end()) {
      surface.Lookups = std::move(lookups->second);
      pending.erase(lookups);
    }
    // Runs after the provider rewriting, so a lookup is checked against the fields as they will be
    // generated.
    for (const FoundationLookup& lookup : surface.Lookups) {
      VORN_TRY(ValidateFoundationLookup(lookup, surface), "");
    }
    // Appending at the end gives the breadth-first order: [order, product] becomes [order,
    // product, order's lines]. It must precede the push_back, which moves the surface and its
    // children away.
    work.insert(work.end(), surface.Children.begin(), surface.Children.end());
    surfaces.push_back(std::move(surface));
  }
  return surfaces;
}

// Whether the application has a dashboard of its own, which then takes the place of the shell's
// home page.
Expected<bool> HasDashboard(std::span<const modeldocument::Document> documents) {
  VORN_ASSIGN_OR_RETURN(const appdef::Model model, ResolveFoundationModel(documents), "");
  // Both conditions count: an entry of type dashboard without a Dashboard value leaves the shell's
  // home page in place.
  return std::ranges::any_of(model.AppModules, [](const auto& entry) {
    return entry.second.Type == "dashboard" && entry.second.Dashboard.has_value();
  });
}

Expected<FoundationNavigationMap> ReadNavigation(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), text, FoundationNavigationCommands()),
                        "");
  FoundationNavigationMap navigation;
  for (const Declaration& d : declarations) {
    const std::string_view entity = d.Arg("entity");
    const std::string_view destination = d.Arg("destination");
    // The emplace runs only if both values are present. It yields false for an entity already in
    // the map, so one condition covers an absent value and a repeated entity.
    if (entity.empty() || destination.empty() ||
        !navigation.emplace(std::string(entity), std::string(destination)).second) {
      return FailInvalid("navigation:use requires one unique entity and qualified destination");
    }
  }
  return navigation;
}

// The shell step: adds the shell's catalogue text, views and navigation to `result`.
Status AddShell(const Project& project, std::string_view navigation_text,
                std::span<const FoundationSurface> resolved, GeneratedFoundation& result) {
  // Read first, so a malformed navigation line is reported ahead of anything the shell itself
  // objects to. Empty text gives an empty map.
  VORN_ASSIGN_OR_RETURN(const FoundationNavigationMap navigation, ReadNavigation(navigation_text),
                        "");
  VORN_ASSIGN_OR_RETURN(const bool dashboard, HasDashboard(project.ResolvedModels), "");
  // Receives all resolved surfaces next to the selected ones, because an entity whose manager is
  // not generated may still be reached through a navigation:use destination.
  VORN_ASSIGN_OR_RETURN(FoundationShell shell,
                        FoundationShellSources(resolved, result.Surfaces, navigation, !dashboard),
                        "");
  // Appended as it is; NormaliseCatalogue later merges its definitions with the rest.
  result.Catalogue += shell.Catalogue;
  VORN_ASSIGN_OR_RETURN(result.Views, AddFoundationShellViews(std::move(result.Views), shell.Views),
                        "");
  result.Navigation = std::move(shell.Navigation);
  return Ok();
}

// The declarations generated text may contain, each with its options; one that is not listed makes
// NormaliseCatalogue fail.
const CommandTable& CatalogueCommands() {
  static const CommandTable table = {{"catalog:define", "id body"},
                                     {"translations:define", "languages body"},
                                     {"service:define", "name doc body"}};
  return table;
}

// One catalog:define with the id "foundation" holding the body of every catalog:define of
// `text`, then every other declaration written again with its options in name order.
Expected<std::string> NormaliseCatalogue(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), text, CatalogueCommands()), "");
  std::string bodies;
  std::string rest;
  for (const Declaration& d : declarations) {
    if (d.Name == "catalog:define") {
      // The newline keeps the last line of one body from running into the first line of the next.
      bodies += d.Arg("body");
      bodies += '\n';
      continue;
    }
    // Arguments is ordered by name.
    std::vector<Option> options;
    // This is why a generated `translations:define --languages=... --body=...` comes out with its
    // body first.
    for (const auto& [key, value] : d.Arguments) options.push_back({key, value});
    rest += FoundationCommand(d.Name, options);
  }
  // The merged definition comes first wherever the single ones stood in the input, so the
  // declarations after it can refer to its types.
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(bodies)}}) +
         rest;
}

}  // namespace

// Works in stages that feed each other: options, providers and lookups, selection, shell, views,
// then the catalogue. The result is filled along the way, but an error in any stage returns that
// error in its place.
Expected<GeneratedFoundation> CompileFoundation(const Project& project, std::string_view text) {
  GeneratedFoundation result;
  // The inputs the output is derived from, with the project's model files last and in the order
  // given.
  result.Sources = {std::string(kFoundationSource), "herd/_modules.vorn"};
  result.Sources.insert(result.Sources.end(), project.LocalModelPaths.begin(),
                        project.LocalModelPaths.end());
  // Taken from the raw bytes before parsing, so even a changed comment gives another hash.
  result.ConfigHash = modeldocument::Hash(text);

  VORN_ASSIGN_OR_RETURN(const Options options, ReadOptions(text), "");
  if (options.web_module.empty() || options.mock_module.empty()) {
    return FailInvalid("foundation requires registered live and mock Web bridges");
  }
  result.WebModule = options.web_module;
  result.MockModule = options.mock_module;

  Providers providers;
  // Providers are parsed before the body, so a malformed one is an error even if no manager is
  // selected.
  VORN_ASSIGN_OR_RETURN(providers.block_editor, ParseFoundationBlockEditor(options.block_editor),
                        "");
  VORN_ASSIGN_OR_RETURN(providers.media, ParseFoundationMedia(options.media), "");
  VORN_ASSIGN_OR_RETURN(FoundationLookupTable pending, FoundationLookups(options.field_lookups), "");
  VORN_ASSIGN_OR_RETURN(Selection selection, ReadSelection(options.body), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<FoundationSurface> resolved,
                        ResolveFoundation(project.ResolvedModels), "");
  // `pending` goes in by reference and comes back holding the lookups no selected manager claimed.
  VORN_ASSIGN_OR_RETURN(result.Surfaces,
                        SelectSurfaces(resolved, std::move(selection), providers, pending), "");
  if (!pending.empty()) {
    return FailInvalid("field:lookup targets a manager outside foundation generation");
  }

  // The role part depends on the selected surfaces and therefore has to follow SelectSurfaces; the
  // other two parts take no input.
  result.Catalogue = FoundationCommonCatalogue() + FoundationSummaryCommonCatalogue() +
                     FoundationRoleCatalogue(result.Surfaces);
  if (options.shell == "true") {
    VORN_TRY(AddShell(project, options.navigation, resolved, result), "");
  } else if (options.shell.empty() || options.shell == "false") {
    if (!options.navigation.empty()) {
      return FailInvalid("foundation navigation requires shell=true");
    }
  } else {
    return FailInvalid("foundation shell must be true or false");
  }

  // Surfaces are visited in selection order, which fixes the order of their catalogue parts.
  for (const FoundationSurface& surface : result.Surfaces) {
    FoundationSources sources = FoundationReadSources(project.GoPrefix, surface);
    // Separates this surface's text from what precedes it, which need not end in a newline.
    result.Catalogue += '\n';
    result.Catalogue += sources.Catalogue;
    for (auto& [name, source] : sources.Views) {
      result.Views.insert_or_assign(name, std::move(source));
    }
  }

  // Comes before the project's translations are appended, so those are not parsed or reordered and
  // stay last.
  VORN_ASSIGN_OR_RETURN(result.Catalogue, NormaliseCatalogue(result.Catalogue), "");
  if (!options.translations.empty()) {
    result.Catalogue += FoundationCommand(
        "translations:define",
        {{"languages", std::string(kLanguages)}, {"body", options.translations}});
  }
  return result;
}

}  // namespace vorn::viewdocument
