/*
 * Checks how a model turns into management surfaces and how those are written as JSON. Most tests
 * build a small model in memory from the helpers at the top, pass it to FoundationSurfaces and
 * pick surfaces by ID or by position, which works because results come sorted by ID. One test
 * reads a fixture from disk and compares its whole output with a golden file; another feeds raw
 * declarations to ResolveFoundation. The helpers copy what they are given, so an entity needs its
 * fields before a module or relation is made from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/model_documents.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using gentypes::BuiltinType;

// Starts from the source directory set at build time, so the tests do not depend on the working
// directory.
const std::filesystem::path& Testdata() {
  static const std::filesystem::path dir =
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation";
  return dir;
}

// The record's compact JSON; a record that does not write fails the test.
std::string Compact(const FoundationSurface& record) {
  const Expected<json::Value> written = FoundationSurfaceJson().TryWrite(record);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns a string; hence the empty string on failure.
  EXPECT_THAT(written, IsOk());
  return written ? json::WriteCompact(*written) : std::string();
}

// ---- small models built in memory ------------------------------------------------------------

gentypes::Role MakeRole(std::string_view name, bool super = false) {
  // The super flag is what lets admin read and write fields that carry no grants in the cases
  // below.
  return gentypes::Role{.Name = gencomm::NameFromUnderscore(name), .Flags = {.Super = super}};
}

std::vector<gentypes::Role> Roles(std::initializer_list<std::string_view> names) {
  std::vector<gentypes::Role> out;
  for (std::string_view n : names) out.push_back(MakeRole(n));
  return out;
}

// The grants of one field: r gives reading, rw gives reading and writing. A role in rw need not be
// repeated in r: with viewer in r and editor in rw both read, and of the two just editor writes.
struct Perms {
  std::vector<gentypes::Role> r;
  std::vector<gentypes::Role> rw;
};

// Without perms the field is left to the super role. It is not marked required, so a date built
// here comes out nullable.
gentypes::Property Prop(std::string_view name, BuiltinType type, Perms perms = {},
                        bool system = false) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = gentypes::Builtin(type),
                            .Flags = {.System = system},
                            .Perms = {.R = perms.r, .RW = perms.rw}};
}

// Keeps a copy of the target as it is at the call: a module given to the target later is not seen
// through the relation.
gentypes::Relation Rel(std::string_view name, const gentypes::Structure& to, Perms perms = {}) {
  return gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                            .To = std::make_shared<const gentypes::Structure>(to),
                            .Perms = {.R = perms.r, .RW = perms.rw}};
}

// An entity holding `properties` and `relations`, with a module under each key.
gentypes::Structure Entity(std::string_view name, std::vector<gentypes::Property> properties,
                           std::vector<gentypes::Relation> relations = {}) {
  // Sets no modules; callers assign Modules themselves once the fields are in place.
  gentypes::Structure s = gentypes::NewStructure(name, properties);
  s.AddRelations(relations);
  return s;
}

// A module whose "list" and "persist" lists both hold every property and relation of `entity`.
gentypes::EntityModule Module(std::string_view type, const gentypes::Structure& entity) {
  // Copies the fields at the moment of the call, in the key order of the entity's maps, so they
  // are listed sorted whatever order a test declares. An entity without fields leaves both lists
  // absent, which reads as empty.
  gentypes::EntityModule m{.Type = std::string(type)};
  for (const auto& [key, p] : entity.Properties) {
    m.PropertyList["list"].push_back(p);
    m.PropertyList["persist"].push_back(p);
  }
  for (const auto& [key, r] : entity.Relations) {
    m.RelationList["list"].push_back(r);
    m.RelationList["persist"].push_back(r);
  }
  return m;
}

// The roles admin (super), viewer, editor, declared out of byte order.
appdef::Model ModelWith(std::vector<gentypes::Structure> entities) {
  appdef::Model model;
  // With this order an expectation such as admin, editor, viewer fails if the sorting is lost.
  model.Roles.All = {MakeRole("viewer"), MakeRole("admin", true), MakeRole("editor")};
  model.Entities = std::move(entities);
  return model;
}

const FoundationSurface* Find(const std::vector<FoundationSurface>& surfaces,
                              std::string_view id) {
  for (const FoundationSurface& s : surfaces) {
    // The pointer leads into the caller's vector and is valid as long as that is; null means no
    // surface has the ID.
    if (s.ID == id) return &s;
  }
  return nullptr;
}

const FoundationField* FindField(const FoundationSurface& s, std::string_view name) {
  // List is searched before Persist, so a field in both comes from List. A field in persist alone,
  // such as postId in the nesting test, is still found.
  for (const auto* list : {&s.List, &s.Persist}) {
    for (const FoundationField& f : *list) {
      if (f.Name == name) return &f;
    }
  }
  return nullptr;
}

// ---- the worked example -------------------------------------------------------------------------

TEST(ResolveFoundation, OrdersFixtureGivesItsFourSurfacesInIDOrder) {
  auto tree = fs::ConfinedFileSystem::Open((Testdata() / "orders").string());
  ASSERT_THAT(tree, IsOk());
  auto documents = ReadModelDocuments(Context::Background(), **tree, "herd/_model.vorn", false);
  ASSERT_THAT(documents, IsOk());
  auto surfaces = ResolveFoundation(*documents);
  ASSERT_THAT(surfaces, IsOk());

  std::vector<std::string> ids;
  for (const FoundationSurface& s : *surfaces) ids.push_back(s.ID + " " + s.Path);
  // The nested surface follows crud because the parent's ID is a prefix of its own; the index
  // checks below rest on this order.
  EXPECT_THAT(ids, ElementsAre("foundation.order.crud /admin/order",
                               "foundation.order.crud.lines /admin/order/:orderId/lines",
                               "foundation.order.mine /my/order",
                               "foundation.order.personal_row_crud /personal/order"));
  const FoundationSurface& lines = (*surfaces)[1];
  EXPECT_EQ(lines.Kind, "nested_crud");
  EXPECT_EQ(lines.Parent, "foundation.order.crud");
  EXPECT_EQ(lines.Root, "order");
  ASSERT_EQ(lines.Context.size(), 1u);
  EXPECT_EQ(lines.Context[0].Name, "orderId");
  EXPECT_EQ((*surfaces)[2].MaskPolicy, "owner");
  EXPECT_EQ((*surfaces)[3].MaskPolicy, "personal");

  // The golden file holds one array of all the surfaces, so a change to any written key or to
  // their order shows up here. The final line break is part of the compared text.
  json::Array written;
  for (const FoundationSurface& s : *surfaces) {
    Expected<json::Value> one = FoundationSurfaceJson().TryWrite(s);
    ASSERT_THAT(one, IsOk());
    written.push_back(std::move(*one));
  }
  vorn::testing::ExpectGolden(Testdata(), "orders_surfaces.json",
                              json::WriteIndented(json::Value(std::move(written))) + "\n");
}

// ---- roles --------------------------------------------------------------------------------------

TEST(FoundationSurfaces, ReadAndWriteRolesOfFields) {
  const Perms viewer_reads{.r = Roles({"viewer"})};
  const Perms editor_writes{.r = Roles({"viewer"}), .rw = Roles({"editor"})};
  const gentypes::Structure user = Entity("user", {Prop("id", BuiltinType::kID)});
  // Takes the entity by value, so the caller's stays without the module. The entity must already
  // have its fields, since the module's lists are copied from them.
  const auto crud_of = [](gentypes::Structure e, std::string_view key = "crud") {
    e.Modules[std::string(key)] = Module("crud", e);
    return e;
  };
  // Each row names one field of one surface with the readers and writers expected of it. The model
  // is a function, so it is built when its row runs, under that row's trace.
  const struct Case {
    std::string name;
    std::function<appdef::Model()> model;
    std::string surface;
    std::string field;
    std::vector<std::string> read;
    std::vector<std::string> write;
  } cases[] = {
      {"a field without permissions is the super role's",
       [&] {
         return ModelWith({crud_of(Entity("post", {Prop("title", BuiltinType::kShortText)}))});
       },
       "foundation.post.crud", "title", {"admin"}, {"admin"}},
      {"read and read-write roles, sorted",
       [&] {
         // Viewer reads through r, editor reads and writes through rw, and admin does both as the
         // super role.
         return ModelWith(
             {crud_of(Entity("post", {Prop("title", BuiltinType::kShortText, editor_writes)}))});
       },
       "foundation.post.crud", "title", {"admin", "editor", "viewer"}, {"admin", "editor"}},
      {"roles match by inner name",
       [&] {
         // The grant says Editor where the model says editor. The expected names have the model's
         // spelling, since RolesOf puts out the names of the model's roles, not those of the
         // grant.
         const Perms odd{.rw = {MakeRole("Editor")}};
         return ModelWith({crud_of(Entity("post", {Prop("title", BuiltinType::kShortText, odd)}))});
       },
       "foundation.post.crud", "title", {"admin", "editor"}, {"admin", "editor"}},
      {"a password is read by no role and written as granted",
       [&] {
         // The grants equal those of title above, so it is the password type alone that empties
         // the readers.
         return ModelWith(
             {crud_of(Entity("post", {Prop("secret", BuiltinType::kPassword, editor_writes)}))});
       },
       "foundation.post.crud", "secret", {}, {"admin", "editor"}},
      {"a system property is never written",
       [&] {
         return ModelWith({crud_of(
             Entity("post", {Prop("stamp", BuiltinType::kShortText, editor_writes, true)}))});
       },
       "foundation.post.crud", "stamp", {"admin", "editor", "viewer"}, {}},
      {"a read-only entity has no writer",
       [&] {
         gentypes::Structure e =
             crud_of(Entity("post", {Prop("title", BuiltinType::kShortText, editor_writes)}));
         // Here the type makes the entity read-only, whatever the key archive says.
         e.Modules["archive"] = gentypes::EntityModule{.Type = "read_only"};
         return ModelWith({e});
       },
       "foundation.post.crud", "title", {"admin", "editor", "viewer"}, {}},
      {"a traffic entity has no writer",
       [&] {
         gentypes::Structure e =
             crud_of(Entity("post", {Prop("title", BuiltinType::kShortText, editor_writes)}));
         // Here the type is empty and the key traffic has the effect.
         e.Modules["traffic"] = gentypes::EntityModule{};
         return ModelWith({e});
       },
       "foundation.post.crud", "title", {"admin", "editor", "viewer"}, {}},
      // Owner and personal surfaces give every role every field the module lists, whatever the
      // model grants: the native services decide whose rows a user touches.
      {"an owner surface lists every role",
       [&] {
         // Viewer is granted reading alone, yet every role is expected to write: the "owner"
         // policy does not consult the grants.
         gentypes::Structure e =
             Entity("post", {Prop("title", BuiltinType::kShortText, viewer_reads)},
                    {Rel("author", user)});
         e.Modules["mine"] = Module("my_crud", e);
         e.Modules["mine"].OwnerRelation = "author";
         return ModelWith({user, e});
       },
       "foundation.post.mine", "title", {"admin", "editor", "viewer"},
       {"admin", "editor", "viewer"}},
      {"a personal surface lists every role but for a password's readers",
       [&] {
         gentypes::Structure e = Entity("post", {Prop("secret", BuiltinType::kPassword)});
         // The empty type lets the key decide the kind. The secret has no grants and still every
         // role writes it.
         e.Modules["personal_row_crud"] = Module("", e);
         return ModelWith({e});
       },
       "foundation.post.personal_row_crud", "secret", {}, {"admin", "editor", "viewer"}},
      {"an owner surface still writes no system field",
       [&] {
         gentypes::Structure e =
             Entity("post", {Prop("stamp", BuiltinType::kShortText, {}, true)});
         e.Modules["mine"] = Module("my_crud", e);
         return ModelWith({e});
       },
       "foundation.post.mine", "stamp", {"admin", "editor", "viewer"}, {}},
      {"a relation's field",
       [&] {
         return ModelWith(
             {user, crud_of(Entity("post", {}, {Rel("author", user, editor_writes)}))});
       },
       "foundation.post.crud", "authorId", {"admin", "editor", "viewer"}, {"admin", "editor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto surfaces = FoundationSurfaces(c.model());
    ASSERT_THAT(surfaces, IsOk());
    const FoundationSurface* s = Find(*surfaces, c.surface);
    ASSERT_NE(s, nullptr);
    const FoundationField* f = FindField(*s, c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ReadRoles, c.read);
    EXPECT_EQ(f->WriteRoles, c.write);
  }
}

TEST(FoundationSurfaces, FieldsOfOneList) {
  const gentypes::Structure user = Entity("user", {Prop("id", BuiltinType::kID)});
  // Gathers the fields with special treatment: a property that takes the name of the relation's
  // field, a role, an optional date and a creation time.
  gentypes::Structure post =
      Entity("post",
             {Prop("author_id", BuiltinType::kShortText), Prop("level", BuiltinType::kRole),
              Prop("at", BuiltinType::kDateTime), Prop("made", BuiltinType::kCreatedAt)},
             {Rel("author", user)});
  // A model type that only shares the built-in's name is not a date.
  gentypes::Property lookalike = Prop("seen", BuiltinType::kModifiedAt);
  // The extension makes the type unequal to the built-in while its name stays modified_at, so the
  // field is an "instant" by name yet not nullable.
  lookalike.Type.Extension = std::make_shared<gentypes::TypeExtension>();
  post.AddProperty(lookalike);
  // Made after AddProperty, or seen would be missing from the lists. The user entity has no
  // modules and gives no surface.
  post.Modules["crud"] = Module("", post);
  const auto surfaces = FoundationSurfaces(ModelWith({user, post}));
  ASSERT_THAT(surfaces, IsOk());
  ASSERT_EQ(surfaces->size(), 1u);
  const FoundationSurface& s = surfaces->front();
  std::vector<std::string> names;
  for (const FoundationField& f : s.List) {
    // One string per field: name, type and contract type, with a question mark if it is nullable.
    names.push_back(f.Name + ":" + f.Type + ":" + f.ContractType() + (f.Nullable ? "?" : ""));
  }
  // The relation author is dropped behind the property author_id; made is "instant".
  EXPECT_THAT(names, ElementsAre("at:date_time:date_time?", "authorId:short_text:short_text",
                                 "level:role:foundation.role", "made:created_at:instant?",
                                 "seen:modified_at:instant"));
  // A role field offers all of the model's roles although it has no grants itself.
  EXPECT_THAT(FindField(s, "level")->Options, ElementsAre("admin", "editor", "viewer"));
  EXPECT_THAT(FindField(s, "at")->Options, IsEmpty());
}

TEST(FoundationSurfaces, NestedSurfacesLinkToTheirParents) {
  const gentypes::Structure user = Entity("user", {Prop("id", BuiltinType::kID)});
  const Perms editor_writes{.rw = Roles({"editor"})};
  gentypes::Structure post = Entity("post", {Prop("title", BuiltinType::kShortText)});
  const gentypes::Structure comment =
      Entity("comment", {Prop("body", BuiltinType::kShortText, editor_writes)},
             {Rel("post", post, editor_writes)});
  const gentypes::Structure reaction =
      Entity("reaction", {Prop("kind", BuiltinType::kShortText)}, {Rel("comment", comment)});
  gentypes::EntityModule crud = Module("crud", post);
  gentypes::EntityCRUDChild reactions{.Name = "reactions", .Entity = "reaction",
                                      .Relation = "comment"};
  reactions.PropertyList["list"] = {"kind"};
  gentypes::EntityCRUDChild comments{.Name = "comments", .Entity = "comment", .Relation = "post"};
  comments.PropertyList["list"] = {"body"};
  comments.PropertyList["persist"] = {"body"};
  // Puts the link itself in the persist list, so that postId becomes a field whose writers can be
  // checked.
  comments.RelationList["persist"] = {"post"};
  // Children and modules are stored by value, so the tree is put together from the inside out:
  // reactions into comments, comments into crud, crud into post. A later change to an inner one
  // would be lost.
  comments.Children["reactions"] = reactions;
  crud.Children["comments"] = comments;
  post.Modules["crud"] = crud;
  const auto surfaces = FoundationSurfaces(ModelWith({user, post, comment, reaction}));
  ASSERT_THAT(surfaces, IsOk());
  std::vector<std::string> ids;
  for (const FoundationSurface& s : *surfaces) ids.push_back(s.ID + " " + s.Path);
  EXPECT_THAT(ids, ElementsAre("foundation.post.crud /admin/post",
                               "foundation.post.crud.comments /admin/post/:postId/comments",
                               "foundation.post.crud.comments.reactions "
                               "/admin/post/:postId/comments/:commentId/reactions"));
  const FoundationSurface& top = (*surfaces)[0];
  const FoundationSurface& mid = (*surfaces)[1];
  const FoundationSurface& deep = (*surfaces)[2];
  EXPECT_THAT(top.Children, ElementsAre("foundation.post.crud.comments"));
  EXPECT_THAT(mid.Children, ElementsAre("foundation.post.crud.comments.reactions"));
  // The outermost parent comes first: entry 0 is post, entry 1 is comment. The root stays post at
  // both nested levels.
  ASSERT_EQ(deep.Context.size(), 2u);
  EXPECT_EQ(deep.Context[1].Surface, "foundation.post.crud.comments");
  EXPECT_EQ(deep.Context[1].Name, "commentId");
  EXPECT_EQ(deep.Context[1].Entity, "comment");
  EXPECT_EQ(deep.Context[1].Relation, "comment");
  EXPECT_EQ(deep.Root, "post");
  // The link to the parent is never written, even by a role the model lets write it.
  const FoundationField* link = FindField(mid, "postId");
  ASSERT_NE(link, nullptr);
  EXPECT_THAT(link->WriteRoles, IsEmpty());
  // The body carries the same grants as the link, so the empty list above is due to the parent
  // link alone.
  EXPECT_THAT(FindField(mid, "body")->WriteRoles, ElementsAre("admin", "editor"));
  // Access follows the top entity's crud lists: title is the super role's alone.
  EXPECT_THAT(mid.AccessRoles, ElementsAre("admin"));
  // AddNested is what fills the access roles, so a top-level surface has none and its JSON says
  // null.
  EXPECT_TRUE(top.AccessRoles.empty());
}

TEST(FoundationSurfaces, RolesOfAnEntityWithoutFields) {
  gentypes::Structure empty = Entity("empty", {});
  gentypes::EntityModule cards{.Type = "summary_cards"};
  // The counter matters: summary roles are collected just when there is a summary, so without it
  // the empty result would prove nothing.
  cards.Modules["counters"]["total_count"] = gentypes::EntityModule{.Type = "top_box_counter"};
  empty.Modules["summary_cards"] = cards;
  gentypes::EntityModule crud{.Type = "crud"};
  gentypes::EntityCRUDChild child{.Name = "parts", .Entity = "part", .Relation = "empty"};
  crud.Children["parts"] = child;
  empty.Modules["crud"] = crud;
  const gentypes::Structure part = Entity("part", {}, {Rel("empty", empty)});
  const auto surfaces = FoundationSurfaces(ModelWith({empty, part}));
  ASSERT_THAT(surfaces, IsOk());
  ASSERT_EQ(surfaces->size(), 2u);
  ASSERT_EQ((*surfaces)[0].Summaries.size(), 1u);
  // Not even the super role: it reads every field, and there is none.
  EXPECT_THAT((*surfaces)[0].SummaryRoles, IsEmpty());
  EXPECT_EQ((*surfaces)[1].ID, "foundation.empty.crud.parts");
  // The parent entity has no listed field and no id, so no role qualifies for what lies below it.
  EXPECT_THAT((*surfaces)[1].AccessRoles, IsEmpty());
}

TEST(FoundationSurfaces, KindsKeysAndOrder) {
  gentypes::Structure a = Entity("a", {Prop("title", BuiltinType::kShortText)});
  a.Modules["crud"] = Module("", a);
  a.Modules["my_crud"] = Module("my_crud", a);
  a.Modules["personal_row_crud"] = Module("", a);
  // The type notify is no surface kind, and it outranks the key, so this module yields nothing
  // although its lists are filled.
  a.Modules["notes"] = Module("notify", a);
  gentypes::Structure b = Entity("b_item", {});
  // The ID takes the key admin, while the path takes the entity's name in kebab case, b-item.
  b.Modules["admin"] = Module("crud", b);
  // The model holds b before a, so the expected order can come only from the sort.
  const auto surfaces = FoundationSurfaces(ModelWith({b, a}));
  ASSERT_THAT(surfaces, IsOk());
  std::vector<std::string> ids;
  for (const FoundationSurface& s : *surfaces) ids.push_back(s.ID + " " + s.Kind + " " + s.Path);
  EXPECT_THAT(ids, ElementsAre("foundation.a.crud crud /admin/a",
                               "foundation.a.my_crud my_crud /my/a",
                               "foundation.a.personal_row_crud personal_row_crud /personal/a",
                               "foundation.b_item.admin crud /admin/b-item"));
  // A personal surface lists what it persists.
  const FoundationSurface& personal = (*surfaces)[2];
  ASSERT_EQ(personal.List.size(), 1u);
  EXPECT_EQ(personal.List[0].Name, "title");
}

TEST(FoundationSurfaces, JsonOfEmptyLists) {
  gentypes::Structure e = Entity("thing", {});
  // Neither module has a type or lists: the keys give the kinds, and absent lists read as empty.
  e.Modules["personal_row_crud"] = gentypes::EntityModule{};
  e.Modules["crud"] = gentypes::EntityModule{};
  const auto surfaces = FoundationSurfaces(ModelWith({e}));
  ASSERT_THAT(surfaces, IsOk());
  ASSERT_EQ(surfaces->size(), 2u);
  // Shows what survives when empty: a false readOnly and the two field lists are written, while
  // labelField, scope, context and children are gone.
  EXPECT_EQ(Compact((*surfaces)[0]),
            R"({"id":"foundation.thing.crud","entity":"thing","module":"crud","kind":"crud",)"
            R"("path":"/admin/thing","list":[],"persist":[],"readOnly":false,)"
            R"("maskPolicy":"role","accessRoles":null})");
  // The same empty state gives a null list here and [] above; persist is [] in both.
  EXPECT_EQ(Compact((*surfaces)[1]),
            R"({"id":"foundation.thing.personal_row_crud","entity":"thing",)"
            R"("module":"personal_row_crud","kind":"personal_row_crud","path":"/personal/thing",)"
            R"("list":null,"persist":[],"readOnly":false,"maskPolicy":"personal",)"
            R"("accessRoles":null})");
}

TEST(FoundationSurfaces, Refusals) {
  gentypes::Structure twice = Entity("order", {});
  // One module is crud by its key, the other by its type under the key admin. Both take
  // /admin/order, and the error names the IDs in sorted order, not in the order set here.
  twice.Modules["crud"] = gentypes::EntityModule{};
  twice.Modules["admin"] = gentypes::EntityModule{.Type = "crud"};
  EXPECT_THAT(FoundationSurfaces(ModelWith({twice})),
              ErrorIs("foundation route collision /admin/order: foundation.order.admin and "
                      "foundation.order.crud"));
  gentypes::Structure series = Entity("order", {});
  gentypes::EntityModule cards{.Type = "summary_cards"};
  cards.Modules["c"]["per_day"] = gentypes::EntityModule{.Type = "top_box_time_bucket_counter"};
  series.Modules["cards"] = cards;
  // Summaries are read for crud surfaces alone, so without this module the error would not come
  // up.
  series.Modules["crud"] = gentypes::EntityModule{};
  EXPECT_THAT(FoundationSurfaces(ModelWith({series})),
              ErrorIs("missing native summary timestamp order.per_day"));
}

TEST(ResolveFoundation, ModelErrorsComeBackUnchanged) {
  const auto document = [](std::string command, std::map<std::string, std::string> options) {
    modeldocument::Document d;
    modeldocument::Declaration decl{.Command = std::move(command)};
    for (auto& [k, v] : options) decl.Options[k] = v;
    d.Declarations.push_back(std::move(decl));
    return d;
  };
  // Without a Reason files:copy is not dropped, so it reaches the parser and is refused.
  const std::vector<modeldocument::Document> outside = {document("files:copy", {})};
  EXPECT_THAT(ResolveFoundation(outside),
              ErrorIs("unexpanded or unsupported model declaration \"files:copy\""));
  const std::vector<modeldocument::Document> failing = {
      document("entity:add", {{"name", "post"}, {"properties", "title:no_such_type"}})};
  // Matches just the prefix that names the failing declaration and its entity, not the wording
  // about the type.
  EXPECT_THAT(ResolveFoundation(failing), ErrorContains("model declaration entity:add post: "));
  // The static imports already read and a module's build steps are passed over.
  std::vector<modeldocument::Document> dropped = {document("run:script", {{"path", "x.vorn"}}),
                                                  document("files:copy", {})};
  // The Reason is what lets the same commands pass. With both dropped the model is empty, and the
  // result is an empty list rather than an error.
  dropped[0].Declarations[0].Reason = "resolved_import";
  dropped[1].Declarations[0].Reason = "module_build_declaration";
  EXPECT_THAT(ResolveFoundation(dropped), HasValue(IsEmpty()));
}

}  // namespace
}  // namespace vorn::viewdocument
