#include "scripts/gencommon/gencode/gentypes/type.h"

#include <utility>

#include "app/typecontract/contract_json.h"

namespace vorn::gentypes {

json::Value ToJson(const TypeColumn& column) {
  return json::Value(json::Object{{"suffix", json::Value(column.Suffix)},
                                  {"sql", json::Value(column.SQL)},
                                  {"nullable", json::Value(column.Nullable)}});
}

Expected<json::Value> ToJson(const TypeExtension& extension) {
  json::Object out;
  if (extension.Contract != nullptr) {
    VORN_ASSIGN_OR_RETURN(json::Value contract, typecontract::ToJson(*extension.Contract), "");
    out.push_back({"contract", std::move(contract)});
  }
  out.push_back({"goPackage", json::Value(extension.GoPackage)});
  out.push_back({"goName", json::Value(extension.GoName)});
  out.push_back({"tsModule", json::Value(extension.TSModule)});
  out.push_back({"tsName", json::Value(extension.TSName)});
  out.push_back({"tsSchema", json::Value(extension.TSSchema)});
  out.push_back({"fieldModule", json::Value(extension.FieldModule)});
  out.push_back({"fieldName", json::Value(extension.FieldName)});
  out.push_back({"initial", json::Value(extension.Initial)});
  out.push_back({"searchColumn", json::Value(extension.SearchColumn)});
  if (extension.Columns.empty()) {
    out.push_back({"columns", json::Value()});
  } else {
    json::Array columns;
    columns.reserve(extension.Columns.size());
    for (const TypeColumn& column : extension.Columns) columns.push_back(ToJson(column));
    out.push_back({"columns", json::Value(std::move(columns))});
  }
  return json::Value(std::move(out));
}

}  // namespace vorn::gentypes
