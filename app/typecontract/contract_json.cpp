/*
 * Turns contract records and whole registries into JSON and reads a type back. Each record is
 * handed to the JSON description declared for it, and for a type the same description serves both
 * directions. The registry form feeds ContractJson, whose text Registry::Fingerprint digests, so a
 * change to member order, key order or escaping also changes the fingerprint.
 */
#include "app/typecontract/contract_json.h"

#include <string>
#include <utility>

#include "app/typecontract/digest.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {

// The members of each record are declared once, in type.h.

json::Value ToJson(const Field& field) { return FieldJson().Write(field); }
json::Value ToJson(const Option& option) { return OptionJson().Write(option); }
Expected<json::Value> ToJson(const Constraint& constraint) {
  return ConstraintJson().TryWrite(constraint);
}
json::Value ToJson(const Presentation& presentation) {
  return PresentationJson().Write(presentation);
}
json::Value ToJson(const Column& column) { return ColumnJson().Write(column); }
json::Value ToJson(const Storage& storage) { return StorageJson().Write(storage); }
json::Value ToJson(const Implementation& implementation) {
  return ImplementationJson().Write(implementation);
}
Expected<json::Value> ToJson(const Type& type) { return TypeJson().TryWrite(type); }
json::Value ToJson(const Error& error) { return ErrorJson().Write(error); }

Expected<json::Value> ToJson(const Registry& registry) {
  // The registry's map is ordered by std::string comparison, which is byte order.
  json::Object out;
  for (const auto& [id, type] : registry.types()) {
    // The first type that cannot be written ends the whole conversion, so no partial registry is
    // returned.
    VORN_ASSIGN_OR_RETURN(json::Value value, ToJson(type), "");
    out.push_back(json::Member{id, std::move(value)});
  }
  return json::Value(std::move(out));
}

Expected<std::string> ContractJson(const Registry& registry) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, ToJson(registry), "");
  return json::WriteCompact(value, json::HtmlEscaping::kEscape);
}

Expected<json::Value> NormalizeAny(json::Value value) { return json::DecodedAny(std::move(value)); }

Expected<Type> FromJson(const json::Value& value) { return TypeJson().Read(value); }

std::string Registry::Fingerprint() const {
  const Expected<std::string> text = ContractJson(*this);
  // The return type has no room for an error, so a registry that cannot be written, for example
  // because a constraint value is NaN, throws instead of yielding a digest.
  if (!text) throw Panic(text.error());
  return Sha256Hex(*text);
}

}  // namespace vorn::typecontract
