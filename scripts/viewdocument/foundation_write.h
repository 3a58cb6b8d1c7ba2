#pragma once
// The write side of a management surface: the lookups that turn a field into a searchable
// picker, the editor form of a writer, the draft and input types and the create, update and
// delete methods, the writer form screens, the create view, and the record actions of the
// details screen.
//
// Every operation is a pure function of unchanged values and returns declaration text written
// through FoundationCommand; only the reading and checking of lookups can fail.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

// ---- lookups and editor fields ------------------------------------------------------------------

/// Manager identifier ("foundation." + entity + "." + module) to its lookups in declaration
/// order.
using FoundationLookupTable = std::map<std::string, std::vector<FoundationLookup>, std::less<>>;

/// The lookups of the text of a `field-lookups` option (none for empty text). Errors
/// (kInvalidArgument, first failure): those of Declarations unchanged, "field:lookup requires
/// entity, module, field, a qualified type and a qualified operation", "duplicate lookup for
/// %s.%s" (manager identifier, field).
[[nodiscard]] Expected<FoundationLookupTable> FoundationLookups(std::string_view text);
/// Ok when WritableFields of `surface` holds the lookup's field as an optional, not nullable
/// scalar (not file_set, image, block_content or password); else "foundation %s lookup %s
/// requires an optional, writable scalar field" (surface ID, field).
[[nodiscard]] Status ValidateFoundationLookup(const FoundationLookup& lookup,
                                              const FoundationSurface& surface);
/// The first lookup of `surface` whose Field is the field's ModelName, or null.
[[nodiscard]] const FoundationLookup* FoundationLookupOf(const FoundationSurface& surface,
                                                         const FoundationField& field);
/// One "catalog:use" per distinct catalogue of the surface's lookup types, first use first.
[[nodiscard]] std::string FoundationLookupCatalogues(const FoundationSurface& surface);
/// The query state and the manual lookup resource of `field` of `writer`.
[[nodiscard]] std::string FoundationLookupState(const FoundationLookup& lookup,
                                                std::string_view entity,
                                                const FoundationWriter& writer,
                                                const FoundationField& field);
/// The search step: the query set from `source` (cleared when `source` is empty), then the
/// lookup resource loaded.
[[nodiscard]] std::string FoundationLookupSearch(const FoundationLookup& lookup,
                                                 std::string_view source,
                                                 const FoundationWriter& writer,
                                                 const FoundationField& field);
/// The body lines that make `field` a picker over the lookup resource.
[[nodiscard]] std::string FoundationLookupBindings(const FoundationLookup& lookup,
                                                   const FoundationWriter& writer,
                                                   const FoundationField& field);

/// What a writer's editor form is written for.
struct FoundationEditorContext {
  const FoundationWriter& writer;
  const FoundationSurface& surface;
  /// "create" or "edit".
  std::string_view mode;
  /// The draft state: writer name + "Draft".
  std::string_view draft;
  /// The message prefix of the surface.
  std::string_view prefix;
};

/// The form body of `fields`: each field's editor, property groups written whole at their first
/// member, a group's checkbox member ahead of the group.
[[nodiscard]] std::string FoundationEditorFields(const FoundationEditorContext& context,
                                                 std::span<const FoundationField> fields);

// ---- drafts and mutation methods ----------------------------------------------------------------

/// The value a new draft starts a field with, by the model Type: null when nullable, then by
/// type (role, bool, numbers, money, position, media, block_content, statuses), else "".
[[nodiscard]] json::Value FoundationInitial(const FoundationField& field);
/// FoundationInitial as compact JSON with object members sorted by name.
[[nodiscard]] std::string FoundationInitialText(const FoundationField& field);
/// One "add" per field: its type (the required constraint type of `contract` for a required
/// field), "required" only when `mark_required`, "nullable" when set.
[[nodiscard]] std::string FoundationDraftFields(std::span<const FoundationField> fields,
                                                bool mark_required, std::string_view prefix,
                                                std::string_view contract);
