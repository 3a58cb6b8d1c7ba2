#pragma once
// What guards and scopes a management surface, and the generated pieces of its special fields:
// the permission names and writer groups of a surface, the shared catalogue every foundation
// starts with, the scope of a nested surface, and the media and block-editor fields.
//
// Every operation is a pure function of unchanged values, safe on any number of threads.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

// ---- permissions and writers --------------------------------------------------------------------

/// The read or write permission of one field of a field-masked surface. Not serialised.
struct FoundationFieldPermission {
  /// Contract name + "-field-" + "read" or "write" + "-" + the field's ModelName with "-" for
  /// "_"; without the catalogue prefix.
  std::string Name;
  /// The name a view declares the permission under: readFieldCreatedBy, writeFieldCreatedBy.
  std::string Access;
  FoundationField Field;
  /// The field's constant in the generated back-end model: CustomerIDField, FirstNameField.
  std::string GoField;
  bool Write = false;
};

/// A group of roles that share one set of writable fields.
struct FoundationWriter {
  /// "writer0", "writer1", … in creation order.
  std::string Name;
  /// Snake names, sorted.
  std::vector<std::string> Roles;
  /// The fields the writer may write, in Persist order.
  std::vector<FoundationField> Fields;
};

const json::Record<FoundationWriter>& FoundationWriterJson();
void BindRecord(gotemplate::Binding<FoundationFieldPermission>& b);
void BindRecord(gotemplate::Binding<FoundationWriter>& b);

/// True for a "crud" surface under the mask policy "role".
[[nodiscard]] bool UsesFieldMasks(const FoundationSurface& surface);
/// "foundation." + contract name + "-browse" on a field-masked surface that is neither read-only
/// nor writes credentials, else + "-read".
[[nodiscard]] std::string ListPermission(const FoundationSurface& surface);
/// "foundation." + contract name + "-record-read" on a field-masked surface that does not write
/// credentials, else + "-read".
[[nodiscard]] std::string RecordPermission(const FoundationSurface& surface);
/// "foundation." + contract name + "-create" when the surface writes credentials, else
/// + "-write".
[[nodiscard]] std::string CreatePermission(const FoundationSurface& surface);

/// The field permissions of a field-masked surface (none for any other): the read pass over List
/// then Persist (passwords left out), then, unless read-only, the write pass over
/// WritableFields; within a pass a field name gives one permission. Templates see no
/// permissions as an empty list.
[[nodiscard]] std::vector<FoundationFieldPermission> FieldPermissions(
    const FoundationSurface& surface);
/// The writers of the non-system Persist fields, one per distinct set of fields, numbered in the
/// byte order of their first role; none for a read-only surface.
[[nodiscard]] std::vector<FoundationWriter> Writers(const FoundationSurface& surface);
/// The non-system Persist fields that some writer writes, in Persist order, a name once.
[[nodiscard]] std::vector<FoundationField> WritableFields(const FoundationSurface& surface);
/// On a surface that writes credentials, the roles of the writers that write every required
/// password field, each kept only when some List field lets it read; empty otherwise.
[[nodiscard]] std::vector<std::string> CredentialCreateRoles(const FoundationSurface& surface);

/// One "access:use" per field permission whose Write equals `write`; empty for a surface that
/// is not field-masked.
[[nodiscard]] std::string FoundationFieldAccess(bool write, const FoundationSurface& surface);
/// The "equals" over the access of the first permission of `field` whose Write equals `write`,
/// or empty.
[[nodiscard]] std::string FoundationFieldCondition(bool write, const FoundationSurface& surface,
                                                   const FoundationField& field);
/// A "field:add" whose body is its label, `extra` and, when the field is masked in `mode`
/// (writing for "edit", reading otherwise), the "visible:when" and "enabled:when" of its
/// condition.
[[nodiscard]] std::string FoundationMaskedField(std::string_view id, std::string_view from,
                                                std::string_view mode, std::string_view key,
                                                const FoundationSurface& surface,
                                                const FoundationField& field,
                                                std::span<const std::string> extra);
/// On a field-masked surface, the state `writer` + "Input" built from the writer's draft, one
/// field at a time under its write condition; empty otherwise.
[[nodiscard]] std::string FoundationProjectDraft(std::string_view writer,
                                                 std::span<const FoundationField> fields,
                                                 const FoundationSurface& surface);

// ---- the shared catalogue -----------------------------------------------------------------------

/// The shared types and messages every foundation catalogue starts with; the same text on every
/// call.
[[nodiscard]] const std::string& FoundationCommonCatalogue();
/// The "role" enum and its messages over every role that a role field of `surfaces` offers
/// (sorted, each once); empty when no surface has a role field.
[[nodiscard]] std::string FoundationRoleCatalogue(std::span<const FoundationSurface> surfaces);

// ---- nested scope -------------------------------------------------------------------------------

/// The two texts of the links from a record's details to its child lists.
struct FoundationChildLinkTexts {
  /// One "access:use" per child.
  std::string Accesses;
  /// One "core.action" component per child.
  std::string Actions;
};

