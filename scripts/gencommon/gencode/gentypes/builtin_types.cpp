/*
 * Builds the table of built-in types once and answers look-ups by enum value, by exact identifier
 * or by snake name. Every look-up reads the one table behind TheTable, so a type has the same
 * address however it is found and callers may compare pointers.
 */
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

#include <cstddef>
#include <vector>

namespace vorn::gentypes {
namespace {

struct Table {
  std::vector<const Type*> by_index;
  TypeTable by_id;
};

// Built once, on first use, then only read: the table is immutable process-wide data.
const Table& TheTable() {
  static const Table table = [] {
    Table t;
    for (const std::string_view id : kBuiltinTypeIds) {
      t.by_id.emplace(std::string(id), Type{.Name = gencomm::NameFromUnderscore(id)});
    }
    // These pointers aim at map nodes, which keep their addresses when the table is moved out of
    // the lambda; a copied Table would still point into its source.
    for (const std::string_view id : kBuiltinTypeIds) {
      t.by_index.push_back(&t.by_id.find(id)->second);
    }
    return t;
  }();
  return table;
}

}  // namespace

const TypeTable& BuiltinTypes() { return TheTable().by_id; }

const Type& Builtin(BuiltinType which) {
  // An enum value beyond the listed identifiers makes at() throw std::out_of_range.
  return *TheTable().by_index.at(static_cast<std::size_t>(which));
}

const Type* FindBuiltinType(std::string_view id) {
  const TypeTable& table = BuiltinTypes();
  const auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

const Type* LookupBuiltinType(std::string_view name) {
  if (const Type* by_key = FindBuiltinType(name)) return by_key;
  // Only reached when no key matches, as for "id", whose key is "ID".
  for (const auto& [id, type] : BuiltinTypes()) {
    if (type.Name.SnakeCase == name) return &type;
  }
  return nullptr;
}

bool IsValueName(std::string_view text) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace vorn::gentypes
