#pragma once
// Summary cards: the counters and time series that the summary card modules of an entity
// declare, handed to templates with their count queries compiled to SQL with numbered
// placeholders and separate argument lists. Nothing here changes the model.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"

namespace vorn::commands {

/// A condition compiled to SQL: the text (without WHERE) and the values of its placeholders.
struct SummaryCondition {
  std::string SQL;
  std::vector<std::string> Args;
};

/// Compiles a count query's condition for the rows of `entity` under the alias r, numbering
/// the placeholders from `first`. A null condition gives empty text and no arguments. Operators
/// are the lower-case eq, lt, gte, in, notnull, and, or; fields and relations are named in any
/// letter case and resolved by inner name. Fails (kInvalidArgument) with
/// "summary counter query cannot use context value %q", "eq requires exactly one field or
/// relation and one value", "%s requires one field and one value", "in requires one field and
/// values", "notnull requires exactly one field", "%s condition is empty", "unsupported query
/// operator %q", "query references unknown field %q" or "query references unknown relation %q".
/// A field or relation text that does not start with a letter raises NameFromUnderscore's
/// refusal.
[[nodiscard]] Expected<SummaryCondition> CompileSummaryCondition(
    const gentypes::EntityModuleQueryCondition* condition, int first,
    const gentypes::Structure& entity);

/// The card's "label" variable trimmed; when that is empty, the name without a final
/// "_counter" and then "_count", humanized: "open_orders_count" gives "Open orders".
std::string SummaryCounterLabel(std::string_view name, const gentypes::EntityModule& card);

/// Whether a summary card module of the entity (one of type summary_cards, or one under that
/// key) holds a counter or time series; a counter; a time series.
bool HasSummaryCards(const gentypes::Structure& entity);
bool HasSummaryCounters(const gentypes::Structure& entity);
bool HasSummaryTimeSeries(const gentypes::Structure& entity);

/// The entity's counters in module key, collection and name order, each with its complete
/// COUNT query and arguments ($1 on). Fails (kInvalidArgument) at the first bad counter with
/// "entity %q has duplicate summary counter name %q", "entity %q summary counter %q has no
/// count query" or "entity %q summary counter %q: %w" around the compiler's error.
[[nodiscard]] Expected<std::vector<SummaryCounterTemplateData>> SummaryCounters(
    const gentypes::Structure& entity);

/// The entity's time series in the same order, each with its timestamp column and condition
/// ($4 on). Fails with "entity %q has duplicate summary series name %q", "entity %q summary
/// series %q has no timestamp time mapping", "entity %q summary series %q time mapping must be
/// a date-time property", "entity %q summary series %q has no count query" or "entity %q
/// summary series %q: %w".
[[nodiscard]] Expected<std::vector<SummaryTimeSeriesTemplateData>> SummaryTimeSeries(
    const gentypes::Structure& entity);

/// Whether the first entity of snake-case name `entity` has a counter named `counter`.
bool EntityHasSummaryCounter(const appdef::Model& model, std::string_view entity,
                             std::string_view counter);

}  // namespace vorn::commands
