#pragma once
// The portable view compiler: the text of one portable view file compiled into a checked
// View, the map from the named declarations of a view file to their file lines, and the
// reading of a resource's debounce delay.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// How deep PortableSourceLocations walks: the whole text is depth 0, each nested option text
/// one more; texts below depth 40 are not read.
inline constexpr int kMaxSourceLocationDepth = 40;

/// The longest debounce delay a resource may have: 24 hours, in nanoseconds.
inline constexpr std::int64_t kMaxDebounceNanoseconds = 86'400'000'000'000;

/// The file line of every named declaration of a view source, never failing.
///
/// The text is read with terminal::ParseDeclarationsString under the label "<view>" from
/// line 1. A declaration's options are its words after the command name, one leading "--"
/// dropped, split at the first "="; a word without "=" names no option, and of an option
/// written twice the later value counts. Keys: `screen:add` gives "screen:" and its --id,
/// `component:add` and `field:add` give "component:" and their --id, `state:add`,
/// `resource:add` and `action:define` give the command name, ":" and their --name; the value
/// is the declaration's line, and a later declaration with the same key replaces an earlier
/// one. The non-empty values of the options body, content, success, error, unknown,
/// condition, then and else, in that order, are walked again one level deeper, numbered from
/// the line the reader recorded for the option (the first body line of a heredoc, else the
/// declaration's line), or from the declaration's line when it recorded none. A text that
/// does not read, and every text deeper than kMaxSourceLocationDepth, adds nothing.
[[nodiscard]] NameMap<PortableSourcePosition> PortableSourceLocations(std::string_view text);

/// The stored form of a resource's --debounce: the delay read as gosem::ParseDuration reads it,
/// written as its whole number of milliseconds, rounded down, followed by "ms" ("1.5s" gives
/// "1500ms", "0s" "0ms"). The empty text (no debounce) stays empty.
/// Error (kInvalidArgument): "invalid debounce <text>" (the text as written) when it does not
/// read as a duration, is negative or is longer than kMaxDebounceNanoseconds.
[[nodiscard]] Expected<std::string> PortableDebounce(std::string_view text);

/// The longest portable view source, after model values are substituted: 2 MiB.
inline constexpr std::size_t kMaxPortableSourceBytes = 2 * 1024 * 1024;

/// How one portable view file is compiled.
struct PortableCompileOptions {
  /// Names the file in the messages of the definition pass and prefixes model value errors.
  std::string label = "<view>";
  /// Reads the shared definition files the source imports; none refuses every import.
  SourceReader reader;
  /// kSkip leaves out the check of the catalogue itself.
  PortableCatalogueCheck catalogue_check = PortableCatalogueCheck::kRun;
  /// Leaves the View's ArtifactID empty.
  bool skip_artifact_id = false;
};

/// The portable view `source` (one view:add of format "portable-ui/1.0") compiled against a
/// copy of `catalogue`, which is never changed: the definition pass, model values ("%s: %w"
/// with the label), the size check ("portable source exceeds 2 MiB"), the format ("expected
/// portable-ui/1.0"), the id ("invalid view id"), the body commands in source order (states:
/// "state %s needs one initializer", "state %s: only non-sensitive session persistence is
/// allowed"; resources: "resource cannot combine --from and --operation", "resource references
/// unpublished method %s", "unsupported resource cache %s", "resource requires on-enter,
/// on-arguments or manual load", "resource requires latest concurrency", "invalid debounce %s";
/// "duplicate context", "duplicate action"; screens, catalogs, access and named actions),
/// resolution (ResolvePortable), then the View: ID, Kind "mockup", the Title (the first
/// screen's title text, in English when the catalogue has its "other" form), a Document of
/// Version 1 holding the portable document with one compatibility screen per screen, the
/// canonical Source (the file as written when it uses definition syntax), the definition
/// dependencies and the ArtifactID. Errors of the services called pass through unchanged.
[[nodiscard]] Expected<View> ParsePortable(std::string_view source,
                                           const PortableCatalogue& catalogue,
                                           const PortableCompileOptions& options);

/// ParsePortable against `catalogue` as it is shared: the document views that catalogue, so
/// every view compiled against one shared catalogue costs what it adds, not the catalogue.
[[nodiscard]] Expected<View> ParsePortable(std::string_view source,
                                           const SharedPortableCatalogue& catalogue,
                                           const PortableCompileOptions& options);

/// ParsePortable with the label "<view>", `reader`, the catalogue checked and an artifact id.
[[nodiscard]] Expected<View> ParsePortableWithReader(std::string_view source,
                                                     const SourceReader& reader,
                                                     const PortableCatalogue& catalogue);

}  // namespace vorn::viewdocument
