/*
 * Checks the generators that turn a foundation surface, meaning one entity as managed by one
 * module, into command text for catalogues, service methods, writer forms and record actions.
 * Tests build surfaces by hand through Field and Surface, adjust single members, and call the
 * generators without any fixture. Results are checked in three ways: against golden files, by
 * substring after Flat has evened out the heredoc markers, or by parsing the text back into
 * declarations with Read. Arguments that hold commands themselves are parsed a second time with a
 * table for the inner command. Only constants are shared between tests, so their order does not
 * matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/viewdocument/foundation_write.h"
#include "scripts/viewdocument/syntax.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// Directory passed to every ExpectGolden call together with a bare file name, so a golden renamed
// in a test has to be renamed here as well.
const std::filesystem::path kGoldens =
    std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "write";

// Read and write roles get the same list, admin by default. Flags such as Nullable, System, Group
// or Options keep their struct defaults, and tests that need them set them on the returned field.
FoundationField Field(std::string_view name, std::string_view type, bool required = false,
                      std::vector<std::string> roles = {"admin"}) {
  // The argument is the model name in underscore form, and Name is derived from it. Expected texts
  // such as state.writer0Draft.tag and the refusal for system_tag are written with the model name.
  return FoundationField{.Name = gencomm::NameFromUnderscore(std::string(name)).CamelCase,
                         .ModelName = std::string(name),
                         .Type = std::string(type),
                         .Required = required,
                         .ReadRoles = roles,
                         .WriteRoles = roles};
}

// Builds a surface with just the members the generators need here. The persist list must hold at
// least one field, because its first element is read without a check.
FoundationSurface Surface(std::string_view entity, std::string_view module, std::string_view kind,
                          std::vector<FoundationField> persist) {
  FoundationSurface s;
  // This ID is the key under which lookups are grouped and the name used in validation messages:
  // entity post in module admin gives foundation.post.admin.
  s.ID = "foundation." + std::string(entity) + "." + std::string(module);
  s.Entity = std::string(entity);
  s.Module = std::string(module);
  s.Kind = std::string(kind);
  // The mask follows from the kind passed in: crud gives role, my_crud gives owner, and anything
  // else, such as personal_row_crud, gives personal. Tests that change Kind to nested_crud
  // afterwards start from a crud surface and therefore keep the role mask.
  s.MaskPolicy = kind == "crud" ? "role" : kind == "my_crud" ? "owner" : "personal";
  s.Path = "/" + std::string(module) + "/" + std::string(entity);
  // The first field is copied into the list before persist is moved away on the next line.
  // Swapping the two would call front() on a moved-from vector.
  s.List = {persist.front()};
  s.Persist = std::move(persist);
  s.Structure = gentypes::NewStructure(std::string(entity), std::vector<gentypes::Property>{});
  return s;
}

// The administration surface of posts: a required title and an optional body.
FoundationSurface Posts() {
  FoundationSurface s = Surface("post", "admin", "crud",
                                {Field("title", "short_text", true), Field("body", "long_text")});
  // The title is now both the label field and the first list field, so a test of the fallback from
  // one to the other has to change both members.
  s.LabelField = "title";
  return s;
}

// Accounts whose required password is written in memory only.
FoundationSurface Accounts() {
  FoundationSurface s =
      Surface("account", "admin", "crud",
              {Field("email", "short_text", true), Field("password", "password", true)});
  // The flag is set by hand because Surface does not derive it from the password field. A surface
  // that merely holds a password field would keep the default.
  s.CredentialWrites = true;
  return s;
}

// The declarations of `text`, read against `table`.
std::vector<Declaration> Read(std::string_view text, const CommandTable& table) {
  // Parse errors are reported with the offending text and then turned into an empty vector, so the
  // calling test goes on running. That is why tests which index the result usually assert its size
  // first.
  Expected<std::vector<Declaration>> read = Declarations(Context::Background(), text, table);
  // EXPECT is needed because the fatal ASSERT macros of GoogleTest work only in functions
  // returning void.
  EXPECT_TRUE(read.has_value()) << text;
  return read.has_value() ? *read : std::vector<Declaration>{};
}

// Shortcut for a text with a single kind of command. The options are one space-separated string of
// names, in the same form as the values of kCatalogue.
std::vector<Declaration> Read(std::string_view text, std::string_view command,
                              std::string_view options) {
  return Read(text, CommandTable{{std::string(command), std::string(options)}});
}

// Parsing table for complete catalogue texts, shared by ObjectTypes and the check that the
// destination comes last. Field lists inside type:object:add are not covered; they are an argument
// value and are read separately with an add table.
const CommandTable kCatalogue = {
    {"type:simple:add", "name base body"},
    {"permission:define", "name"},
    {"type:object:add", "name fields"},
    {"destination:define", "name view path access permission parameters defaults"}};

// The object types of a catalogue text.
std::vector<Declaration> ObjectTypes(std::string_view catalogue) {
  // Keeps the object types in the order in which the catalogue declares them, which the media test
  // relies on when it takes the first one. The loop keeps the temporary vector alive, so moving
  // declarations out of it is valid.
  std::vector<Declaration> out;
  for (Declaration& d : Read(catalogue, kCatalogue)) {
    if (d.Name == "type:object:add") out.push_back(std::move(d));
  }
  return out;
}

// `text` with every heredoc opened as "<<" and closed as ">>", whatever its depth.
std::string Flat(std::string text) {
  // The pattern takes the marker with any number of trailing underscores, so openers of different
  // nesting levels all become the same two characters. Expected strings can then be written
  // without counting levels.
  RE2::GlobalReplace(&text, R"(<<VORN_VIEW_*)", "<<");
  // A closing marker stands after an empty line, and one of the two line breaks is kept. For
  // example, "<<VORN_VIEW", a line "x", an empty line and "VORN_VIEW" become "<<", "x" and ">>" on
  // three lines.
  RE2::GlobalReplace(&text, R"(\n\nVORN_VIEW_*)", "\n>>");
  return text;
}

// Option names by which method:add is parsed. Tests ask Arguments.contains when it matters that an
// option such as idempotency is absent and not merely empty.
constexpr std::string_view kMethodOptions =
    "name kind idempotency input output doc body result-authorization";

// Parses the mutation methods of a surface. Callers index the result by position: 0 is create, 1
// is update and 2 is delete.
std::vector<Declaration> Methods(const FoundationSurface& s) {
  return Read(FoundationMutationMethods(s.ServiceName(), s.ContractName(), s), "method:add",
              kMethodOptions);
}

// ---- lookups ------------------------------------------------------------------------------------

TEST(FoundationLookups, ReadsLookupsPerManager) {
  // An empty text is valid input and yields an empty table, not an error.
  EXPECT_THAT(FoundationLookups(""), HasValue(::testing::IsEmpty()));
  // The table is keyed by surface ID and keeps the order of the text within a key. The field tag
  // appears for both admin and blog without counting as a duplicate, since the two modules are
  // separate surfaces.
  const Expected<FoundationLookupTable> table = FoundationLookups(
      "field:lookup --entity=post --module=admin --field=tag --type=tags.choice "
      "--operation=tags.search\n"
      "field:lookup --entity=post --module=blog --field=tag --type=tags.choice "
      "--operation=tags.search\n"
      "field:lookup --entity=post --module=admin --field=topic --type=topics.choice "
      "--operation=topics.find\n");
  ASSERT_TRUE(table.has_value()) << table.error().message();
  ASSERT_EQ(table->size(), 2u);
  const std::vector<FoundationLookup>& admin = table->at("foundation.post.admin");
  ASSERT_EQ(admin.size(), 2u);
  EXPECT_EQ(admin[0].Field, "tag");
  EXPECT_EQ(admin[0].Type, "tags.choice");
  EXPECT_EQ(admin[0].Operation, "tags.search");
  EXPECT_EQ(admin[1].Field, "topic");
  EXPECT_EQ(table->at("foundation.post.blog").size(), 1u);
}

// Type and operation both need a qualifier, one dot and a name. The cases cover a missing dot, a
// second dot, an empty qualifier and capital letters on either side of the dot in an operation.
// Absent arguments and an entity containing a space end in the same message.
TEST(FoundationLookups, RefusesBadLookups) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string format =
      "field:lookup requires entity, module, field, a qualified type and a qualified operation";
  // Entity, module and field are valid here, so the appended tail decides the result. The trailing
  // space is needed to separate the next option.
  const std::string line = "field:lookup --entity=post --module=admin --field=tag ";
  const std::vector<Case> cases = {
      {line + "--type=tags --operation=tags.search", format},
      {line + "--type=tags.a.b --operation=tags.search", format},
      {line + "--type=.choice --operation=tags.search", format},
      {line + "--type=tags.choice --operation=tags.Search", format},
      {line + "--type=tags.choice --operation=Tags.search", format},
      {line + "--type=tags.choice --operation=search", format},
      {line + "--type=tags.choice", format},
      {"field:lookup --entity=post --field=tag --type=tags.choice --operation=tags.search", format},
      {"field:lookup --entity=\"a post\" --module=admin --field=tag --type=tags.choice "
       "--operation=tags.search",
       format},
      {line + "--type=tags.choice --operation=tags.search\n" + line +
           "--type=other.choice --operation=other.search",
       "duplicate lookup for foundation.post.admin.tag"},
      {line + "--type=tags.choice --operation=tags.search --extra=1",
       "field:lookup: unknown argument --extra=1"},
      {"media:use --catalogue=a --service=b",
       "command media:use is unavailable in this subterminal"},
  };
  // In the duplicate case the second lookup has another type and operation, which shows that
  // surface and field alone form the unique key. The message names both as
  // foundation.post.admin.tag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(FoundationLookups(c.text), ErrorIs(c.message));
  }
}

// A lookup may target a field only if it exists on the surface, is optional, not nullable, not a
// system field, and of a scalar type. Files, images, block content and passwords are refused.
TEST(FoundationLookups, ValidatesTheTargetField) {
  // Both special fields are plain short_text and optional like tag, which is accepted, so the
  // refusal can come only from the one flag set on each.
  FoundationField system = Field("system_tag", "short_text");
  system.System = true;
  FoundationField nullable = Field("maybe", "short_text");
  nullable.Nullable = true;
  const FoundationSurface s = Surface(
      "post", "admin", "crud",
      {Field("tag", "short_text"), Field("title", "short_text", true), nullable, system,
       Field("files", "file_set"), Field("cover", "image"), Field("content", "block_content"),
       Field("secret", "password"), Field("count", "integer")});
  // Only the field name is filled in. Validation must succeed with type and operation left empty,
  // because it looks at the target field and not at the form of the lookup.
  for (const std::string field : {"tag", "count"}) {
    SCOPED_TRACE(field);
    EXPECT_TRUE(ValidateFoundationLookup({.Field = field}, s).has_value());
  }
  for (const std::string field :
       {"title", "maybe", "system_tag", "missing", "files", "cover", "content", "secret"}) {
    SCOPED_TRACE(field);
    // An unknown name such as missing gets the same message as an existing but unsuitable field.
    EXPECT_THAT(ValidateFoundationLookup({.Field = field}, s),
                ErrorIs("foundation foundation.post.admin lookup " + field +
                        " requires an optional, writable scalar field"));
  }
}

TEST(FoundationLookups, CataloguesOncePerFirstUse) {
  FoundationSurface s = Surface("post", "admin", "crud", {Field("tag", "short_text")});
  EXPECT_EQ(FoundationLookupCatalogues(s), "");
  // Three lookups have just two qualifiers, tags and topics. Each must be declared once, in order
  // of first use, so the third lookup, tags.label, adds no line.
  s.Lookups = {{.Field = "tag", .Type = "tags.choice", .Operation = "tags.search"},
               {.Field = "topic", .Type = "topics.choice", .Operation = "topics.find"},
               {.Field = "label", .Type = "tags.label", .Operation = "tags.labels"}};
  EXPECT_EQ(FoundationLookupCatalogues(s),
            "catalog:use --id=\"tags\"\n"
            "catalog:use --id=\"topics\"\n");
  // The result must point into s.Lookups itself and not at a copy, so it is valid only while that
  // vector stays unchanged. The match is by field name alone: topic is found although the surface
  // does not persist such a field.
  EXPECT_EQ(FoundationLookupOf(s, Field("topic", "short_text")), &s.Lookups[1]);
  EXPECT_EQ(FoundationLookupOf(s, Field("other", "short_text")), nullptr);
}

TEST(FoundationLookups, StateSearchAndBindings) {
  const FoundationLookup lookup{.Field = "tag", .Type = "tags.choice", .Operation = "tags.search"};
  const FoundationWriter writer{.Name = "writer0"};
  const FoundationField tag = Field("tag", "short_text");
  // The state and resource names join writer and field, as in writer0tagLookup, which keeps
  // several lookups on one form apart. The entity is a constant argument, while query and current
  // are bound to state. Values are JSON inside a quoted argument, hence the doubled escaping.
  EXPECT_EQ(FoundationLookupState(lookup, "post", writer, tag),
            "state:add --name=\"writer0tagLookupQuery\" --type=\"short_text\" "
            "--initial-value=\"\\\"\\\"\"\n"
            "resource:add --name=\"writer0tagLookup\" --from=\"tags.search\" --load=\"manual\" "
            "--concurrency=\"latest\" --cache=\"none\" --arguments=<<VORN_VIEW\n"
            "value --name=\"entity\" --value=\"\\\"post\\\"\"\n"
            "bind --name=\"query\" --from=\"state.writer0tagLookupQuery\"\n"
            "bind --name=\"current\" --from=\"state.writer0Draft.tag\"\n"
            "\nVORN_VIEW\n");
  // With an empty source the query is set to the empty JSON string; with a source, as in the next
  // check, it is bound to that. The query is set before the load because the resource takes it as
  // an argument and is declared with manual loading.
  EXPECT_EQ(FoundationLookupSearch(lookup, "", writer, tag),
            "state:set --name=\"writer0tagLookupQuery\" --value=\"\\\"\\\"\"\n"
            "resource:load --name=\"writer0tagLookup\"\n");
  EXPECT_EQ(FoundationLookupSearch(lookup, "event", writer, tag),
            "state:set --name=\"writer0tagLookupQuery\" --from=\"event\"\n"
            "resource:load --name=\"writer0tagLookup\"\n");
  // The search event carries the same two commands that FoundationLookupSearch returns for the
  // source event, so a change in that text has to be made in both expectations.
  EXPECT_EQ(FoundationLookupBindings(lookup, writer, tag),
            "bind:add --property=\"options\" --from=\"resource.writer0tagLookup.data.items\" "
            "--fallback=\"empty\"\n"
            "bind:add --property=\"loading\" --from=\"resource.writer0tagLookup.pending\"\n"
            "bind:add --property=\"failed\" --from=\"resource.writer0tagLookup.failed\"\n"
            "on:event --name=\"search\" --body=<<VORN_VIEW\n"
            "state:set --name=\"writer0tagLookupQuery\" --from=\"event\"\n"
            "resource:load --name=\"writer0tagLookup\"\n"
            "\nVORN_VIEW\n");
}

// ---- editor fields ------------------------------------------------------------------------------

std::shared_ptr<const gentypes::PropertyGroup> Group(std::string_view name,
                                                     std::string_view checkbox, bool optional) {
  // Returned as a shared pointer so that several fields can hold the very same group object, as
  // street, the checkbox field and city do in the test below.
  return std::make_shared<const gentypes::PropertyGroup>(
      gentypes::PropertyGroup{.Name = gencomm::NameFromUnderscore(std::string(name)),
                              .Label = std::string(name),
                              .Checkbox = std::string(checkbox),
                              .Optional = optional});
}

// A checkbox group, a group whose checkbox names no member, an optional group, two lookups of
// one catalogue and block content without a block editor, on a surface that is not masked.
TEST(FoundationEditorFields, GroupsAndEditors) {
  const auto shipping = Group("shipping_address", "Ship elsewhere", false);
  const auto billing = Group("billing", "Separate billing", false);
  const auto extra = Group("extra_info", "", true);
  // The shipping members are deliberately scattered: street and the checkbox stand near the start
  // and city comes last, with ungrouped fields between them. The golden therefore also fixes where
  // a group is placed when its members are not adjacent.
  std::vector<FoundationField> fields = {
      Field("title", "short_text", true), Field("street", "short_text"),
      Field("shipping_address_checkbox", "bool"), Field("tag", "short_text"),
      Field("billing_name", "short_text"), Field("note", "long_text"),
      Field("topic", "short_text"), Field("content", "block_content"), Field("city", "short_text")};
  // Groups are attached by position, so inserting a field above shifts these indices. This must
  // happen before the surface and the writer are built, since both receive copies of the list and
  // would otherwise hold ungrouped fields.
  fields[1].Group = shipping;
  fields[2].Group = shipping;
  fields[8].Group = shipping;
  fields[4].Group = billing;
  fields[5].Group = extra;
  FoundationSurface s = Surface("order", "mine", "my_crud", fields);
  // Both types share the qualifier tags, which is what lets the last check expect a single
  // catalogue line for two lookups.
  s.Lookups = {{.Field = "tag", .Type = "tags.choice", .Operation = "tags.search"},
               {.Field = "topic", .Type = "tags.topic", .Operation = "tags.topics"}};
  const FoundationWriter writer{.Name = "writer0", .Fields = fields};
  const std::string body = FoundationEditorFields(
      {.writer = writer, .surface = s, .mode = "create", .draft = "writer0Draft",
       .prefix = "foundation.order_my"},
      fields);
  ::vorn::testing::ExpectGolden(kGoldens, "editor_fields.vorn", body);
  EXPECT_EQ(FoundationLookupCatalogues(s), "catalog:use --id=\"tags\"\n");
}

TEST(FoundationEditorFields, ProvidersChooseTheEditor) {
  const std::vector<FoundationField> fields = {Field("content", "block_content"),
                                               Field("cover", "image")};
  FoundationSurface s = Surface("post", "mine", "my_crud", fields);
  const FoundationWriter writer{.Name = "writer0", .Fields = fields};
  // The context is built once and the providers are set on the surface afterwards. The second
  // rendering sees them only because the context refers to the surface and does not hold a copy.
  const FoundationEditorContext context{.writer = writer, .surface = s, .mode = "edit",
                                        .draft = "writer0Draft", .prefix = "foundation.post_my"};
  const std::string plain = FoundationEditorFields(context, fields);
  // Without a provider, block content falls back to a plain field. Its id joins mode, writer and
  // field, here edit-writer0-content.
  EXPECT_THAT(plain, HasSubstr("field:add --id=\"edit-writer0-content\" "
                               "--from=\"state.writer0Draft.content\" --mode=\"edit\""));
  EXPECT_THAT(plain, Not(HasSubstr("on:event")));
  s.BlockEditor = FoundationBlockEditor{.Catalogue = "blocks", .Service = "editor"};
  s.Media = FoundationMedia{.Catalogue = "media", .Service = "files"};
  const std::string provided = FoundationEditorFields(context, fields);
  // The expected text comes from BlockEditorField itself, so this fixes which arguments are passed
  // and that the result is embedded unchanged. It says nothing about the editor's own text; the
  // media check below works the same way.
  EXPECT_THAT(provided,
              HasSubstr(BlockEditorField(*s.BlockEditor, "edit-writer0-content",
                                         "state.writer0Draft.content",
                                         "foundation.post_my.content", "writer0content")));
  EXPECT_THAT(provided, HasSubstr(MediaEditor(*s.Media, "writer0Draft", "edit-writer0-cover", s,
                                              fields[1], writer, "foundation.post_my.cover")));
}

// ---- initial values and drafts ------------------------------------------------------------------

TEST(FoundationDrafts, InitialValues) {
  struct Case {
    std::string type;
    std::string want;
  };
  // Expected values are JSON texts, so an empty string is written with its quotes. Numeric types
  // start at 0, composite types start as an object with its members present, and the two status
  // types start at a named state.
  const std::vector<Case> cases = {
      {"bool", "false"},
      {"number", "0"},
      {"integer", "0"},
      {"quantity", "0"},
      {"stock_quantity", "0"},
      {"money", R"({"currency":"","value":0})"},
      {"position", R"({"lat":0,"lon":0})"},
      {"image", R"({"tmpId":""})"},
      {"file_set", R"({"tmpId":""})"},
      {"block_content", R"({"blocks":[],"time":0,"version":"1"})"},
      {"order_status", R"("pending")"},
      {"product_status", R"("draft")"},
      {"created_at", R"("")"},
      {"modified_at", R"("")"},
      {"short_text", R"("")"},
      {"role", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FoundationField field = Field("x", c.type);
    field.PortableType = "media.reference";  // the model type decides, never the portable one
    EXPECT_EQ(FoundationInitialText(field), c.want);
    // Nullability takes precedence over the type: the same field that has just given its typed
    // value must now give null, whatever the case.
    field.Nullable = true;
    EXPECT_EQ(FoundationInitialText(field), "null");
  }
  FoundationField role = Field("role", "role");
  // The value user is second in the list and is still chosen, so the preference is by name and not
  // by position.
  role.Options = {"admin", "user"};
  EXPECT_EQ(FoundationInitialText(role), R"("user")");
  // Without "user" the first role the field holds: "" is no value of the role enum.
  role.Options = {"editor", "admin"};
  EXPECT_EQ(FoundationInitialText(role), R"("editor")");
  role.Options = {};
  EXPECT_EQ(FoundationInitialText(role), R"("")");
}

TEST(FoundationDrafts, DraftValueBindsAllButPasswords) {
  const FoundationWriter writer{
      .Name = "writer0",
      .Fields = {Field("email", "short_text"), Field("password", "password"),
                 Field("active", "bool")}};
  // An empty source means a new record, and each field gets its initial value.
  EXPECT_EQ(FoundationDraftValue(writer, ""),
            "record --fields=<<VORN_VIEW\n"
            "value --name=\"email\" --value=\"\\\"\\\"\"\n"
            "value --name=\"password\" --value=\"\\\"\\\"\"\n"
            "value --name=\"active\" --value=\"false\"\n"
            "\nVORN_VIEW\n");
  // With a source, each field is bound to the source path plus its own name, for example
  // resource.record.data.email. The password keeps its initial value, so it is never read from a
  // loaded record.
  EXPECT_EQ(FoundationDraftValue(writer, "resource.record.data"),
            "record --fields=<<VORN_VIEW\n"
            "bind --name=\"email\" --from=\"resource.record.data.email\"\n"
            "value --name=\"password\" --value=\"\\\"\\\"\"\n"
            "bind --name=\"active\" --from=\"resource.record.data.active\"\n"
            "\nVORN_VIEW\n");
}

// ---- the administration surface -----------------------------------------------------------------

TEST(FoundationWrite, AdministrationSurfaceGoldens) {
  const FoundationSurface s = Posts();
  const std::string c = s.ContractName();
  const std::string catalogue = FoundationMutableCatalogue(c, "foundation.post", s);
  ::vorn::testing::ExpectGolden(kGoldens, "posts_catalogue.vorn", catalogue);
  ::vorn::testing::ExpectGolden(kGoldens, "posts_methods.vorn",
                                FoundationMutationMethods(s.ServiceName(), c, s));
  ::vorn::testing::ExpectGolden(
      kGoldens, "posts_create.vorn",
      FoundationCreateSource(s.ServiceName(), c, "foundation.post", s));

  // The constraint type everywhere, "required" only in the writer's draft.
  const std::string required = "--type=\"foundation.post-required-title\"";
  // The title must use the constraint type wherever it occurs, but the required option may be
  // present only in post-writer0-draft. The check compares two booleans, so it catches both a
  // missing and a surplus option.
  for (const Declaration& type :
       ObjectTypes(catalogue)) {
    SCOPED_TRACE(type.Arg("name"));
    // The fields argument is command text of its own, with one add command per field, and has to
    // be parsed again.
    for (const Declaration& field :
         Read(type.Arg("fields"), "add", "name type label-key required nullable")) {
      if (field.Arg("name") != "title") continue;
      EXPECT_EQ(field.Arg("type"), "foundation.post-required-title");
      EXPECT_EQ(field.Arguments.contains("required"), type.Arg("name") == "post-writer0-draft");
    }
  }
  // Types without a title are skipped in the loop, which would also pass if none had one. This
  // check makes sure that the constraint type really occurs.
  EXPECT_THAT(catalogue, HasSubstr(required));
}

// ---- credentials --------------------------------------------------------------------------------

TEST(FoundationWrite, CredentialsTravelOnlyInMemory) {
  const FoundationSurface s = Accounts();
  const std::vector<Declaration> methods = Methods(s);
  ASSERT_EQ(methods.size(), 3u);
  // Create and update carry the password, so neither may declare idempotency or be published as a
  // tool, and their attempts are kept in memory. Delete carries no credential and keeps both
  // features, as the checks on the third method show.
  for (const Declaration& method : {methods[0], methods[1]}) {
    SCOPED_TRACE(method.Arg("name"));
    EXPECT_FALSE(method.Arguments.contains("idempotency"));
    EXPECT_THAT(method.Arg("body"), Not(HasSubstr("mcp:publish")));
    EXPECT_THAT(method.Arg("body"), HasSubstr("--attempts=\"memory\""));
    EXPECT_EQ(method.Arg("doc"),
              "Apply the existing model mutation; credential input is Web-only and ephemeral.");
  }
  // Create has a permission of its own here, separate from write, and the catalogue has to define
  // it. A surface without credential writes gets no such definition, which the media test checks.
  EXPECT_THAT(methods[0].Arg("body"), HasSubstr("--permission=\"foundation.account-create\""));
  EXPECT_THAT(methods[1].Arg("body"), HasSubstr("--permission=\"foundation.account-write\""));
  EXPECT_EQ(methods[2].Arg("idempotency"), "required");
  EXPECT_THAT(methods[2].Arg("body"),
              HasSubstr("mcp:publish --name=\"delete_account\" "
                        "--scopes=\"models:write resources:delete\" --critical=\"true\"\n"));

  const std::string catalogue = FoundationMutableCatalogue("account", "foundation.account", s);
  EXPECT_THAT(catalogue, HasSubstr("permission:define --name=\"account-create\"\n"));
  // The map sorts by type name, so the expected pairs below are in alphabetical order and not in
  // the order of the catalogue.
  std::map<std::string, std::string> password;
  for (const Declaration& type : ObjectTypes(catalogue)) {
    for (const Declaration& field :
         Read(type.Arg("fields"), "add", "name type label-key required nullable")) {
      if (field.Arg("name") != "password") continue;
      password[std::string(type.Arg("name"))] =
          std::string(field.Arg("type")) + " required=" + std::string(field.Arg("required")) +
          " nullable=" + std::string(field.Arg("nullable"));
    }
  }
  // Creating needs the constrained, required password. The edit draft accepts a plain nullable
  // one, so an edit can be saved without entering it. The empty text after "required=" means that
  // the option gave no value.
  EXPECT_THAT(password, ::testing::ElementsAre(
                            ::testing::Pair("account-draft", "password required= nullable=true"),
                            ::testing::Pair("account-writer0-draft",
                                            "foundation.account-required-password required=true "
                                            "nullable="),
                            ::testing::Pair("account-writer0-draft-edit",
                                            "password required= nullable=true")));
  // The entry draft is missing from the map above. This check shows that the type is declared, so
  // its absence there means that it has no password field.
  EXPECT_THAT(catalogue, HasSubstr("type:object:add --name=\"account-entry-draft\""));

  const std::string create = Flat(FoundationWriterScreens("account", "foundation.account",
                                                          s.ServiceName(), true, s));
  EXPECT_THAT(create, HasSubstr("--unknown=<<\n"
                                "message --key=\"foundation.credentials_unknown\"\n>>"));
  // A successful create puts the draft back to its initial values.
  EXPECT_THAT(create, HasSubstr("--success=<<\n"
                                "state:set --name=\"writer0Input\" --value=\"{}\"\n"
                                "state:set --name=\"writer0Draft\" --value=<<\n"
                                "record --fields=<<\n"
                                "value --name=\"email\" --value=\"\\\"\\\"\"\n"
                                "value --name=\"password\" --value=\"\\\"\\\"\"\n>>"));
  const std::string edit_state = FoundationWriterState("account", false, s);
  // Editing uses the separate draft type in which the password is nullable, and so the state
  // starts with null where the create draft starts with an empty string.
  EXPECT_THAT(edit_state, HasSubstr("--type=\"foundation.account-writer0-draft-edit\""));
  EXPECT_THAT(edit_state, HasSubstr("value --name=\"password\" --value=\"null\"\n"));
  EXPECT_THAT(FoundationWriterState("account", true, s),
              HasSubstr("--type=\"foundation.account-writer0-draft\" --initial="));
  // Opening the edit form fills the draft from the loaded record, but the password must again be
  // set to null and not bound to the record.
  EXPECT_THAT(FoundationOpenWriter(false, s),
              HasSubstr("bind --name=\"email\" --from=\"resource.record.data.email\"\n"
                        "value --name=\"password\" --value=\"null\"\n"));
}

// A lookup field takes the lookup's type in the writer drafts only.
TEST(FoundationWrite, LookupFieldsTypedInWriterDrafts) {
  FoundationSurface s = Accounts();
  s.Persist.push_back(Field("team", "short_text"));
  // Two lookups are set for one field directly on the surface, a combination that
  // FoundationLookups refuses when parsing. The expected teams.choice shows that the first match
  // wins.
  s.Lookups = {{.Field = "team", .Type = "teams.choice", .Operation = "teams.search"},
               {.Field = "team", .Type = "other.choice", .Operation = "other.search"}};
  std::map<std::string, std::string> team;
  for (const Declaration& type : ObjectTypes(FoundationMutableCatalogue("account", "p", s))) {
    for (const Declaration& field :
         Read(type.Arg("fields"), "add", "name type label-key required nullable")) {
      if (field.Arg("name") == "team") team[std::string(type.Arg("name"))] = field.Arg("type");
    }
  }
  EXPECT_THAT(team, ::testing::ElementsAre(::testing::Pair("account-draft", "short_text"),
                                           ::testing::Pair("account-entry-draft", "short_text"),
                                           ::testing::Pair("account-writer0-draft", "teams.choice"),
                                           ::testing::Pair("account-writer0-draft-edit",
                                                           "teams.choice")));
  const std::vector<Declaration> destination =
      Read(FoundationMutableCatalogue("account", "p", s), kCatalogue);
  ASSERT_FALSE(destination.empty());
  EXPECT_EQ(destination.back().Name, "destination:define");
  // The second argument was "p", yet the permission starts with foundation.account, so it does not
  // come from that argument.
  EXPECT_EQ(destination.back().Arg("permission"), "foundation.account-create");
}

// ---- publications of the other surfaces ---------------------------------------------------------

TEST(FoundationWrite, MediaSurfaceEntryDraft) {
  FoundationSurface s = Surface("post", "admin", "crud",
                                {Field("title", "short_text"), Field("cover", "image"),
                                 Field("files", "file_set"), Field("summary", "long_text")});
  s.Media = FoundationMedia{.Catalogue = "media", .Service = "files"};
  const std::string catalogue = FoundationMutableCatalogue("post", "foundation.post", s);
  const std::vector<Declaration> types = ObjectTypes(catalogue);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0].Arg("name"), "post-entry-draft");
  std::vector<std::string> names;
  for (const Declaration& field : Read(types[0].Arg("fields"), "add", "name type label-key")) {
    names.emplace_back(field.Arg("name"));
  }
  // Image and file set fields are left out of the entry draft, and the remaining fields keep their
  // order.
  EXPECT_THAT(names, ::testing::ElementsAre("title", "summary"));
  EXPECT_THAT(catalogue, HasSubstr("add --name=\"aiDraft\" --type=\"foundation.post-entry-draft\" "
                                   "--required=\"true\"\n"));
  EXPECT_THAT(catalogue, Not(HasSubstr("permission:define --name=\"post-create\"")));
  EXPECT_EQ(FoundationEntryDraftType(s), "foundation.post-entry-draft");
  // The image and file fields are still there after the reset. The separate entry draft thus
  // depends on the media provider, and without one the ordinary draft type is used again.
  s.Media.reset();
  EXPECT_EQ(FoundationEntryDraftType(s), "foundation.post-draft");
}

TEST(FoundationWrite, PublicationsByKind) {
  FoundationSurface mine = Surface("note", "mine", "my_crud", {Field("title", "short_text")});
  std::vector<Declaration> methods = Methods(mine);
  ASSERT_EQ(methods.size(), 3u);
  // On an owner surface create asks for authorization of its result, while update does not declare
  // the option at all.
  EXPECT_EQ(methods[0].Arg("result-authorization"), "required");
  EXPECT_FALSE(methods[1].Arguments.contains("result-authorization"));
  // The expected text ends with a line break right after the scopes, so it also proves that this
  // delete is not marked critical, unlike the administration one for accounts.
  EXPECT_THAT(methods[2].Arg("body"),
              HasSubstr("mcp:publish --name=\"delete_my_note\" "
                        "--scopes=\"models:write resources:delete\"\n"));
  EXPECT_EQ(methods[1].Arg("doc"),
            "Apply update through the existing owner-scoped note MyService in the caller's "
            "authenticated receipt transaction.");

  FoundationSurface blocks = Posts();
  blocks.BlockEditor = FoundationBlockEditor{.Catalogue = "blocks", .Service = "editor"};
  methods = Methods(blocks);
  ASSERT_EQ(methods.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(methods[i].Arg("name"));
    // Comparing the search result with i < 2 checks both directions: create and update must carry
    // the body limit of 1048576 bytes, which is 1024 times 1024, and delete must not.
    EXPECT_EQ(methods[i].Arg("body").find("--max-body-bytes=\"1048576\"") != std::string::npos,
              i < 2);
  }

  FoundationSurface money = Posts();
  // A money field contributes the path of its value member, price.value, and not the field itself.
  // Without such a field the option is still written, with an empty value, but only on create and
  // update.
  money.Persist.push_back(Field("price", "money"));
  methods = Methods(money);
  ASSERT_EQ(methods.size(), 3u);
  EXPECT_THAT(methods[0].Arg("body"), HasSubstr("--content-paths=\"price.value\"\n"));
  EXPECT_THAT(Methods(Posts())[1].Arg("body"), HasSubstr("--content-paths=\"\"\n"));
  EXPECT_THAT(methods[2].Arg("body"), Not(HasSubstr("--content-paths")));

  FoundationSurface nested = Posts();
  nested.Kind = "nested_crud";
  nested.Root = "blog";
  nested.Module = "posts";
  nested.Context = {FoundationContext{.Name = "blogId", .Entity = "blog"}};
  methods = Methods(nested);
  ASSERT_EQ(methods.size(), 3u);
  // A nested delete passes the parent's blogId as well as the id, so its input is a type of its
  // own instead of the shared foundation.record-id.
  EXPECT_EQ(methods[2].Arg("input"), "foundation.blog-posts-record-id");
  EXPECT_EQ(Methods(Posts())[2].Arg("input"), "foundation.record-id");
}

// ---- writer forms -------------------------------------------------------------------------------

TEST(FoundationWriterScreens, SaveArgumentsByKind) {
  struct Case {
    std::string kind;
    bool create;
    std::string want;
  };
  // Each expectation runs from the opening to the closing marker, so an additional argument would
  // fail too. The role-masked crud kind sends the projected writer0Input, the others send the
  // draft directly. The id is passed when editing, except for personal_row_crud, which sends the
  // draft alone.
  const std::vector<Case> cases = {
      {"crud", false,
       "--arguments=<<\nbind --name=\"id\" --from=\"context.id\"\nbind --name=\"draft\" "
       "--from=\"state.writer0Input\"\n>>"},
      {"crud", true, "--arguments=<<\nbind --name=\"draft\" --from=\"state.writer0Input\"\n>>"},
      {"my_crud", false,
       "--arguments=<<\nbind --name=\"id\" --from=\"context.id\"\nbind --name=\"draft\" "
       "--from=\"state.writer0Draft\"\n>>"},
      {"personal_row_crud", false,
       "--arguments=<<\nbind --name=\"draft\" --from=\"state.writer0Draft\"\n>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + (c.create ? " create" : " edit"));
    const FoundationSurface s = Surface("note", "mine", c.kind, {Field("title", "short_text")});
    EXPECT_THAT(
        Flat(FoundationWriterScreens(s.ContractName(), "foundation.note", "svc", c.create, s)),
        HasSubstr(c.want));
  }
}

TEST(FoundationWriterScreens, RoleMaskedFormResetsItsInput) {
  const FoundationSurface s = Posts();
  const std::string reset = "state:set --name=\"writer0Input\" --value=\"{}\"\n";
  const std::string open = FoundationOpenWriter(true, s);
  EXPECT_THAT(open, HasSubstr(reset));
  for (const bool create : {true, false}) {
    SCOPED_TRACE(create);
    const std::string raw = FoundationWriterScreens("post", "foundation.post", "svc", create, s);
    const std::string screens = Flat(raw);
    // Parsing needs the original text, since the heredoc markers that delimit the body are gone
    // after Flat. The flattened copy serves the substring checks only.
    const std::vector<Declaration> screen = Read(raw, "screen:add", "id body");
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_THAT(screens, HasSubstr("invoke --operation=\"svc." +
                                   std::string(create ? "create" : "update") + "\""));
    EXPECT_EQ(screen[0].Arg("id"), create ? "createwriter0" : "editwriter0");
    // Cancel, success, then the projection before the request.
    EXPECT_THAT(screens, HasSubstr("on:activate --body=<<\n" + reset));
    EXPECT_THAT(screens, HasSubstr("--success=<<\n" + reset));
    // The input is emptied before the fields are projected into it, so values left from an earlier
    // submit cannot reach the next request.
    EXPECT_THAT(screens, HasSubstr("on:submit --body=<<\n" + reset));
  }
  // After a create: the details when the record may be read, else the list.
  EXPECT_THAT(Flat(FoundationWriterScreens("post", "foundation.post", "svc", true, s)),
              HasSubstr("if --condition=<<\nequals --from=\"access.read\" --value=\"true\"\n>>"
                        " --then=<<\nform:accept --form=\"writer0Editor\"\n"
                        "navigate --destination=\"foundation.post-details\""));
  // An owner surface is not role-masked, so its create form must navigate without asking for
  // access.read.
  const FoundationSurface unmasked =
      Surface("note", "mine", "my_crud", {Field("title", "short_text")});
  EXPECT_THAT(FoundationWriterScreens("note-my", "foundation.note_my", "svc", true, unmasked),
              Not(HasSubstr("access.read")));
}

TEST(FoundationWriterScreens, PrefillSkipsPasswordsAndMedia) {
  FoundationWriter writer{.Name = "writer0",
                          .Fields = {Field("password", "password"), Field("cover", "image"),
                                     Field("files", "file_set")}};
  // Passwords, images and file sets are never prefilled, and if nothing else remains there is no
  // text at all, not even an empty condition.
  EXPECT_EQ(FoundationPrefillWriter(writer), "");
  writer.Fields.push_back(Field("title", "short_text"));
  // Setting the draft replaces the whole record, so the fields not being prefilled are bound to
  // their own current values to preserve them. The condition limits this to the case where the
  // entry draft holds a title. The three closing markers at the end belong to the record, the
  // state:set value and the then branch.
  EXPECT_EQ(Flat(FoundationPrefillWriter(writer)),
            "if --condition=<<\npresent --from=\"context.aiDraft.title\"\n>> --then=<<\n"
            "state:set --name=\"writer0Draft\" --value=<<\n"
            "record --fields=<<\n"
            "bind --name=\"password\" --from=\"state.writer0Draft.password\"\n"
            "bind --name=\"cover\" --from=\"state.writer0Draft.cover\"\n"
            "bind --name=\"files\" --from=\"state.writer0Draft.files\"\n"
            "bind --name=\"title\" --from=\"context.aiDraft.title\"\n"
            ">>\n"
            ">>\n"
            ">>\n");
}

// While an upload is busy the save neither runs nor is enabled, and cancel is disabled too.
TEST(FoundationWriterScreens, MediaGuardHoldsTheForm) {
  FoundationSurface s =
      Surface("note", "mine", "my_crud", {Field("title", "short_text"), Field("cover", "image")});
  s.Media = FoundationMedia{.Catalogue = "media", .Service = "files"};
  // The busy flag is named after writer and media field, here writer0 and cover. The same
  // condition text is expected in three places of the screen below.
  const std::string guard = "all --condition=<<\nequals --from=\"state.writer0coverMediaBusy\" "
                            "--value=\"false\"\n>>";
  const std::string screens =
      Flat(FoundationWriterScreens("note-my", "foundation.note_my", "svc", true, s));
  EXPECT_THAT(screens, HasSubstr("text:set --role=\"label\" --key=\"core.action.save\"\n"
                                 "enabled:when --condition=<<\n" + guard));
  // This second condition also waits for the save request itself, so it needs both that no save is
  // pending and that no upload is busy.
  EXPECT_THAT(screens, HasSubstr("enabled:when --condition=<<\nall --condition=<<\n"
                                 "equals --from=\"request.save.pending\" --value=\"false\"\n" +
                                 guard));
  // The guard is repeated inside the submit handler, so blocking the save does not depend on the
  // disabled button alone. The surface is not role-masked, and the invoke follows directly,
  // without resetting an input first.
  EXPECT_THAT(screens, HasSubstr("on:submit --body=<<\nif --condition=<<\n" + guard +
                                 "\n>> --then=<<\ninvoke"));
  EXPECT_THAT(FoundationWriterState("note-my", true, s),
              HasSubstr(MediaWriterState(*s.Media, s, Writers(s).front())));
}

TEST(FoundationWriterScreens, NoWritersNoForms) {
  FoundationSurface s = Posts();
  // A read-only surface yields no writers although it still has persisted fields, and both
  // generators must then return empty text.
  s.ReadOnly = true;
  EXPECT_EQ(FoundationOpenWriter(true, s), "");
  EXPECT_EQ(FoundationWriterScreens("post", "foundation.post", "svc", true, s), "");
}

// ---- record actions -----------------------------------------------------------------------------

TEST(FoundationRecordActions, DeleteDialogNamesTheRecordWhenItCan) {
  const FoundationSurface s = Posts();
  const std::string service = s.ServiceName();
  ::vorn::testing::ExpectGolden(
      kGoldens, "posts_details.vorn",
      FoundationMutableDetails(service, "post", "foundation.post", s.Persist, s));
  // Neither the label field nor the first list field is shown: no name.
  const std::vector<FoundationField> shown = {Field("body", "long_text")};
  const std::string unnamed =
      FoundationMutableDetails(service, "post", "foundation.post", shown, s);
  EXPECT_THAT(unnamed, Not(HasSubstr("deleteName")));
  EXPECT_THAT(unnamed, HasSubstr("deleteDescription"));
  // Without a name the dialog shows the record's id, taken from the context and not from the
  // loaded data.
  EXPECT_THAT(unnamed, HasSubstr("field:add --id=\"deleteId\" --from=\"context.id\" "
                                 "--mode=\"display\"\n"));
  // Without a label field the first list field names the record.
  FoundationSurface listed = s;
  // Works on a copy so that the surface above stays intact. Both members have to change: the label
  // is cleared to reach the fallback, and the list must start with body, the one field that is
  // shown.
  listed.LabelField.clear();
  listed.List = {Field("body", "long_text")};
  EXPECT_THAT(FoundationMutableDetails(service, "post", "foundation.post", shown, listed),
              HasSubstr("field:add --id=\"deleteName\" --from=\"resource.record.data.body\""));
}

// A nested surface deletes within its parent and returns to the same parent's list.
TEST(FoundationRecordActions, NestedDeleteKeepsItsScope) {
  FoundationSurface s = Posts();
  s.Kind = "nested_crud";
  // Only the context name is needed here, since the generated arguments bind blogId by that name
  // from context.blogId.
  s.Context = {FoundationContext{.Name = "blogId"}};
  const std::string details =
      Flat(FoundationMutableDetails("svc", "blog-posts", "foundation.blog_posts", s.Persist, s));
  // The parent id comes before the record id, and the closing marker in the expected text shows
  // that nothing else is passed. The list is then opened with the parent id alone.
  EXPECT_THAT(details, HasSubstr("invoke --operation=\"svc.delete\" --request=\"delete\" "
                                 "--concurrency=\"single\" --arguments=<<\n"
                                 "bind --name=\"blogId\" --from=\"context.blogId\"\n"
                                 "bind --name=\"id\" --from=\"context.id\"\n>>"));
  EXPECT_THAT(details, HasSubstr("navigate --destination=\"foundation.blog-posts-list\" "
                                 "--history=\"replace\" --arguments=<<\n"
                                 "bind --name=\"blogId\" --from=\"context.blogId\"\n>>"));
  EXPECT_THAT(details, Not(HasSubstr("--error")));
}

TEST(FoundationRecordActions, DetailsEntry) {
  FoundationSurface s = Posts();
  s.Kind = "nested_crud";
  s.Context = {FoundationContext{.Name = "blogId"}};
  ::vorn::testing::ExpectGolden(kGoldens, "details_entry.vorn", FoundationDetailsEntry(s));
  // The entry text has to be exactly one outer if. The delete branch is nested in its else
  // argument and needs a parse of its own.
  const std::vector<Declaration> entry =
      Read(FoundationDetailsEntry(s), "if", "condition then else");
  ASSERT_EQ(entry.size(), 1u);
  // Only "edit" and "delete" with write access act; any other action falls through.
  EXPECT_THAT(entry[0].Arg("condition"), HasSubstr("--value=\"edit\""));
  const std::vector<Declaration> inner = Read(entry[0].Arg("else"), "if", "condition then else");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_THAT(inner[0].Arg("condition"), HasSubstr("--value=\"delete\""));
  // Asks for the presence of the argument, since an empty else would be text with no effect but
  // would still be written out.
  EXPECT_FALSE(inner[0].Arguments.contains("else"));
}

}  // namespace
}  // namespace vorn::viewdocument
