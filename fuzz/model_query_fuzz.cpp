// Entity module queries: any block read for an entity that has a property of every built-in
// type, a model type and two relations either fails with a message or gives one condition tree
// whose every node is one the statements can make, naming only the entity's members.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/query.h"

namespace {

namespace gt = vorn::gentypes;
using vorn::gencomm::NameFromUnderscore;

// Builds the entity that the queries are parsed against. CheckNode and HasProperty judge the
// parsed tree by the same object, so a property added here is accepted there without another
// change.
gt::Structure Entity() {
  std::vector<gt::Property> properties = {
      {.Name = NameFromUnderscore("rank"), .Type = {.Name = NameFromUnderscore("colour")}}};
  for (const std::string_view type : gt::kBuiltinTypeIds) {
    // Each of these properties is named after its own type id, so an input reaches a type by
    // spelling that id. The dereference needs FindBuiltinType to know every id in the list.
    properties.push_back({.Name = NameFromUnderscore(type), .Type = *gt::FindBuiltinType(type)});
  }
  gt::Structure entity = gt::NewStructure("post", properties);
  // CheckNode spells out these two relation names again, so a relation added or renamed here must
  // be changed there too.
  for (const auto& [name, target] : {std::pair{"author", "user"}, std::pair{"tag", "label"}}) {
    entity.AddRelation({.Name = NameFromUnderscore(name),
                        .To = std::make_shared<const gt::Structure>(gt::NewStructure(target))});
  }
  return entity;
}

// Compares the snake case form of each property name rather than the map key, since that is the
// form a condition's Field is matched in.
bool HasProperty(const gt::Structure& entity, const std::string& snake) {
  for (const auto& [key, property] : entity.Properties) {
    if (property.Name.SnakeCase == snake) return true;
  }
  return false;
}

void CheckNode(const gt::Structure& entity, const gt::EntityModuleQueryCondition& c) {
  const std::string& op = c.Operator;
  // Combinations return early, so the checks below see comparisons only. An "and" over an "eq" and
  // an "in" recurses twice, once for each.
  if (op == "and" || op == "or") {
    VORN_CHECK(!c.Conditions.empty(), "a combination without conditions");
    VORN_CHECK(c.Field.empty() && c.Relation.empty() && c.Value.empty() && c.Values.empty() &&
                   c.ValueSource.empty(),
               "a combination with a value");
    for (const auto& nested : c.Conditions) CheckNode(entity, nested);
    return;
  }
  VORN_CHECK(c.Conditions.empty(), "a comparison with nested conditions");
  if (op == "eq") {
    // Comparing the two empty() results demands exactly one of them: a Field with no Relation
    // gives false != true and passes, while both set gives false != false and fails.
    VORN_CHECK(c.Field.empty() != c.Relation.empty(), "eq on both or neither");
    VORN_CHECK(c.ValueSource == "literal" || (c.ValueSource == "context" && c.Value == "user.id"),
               "eq with another source");
  } else if (op == "in") {
    VORN_CHECK(!c.Values.empty() && c.Value.empty(), "in without values");
  } else if (op == "lt" || op == "gte") {
    VORN_CHECK(!c.Value.empty() && c.Values.empty(), "an order comparison without one value");
  } else {
    // Any operator without a branch above must be "notnull", so a new operator needs its own
    // branch.
    VORN_CHECK(op == "notnull" && c.ValueSource.empty(), "an unknown operator");
  }
  if (!c.Field.empty()) VORN_CHECK(HasProperty(entity, c.Field), "a field the entity lacks");
  if (!c.Relation.empty()) {
    VORN_CHECK(c.Relation == "author" || c.Relation == "tag", "a relation the entity lacks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const gt::Structure entity = Entity();
  static const std::vector<gt::Role> roles = {{.Name = NameFromUnderscore("admin")}};
  const auto root = vorn::moduleaddc::ParseQueryForEntity(vorn::Context::Background(), entity,
                                                          roles, vorn::fuzz::AsText(data, size));
  if (!root) {
    VORN_CHECK(!root.error().message().empty(), "a failure without a message");
    return 0;
  }
  // A successful parse may still hold a null tree, hence the test before the second dereference.
  if (*root) CheckNode(entity, **root);
  return 0;
}
