#pragma once
// The records of a type contract (the portable description of one value type, its members,
// constraints, presentations and storage), the findings of value validation, one parsed line
// of a declaration body, and the vocabularies that the contract operations share.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace vorn::typecontract {

// ---- vocabularies ----------------------------------------------------------------------------

/// The kinds of a contract type; Check accepts no others.
inline constexpr std::string_view kKindShortText = "short_text";
inline constexpr std::string_view kKindBool = "bool";
inline constexpr std::string_view kKindNumber = "number";
inline constexpr std::string_view kKindInteger = "integer";
inline constexpr std::string_view kKindQuantity = "quantity";
inline constexpr std::string_view kKindStockQuantity = "stock_quantity";
inline constexpr std::string_view kKindInstant = "instant";
inline constexpr std::string_view kKindDate = "date";
inline constexpr std::string_view kKindJson = "json";
inline constexpr std::string_view kKindEnum = "enum";
inline constexpr std::string_view kKindObject = "object";
inline constexpr std::string_view kKindList = "list";
inline constexpr std::string_view kKindSimple = "simple";
inline constexpr std::string_view kKindImplemented = "implemented";
inline constexpr std::array<std::string_view, 14> kKinds = {
    kKindShortText,     kKindBool,    kKindNumber, kKindInteger,    kKindQuantity,
    kKindStockQuantity, kKindInstant, kKindDate,   kKindJson,       kKindEnum,
    kKindObject,        kKindList,    kKindSimple, kKindImplemented};

/// Constraint kinds.
inline constexpr std::string_view kConstraintRequired = "required";
inline constexpr std::string_view kConstraintMinLength = "min-length";
inline constexpr std::string_view kConstraintMaxLength = "max-length";
inline constexpr std::string_view kConstraintMinValue = "min-value";
inline constexpr std::string_view kConstraintMaxValue = "max-value";
inline constexpr std::string_view kConstraintMinItems = "min-items";
inline constexpr std::string_view kConstraintMaxItems = "max-items";
inline constexpr std::string_view kConstraintLessOrEqual = "less-or-equal";
inline constexpr std::array<std::string_view, 8> kConstraintKinds = {
    kConstraintRequired, kConstraintMinLength, kConstraintMaxLength, kConstraintMinValue,
    kConstraintMaxValue, kConstraintMinItems,  kConstraintMaxItems,  kConstraintLessOrEqual};

/// Finding codes other than those of constraints (see ConstraintCode).
inline constexpr std::string_view kCodeIncorrect = "incorrect";
inline constexpr std::string_view kCodeInvalidOption = "invalid_option";
inline constexpr std::string_view kCodeRequired = "required";

/// Normalisation steps.
inline constexpr std::array<std::string_view, 4> kNormalizations = {
    "trim-space", "lower-ascii", "upper-ascii", "collapse-space"};

/// Storage strategies.
inline constexpr std::string_view kStorageColumns = "columns";
inline constexpr std::string_view kStorageJsonb = "jsonb";

/// Column SQL types.
inline constexpr std::array<std::string_view, 8> kColumnSqlTypes = {
    "TEXT", "BIGINT", "INTEGER", "DOUBLE PRECISION", "BOOLEAN", "TIMESTAMP WITH TIME ZONE",
    "DATE", "JSONB"};

/// Presentation modes; a presentation key is a mode alone or a mode, "/" and a variant.
inline constexpr std::string_view kModeEdit = "edit";
inline constexpr std::string_view kModeDisplay = "display";

/// Native validation adapters.
// clang-format off
inline constexpr std::array<std::string_view, 20> kNativeValidationAdapters = {
    "id", "role", "email", "username", "nice_name", "web_title", "seo_description", "country",
    "language", "password", "web_slug", "money", "position", "sku", "order_number",
    "payment_reference", "person_name", "product_status", "order_status", "block_content"};
// clang-format on

/// The message key of a finding without one of its own.
inline constexpr std::string_view kDefaultMessageKey = "core.error.validation";
/// The message key of the built-in minimum constraints.
inline constexpr std::string_view kMinValueMessageKey = "core.validation.min_value";

/// Walks along chains of bases or references stop after this many steps.
inline constexpr int kMaxChainSteps = 40;

/// The finding code of a violated constraint: its kind with every "-" replaced by "_".
std::string ConstraintCode(std::string_view constraint_kind);

// ---- records ---------------------------------------------------------------------------------
// Members keep the names and order of the contract JSON; templates and other records read them
// by these names. "Optional" below means left out of the JSON when empty.

/// One member of an object type.
struct Field {
  std::string Name;
  /// Identifier of the member's type.
  std::string Type;
  std::string LabelKey;  ///< optional
  std::string HelpKey;   ///< optional
  bool Required = false;
  bool Nullable = false;

  friend bool operator==(const Field&, const Field&) = default;
};

/// One allowed value of an enum type; both members are always written.
struct Option {
  std::string Value;
  std::string LabelKey;

  friend bool operator==(const Option&, const Option&) = default;
};

/// One rule applied to values of a type.
struct Constraint {
  std::string Kind;
  /// 0 when the kind takes no value; always written.
  double Value = 0;
  /// Value paths of the two sides of a comparison; optional.
  std::string Left;
  std::string Right;
  /// Always written.
  std::string MessageKey;

