/*
 * Checks the permission names, writer groups and declaration text derived from a surface,
 * comparing whole lists and strings so that order and spacing count too. Small builders make
 * surfaces over one blog_post entity, and other helpers flatten the results into short lines that
 * are easy to compare. The tests go from the grouping of roles to the names per kind of surface,
 * then to the generated text, the credential roles and the calls made from templates. Each test
 * builds its own surface, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gotemplate/testing/render.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/viewdocument/foundation_access.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The contract name and the model name are separate arguments because they can differ by more than
// case: the relation is customerId in the contract and customer in the model. System and required
// default to false, so most calls end with the two role lists.
FoundationField Field(std::string_view name, std::string_view model, std::string_view type,
                      std::vector<std::string> read, std::vector<std::string> write,
                      bool system = false, bool required = false) {
  return FoundationField{.Name = std::string(name),
                         .ModelName = std::string(model),
                         .Type = std::string(type),
                         .Required = required,
                         .System = system,
                         .ReadRoles = std::move(read),
                         .WriteRoles = std::move(write)};
}

gentypes::Property Prop(std::string_view name, gentypes::BuiltinType type) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = gentypes::Builtin(type)};
}

// The entity blog_post: the properties title, first_name and secret and a relation customer.
gentypes::Structure BlogPost() {
  // created_by is left out of the entity on purpose of the expectations below: its constant
  // CreatedByField can then only come from the name conversion.
  gentypes::Structure s = gentypes::NewStructure(
      "blog_post", std::vector{Prop("title", gentypes::BuiltinType::kShortText),
                               Prop("first_name", gentypes::BuiltinType::kShortText),
                               Prop("secret", gentypes::BuiltinType::kPassword)});
  // The related entity needs no properties, because the constant of a relation is made from the
  // relation's own name.
  const auto customer = std::make_shared<const gentypes::Structure>(
      gentypes::NewStructure("customer", std::vector<gentypes::Property>{}));
  s.AddRelations(std::vector{
      gentypes::Relation{.Name = gencomm::NameFromUnderscore("customer"), .To = customer}});
  return s;
}

// The entity is blog_post whatever fields are passed, so a field such as body, which the entity
// lacks, is still accepted.
FoundationSurface Surface(std::string_view kind, std::string_view policy,
                          std::vector<FoundationField> list, std::vector<FoundationField> persist) {
  FoundationSurface s;
  s.ID = "foundation.blog_post.crud";
  s.Entity = "blog_post";
  s.Module = "crud";
  s.Kind = std::string(kind);
  s.MaskPolicy = std::string(policy);
  s.List = std::move(list);
  s.Persist = std::move(persist);
  s.Structure = BlogPost();
  // A nested surface is named after its root and module, which gives permissions such as
  // foundation.blog-post-comments-read.
  if (s.Kind == "nested_crud") {
    s.Root = "blog_post";
    s.Module = "comments";
  }
  return s;
}

// An administration surface: a list of title, customer, first_name and the system created_by;
// title, first_name, customer and the password secret persisted, admin writing all four and
// editor first_name alone.
FoundationSurface Admin() {
  // The two lists differ in three ways that the tests rely on. customerId comes before firstName
  // in the list but after it in the persisted fields, so the expected order shows which list was
  // used. createdBy is only listed and is a system field, so it can be read but not written. The
  // secret is only persisted and is a password, so it can be written but not read.
  return Surface("crud", "role",
                 {Field("title", "title", "short_text", {"admin"}, {}),
                  Field("customerId", "customer", "id", {"admin"}, {}),
                  Field("firstName", "first_name", "short_text", {"admin", "editor"}, {}),
                  Field("createdBy", "created_by", "id", {"admin"}, {}, true)},
                 {Field("title", "title", "short_text", {"admin"}, {"admin"}),
                  Field("firstName", "first_name", "short_text", {"admin", "editor"},
                        {"admin", "editor"}),
                  Field("customerId", "customer", "id", {"admin"}, {"admin"}),
                  Field("secret", "secret", "password", {}, {"admin"})});
}

// "name roles: fields" per writer.
std::vector<std::string> Describe(const std::vector<FoundationWriter>& writers) {
  // Keeps the order of writers, roles and fields, so a change in any of them fails the comparison.
  std::vector<std::string> out;
  for (const FoundationWriter& w : writers) {
    std::string line = w.Name;
    for (const std::string& role : w.Roles) line += " " + role;
    line += ":";
    for (const FoundationField& f : w.Fields) line += " " + f.Name;
    out.push_back(line);
  }
  return out;
}

// "name access go-field" per permission.
std::vector<std::string> Describe(const std::vector<FoundationFieldPermission>& permissions) {
  std::vector<std::string> out;
  for (const FoundationFieldPermission& p : permissions) {
    // The direction and the contract name follow the three parts, as in
    // "blog-post-field-read-customer readFieldCustomer CustomerIDField read customerId". The
    // contract name at the end shows that the right field was copied into the permission.
    out.push_back(p.Name + " " + p.Access + " " + p.GoField + (p.Write ? " write" : " read") +
                  " " + p.Field.Name);
  }
  return out;
}

std::vector<std::string> Names(const std::vector<FoundationField>& fields) {
  std::vector<std::string> out;
  for (const FoundationField& f : fields) out.push_back(f.Name);
  return out;
}

TEST(FoundationWriters, RolesWithTheSameFieldsShareAWriter) {
  // The role auditor appears only on this system field, so it must not become a writer, and
  // createdAt must not appear among admin's fields.
  const FoundationField created_at =
      Field("createdAt", "created_at", "created_at", {}, {"admin", "auditor"}, true);
  FoundationSurface s =
      Surface("crud", "role", {},
              {Field("title", "title", "short_text", {}, {"admin", "author", "editor"}),
               Field("body", "body", "text", {}, {"admin", "editor"}),
               Field("status", "status", "short_text", {}, {"admin", "manager"}), created_at});
  // The sorted roles are admin, author, editor and manager, with the keys "title,body,status",
  // "title", "title,body" and "status". Four different keys give four writers, numbered in that
  // order.
  EXPECT_THAT(Describe(Writers(s)),
              ElementsAre("writer0 admin: title body status", "writer1 author: title",
                          "writer2 editor: title body", "writer3 manager: status"));
  // The union of the four groups, in the order of the persisted fields and with each name once.
  EXPECT_THAT(Names(WritableFields(s)), ElementsAre("title", "body", "status"));

  // With title and body added, manager's key becomes "title,body,status", the same as admin's. It
  // therefore joins writer0 and writer3 disappears, while author and editor keep their numbers.
  s.Persist[0].WriteRoles = {"admin", "author", "editor", "manager"};
  s.Persist[1].WriteRoles = {"admin", "editor", "manager"};
  EXPECT_THAT(Describe(Writers(s)),
              ElementsAre("writer0 admin manager: title body status", "writer1 author: title",
                          "writer2 editor: title body"));

  const std::vector<FoundationWriter> writers = Writers(s);
  FoundationWriter one = writers[1];
  // Changes a copy, so the JSON below shows a read role as well; the field was built without one.
  one.Fields[0].ReadRoles = {"author"};
  // The field keeps all four of its write roles although the writer has only author: grouping
  // copies fields whole and doesn't narrow their roles. Both boolean members are written even when
  // false.
  EXPECT_EQ(json::WriteCompact(FoundationWriterJson().Write(one)),
            R"({"name":"writer1","roles":["author"],"fields":[{"name":"title","modelName":"title",)"
            R"("type":"short_text","required":false,"system":false,"readRoles":["author"],)"
            R"("writeRoles":["admin","author","editor","manager"]}]})");
}

// Runs the name functions over the kinds of surface in one table, so a change to a shared rule
// shows for each kind that it touches.
TEST(FoundationPermissions, NamesByKind) {
  FoundationSurface read_only = Admin();
  read_only.ReadOnly = true;
  FoundationSurface credentials = Admin();
  credentials.CredentialWrites = true;
  // The first four lines are reads in list order, the last four are writes in persisted order. The
  // secret has no read line because it is a password, and createdBy no write line because it is a
  // system field.
  const std::vector<std::string> admin_permissions = {
      "blog-post-field-read-title readFieldTitle TitleField read title",
      "blog-post-field-read-customer readFieldCustomer CustomerIDField read customerId",
      "blog-post-field-read-first-name readFieldFirstName FirstNameField read firstName",
      "blog-post-field-read-created-by readFieldCreatedBy CreatedByField read createdBy",
      "blog-post-field-write-title writeFieldTitle TitleField write title",
      "blog-post-field-write-first-name writeFieldFirstName FirstNameField write firstName",
      "blog-post-field-write-customer writeFieldCustomer CustomerIDField write customerId",
      "blog-post-field-write-secret writeFieldSecret SecretField write secret",
  };
  // The slice of four takes exactly the read lines, so the number must change along with the reads
  // listed above.
  const std::vector<std::string> admin_read(admin_permissions.begin(),
                                            admin_permissions.begin() + 4);
  const std::vector<std::string> admin_writers = {
      "writer0 admin: title firstName customerId secret", "writer1 editor: firstName"};
  // Owner and personal surfaces let every role write every non-system field: one writer.
  const std::vector<FoundationField> everyone = {
      Field("title", "title", "short_text", {"admin", "user"}, {"admin", "user"}),
      Field("createdAt", "created_at", "created_at", {"admin", "user"}, {}, true)};
  struct Case {
    std::string name;
    FoundationSurface surface;
    std::string list, record, create;
    std::vector<std::string> permissions;
    std::vector<std::string> writers;
    std::vector<std::string> writable;
  };
  // The three variants of the administration surface separate the rules. ReadOnly changes the list
  // from browse to read but keeps record-read, and it removes the writers. CredentialWrites turns
  // both the list and the record to read and creation to create, while the field permissions stay
  // the same. The nested row uses the administration fields and role policy, yet has no field
  // permissions because its kind isn't crud.
  const std::vector<Case> cases = {
      {"administration", Admin(), "foundation.blog-post-browse",
       "foundation.blog-post-record-read", "foundation.blog-post-write", admin_permissions,
       admin_writers, {"title", "firstName", "customerId", "secret"}},
      {"read-only", read_only, "foundation.blog-post-read", "foundation.blog-post-record-read",
       "foundation.blog-post-write", admin_read, {}, {}},
      {"credential writes", credentials, "foundation.blog-post-read", "foundation.blog-post-read",
       "foundation.blog-post-create", admin_permissions, admin_writers,
       {"title", "firstName", "customerId", "secret"}},
      {"my", Surface("my_crud", "owner", everyone, everyone), "foundation.blog-post-my-read",
       "foundation.blog-post-my-read", "foundation.blog-post-my-write", {},
       {"writer0 admin user: title"}, {"title"}},
      {"personal", Surface("personal_row_crud", "personal", everyone, everyone),
       "foundation.blog-post-personal-read", "foundation.blog-post-personal-read",
       "foundation.blog-post-personal-write", {}, {"writer0 admin user: title"}, {"title"}},
      {"nested", Surface("nested_crud", "role", Admin().List, Admin().Persist),
       "foundation.blog-post-comments-read", "foundation.blog-post-comments-read",
       "foundation.blog-post-comments-write", {}, admin_writers,
       {"title", "firstName", "customerId", "secret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundationSurface& s = c.surface;
    // The expectation is tied to the case names, so renaming one of these three cases means
    // changing this line as well.
    EXPECT_EQ(UsesFieldMasks(s), c.name == "administration" || c.name == "read-only" ||
                                     c.name == "credential writes");
    EXPECT_EQ(ListPermission(s), c.list);
    EXPECT_EQ(RecordPermission(s), c.record);
    EXPECT_EQ(CreatePermission(s), c.create);
    EXPECT_EQ(Describe(FieldPermissions(s)), c.permissions);
    EXPECT_EQ(Describe(Writers(s)), c.writers);
    EXPECT_EQ(Names(WritableFields(s)), c.writable);
    // What follows holds only for surfaces without masks, where the field-level text must be
    // empty. The text for a masked surface is checked in the next test.
    if (UsesFieldMasks(s)) continue;
    EXPECT_EQ(FoundationFieldAccess(false, s), "");
    EXPECT_EQ(FoundationFieldAccess(true, s), "");
    EXPECT_EQ(FoundationFieldCondition(false, s, s.List[0]), "");
    EXPECT_EQ(FoundationFieldCondition(true, s, s.Persist[0]), "");
    EXPECT_EQ(FoundationProjectDraft("writer0", s.Persist, s), "");
    // The field itself is still added, with its label but without the visible and enabled lines.
    EXPECT_EQ(FoundationMaskedField("f", "x", "edit", "k", s, s.Persist[0], {}),
              "field:add --id=\"f\" --from=\"x\" --mode=\"edit\" --body=<<VORN_VIEW\n"
              "text:set --role=\"label\" --key=\"k\"\n"
              "\nVORN_VIEW\n");
  }
}

TEST(FoundationPermissions, FieldTexts) {
  const FoundationSurface s = Admin();
  // The lines follow the persisted order, so the first name comes before the customer. The
  // permission carries the "foundation." prefix here, which the bare names in the table above
  // don't have.
  EXPECT_EQ(FoundationFieldAccess(true, s),
            "access:use --name=\"writeFieldTitle\" "
            "--permission=\"foundation.blog-post-field-write-title\"\n"
            "access:use --name=\"writeFieldFirstName\" "
            "--permission=\"foundation.blog-post-field-write-first-name\"\n"
            "access:use --name=\"writeFieldCustomer\" "
            "--permission=\"foundation.blog-post-field-write-customer\"\n"
            "access:use --name=\"writeFieldSecret\" "
            "--permission=\"foundation.blog-post-field-write-secret\"\n");
  // The reads follow the list order instead: the customer comes before the first name, and
  // created_by is included though it is a system field.
  EXPECT_EQ(FoundationFieldAccess(false, s),
            "access:use --name=\"readFieldTitle\" "
            "--permission=\"foundation.blog-post-field-read-title\"\n"
            "access:use --name=\"readFieldCustomer\" "
            "--permission=\"foundation.blog-post-field-read-customer\"\n"
            "access:use --name=\"readFieldFirstName\" "
            "--permission=\"foundation.blog-post-field-read-first-name\"\n"
            "access:use --name=\"readFieldCreatedBy\" "
            "--permission=\"foundation.blog-post-field-read-created-by\"\n");
  // Index 3 is the password in the persisted fields of the administration surface; inserting a
  // field before it would point this at another one.
  const FoundationField& secret = s.Persist[3];
  // There is no read permission for a password, hence no condition, while the write direction
  // gives one.
  EXPECT_EQ(FoundationFieldCondition(false, s, secret), "");
  EXPECT_EQ(FoundationFieldCondition(true, s, secret),
            "equals --from=\"access.writeFieldSecret\" --value=\"true\"\n");

  // A password shown for display has no condition; an edited field is shown and enabled by its
  // write permission, after its label and the extra lines.
  EXPECT_EQ(FoundationMaskedField("secret", "resource.record.data.secret", "display", "k", s,
                                  secret, {}),
            "field:add --id=\"secret\" --from=\"resource.record.data.secret\" --mode=\"display\" "
            "--body=<<VORN_VIEW\ntext:set --role=\"label\" --key=\"k\"\n\nVORN_VIEW\n");
  // Each extra line brings its own line break, because the lines are joined to the body as they
  // are.
  const std::vector<std::string> extra = {"a\n", "b\n"};
  // The body already contains blocks closed by VORN_VIEW, so the outer block ends with VORN_VIEW_
  // instead. In the display case above the body holds no such block and the shorter marker is
  // enough.
  EXPECT_EQ(FoundationMaskedField("title", "state.d.title", "edit", "k", s, s.Persist[0], extra),
            "field:add --id=\"title\" --from=\"state.d.title\" --mode=\"edit\" "
            "--body=<<VORN_VIEW_\n"
            "text:set --role=\"label\" --key=\"k\"\n"
            "a\n"
            "b\n"
            "visible:when --condition=<<VORN_VIEW\n"
            "equals --from=\"access.writeFieldTitle\" --value=\"true\"\n"
            "\nVORN_VIEW\n"
            "enabled:when --condition=<<VORN_VIEW\n"
            "equals --from=\"access.writeFieldTitle\" --value=\"true\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n");

  const std::vector<FoundationWriter> writers = Writers(s);
  // writer1 is the editor, who writes only the first name, so a single conditional follows the
  // reset of the input. The value moves from writer1Draft to writer1Input. The nested state:set
  // contains a VORN_VIEW block, which is why the part after --then closes with the longer marker.
  EXPECT_EQ(FoundationProjectDraft(writers[1].Name, writers[1].Fields, s),
            "state:set --name=\"writer1Input\" --value=\"{}\"\n"
            "if --condition=<<VORN_VIEW\n"
            "equals --from=\"access.writeFieldFirstName\" --value=\"true\"\n"
            "\nVORN_VIEW --then=<<VORN_VIEW_\n"
            "state:set --name=\"writer1Input.firstName\" --value=<<VORN_VIEW\n"
            "from --from=\"state.writer1Draft.firstName\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n");
}

TEST(FoundationPermissions, ListAndPersistFieldGivesOneReadPermission) {
  FoundationSurface s = Admin();
  // The title is in both lists, so without the check for repeated names it would get two read
  // permissions.
  s.List = {Field("title", "title", "short_text", {"admin"}, {})};
  s.Persist = {Field("title", "title", "short_text", {"admin"}, {}),
               Field("secret", "secret", "password", {}, {})};
  // Nobody writes: no writers, no write permissions, and the password no read permission.
  EXPECT_THAT(Describe(FieldPermissions(s)),
              ElementsAre("blog-post-field-read-title readFieldTitle TitleField read title"));
  // No field has a write role, so there is no role to group and the result is empty rather than
  // one writer without fields.
  EXPECT_THAT(Writers(s), IsEmpty());
}

TEST(FoundationCredentialCreateRoles, WritersOfRequiredPasswordsThatReadTheList) {
  // The three roles each fail or pass differently: admin writes the password and reads the list,
  // manager only writes it, and user only reads.
  FoundationSurface s = Surface(
      "crud", "role", {Field("email", "email", "email", {"admin", "user"}, {})},
      {Field("email", "email", "email", {"admin", "user"}, {"admin", "manager", "user"}),
       Field("password", "password", "password", {}, {"admin", "manager"}, false, true)});
  // Without credential writes nobody creates this way.
  EXPECT_THAT(CredentialCreateRoles(s), IsEmpty());
  s.CredentialWrites = true;
  // admin and manager share a writer, so the password test treats them alike; only the read test,
  // made per role, can separate them.
  EXPECT_THAT(Describe(Writers(s)),
              ElementsAre("writer0 admin manager: email password", "writer1 user: email"));
  // user's writer lacks the password, and manager reads no list field.
  EXPECT_THAT(CredentialCreateRoles(s), ElementsAre("admin"));
  // With the password optional, no writer is ruled out for lacking it, so user is added. manager
  // stays out because it still reads no list field.
  s.Persist[1].Required = false;
  EXPECT_THAT(CredentialCreateRoles(s), ElementsAre("admin", "user"));
}

// Calls the same operations by name from template text, which checks that the surface's binding
// exposes them and that their results can be ranged over and counted.
TEST(FoundationPermissions, TemplatesCallTheOperations) {
  const FoundationSurface s = Admin();
  struct Case {
    std::string text;
    std::string want;
  };
  // The counts follow from the administration surface: admin writes four fields and editor one,
  // four fields are writable, and no role is listed for creation because CredentialWrites is off.
  // The write filter leaves the four constants in persisted order.
  const std::vector<Case> cases = {
      {"{{.UsesFieldMasks}} {{.ListPermission}} {{.RecordPermission}} {{.CreatePermission}}",
       "true foundation.blog-post-browse foundation.blog-post-record-read "
       "foundation.blog-post-write"},
      {"{{range .Writers}}{{.Name}}={{range .Roles}}{{.}};{{end}}{{len .Fields}} {{end}}",
       "writer0=admin;4 writer1=editor;1 "},
      {"{{range .FieldPermissions}}{{if .Write}}{{.GoField}}:{{.Field.ModelName}} {{end}}{{end}}",
       "TitleField:title FirstNameField:first_name CustomerIDField:customer SecretField:secret "},
      {"{{len .WritableFields}} {{len .CredentialCreateRoles}} {{len .MediaTargets}}", "4 0 0"},
      {"{{range .List}}{{.IsMedia}} {{end}}", "false false false false "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(gotemplate::testing::Render(c.text, gotemplate::Value::Borrow(s)),
                ::vorn::testing::HasValue(c.want));
  }
  // A read-only surface has an empty writer list, which a template condition takes as false, so a
  // template can leave out its editing part with a plain if.
  FoundationSurface read_only = s;
  read_only.ReadOnly = true;
  EXPECT_THAT(gotemplate::testing::Render("{{if .Writers}}some{{else}}none{{end}}",
                                          gotemplate::Value::Borrow(read_only)),
              ::vorn::testing::HasValue("none"));
}

}  // namespace
}  // namespace vorn::viewdocument