/// "foundation." + contract + "-entry-draft" on a surface that writes credentials or has media,
/// else + "-draft".
[[nodiscard]] std::string FoundationEntryDraftType(const FoundationSurface& surface);
/// The catalogue declarations of a writable surface: constraint types, drafts, inputs,
/// permissions, writer drafts and the create destination.
[[nodiscard]] std::string FoundationMutableCatalogue(std::string_view contract,
                                                     std::string_view prefix,
                                                     const FoundationSurface& surface);
/// The "method:add" of create, update and delete.
[[nodiscard]] std::string FoundationMutationMethods(std::string_view service,
                                                    std::string_view contract,
                                                    const FoundationSurface& surface);
/// The "record" of the writer's fields: each bound from `source` + "." + its name, or at its
/// initial value when `source` is empty or the field is a password.
[[nodiscard]] std::string FoundationDraftValue(const FoundationWriter& writer,
                                               std::string_view source);

// ---- writer screens -----------------------------------------------------------------------------

/// The write field accesses, then each writer's access entry, draft (and input) state, and
/// its block-editor, media and lookup states.
[[nodiscard]] std::string FoundationWriterState(std::string_view contract, bool create,
                                                const FoundationSurface& surface);
/// One "if" per writer that fills its draft and opens its form screen when the user holds its
/// permission.
[[nodiscard]] std::string FoundationOpenWriter(bool create, const FoundationSurface& surface);
/// The commands copying each field of an AI-prepared draft (but passwords and media) into the
/// writer's draft.
[[nodiscard]] std::string FoundationPrefillWriter(const FoundationWriter& writer);
/// One form "screen:add" per writer.
[[nodiscard]] std::string FoundationWriterScreens(std::string_view contract,
                                                  std::string_view prefix,
                                                  std::string_view service, bool create,
                                                  const FoundationSurface& surface);

// ---- create view and record actions -------------------------------------------------------------

/// The "catalog:use" lines a generated view of `surface` starts with: "core", "foundation", the
/// block editor's catalogue, the media catalogues and, with `lookups`, the lookup catalogues.
[[nodiscard]] std::string FoundationViewCatalogues(const FoundationSurface& surface, bool lookups);
/// The "view:add" of the surface's create view.
[[nodiscard]] std::string FoundationCreateSource(std::string_view service,
                                                 std::string_view contract,
                                                 std::string_view prefix,
                                                 const FoundationSurface& surface);
/// The edit and delete actions and the delete dialog of the details screen showing
/// `details_fields`.
[[nodiscard]] std::string FoundationMutableDetails(std::string_view service,
                                                   std::string_view contract,
                                                   std::string_view prefix,
                                                   std::span<const FoundationField> details_fields,
                                                   const FoundationSurface& surface);
/// The "if" the details view runs once its record has loaded: opens the edit form or the
/// delete dialog when the link asked for it and the user may write.
[[nodiscard]] std::string FoundationDetailsEntry(const FoundationSurface& surface);

// ---- detail: the small declaration lines the write-side writers share ---------------------------

namespace detail {

inline std::string Bind(std::string_view name, std::string from) {
  return FoundationCommand("bind", {{"name", std::string(name)}, {"from", std::move(from)}});
}
inline std::string Value(std::string_view name, std::string value) {
  return FoundationCommand("value", {{"name", std::string(name)}, {"value", std::move(value)}});
}
inline std::string SetValue(std::string_view name, std::string value) {
  return FoundationCommand("state:set",
                           {{"name", std::string(name)}, {"value", std::move(value)}});
}
inline std::string Text(std::string_view role, std::string_view key) {
  return FoundationCommand("text:set", {{"role", std::string(role)}, {"key", std::string(key)}});
}
inline std::string Component(std::string id, std::string_view type, std::string body) {
  return FoundationCommand(
      "component:add",
      {{"id", std::move(id)}, {"type", std::string(type)}, {"body", std::move(body)}});
}
inline std::string Equals(std::string_view from, std::string_view value) {
  return FoundationCommand("equals", {{"from", std::string(from)}, {"value", std::string(value)}});
}
inline std::string When(std::string_view command, std::string_view from, std::string_view equals) {
  return FoundationCommand(command, {{"from", std::string(from)}, {"equals", std::string(equals)}});
}
inline std::string FormAccept(std::string_view form) {
  return FoundationCommand("form:accept", {{"form", std::string(form)}});
}

}  // namespace detail

}  // namespace vorn::viewdocument
