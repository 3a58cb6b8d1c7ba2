/*
 * Fills a new Registry with the built-in types and returns it by value, so callers share no state.
 * Small factories set the parts that types have in common: Contract gives the identity, kind and
 * base, and the others extend its result with a validation name, a bound or a list of options.
 * Builtins adds what is particular to a type and then moves it into the registry with Put. A type
 * must therefore be complete before its Put, because the local object is moved from afterwards.
 */
#include "app/typecontract/builtins.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::typecontract {
namespace {

// Passes the value through the property "value". The display of short_text uses "content" instead
// and so writes its presentation out in full.
typecontract::Presentation Component(std::string component) {
  return typecontract::Presentation{.Component = std::move(component), .ValueProperty = "value"};
}

// The edit field of a type and the plain display of its value.
std::map<std::string, typecontract::Presentation> EditAndValue(std::string edit_component) {
  // The keys are plain modes without a variant. Types that use this helper differ only in their
  // edit component, since the display is the same for each of them.
  return {{"edit", Component(std::move(edit_component))}, {"display", Component("core.value")}};
}

// One id serves as both ID and ModelName. A base is passed only for simple types, such as
// date_time over the instant kind; the others leave it out. The views are copied into strings, so
// the type does not depend on the lifetime of the arguments.
Type Contract(std::string_view id, std::string_view kind, std::string_view base = "") {
  return Type{.ID = std::string(id),
              .ModelName = std::string(id),
              .Kind = std::string(kind),
              .Base = std::string(base)};
}

// A simple text type checked by the native adapter of its own name.
Type ValidatedText(std::string_view id) {
  // Normalisation and presentations are left to the caller, which sets them on the returned type
  // before Put, as password does.
  Type type = Contract(id, kKindSimple, kKindShortText);
  type.NativeValidation = std::string(id);
  return type;
}

// Quantity with 1 and stock_quantity with 0 both come from here, so they differ in their ids and
// in this bound and in nothing else. Anything added here reaches both, and a test holds them to
// that.
Type Minimum(std::string_view id, double minimum) {
  Type type = Contract(id, kKindSimple, kKindInteger);
  type.Constraints.push_back(Constraint{.Kind = std::string(kConstraintMinValue),
                                        .Value = minimum,
                                        .MessageKey = std::string(kMinValueMessageKey)});
  type.Presentations = EditAndValue("core.number-field");
  return type;
}

// Options keep the order of the values passed in. The id is also the validation name and part of
// each label key, so renaming an enum changes all three.
Type StatusEnum(std::string_view id, std::span<const std::string_view> values) {
  Type type = Contract(id, kKindEnum);
  for (const std::string_view value : values) {
    // For product_status and draft the key is "core.product_status.draft".
    type.Options.push_back(
        Option{.Value = std::string(value),
               .LabelKey = "core." + std::string(id) + "." + std::string(value)});
  }
  type.NativeValidation = std::string(id);
  type.Normalization = {"trim-space", "lower-ascii"};
  return type;
}

// The label word is separate from the name because the two can differ: the money field "value" is
// labelled core.field.amount, and "lat" is labelled core.field.latitude.
Field RequiredField(std::string name, std::string_view type, std::string label_word) {
  return Field{.Name = std::move(name),
               .Type = std::string(type),
               .LabelKey = "core.field." + std::move(label_word),
               .Required = true};
}

// Nullable is not set, so the column keeps the default, which is not nullable.
Column StoredColumn(std::string suffix, std::string path, std::string sql) {
  return Column{.Suffix = std::move(suffix), .Path = std::move(path), .SQL = std::move(sql)};
}

}  // namespace

