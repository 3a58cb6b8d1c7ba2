#pragma once
// The Go file that binds the management surfaces of a project's foundation to the generated
// method registry: the media target registry, the registry binding WithFoundation, the two
// authorisers AuthorizeFoundationPermission and AuthorizeFoundationReceipt, and one adapter
// per surface. The frame is assembled here; the pieces of each surface kind come from the
// fragment writers in `detail`, one source file per kind (foundation_write, foundation_summary,
// foundation_media for plain surfaces; foundation_scoped, foundation_personal, foundation_my).

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/project.h"

namespace vorn::commands {

/// Lays out one whole Go file as gofmt does; its error is returned unchanged.
using FoundationGoFormat = std::function<Expected<std::string>(std::string_view source)>;

/// The foundation adapter file of package generated for `project`: exactly
/// "package generated\n" when the project has no Go prefix; otherwise the file of every surface
/// of project.Foundation.Surfaces in list order (the surface's position is the number in its
/// import names and adapter type), laid out by `format`. The only error is `format`'s, with no
/// text; a missing `format` fails with kInvalidArgument. Reads the project only.
[[nodiscard]] Expected<std::string> FoundationGoAdapters(const viewdocument::Project& project,
                                                         const FoundationGoFormat& format);

namespace detail {

/// `text` with every occurrence of each placeholder replaced by its value, in the order given.
[[nodiscard]] std::string ReplacePlaceholders(
    std::string_view text,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);
/// The role comparisons "user.Role.String()==%q" of `roles`, joined by "||".
[[nodiscard]] std::string GoRoleCondition(std::span<const std::string> roles);

// Plain surfaces (foundation_write.cpp, foundation_summary.cpp, foundation_media.cpp). Every
// writer takes the surface's position `index` and the surface and never fails.

/// The guard refusing a user without id or one whose role reads no list field, over the
/// variable `user` ("user" in receipts, "actor" in adapters); empty without credential writes.
[[nodiscard]] std::string FoundationCredentialAccessGo(int index, std::string_view user,
                                                       const viewdocument::FoundationSurface& s);
/// The permission cases: read, field permissions, record and list permissions where they
/// differ from read, and for a writable surface write, the credential create case and one case
/// per writer.
[[nodiscard]] std::string FoundationPlainPermissionGo(int index,
                                                      const viewdocument::FoundationSurface& s);
/// The receipt case of create, update and delete (only delete with credential writes).
[[nodiscard]] std::string FoundationPlainReceiptGo(int index,
                                                   const viewdocument::FoundationSurface& s);
/// The adapter type with its summary methods, List, Read and, unless read-only, the writes.
[[nodiscard]] std::string FoundationPlainAdapterGo(int index,
                                                   const viewdocument::FoundationSurface& s);
/// SummaryCards over the count summaries and SummarySeries over the series, each when any.
[[nodiscard]] std::string FoundationSummaryAdapterGo(int index,
                                                     const viewdocument::FoundationSurface& s);
/// foundationMutationError, Create, Update and Delete.
[[nodiscard]] std::string FoundationWriteGo(int index, const viewdocument::FoundationSurface& s);
/// The statements of a write that pass each submitted media field through the media binding;
/// `id` is the record id expression. Empty for a surface without media fields.
[[nodiscard]] std::string FoundationMediaDraftGo(const viewdocument::FoundationSurface& s,
                                                 std::string_view id);
/// FoundationMediaTarget, FoundationMediaDraft and FoundationMediaTargets over every media
/// field of `surfaces`, keyed by entity and model field name.
[[nodiscard]] std::string FoundationMediaTargetsGo(
    std::span<const viewdocument::FoundationSurface> surfaces);

// Scoped surfaces (foundation_scoped.cpp, foundation_personal.cpp, foundation_my.cpp).

/// The read case, for a writable surface the write case, and one case per writer, all asked
/// of the native service.
[[nodiscard]] std::string FoundationScopedPermissionGo(int index,
                                                       const viewdocument::FoundationSurface& s);
/// The parent-id arguments of a nested surface from `in`, the innermost parent first, joined
/// by ","; empty without parents.
[[nodiscard]] std::string FoundationScopeGo(std::string_view in,
                                            const viewdocument::FoundationSurface& s);
/// The receipt case of a nested surface, its input read for the parent ids (root first).
[[nodiscard]] std::string FoundationScopedReceiptGo(int index,
                                                    const viewdocument::FoundationSurface& s);
/// The adapter of a nested surface: List and Read, and unless read-only the writes.
[[nodiscard]] std::string FoundationScopedAdapterGo(int index,
                                                    const viewdocument::FoundationSurface& s);
/// The receipt case of a personal surface's update.
[[nodiscard]] std::string FoundationPersonalReceiptGo(int index,
                                                      const viewdocument::FoundationSurface& s);
/// The adapter of a personal surface: Read and Update, also when read-only.
[[nodiscard]] std::string FoundationPersonalAdapterGo(int index,
                                                      const viewdocument::FoundationSurface& s);
/// `text` of an owner template with @index@, @suffix@, @service@ and @entity@ replaced.
[[nodiscard]] std::string FoundationMyReplacer(int index, const viewdocument::FoundationSurface& s,
                                               std::string_view text);
/// The receipt case of an owner surface.
[[nodiscard]] std::string FoundationMyReceiptGo(int index,
                                                const viewdocument::FoundationSurface& s);
/// The adapter of an owner surface: List and Read, and unless read-only the writes.
[[nodiscard]] std::string FoundationMyAdapterGo(int index,
                                                const viewdocument::FoundationSurface& s);

}  // namespace detail
}  // namespace vorn::commands
