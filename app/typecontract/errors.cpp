/*
 * Builds the errors of contract types by putting the names a caller passes into a set text and
 * handing it to InvalidArgument. The functions keep no state and do not check their arguments, so
 * they need no order of calls, and the caller alone decides that a fault exists. Some names go
 * through gosem::Quote, which adds double quotes and escapes control characters, so that an empty
 * or odd name stays visible; the others are printed as they stand. Where validation findings are
 * part of the error, FormatFindings turns them into text first.
 */
#include "app/typecontract/errors.h"

#include "app/typecontract/values.h"
#include "platform/gosem/strconv.h"

namespace vorn::typecontract {

vorn::Error UnavailableInSubterminal(std::string_view command) {
  return InvalidArgument("command {} is unavailable in this subterminal", command);
}

// Both parameters are string views, so swapped arguments would still compile: the command comes
// first. The word is printed whole, with its dashes: "field" and "--colour" give "field: unknown
// argument --colour".
vorn::Error UnknownArgument(std::string_view command, std::string_view word) {
  return InvalidArgument("{}: unknown argument {}", command, word);
}

// Takes the option name without its dashes, which the text adds: "mode" gives "duplicate --mode",
// but "--mode" would give "duplicate ----mode".
vorn::Error DuplicateArgument(std::string_view name) {
  return InvalidArgument("duplicate --{}", name);
}

vorn::Error RequiresBoolean(std::string_view command, std::string_view name) {
  return InvalidArgument("{}: --{} requires a boolean", command, name);
}

vorn::Error InvalidComponentMode() { return InvalidArgument("invalid component mode"); }

vorn::Error DuplicatePresentation() { return InvalidArgument("duplicate presentation"); }

vorn::Error ConstraintRequiresValue(std::string_view kind) {
  return InvalidArgument("constraint {} requires --value", kind);
}

// The id is quoted here but not in UnknownTypeOnPath, so the two texts differ for one id: "shop"
// appears with its quotes here and without them there. Anything that compares texts has to tell
// them apart.
vorn::Error UnknownType(std::string_view id) {
  return InvalidArgument("unknown type {}", gosem::Quote(id));
}

vorn::Error CyclicOrDeepType(std::string_view id) {
  return InvalidArgument("cyclic or deep type {}", gosem::Quote(id));
}

vorn::Error DeepType(std::string_view id) {
  return InvalidArgument("deep type {}", gosem::Quote(id));
}

// Quoting matters most for an id that is badly formed: an empty one still shows as a pair of
// quotes instead of leaving the text without an end.
vorn::Error InvalidTypeId(std::string_view id) {
  return InvalidArgument("invalid type id {}", gosem::Quote(id));
}

vorn::Error UnknownNativeValidation(std::string_view adapter) {
  return InvalidArgument("unknown native validation adapter {}", adapter);
}

vorn::Error NeedsImplementationAndRepresentation(std::string_view id) {
  return InvalidArgument("type {} needs implementation and representation", id);
}

vorn::Error UnsupportedTypeKind(std::string_view kind) {
  return InvalidArgument("unsupported type kind {}", gosem::Quote(kind));
}

vorn::Error EmptyEnum(std::string_view id) {
  return InvalidArgument("empty enum {}", id);
}

vorn::Error InvalidOption(std::string_view id) {
  return InvalidArgument("invalid option {}", id);
}

vorn::Error InvalidFieldTranslationKey(std::string_view id, std::string_view field) {
  return InvalidArgument("invalid field translation key for {}.{}", id, field);
}

vorn::Error InvalidField(std::string_view id, std::string_view field) {
  return InvalidArgument("invalid field {}.{}", id, field);
}

vorn::Error InvalidConstraintMessage(std::string_view id) {
  return InvalidArgument("invalid constraint message for {}", id);
}

vorn::Error ItemConstraintRequiresList(std::string_view id) {
  return InvalidArgument("item constraint requires list {}", id);
}

// Takes neither the type nor the bound, so the text is the same for whichever constraint is at
// fault.
vorn::Error InvalidItemBound() { return InvalidArgument("invalid item bound"); }

vorn::Error NumericConstraintRequiresNumber(std::string_view id) {
  return InvalidArgument("numeric constraint requires number {}", id);
}

vorn::Error LengthConstraintRequiresText(std::string_view id) {
  return InvalidArgument("length constraint requires text {}", id);
}

vorn::Error InvalidLengthBound() { return InvalidArgument("invalid length bound"); }

vorn::Error IncompatibleComparison(std::string_view id) {
  return InvalidArgument("incompatible comparison in {}", id);
}

vorn::Error UnsupportedConstraint(std::string_view kind) {
  return InvalidArgument("unsupported constraint {}", gosem::Quote(kind));
}

vorn::Error InvalidConstraintValue() { return InvalidArgument("invalid constraint value"); }

vorn::Error UnknownNormalization(std::string_view step) {
  return InvalidArgument("unknown normalization {}", step);
}

vorn::Error NormalizationRequiresText(std::string_view id) {
  return InvalidArgument("normalization requires text {}", id);
}

vorn::Error InvalidStorageStrategy() { return InvalidArgument("invalid storage strategy"); }

vorn::Error StorageRequiresColumns(std::string_view id) {
  return InvalidArgument("storage requires columns for {}", id);
}

vorn::Error ColumnRequiresValuePath(std::string_view id) {
  return InvalidArgument("column requires explicit value path for {}", id);
}

vorn::Error OverlappingColumnPaths(std::string_view id) {
  return InvalidArgument("overlapping column paths for {}", id);
}

vorn::Error InvalidColumnSuffix(std::string_view suffix) {
  return InvalidArgument("invalid column suffix {}", suffix);
}

vorn::Error UnsupportedColumnSqlType(std::string_view sql) {
  return InvalidArgument("unsupported column SQL type {}", gosem::Quote(sql));
}

// A mapping at the root keeps its "$" in the text: type "tags" with path "$" gives "incompatible
// SQL mapping tags.$".
vorn::Error IncompatibleSqlMapping(std::string_view id, std::string_view path) {
  return InvalidArgument("incompatible SQL mapping {}.{}", id, path);
}

vorn::Error JsonbRequiresOneRootMapping(std::string_view id) {
  return InvalidArgument("JSONB storage requires one root mapping for {}", id);
}

vorn::Error UnknownTypeOnPath(std::string_view id) {
  return InvalidArgument("unknown type {}", id);
}

// Expects the full path, not just the step that failed: for type "order" and path "total.amount"
// the text is "unknown path order.total.amount", even if only "amount" is unknown.
vorn::Error UnknownPath(std::string_view id, std::string_view path) {
  return InvalidArgument("unknown path {}.{}", id, path);
}

// Only the variant is quoted, since it may be empty: a search without a variant then ends in a
// visible pair of quotes. All three parameters have one type, so their order must be kept by hand.
vorn::Error NoPresentation(std::string_view id, std::string_view mode, std::string_view variant) {
  return InvalidArgument("type {} has no {} presentation {}", id, mode, gosem::Quote(variant));
}

vorn::Error NoStorage(std::string_view id) { return InvalidArgument("no storage for {}", id); }

// The unqualified Error in the span is this package's validation record, while the result is a
// vorn::Error; dropping the qualifier from the return type would change its meaning.
vorn::Error InvalidStoredValue(std::string_view id, std::span<const Error> findings) {
  return InvalidArgument("invalid {}: {}", id, FormatFindings(findings));
}

vorn::Error MissingColumnValue(std::string_view path) {
  return InvalidArgument("missing column value {}", path);
}

vorn::Error ColumnCountMismatch(std::string_view id) {
  return InvalidArgument("column count mismatch for {}", id);
}

vorn::Error PartialNull(std::string_view id) { return InvalidArgument("partial NULL for {}", id); }

vorn::Error InconsistentColumnMapping() { return InvalidArgument("inconsistent column mapping"); }

vorn::Error OverlappingColumnMapping() { return InvalidArgument("overlapping column mapping"); }

// Worded apart from InvalidStoredValue so that the text tells the direction: "invalid money: ..."
// comes from storing, "invalid columns for money: ..." from reading back.
vorn::Error InvalidColumns(std::string_view id, std::span<const Error> findings) {
  return InvalidArgument("invalid columns for {}: {}", id, FormatFindings(findings));
}

}  // namespace vorn::typecontract
