#pragma once
// In-memory models for the nested CRUD and owner-scope tests: a blog whose
// posts have comments (relation post) and whose comments have replies (relation
// comment).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands::testmodel {

inline gentypes::Property Prop(std::string_view name, gentypes::BuiltinType type) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = gentypes::Builtin(type)};
}

inline gentypes::Relation Rel(std::string_view name, const gentypes::Structure& to) {
  return gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                            .To = std::make_shared<const gentypes::Structure>(to)};
}

inline gentypes::EntityCRUDChild Collection(std::string_view entity, std::string_view relation,
                                            std::vector<std::string> list = {},
                                            std::vector<std::string> persist = {}) {
  gentypes::EntityCRUDChild c{.Entity = std::string(entity), .Relation = std::string(relation)};
  if (!list.empty()) c.PropertyList["list"] = std::move(list);
  if (!persist.empty()) c.PropertyList["persist"] = std::move(persist);
  return c;
}

inline void AddCRUD(gentypes::Structure& s, gentypes::TextMap<gentypes::EntityCRUDChild> children) {
  s.Modules["crud"] = gentypes::EntityModule{.Type = "crud", .Children = std::move(children)};
}

// blog_post declares comments (comment by post); comment declares replies
// (reply by comment).
inline std::shared_ptr<appdef::Model> BlogModel(std::string prefix = "example.com/blog") {
  using gentypes::BuiltinType;
  auto model = std::make_shared<appdef::Model>();
  model->GO.Prefix = std::move(prefix);
  gentypes::Structure post = gentypes::NewStructure(
      "blog_post",
      std::vector{Prop("id", BuiltinType::kID), Prop("title", BuiltinType::kShortText)});
  gentypes::Structure comment = gentypes::NewStructure(
      "comment", std::vector{Prop("id", BuiltinType::kID), Prop("body", BuiltinType::kShortText)});
  comment.AddRelation(Rel("post", post));
  gentypes::Structure reply = gentypes::NewStructure(
      "reply", std::vector{Prop("id", BuiltinType::kID), Prop("text", BuiltinType::kShortText)});
  reply.AddRelation(Rel("comment", comment));
  AddCRUD(post, {{"comments", Collection("comment", "post", {"body"}, {"body"})}});
  AddCRUD(comment, {{"replies", Collection("reply", "comment", {"text"}, {"text"})}});
  model->Entities = {post, comment, reply};
  return model;
}

}  // namespace vorn::commands::testmodel
