// The property, relation and constraint lists of entity statements read from any text (three
// texts between NUL bytes): each read fails with an error or with the name builder's raised
// failure, or yields named, typed properties (grouped ones carrying their group's prefix),
// relations whose targets are among the entities, and constraints of two or more names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/property_list.h"
#include "scripts/sservices/smodel/relation_list.h"

namespace {

namespace sm = vorn::smodel;
namespace gt = vorn::gentypes;

// Runs `read`; a raised failure must be the name builder's.
template <class Read>
void Guarded(Read read) {
  try {
    read();
  } catch (const vorn::Panic& panic) {
    VORN_CHECK(panic.message().starts_with("name first char must be a letter for name '"),
               "an unexpected raised failure");
  }
}

void CheckProperties(const vorn::Expected<std::vector<gt::Property>>& got) {
  if (!got) return;
  for (const gt::Property& p : *got) {
    VORN_CHECK(!p.Name.InnerName.empty() || !p.Name.SnakeCase.empty(), "an unnamed property");
    VORN_CHECK(!p.Type.Name.SnakeCase.empty(), "an untyped property");
    if (p.Group) {
      VORN_CHECK(p.Name.SnakeCase.starts_with(p.Group->Name.SnakeCase),
                 "a grouped property without its group's prefix");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> texts = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  const std::string& properties = texts[0];
  const std::string relations = texts.size() > 1 ? texts[1] : "";
  const std::string constraints = texts.size() > 2 ? texts[2] : "";

  const std::vector<gt::Role> roles = {
      gt::Role{.Name = vorn::gencomm::NameFromUnderscore("admin")}};
  const std::vector<gt::Structure> entities = {gt::NewStructure("customer"),
                                               gt::NewStructure("order_item")};
  const vorn::appdef::Model model;
  const sm::TypeResolver resolver = [&model](std::string_view name) -> std::optional<gt::Type> {
    const gt::Type* type = model.LookupType(name);
    if (type == nullptr) return std::nullopt;
    return *type;
  };

  Guarded([&] {
    CheckProperties(sm::ParsePropertiesLocal(vorn::Context::Background(), properties, roles));
  });
  Guarded([&] {
    CheckProperties(
        sm::ParsePropertiesLocal(vorn::Context::Background(), properties, roles, resolver));
  });
  Guarded([&] {
    const auto got = sm::ParseRelations(vorn::Context::Background(), relations, entities, roles);
    if (!got) return;
    for (const gt::Relation& r : *got) {
      VORN_CHECK(r.To != nullptr && sm::FindEntity(entities, r.To->Name.SnakeCase) != nullptr,
                 "a relation target outside the entities");
      VORN_CHECK(!r.Flags.Required, "a required relation");
    }
  });
  const auto got = sm::ParseUniqueConstraintsCommands(vorn::Context::Background(), constraints);
  if (got) {
    for (const auto& fields : *got) VORN_CHECK(fields.size() >= 2, "a constraint of one field");
  }
  return 0;
}