Registry Builtins() {
  Registry registry;

  Type short_text = Contract(kKindShortText, kKindShortText);
  // Written out because the text display takes its value through "content", which neither
  // Component nor EditAndValue can express.
  short_text.Presentations = {{"edit", Component("core.text-field")},
                              {"display", typecontract::Presentation{.Component = "core.text",
                                                                     .ValueProperty = "content"}}};
  registry.Put(std::move(short_text));

  Type boolean = Contract(kKindBool, kKindBool);
  boolean.Presentations = EditAndValue("core.toggle-field");
  registry.Put(std::move(boolean));

  for (const std::string_view id : {kKindNumber, kKindInteger}) {
    Type number = Contract(id, id);
    number.Presentations = EditAndValue("core.number-field");
    registry.Put(std::move(number));
  }
  registry.Put(Minimum(kKindQuantity, 1));
  registry.Put(Minimum(kKindStockQuantity, 0));

  Type instant = Contract(kKindInstant, kKindInstant);
  instant.Presentations = EditAndValue("core.instant-field");
  registry.Put(std::move(instant));
  Type date = Contract(kKindDate, kKindDate);
  date.Presentations = EditAndValue("core.date-field");
  registry.Put(std::move(date));
  registry.Put(Contract("date_time", kKindSimple, kKindInstant));

  // These nine ids need nothing beyond their validation name. The four in the next loop also get
  // the trim-space step, so moving an id from one list to the other changes its normalisation.
  for (const std::string_view id : {"id", "email", "nice_name", "web_title", "seo_description",
                                    "country", "language", "role", "web_slug"}) {
    registry.Put(ValidatedText(id));
  }
  for (const std::string_view id : {"username", "sku", "order_number", "payment_reference"}) {
    Type type = ValidatedText(id);
    type.Normalization = {"trim-space"};
    registry.Put(std::move(type));
  }

  Type password = ValidatedText("password");
  password.Normalization = {"trim-space"};
  // The display uses the same component as EditAndValue but adds the property format with the text
  // secret. Building the map with that helper would lose the property.
  password.Presentations = {
      {"edit", Component("core.secret-field")},
      {"display", typecontract::Presentation{.Component = "core.value",
                                             .ValueProperty = "value",
                                             .Properties = {{"format", json::Value("secret")}}}}};
  registry.Put(std::move(password));

  Type person_name = ValidatedText("person_name");
  person_name.Normalization = {"collapse-space"};
  registry.Put(std::move(person_name));

  registry.Put(StatusEnum("product_status", kProductStatusOptions));
  registry.Put(StatusEnum("order_status", kOrderStatusOptions));

  Type money = Contract("money", kKindObject);
  money.Fields = {RequiredField("value", kKindInteger, "amount"),
                  RequiredField("currency", kKindShortText, "currency")};
  // The path of a column names a field of the type, while its suffix is free: the field "value" is
  // stored under the suffix amount. A renamed field needs its path changed here too.
  money.Storage = typecontract::Storage{.Strategy = std::string(kStorageColumns),
                                        .Columns = {StoredColumn("amount", "value", "BIGINT"),
                                                    StoredColumn("currency", "currency", "TEXT")}};
  money.NativeValidation = "money";
  money.Presentations = {{"edit", Component("core.money-field")},
                         {"display", Component("core.money-value")}};
  registry.Put(std::move(money));

  Type position = Contract("position", kKindObject);
  position.Fields = {RequiredField("lat", kKindNumber, "latitude"),
                     RequiredField("lon", kKindNumber, "longitude")};
  position.Storage =
      typecontract::Storage{.Strategy = std::string(kStorageColumns),
                            .Columns = {StoredColumn("lat", "lat", "DOUBLE PRECISION"),
                                        StoredColumn("lon", "lon", "DOUBLE PRECISION")}};
  position.NativeValidation = "position";
  position.Presentations = {{"edit", Component("core.position-field")},
                            {"display", Component("core.position-value")}};
  registry.Put(std::move(position));

  registry.Put(Contract("json_value", kKindJson));
  // Has the same kind as json_value and differs from it, apart from its id, by the validation name
  // alone.
  Type block_content = Contract("block_content", kKindJson);
  block_content.NativeValidation = "block_content";
  registry.Put(std::move(block_content));

  return registry;
}

}  // namespace vorn::typecontract