/// One id "add" per context link; empty for a top-level surface (as are all below).
[[nodiscard]] std::string FoundationScopeFields(const FoundationSurface& surface);
/// One "value" of the sample id per context link.
[[nodiscard]] std::string FoundationScopeDefaults(const FoundationSurface& surface);
/// One "bind" from the view context per context link.
[[nodiscard]] std::string FoundationScopeBindings(const FoundationSurface& surface);
/// The types `contract` + "-query" and `contract` + "-record-id" carrying the scope.
[[nodiscard]] std::string FoundationScopedCatalogue(std::string_view contract,
                                                    const FoundationSurface& surface);
/// The arguments of the parent's details: its id from the innermost link, then its own scope.
[[nodiscard]] std::string FoundationParentArguments(const FoundationSurface& surface);
/// The access entries and actions of the links to the surface's children. Error
/// (kInvalidArgument): "name first char must be a letter for name '%s'" for a child key that
/// does not begin with a letter.
[[nodiscard]] Expected<FoundationChildLinkTexts> FoundationChildLinks(
    const FoundationSurface& surface);
/// The action that leads back to the parent record's details.
[[nodiscard]] std::string FoundationParentLink(const FoundationSurface& surface);

// ---- media fields -------------------------------------------------------------------------------

/// The media provider of the text of a `media` option: none for empty text. Errors: those of
/// Declarations unchanged, "media requires one media:use declaration", "media requires a
/// catalogue and service".
[[nodiscard]] Expected<std::optional<FoundationMedia>> ParseFoundationMedia(std::string_view text);
/// A field of type "file_set" or "image".
[[nodiscard]] bool IsMedia(const FoundationField& field);
/// The media fields of Persist when the surface has a media provider, else none.
[[nodiscard]] std::vector<FoundationField> MediaTargets(const FoundationSurface& surface);
/// `fields` with every media field given the portable type catalogue + ".reference" and made
/// nullable exactly when not required.
[[nodiscard]] std::vector<FoundationField> MediaFields(const FoundationMedia& media,
                                                       std::span<const FoundationField> fields);
/// The "catalog:use" of the provider's catalogue and of "uploads"; empty without a provider.
[[nodiscard]] std::string MediaCatalogue(const std::optional<FoundationMedia>& media);
/// The record context state and, for an existing record, the record resource of every media
/// target; empty without a provider.
[[nodiscard]] std::string MediaRecordState(const std::optional<FoundationMedia>& media,
                                           bool create, const FoundationSurface& surface);
/// One list resource of the provider's files of `target` under the context state `context`.
[[nodiscard]] std::string MediaListResource(const FoundationMedia& media, std::string_view name,
                                            std::string_view load, std::string_view target,
                                            std::string_view context);
/// A "resource:load" of the record resource of every media target; empty without a provider.
[[nodiscard]] std::string MediaRefreshRecords(const std::optional<FoundationMedia>& media,
                                              const FoundationSurface& surface);
/// The six states and the item resource of every media field of `writer`.
[[nodiscard]] std::string MediaWriterState(const FoundationMedia& media,
                                           const FoundationSurface& surface,
                                           const FoundationWriter& writer);
/// The condition that no upload of `writer` is busy; empty for a writer without media fields.
[[nodiscard]] std::string FoundationMediaGuard(const FoundationWriter& writer);
/// The "download" event handler of `target`'s files.
[[nodiscard]] std::string MediaDownload(const FoundationMedia& media, std::string_view target,
                                        std::string_view context, std::string_view request);
/// The details-screen preview of one media field: its resource state, heading and files.
[[nodiscard]] std::string MediaPreview(const FoundationMedia& media, std::string_view key,
                                       const FoundationSurface& surface,
                                       const FoundationField& field);
/// The edit node of one media field of `writer`, whose draft is the state `draft`.
[[nodiscard]] std::string MediaEditor(const FoundationMedia& media, std::string_view draft,
                                      std::string_view id, const FoundationSurface& surface,
                                      const FoundationField& field, const FoundationWriter& writer,
                                      std::string_view key);

// ---- block-editor fields ------------------------------------------------------------------------

/// The block editor provider of the text of a `block-editor` option: none for empty text.
/// Errors: those of Declarations unchanged, "block-editor requires one editor:use declaration",
/// "block-editor requires a catalogue and service".
[[nodiscard]] Expected<std::optional<FoundationBlockEditor>> ParseFoundationBlockEditor(
    std::string_view text);
/// `fields` with every "block_content" field given the portable type catalogue + ".body" and
/// made nullable exactly when not required.
[[nodiscard]] std::vector<FoundationField> BlockEditorFields(
    const FoundationBlockEditor& editor, std::span<const FoundationField> fields);
/// The four upload and search states of every block-content field of `writer`.
[[nodiscard]] std::string BlockEditorState(const FoundationBlockEditor& editor,
                                           const FoundationWriter& writer);
/// The edit node of one block-content field whose states begin with `prefix`.
[[nodiscard]] std::string BlockEditorField(const FoundationBlockEditor& editor,
                                           std::string_view id, std::string_view from,
                                           std::string_view key, std::string_view prefix);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationFieldPermission);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationWriter);
