#pragma once
// The read side of one foundation surface: its catalogue fragment (row, page and sort types,
// permissions, destinations, the service with its read, mutation and summary methods, labels)
// and its list, details and create views, and the summary catalogue shared by every surface.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

/// What one surface adds to the generated foundation.
struct FoundationSources {
  /// Declaration source appended to the foundation catalogue.
  std::string Catalogue;
  /// Bare view file name to its source.
  std::map<std::string, std::string, std::less<>> Views;
};

/// The catalogue fragment and views of `surface`; `go_prefix` is the project's Go prefix. For a
/// surface resolved from a model, whose child keys always begin with a letter; raises
/// vorn::Panic with the message of TryFoundationReadSources for any other.
[[nodiscard]] FoundationSources FoundationReadSources(std::string_view go_prefix,
                                                      const FoundationSurface& surface);

/// FoundationReadSources, or the error of FoundationChildLinks unchanged for a child key that
/// does not begin with a letter. A personal surface is handed to FoundationPersonalSources.
[[nodiscard]] Expected<FoundationSources> TryFoundationReadSources(
    std::string_view go_prefix, const FoundationSurface& surface);

/// The summary types and messages every generated foundation holds, whether or not a surface
/// has summaries.
[[nodiscard]] const std::string& FoundationSummaryCommonCatalogue();

// ---- derived names ------------------------------------------------------------------------------

/// "foundation." + Entity; for my_crud and nested_crud surfaces "foundation." + the contract
/// name with "_" for "-". Every label key of the surface's views begins with it.
[[nodiscard]] std::string FoundationMessagePrefix(const FoundationSurface& surface);
/// The Pascal-case name of the entity with every "_" replaced by a blank.
[[nodiscard]] std::string FoundationEntityLabel(const FoundationSurface& surface);
/// List then Persist, without password fields (a name may occur twice).
[[nodiscard]] std::vector<FoundationField> FoundationReadableFields(
    const FoundationSurface& surface);
/// The label message of a property group (its Label, or its Pascal-case name when that is
/// empty) and, when it has a checkbox text, the checkbox's message; keys `prefix` + ".group_" +
/// the group's snake-case name (+ "_checkbox"), one text in all four languages.
[[nodiscard]] std::string FoundationGroupMessages(std::string_view prefix,
                                                  const gentypes::PropertyGroup& group);
/// The label message of a field: key `prefix` + "." + ModelName, the model name with blanks for
/// "_" in all four languages.
[[nodiscard]] std::string FoundationFieldMessage(std::string_view prefix,
                                                 const FoundationField& field);

// ---- summaries ----------------------------------------------------------------------------------

/// The surface's summaries of `kind` ("count" or "series") in stored order.
[[nodiscard]] std::vector<FoundationSummary> SummaryDefinitions(const FoundationSurface& surface,
                                                                std::string_view kind);
/// The "-summary" permission and the count and series result types; empty without summaries.
[[nodiscard]] std::string FoundationSummaryCatalogue(std::string_view contract,
                                                     const FoundationSurface& surface);
/// The "method:add" of summaryCards and summarySeries, each only for summaries of its kind.
[[nodiscard]] std::string FoundationSummaryMethods(std::string_view service,
                                                   std::string_view contract,
                                                   const FoundationSurface& surface);

/// The two texts of the summaries on the list screen.
struct FoundationSummaryViewTexts {
  /// The states and resources.
  std::string Declarations;
  /// The "core.group" component.
  std::string Group;
};

/// The summary declarations and group of the list view; two empty texts without summaries.
[[nodiscard]] FoundationSummaryViewTexts FoundationSummaryView(std::string_view service,
                                                               std::string_view contract,
                                                               std::string_view prefix,
                                                               const FoundationSurface& surface);

// ---- list and details views ---------------------------------------------------------------------

/// The "view:add" of the surface's list view.
[[nodiscard]] std::string FoundationReadList(std::string_view service, std::string_view contract,
                                             std::string_view prefix,
                                             const FoundationSurface& surface);
/// The "view:add" of the surface's details view showing `fields` (a name once). Errors: those
/// of FoundationChildLinks unchanged.
[[nodiscard]] Expected<std::string> FoundationReadDetails(std::string_view service,
                                                          std::string_view contract,
                                                          std::string_view prefix,
                                                          std::span<const FoundationField> fields,
                                                          const FoundationSurface& surface);

// ---- personal surfaces --------------------------------------------------------------------------

/// The catalogue fragment and the one details view of a "personal_row_crud" surface.
[[nodiscard]] FoundationSources FoundationPersonalSources(std::string_view go_prefix,
                                                          const FoundationSurface& surface);
/// The "view:add" of a personal surface's details page; `prefix` is "foundation." + the
/// contract name with "_" for "-".
[[nodiscard]] std::string FoundationPersonalView(std::string_view contract, std::string_view prefix,
                                                 std::string_view service,
                                                 const FoundationSurface& surface);

}  // namespace vorn::viewdocument