  friend bool operator==(const Constraint&, const Constraint&) = default;
};

/// The interface component that shows or edits a value in one mode.
struct Presentation {
  std::string Component;
  /// The component property that receives the value.
  std::string ValueProperty;
  /// Settings handed to the component; optional.
  std::map<std::string, json::Value> Properties;

  friend bool operator==(const Presentation&, const Presentation&) = default;
};

/// One SQL column of a stored value.
struct Column {
  /// Added to the owning property's column name.
  std::string Suffix;
  /// Value path inside the value; "$" for the whole value.
  std::string Path;
  std::string SQL;
  bool Nullable = false;

  friend bool operator==(const Column&, const Column&) = default;
};

/// How a value is stored in SQL.
struct Storage {
  /// "columns" or "jsonb".
  std::string Strategy;
  /// Always written; an empty list is written as null (no column list given).
  std::vector<Column> Columns;
  /// Value paths that searches look into; optional.
  std::vector<std::string> SearchPaths;

  friend bool operator==(const Storage&, const Storage&) = default;
};

/// Code bindings of an implemented type; every member optional.
struct Implementation {
  std::string GoPackage;
  std::string GoName;
  std::string TSModule;
  std::string TSName;
  std::string TSSchema;
  std::string FieldModule;
  std::string FieldName;

  friend bool operator==(const Implementation&, const Implementation&) = default;
};

/// One contract type. Every member but ID and Kind is optional.
struct Type {
  /// Equal to the type's key in its registry.
  std::string ID;
  std::string ModelName;
  std::string Kind;
  /// The refined type of kinds simple and implemented.
  std::string Base;
  std::vector<Field> Fields;
  /// The item type of a list.
  std::string ElementType;
  std::vector<typecontract::Option> Options;
  std::vector<Constraint> Constraints;
  /// Presentation key ("edit", "display", "edit/compact", ...) to presentation.
  std::map<std::string, typecontract::Presentation> Presentations;
  /// Finding code to the message key that replaces the default for it.
  std::map<std::string, std::string> Errors;
  std::optional<typecontract::Storage> Storage;
  std::optional<typecontract::Implementation> Implementation;
  std::string NativeValidation;
  std::vector<std::string> Normalization;

  friend bool operator==(const Type&, const Type&) = default;
};

/// One validation finding. MessageKey is never written to JSON.
struct Error {
  std::string TypeID;
  /// Value path of the finding; empty for the whole value.
  std::string Path;
  std::string Code;
  /// Always written, as {} when empty.
  std::map<std::string, json::Value> Parameters;
  std::string MessageKey;

  friend bool operator==(const Error&, const Error&) = default;
};

/// Extra checks of implemented types, by type identifier: each takes a value and its value
/// path and returns its findings (none when the value passes).
using Validators =
    std::map<std::string,
             std::function<std::vector<Error>(const Dynamic& value, std::string_view path)>,
             std::less<>>;

/// One parsed line of a declaration body: the command name and its options. Not serialised.
struct Declaration {
  std::string Name;
  /// Option name to its text.
  std::map<std::string, std::string, std::less<>> Arguments;

  /// The text of option `name`; empty when the line does not give it.
  std::string_view Arg(std::string_view name) const {
    const auto it = Arguments.find(name);
    return it == Arguments.end() ? std::string_view() : std::string_view(it->second);
  }

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

// ---- contract JSON members ------------------------------------------------------------------
// The one declaration of each record's contract JSON, defined in type.cpp (contract_json.h
// writes and reads through it, and the template bindings below take their fields from it):
// members in record order, "optional" ones left out when empty, a "JSON value" read and written
// as Go's interface{}.

const json::Record<Field>& FieldJson();
const json::Record<Option>& OptionJson();
const json::Record<Constraint>& ConstraintJson();
const json::Record<Presentation>& PresentationJson();
const json::Record<Column>& ColumnJson();
const json::Record<Storage>& StorageJson();
const json::Record<Implementation>& ImplementationJson();
const json::Record<Type>& TypeJson();
/// MessageKey is not a member of the contract JSON.
const json::Record<Error>& ErrorJson();

// ---- template bindings -----------------------------------------------------------------------
// Templates see the records as typecontract.<Record>, members by the names above and in that
// order; an optional record is a pointer, nil when absent. The JSON maps (Properties,
// Parameters) are fields in their place that give Go's view of the decoded JSON
// (json::TemplateValue).

void BindRecord(gotemplate::Binding<Field>& b);
void BindRecord(gotemplate::Binding<Option>& b);
void BindRecord(gotemplate::Binding<Constraint>& b);
void BindRecord(gotemplate::Binding<Presentation>& b);
void BindRecord(gotemplate::Binding<Column>& b);
void BindRecord(gotemplate::Binding<Storage>& b);
void BindRecord(gotemplate::Binding<Implementation>& b);
void BindRecord(gotemplate::Binding<Type>& b);
void BindRecord(gotemplate::Binding<Error>& b);

}  // namespace vorn::typecontract

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Field);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Option);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Constraint);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Presentation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Column);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Storage);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Implementation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Type);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::typecontract::Error);
