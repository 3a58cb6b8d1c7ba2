#pragma once
// The errors of contract types: every text the declaration bodies, the registry's check and
// its queries return, each built here, so that one kind of fault is worded once. All have the code kInvalidArgument
// (the registry, not the caller's environment, is at fault). They are vorn::Error values; the
// name Error in this package is the validation record that templates see.

#include <span>
#include <string_view>

#include "app/typecontract/type.h"
#include "platform/base/error.h"

namespace vorn::typecontract {

// ---- declaration bodies -----------------------------------------------------------------------

/// `command <command> is unavailable in this subterminal`: a body line whose command the body
/// does not allow.
vorn::Error UnavailableInSubterminal(std::string_view command);

/// `<command>: unknown argument <word>`: a word that is not an allowed --option of the line.
vorn::Error UnknownArgument(std::string_view command, std::string_view word);

/// `duplicate --<name>`: an option given twice on one line.
vorn::Error DuplicateArgument(std::string_view name);

/// `<command>: --<name> requires a boolean`: a flag option whose value is not true or false.
vorn::Error RequiresBoolean(std::string_view command, std::string_view name);

/// `invalid component mode`: a component:use whose --mode is neither edit nor display.
vorn::Error InvalidComponentMode();

/// `duplicate presentation`: a second component:use for one mode and variant.
vorn::Error DuplicatePresentation();

/// `constraint <kind> requires --value`: a bound constraint without its bound.
vorn::Error ConstraintRequiresValue(std::string_view kind);

// ---- the registry check --------------------------------------------------------------------

/// `unknown type "<id>"`: a reference to an id that no type of the registry has (the id in %q
/// form).
vorn::Error UnknownType(std::string_view id);

/// `cyclic or deep type "<id>"`: a type reached again while its own references are checked (a
/// cycle), or more steps deep than the check follows.
vorn::Error CyclicOrDeepType(std::string_view id);

/// `deep type "<id>"`: a chain of references longer than the check follows.
vorn::Error DeepType(std::string_view id);

/// `invalid type id "<id>"`: an id that is not a type identifier.
vorn::Error InvalidTypeId(std::string_view id);

/// `unknown native validation adapter <adapter>`: a native validation adapter that is not built in.
vorn::Error UnknownNativeValidation(std::string_view adapter);

/// `type <id> needs implementation and representation`: an implemented type without its
/// implementation or its base (the representation).
vorn::Error NeedsImplementationAndRepresentation(std::string_view id);

/// `unsupported type kind "<kind>"`: a kind that is neither built in nor a refinement.
vorn::Error UnsupportedTypeKind(std::string_view kind);

/// `empty enum <id>`: an enum without options.
vorn::Error EmptyEnum(std::string_view id);

/// `invalid option <id>`: an enum option whose value is repeated or whose label key is not a
/// translation key.
vorn::Error InvalidOption(std::string_view id);

/// `invalid field translation key for <id>.<field>`: a record field whose translation key is not a
/// translation key.
vorn::Error InvalidFieldTranslationKey(std::string_view id, std::string_view field);

/// `invalid field <id>.<field>`: a record field whose name is not a field name, is repeated, or is
/// constructor or prototype.
vorn::Error InvalidField(std::string_view id, std::string_view field);

/// `invalid constraint message for <id>`: a constraint whose message key is not a translation key.
vorn::Error InvalidConstraintMessage(std::string_view id);

/// `item constraint requires list <id>`: an item-count constraint on a type that is not a list.
vorn::Error ItemConstraintRequiresList(std::string_view id);

/// `invalid item bound`: an item-count bound that is not a whole non-negative number.
vorn::Error InvalidItemBound();

/// `numeric constraint requires number <id>`: a value bound on a type that is not numeric.
vorn::Error NumericConstraintRequiresNumber(std::string_view id);

/// `length constraint requires text <id>`: a length bound on a type that is not text.
vorn::Error LengthConstraintRequiresText(std::string_view id);

/// `invalid length bound`: a length bound that is not a whole non-negative number.
vorn::Error InvalidLengthBound();

/// `incompatible comparison in <id>`: a less-or-equal constraint between values that are not
/// comparable or not of one kind.
vorn::Error IncompatibleComparison(std::string_view id);

/// `unsupported constraint "<kind>"`: a constraint kind that is not built in.
vorn::Error UnsupportedConstraint(std::string_view kind);

/// `invalid constraint value`: a constraint bound that is not finite.
vorn::Error InvalidConstraintValue();

/// `unknown normalization <step>`: a normalization step that is not built in.
vorn::Error UnknownNormalization(std::string_view step);

/// `normalization requires text <id>`: a normalization of a type that is not text.
vorn::Error NormalizationRequiresText(std::string_view id);

/// `invalid storage strategy`: a storage strategy that is not built in.
vorn::Error InvalidStorageStrategy();

/// `storage requires columns for <id>`: a stored type without columns.
vorn::Error StorageRequiresColumns(std::string_view id);

/// `column requires explicit value path for <id>`: a column without its value path.
vorn::Error ColumnRequiresValuePath(std::string_view id);

/// `overlapping column paths for <id>`: two columns whose value paths overlap.
vorn::Error OverlappingColumnPaths(std::string_view id);

/// `invalid column suffix <suffix>`: a column suffix that is badly formed or repeated.
vorn::Error InvalidColumnSuffix(std::string_view suffix);

/// `unsupported column SQL type "<sql>"`: a column SQL type that is not built in.
vorn::Error UnsupportedColumnSqlType(std::string_view sql);

/// `incompatible SQL mapping <id>.<path>`: a column whose SQL type cannot hold the value at its
/// path.
vorn::Error IncompatibleSqlMapping(std::string_view id, std::string_view path);

/// `JSONB storage requires one root mapping for <id>`: jSONB storage other than one JSONB column at
/// the root path "$".
vorn::Error JsonbRequiresOneRootMapping(std::string_view id);

// ---- value paths and presentations -----------------------------------------------------------

/// `unknown type <id>`: a value path through an id that no type has (the id as it is, unquoted).
vorn::Error UnknownTypeOnPath(std::string_view id);

/// `unknown path <id>.<path>`: a value path whose step names no field of the type reached (the
/// whole path is named).
vorn::Error UnknownPath(std::string_view id, std::string_view path);

/// `type <id> has no <mode> presentation "<variant>"`: a presentation that no type along the chain
/// of bases declares (and none is implied).
vorn::Error NoPresentation(std::string_view id, std::string_view mode, std::string_view variant);

// ---- SQL columns -------------------------------------------------------------------------------

/// `no storage for <id>`: column values asked of a type without storage (or of no type).
vorn::Error NoStorage(std::string_view id);

/// `invalid <id>: <findings>`: a value to store that fails validation (findings as FormatFindings
/// prints them).
vorn::Error InvalidStoredValue(std::string_view id, std::span<const Error> findings);

/// `missing column value <path>`: a value without the member that a column that is not nullable
/// stores.
vorn::Error MissingColumnValue(std::string_view path);

/// `column count mismatch for <id>`: columns read back for a type without storage, or more or
/// fewer than it stores.
vorn::Error ColumnCountMismatch(std::string_view id);

/// `partial NULL for <id>`: a NULL in a column that is not nullable while other columns of the
/// value hold something.
vorn::Error PartialNull(std::string_view id);

/// `inconsistent column mapping`: a member column read back after a root column gave a value that
/// is not a map.
vorn::Error InconsistentColumnMapping();

/// `overlapping column mapping`: a column path that runs through a member another column set to
/// something other than a map.
vorn::Error OverlappingColumnMapping();

/// `invalid columns for <id>: <findings>`: a value read back from columns that fails validation.
vorn::Error InvalidColumns(std::string_view id, std::span<const Error> findings);

}  // namespace vorn::typecontract
