// The foundation adapter file: its assembled text against a reviewed golden text, the frame's
// edge cases and the fragments of each surface kind.
#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/scommands/genc/commands/testing/go_check.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/project_load.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using ::testing::Not;
using viewdocument::FoundationContext;
using viewdocument::FoundationField;
using viewdocument::FoundationSummary;
using viewdocument::FoundationSurface;

// The assembled text as it goes to the formatter.
const FoundationGoFormat kUnformatted = [](std::string_view source) -> Expected<std::string> {
  return std::string(source);
};

FoundationSurface Surface(std::string_view entity, std::string kind) {
  FoundationSurface s;
  s.Entity = std::string(entity);
  s.Kind = std::move(kind);
  s.Module = s.Kind;
  s.MaskPolicy = s.Kind == "crud" ? "role" : s.Kind == "my_crud" ? "owner" : "personal";
  s.Structure.Name = gencomm::NameFromUnderscore(entity);
  return s;
}

FoundationField Field(std::string name, std::string model, std::string type, bool required,
                      std::vector<std::string> read, std::vector<std::string> write) {
  return {.Name = std::move(name),
          .ModelName = std::move(model),
          .Type = std::move(type),
          .Required = required,
          .ReadRoles = std::move(read),
          .WriteRoles = std::move(write)};
}

// A plain surface with a password, two media fields, a media provider and summaries of both
// kinds; admins write everything, editors only the name.
FoundationSurface Members() {
  FoundationSurface s = Surface("member", "crud");
  const FoundationField name = Field("displayName", "display_name", "string", true,
                                     {"admin", "editor"}, {"admin", "editor"});
  s.List = {name};
  s.Persist = {name,
               Field("password", "password", "password", true, {}, {"admin"}),
               Field("avatar", "avatar", "image", false, {"admin", "editor"}, {"admin"}),
               Field("documents", "documents", "file_set", false, {"admin"}, {"admin"})};
  s.CredentialWrites = true;
  s.Media = viewdocument::FoundationMedia{.Catalogue = "media", .Service = "files"};
  s.Summaries = {
      FoundationSummary{.Name = "total", .Field = "total", .Label = "Total", .Kind = "count"},
      FoundationSummary{.Name = "signups", .Field = "signups", .Label = "Signups",
                        .Kind = "series", .Timestamp = "createdAt"}};
  return s;
}

FoundationSurface Notes() {
  FoundationSurface s = Surface("note", "my_crud");
  s.Persist = {Field("text", "text", "string", true, {"member"}, {"member", "owner"})};
  s.List = s.Persist;
  return s;
}

FoundationSurface Profile() {
  FoundationSurface s = Surface("profile", "personal_row_crud");
  s.Persist = {Field("bio", "bio", "string", false, {"member"}, {})};
  s.ReadOnly = true;
  return s;
}

gentypes::CRUDChild Child(std::string alias, std::vector<gentypes::CRUDChild> ancestors = {}) {
  gentypes::CRUDChild child{.Alias = std::move(alias)};
  if (!ancestors.empty()) {
    child.Ancestors =
        std::make_shared<const std::vector<gentypes::CRUDChild>>(std::move(ancestors));
  }
  return child;
}

// The replies of a post's comments: two parents, the post's and the comment's.
FoundationSurface Replies() {
  FoundationSurface s = Surface("reply", "nested_crud");
  s.Module = "replies";
  s.Root = "blog_post";
  s.MaskPolicy = "role";
  s.Nested = std::make_shared<const gentypes::CRUDChild>(Child("replies", {Child("comments")}));
  s.Context = {FoundationContext{.Name = "blogPostId", .Entity = "blog_post"},
               FoundationContext{.Name = "commentId", .Entity = "comment"}};
  s.Persist = {Field("body", "body", "string", true, {"editor"}, {"editor", "moderator"})};
  s.List = s.Persist;
  return s;
}

// A surface that writes credentials whose only password writer reads no list field: nobody
// may create.
FoundationSurface Staff() {
  FoundationSurface s = Surface("staff", "crud");
  s.List = {Field("displayName", "display_name", "string", true, {"editor"}, {"editor"})};
  s.Persist = {s.List[0], Field("password", "password", "password", true, {}, {"admin"})};
  s.CredentialWrites = true;
  return s;
}

std::vector<FoundationSurface> Fixture() {
  return {Members(), Notes(), Profile(), Replies(), Staff()};
}

viewdocument::Project ProjectOf(std::vector<FoundationSurface> surfaces,
                                std::string prefix = "example.com/shop") {
  viewdocument::Project project;
  project.GoPrefix = std::move(prefix);
  project.Foundation.Surfaces = std::move(surfaces);
  return project;
}

std::string Assembled(std::vector<FoundationSurface> surfaces) {
  const Expected<std::string> got = FoundationGoAdapters(ProjectOf(std::move(surfaces)),
                                                         kUnformatted);
  EXPECT_THAT(got, IsOk());
  return got ? *got : "";
}

size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(FoundationGoAdapters, FixtureAgainstGolden) {
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata/foundation",
                        "adapters.unformatted.go.golden",
                        Assembled(Fixture()));
}

TEST(FoundationGoAdapters, WithoutGoPrefixOnlyThePackageLine) {
  const FoundationGoFormat refuse = [](std::string_view) -> Expected<std::string> {
    return FailInvalid("not called");
  };
  EXPECT_THAT(FoundationGoAdapters(ProjectOf({Members()}, ""), refuse),
              HasValue(std::string("package generated\n")));
}

TEST(FoundationGoAdapters, FormatterErrorIsTheResult) {
  const FoundationGoFormat refuse = [](std::string_view) -> Expected<std::string> {
    return FailInvalid("<standard input>:1:1: expected declaration");
  };
  EXPECT_THAT(FoundationGoAdapters(ProjectOf({}), refuse),
              ErrorContains("<standard input>:1:1: expected declaration"));
  EXPECT_THAT(FoundationGoAdapters(ProjectOf({}), nullptr), Not(IsOk()));
}

TEST(FoundationGoAdapters, NoSurfacesOnlyTheFixedFrame) {
  EXPECT_EQ(
      Assembled({}),
      "// Code generated by Vorn. DO NOT EDIT.\npackage generated\nimport(\"context\";"
      "\"encoding/json\";\"fmt\";\"strconv\";\"errors\";services \"example.com/shop/app/services\";"
      "types \"example.com/shop/app/types\")\nvar _=json.Marshal;var _=fmt.Errorf;"
      "var _=strconv.FormatInt;var _=types.EmptyID;var _=errors.As\n"
      "type FoundationMediaTarget struct {\n Entity string\n Field string\n Image bool\n"
      " Access func(services.IAMUser,bool)bool\n"
      " Read func(context.Context,services.IAMUser,types.ID)(string,error)\n"
      " Stored func(context.Context,types.ID)(string,error)\n}\n"
      "type FoundationMediaDraft func(context.Context,services.IAMUser,string,types.ID,any)"
      "(value any,include bool,err error)\n"
      "func FoundationMediaTargets(models services.ModelsProvider,db services.PGDB)"
      "map[string]FoundationMediaTarget{\n targets:=map[string]FoundationMediaTarget{};"
      "if models==nil{return targets}\nreturn targets}\n"
      "type foundationActor=func(context.Context,func(context.Context,services.IAMUser)error)"
      "error\ntype foundationBindings struct{models services.ModelsProvider;db services.PGDB;"
      "actor,write,memoryWrite foundationActor;media FoundationMediaDraft}\n"
      "func(r Registry)WithFoundation(models services.ModelsProvider,db services.PGDB,actor,"
      "write,memoryWrite foundationActor,media ...FoundationMediaDraft)Registry{"
      "b:=foundationBindings{models:models,db:db,actor:actor,write:write,"
      "memoryWrite:memoryWrite};if len(media)>0{b.media=media[0]};_ = b\nreturn r}\n"
      "func AuthorizeFoundationPermission(ctx context.Context,permission string,actor "
      "func(context.Context,func(context.Context,services.IAMUser)error)error)error{"
      "if actor==nil{return fmt.Errorf(\"forbidden\")};switch permission{\n"
      "};return fmt.Errorf(\"forbidden\")}\n"
      "func AuthorizeFoundationReceipt(ctx context.Context,operation string,raw "
      "json.RawMessage,models services.ModelsProvider,db services.PGDB,actor foundationActor)"
      "(bool,error){switch operation{\n};return false,nil}\n");
}

TEST(FoundationGoAdapters, ImportsFollowTheSurfaces) {
  constexpr std::string_view kPgx = ";\"github.com/jackc/pgx/v5\"";
  constexpr std::string_view kTypeContract = "typecontract \"example.com/shop/app/typecontract\"";
  FoundationSurface no_provider = Members();
  no_provider.Media.reset();
  no_provider.CredentialWrites = false;
  FoundationSurface second = Members();
  second.Entity = "staff";
  second.Structure.Name = gencomm::NameFromUnderscore("staff");
  struct Case {
    std::string name;
    std::vector<FoundationSurface> surfaces;
    size_t pgx;
    size_t type_contract;
  } cases[] = {
      {"two media surfaces", {Members(), second}, 1, 1},
      {"file fields without a provider", {no_provider}, 0, 0},
      {"scoped surfaces only", {Notes(), Profile(), Replies()}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = Assembled(c.surfaces);
    EXPECT_EQ(Count(got, kPgx), c.pgx);
    EXPECT_EQ(Count(got, kTypeContract), c.type_contract);
  }
  const std::string scoped = Assembled({Notes(), Profile(), Replies()});
  EXPECT_THAT(scoped, HasSubstr(";foundationAPI0 \"example.com/shop/app/api/myapi/note_api\""));
  EXPECT_THAT(scoped,
              HasSubstr(";foundationAPI1 \"example.com/shop/app/api/personalapi/profile_api\""));
  EXPECT_THAT(scoped,
              HasSubstr(";foundationAPI2 \"example.com/shop/app/api/modelapi/blog_post_api\""));
  EXPECT_THAT(scoped, Not(HasSubstr("foundationModel")));
  EXPECT_THAT(Assembled({Members()}),
              HasSubstr(";foundationModel0 \"example.com/shop/app/models/member\""));
}

TEST(FoundationGoAdapters, InsertedSurfaceRenumbersTheLaterOnes) {
  const std::string before = Assembled({Notes(), Replies()});
  const std::string after = Assembled({Notes(), Profile(), Replies()});
  EXPECT_THAT(before, HasSubstr("r.FoundationBlogPostCommentsReplies=foundationAdapter1{b}\n"));
  EXPECT_THAT(after, HasSubstr("r.FoundationBlogPostCommentsReplies=foundationAdapter2{b}\n"));
  EXPECT_THAT(after, HasSubstr("r.FoundationProfilePersonal=foundationAdapter1{b}\n"));
  EXPECT_THAT(after, HasSubstr("type foundationAdapter2 struct{b foundationBindings}"));
  EXPECT_THAT(after, HasSubstr("foundationAPI2.NewNestedCommentsRepliesService("));
  EXPECT_THAT(before, Not(HasSubstr("foundationAdapter2")));
}

TEST(FoundationGoAdapters, ReadOnlySurfacesGetNoReceiptAndNoWrites) {
  FoundationSurface members = Members();
  members.ReadOnly = true;
  FoundationSurface notes = Notes();
  notes.ReadOnly = true;
  FoundationSurface replies = Replies();
  replies.ReadOnly = true;
  const std::string got = Assembled({members, notes, Profile(), replies});
  const std::string receipts = got.substr(got.find("func AuthorizeFoundationReceipt"));
  EXPECT_THAT(receipts, HasSubstr("(bool,error){switch operation{\n};return false,nil}\n"));
  for (const std::string_view absent :
       {"-write\"", "-writer0\"", "-create\"", "foundationMutationError", "Delete(",
        "AuthorizeCreateResult"}) {
    SCOPED_TRACE(absent);
    EXPECT_THAT(got, Not(HasSubstr(absent)));
  }
  // Reads and summaries stay; the personal surface keeps its Update adapter.
  EXPECT_THAT(got, HasSubstr("func(a foundationAdapter0)SummaryCards("));
  EXPECT_THAT(got, HasSubstr("func(a foundationAdapter1)List("));
  EXPECT_THAT(got, HasSubstr("func(a foundationAdapter2)Update(ctx context.Context,in "
                             "DTOFoundationProfilePersonalUpdate)"));
  EXPECT_THAT(got, HasSubstr("case \"foundation.blog-post-comments-replies-read\":"));
}

TEST(FoundationGoFragments, FillGoTextVerbs) {
  struct Case {
    std::string_view format;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"a%db%sc%td", {"1", "x", "true"}, "a1bxctrued"},
      {"case %q:", {"say \"hi\"\n"}, "case \"say \\\"hi\\\"\\n\":"},
      {"%q and %s", {"only"}, "\"only\" and %s"},
      {"100%", {"x"}, "100%"},
      {"%v%s", {"x"}, "%vx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string got;
    if (c.args.size() == 1) got = FillGoText(c.format, {c.args[0]});
    if (c.args.size() == 3) got = FillGoText(c.format, {c.args[0], c.args[1], c.args[2]});
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(detail::ReplacePlaceholders("@a@@b@@a@", {{"@a@", "1"}, {"@b@", "@a@"}}), "1@a@1");
}

TEST(FoundationGoFragments, PlainPermissionCases) {
  const std::string members = detail::FoundationPlainPermissionGo(0, Members());
  // Admins write every password, so only they may create; editors form the second writer.
  EXPECT_THAT(members,
              HasSubstr("case \"foundation.member-create\":return actor(ctx,func(ctx "
                        "context.Context,user services.IAMUser)error{if user.ID.Empty()||!(false||"
                        "user.Role.String()==\"admin\"){return foundationAPI0.QueryError{"
                        "Code:\"forbidden\",Status:403}};return nil})\n"));
  EXPECT_THAT(members, HasSubstr("case \"foundation.member-writer0\":return actor(ctx,func(ctx "
                                 "context.Context,user services.IAMUser)error{if user.ID.Empty()||"
                                 "!(user.Role.String()==\"admin\"){"));
  EXPECT_THAT(members, HasSubstr("case \"foundation.member-writer1\":return actor(ctx,func(ctx "
                                 "context.Context,user services.IAMUser)error{if user.ID.Empty()||"
                                 "!(user.Role.String()==\"editor\"){"));
  EXPECT_THAT(members, HasSubstr("case \"foundation.member-field-read-display-name\":"));
  EXPECT_THAT(members, HasSubstr("case \"foundation.member-field-write-password\":"));
  EXPECT_THAT(members, Not(HasSubstr("field-read-password")));
  // A credential-writing surface reads, lists and reads records under one permission.
  EXPECT_EQ(Count(members, "case \"foundation.member-read\":"), 1u);
  EXPECT_THAT(members, Not(HasSubstr("-browse\"")));
  EXPECT_THAT(members, Not(HasSubstr("-record-read\"")));

  FoundationSurface nobody = Members();
  nobody.Persist[1].WriteRoles = {};
  nobody.Persist[0].WriteRoles = {"editor"};
  EXPECT_THAT(detail::FoundationPlainPermissionGo(0, nobody),
              HasSubstr("case \"foundation.member-create\":return actor(ctx,func(ctx "
                        "context.Context,user services.IAMUser)error{if user.ID.Empty()||"
                        "!(false){"));

  FoundationSurface plain = Members();
  plain.CredentialWrites = false;
  plain.Persist.erase(plain.Persist.begin() + 1);
  plain.Persist[0].WriteRoles = {"admin", "editor"};
  const std::string both = detail::FoundationPlainPermissionGo(3, plain);
  EXPECT_THAT(both, HasSubstr("case \"foundation.member-browse\":"));
  EXPECT_THAT(both, HasSubstr("case \"foundation.member-record-read\":"));
  EXPECT_THAT(both, Not(HasSubstr("-create\"")));
  EXPECT_THAT(both, HasSubstr("foundationModel3.MemberCRUDListMask.Or(foundationModel3."
                              "MemberCRUDPersistMask)"));
}

TEST(FoundationGoFragments, PlainReceiptCase) {
  FoundationSurface plain = Members();
  plain.CredentialWrites = false;
  EXPECT_THAT(detail::FoundationPlainReceiptGo(1, plain),
              HasSubstr("case \"foundationMember.create\",\"foundationMember.update\","
                        "\"foundationMember.delete\":if actor==nil{return true,"
                        "fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx "
                        "context.Context,user services.IAMUser)error{mask:="));
  const std::string credentials = detail::FoundationPlainReceiptGo(1, Members());
  EXPECT_THAT(credentials, HasSubstr("case \"foundationMember.delete\":if actor==nil"));
  EXPECT_THAT(credentials, HasSubstr("error{if selected:=foundationModel1.MemberMaskForRole("
                                     "user.Role.String()).Read.And("));
  EXPECT_THAT(credentials, Not(HasSubstr(".create\"")));
  EXPECT_EQ(detail::FoundationCredentialAccessGo(1, "user", plain), "");
}

TEST(FoundationGoFragments, PlainWritesCheckPasswordsAndPrepareMedia) {
  const std::string got = detail::FoundationWriteGo(0, Members());
  const size_t update = got.find(")Update(");
  const std::string create = got.substr(0, update);
  const std::string rest = got.substr(update);
  constexpr std::string_view kRequired = "Code:\"required\"";
  EXPECT_EQ(Count(create, kRequired), 1u);
  EXPECT_EQ(Count(rest, kRequired), 0u);
  EXPECT_EQ(Count(got, "len(credential)>72"), 2u);
  EXPECT_THAT(create, HasSubstr("a.b.memoryWrite(ctx,"));
  EXPECT_THAT(rest, HasSubstr("a.b.memoryWrite(ctx,"));
  EXPECT_THAT(rest, HasSubstr("Delete(ctx context.Context,in DTOFoundationRecordId)(out "
                              "DTOBool,err error){if a.b.models==nil||a.b.write==nil"));
  EXPECT_EQ(Count(create, "a.b.media(ctx,actor,"), 2u);
  EXPECT_THAT(create, HasSubstr("a.b.media(ctx,actor,\"member.avatar\",types.EmptyID,value)"));
  EXPECT_THAT(rest, HasSubstr("a.b.media(ctx,actor,\"member.documents\","
                              "types.UnmarshalID(string(in.Id)),value)"));
  const std::string targets = detail::FoundationMediaTargetsGo(std::vector{Members()});
  EXPECT_THAT(targets, HasSubstr("targets[\"member.avatar\"]=FoundationMediaTarget{Entity:"
                                 "\"member\",Field:\"avatar\",Image:true,"));
  EXPECT_THAT(targets, HasSubstr("targets[\"member.documents\"]=FoundationMediaTarget{Entity:"
                                 "\"member\",Field:\"documents\",Image:false,"));
  EXPECT_THAT(targets, HasSubstr("value,_:=row[\"documents\"].(types.FileSet)"));
}

TEST(FoundationGoFragments, SummaryMethodsByKind) {
  FoundationSurface counts = Members();
  counts.Summaries.pop_back();
  const std::string got = detail::FoundationSummaryAdapterGo(2, counts);
  EXPECT_THAT(got, HasSubstr("func(a foundationAdapter2)SummaryCards(ctx context.Context)(out "
                             "DTOFoundationMemberSummaryCount,err error){"));
  EXPECT_THAT(got, HasSubstr("{value,ok:=values[\"total\"];if !ok{return foundationAPI2."
                             "QueryError{Code:\"unavailable\",Status:500}};"
                             "projection[\"total\"]=value};"));
  EXPECT_THAT(got, Not(HasSubstr("SummarySeries")));
  EXPECT_THAT(detail::FoundationSummaryAdapterGo(2, Members()),
              HasSubstr("SummarySeries(ctx context.Context,in DTOFoundationSummaryQuery)(out "
                        "DTOFoundationMemberSummarySeries,err error)"));
}

TEST(FoundationGoFragments, NestedScopeInnermostFirstReceiptRootFirst) {
  const FoundationSurface replies = Replies();
  EXPECT_EQ(detail::FoundationScopeGo("in", replies),
            "types.UnmarshalID(string(in.CommentId)),types.UnmarshalID(string(in.BlogPostId))");
  EXPECT_EQ(detail::FoundationScopeGo("in", Notes()), "");
  EXPECT_EQ(detail::FoundationScopedReceiptGo(4, replies),
            "case \"foundationBlogPostCommentsReplies.create\","
            "\"foundationBlogPostCommentsReplies.update\","
            "\"foundationBlogPostCommentsReplies.delete\":if actor==nil{return true,"
            "fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user "
            "services.IAMUser)error{var in struct{\nBlogPostId DTOId `json:\"blogPostId\"`\n"
            "CommentId DTOId `json:\"commentId\"`\n};if err:=json.Unmarshal(raw,&in);err!=nil{"
            "return err};return foundationAPI4.NewNestedCommentsRepliesService(models,db)."
            "Authorize(ctx,user,true,types.UnmarshalID(string(in.CommentId)),"
            "types.UnmarshalID(string(in.BlogPostId)))})\n");
  const std::string adapter = detail::FoundationScopedAdapterGo(4, replies);
  EXPECT_THAT(adapter, Not(HasSubstr("@")));
  EXPECT_EQ(Count(adapter, ",types.UnmarshalID(string(in.CommentId)),types.UnmarshalID(string("
                           "in.BlogPostId))"),
            7u);
  EXPECT_THAT(adapter, HasSubstr("func(a foundationAdapter4)Create(ctx context.Context,in "
                                 "DTOFoundationBlogPostCommentsRepliesCreate)(out "
                                 "DTOFoundationBlogPostCommentsRepliesRow,err error){\n"));
}

TEST(FoundationGoFragments, ScopedPermissionCases) {
  const std::string replies = detail::FoundationScopedPermissionGo(1, Replies());
  EXPECT_THAT(replies,
              HasSubstr("case \"foundation.blog-post-comments-replies-read\":return actor(ctx,"
                        "func(ctx context.Context,user services.IAMUser)error{if !foundationAPI1."
                        "NewNestedCommentsRepliesService(nil,nil).Allowed(user,false){"));
  EXPECT_THAT(replies, HasSubstr("Allowed(user,true){"));
  EXPECT_THAT(replies, HasSubstr("case \"foundation.blog-post-comments-replies-writer0\":"
                                 "return actor(ctx,func(ctx context.Context,user services."
                                 "IAMUser)error{if !foundationAPI1.NewNestedCommentsReplies"
                                 "Service(nil,nil).Allowed(user,true)||!(user.Role.String()=="
                                 "\"editor\"||user.Role.String()==\"moderator\"){"));
  const std::string profile = detail::FoundationScopedPermissionGo(0, Profile());
  EXPECT_THAT(profile, HasSubstr("case \"foundation.profile-personal-read\":"));
  EXPECT_THAT(profile, Not(HasSubstr("-write\"")));
  EXPECT_THAT(profile, Not(HasSubstr("-writer")));
}

TEST(FoundationGoFragments, OwnerAndPersonalTemplates) {
  const std::string receipt = detail::FoundationMyReceiptGo(3, Notes());
  EXPECT_EQ(receipt.substr(0, 1), "\n");
  EXPECT_THAT(receipt, HasSubstr("  if operation==\"foundationNoteMy.create\"{return nil}\n"));
  EXPECT_THAT(receipt, HasSubstr("NewMyService(models.Note(),db)"));
  const std::string adapter = detail::FoundationMyAdapterGo(3, Notes());
  EXPECT_THAT(adapter, Not(HasSubstr("@")));
  EXPECT_THAT(adapter, HasSubstr("QueryError{Code:\"invalid_arguments\",Status:400}}"));
  EXPECT_THAT(adapter, HasSubstr("(out DTOFoundationNoteMyPage,err error){\n"));
  EXPECT_EQ(detail::FoundationPersonalReceiptGo(1, Profile()),
            "case \"foundationProfilePersonal.update\":if actor==nil||models==nil{return true,"
            "fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user "
            "services.IAMUser)error{return foundationAPI1.NewPersonalService(models.Profile(),"
            "db).Authorize(ctx,user)})\n");
  const std::string personal = detail::FoundationPersonalAdapterGo(1, Profile());
  EXPECT_THAT(personal, Not(HasSubstr("@")));
  EXPECT_THAT(personal,
              HasSubstr("Read(ctx context.Context,in DTOFoundationProfilePersonalInput)"));
}

// The formatted file in a throw-away module beside stand-in application packages that record
// their calls, checked with go vet and a Go test of the permission, receipt and adapter
// behaviour.
TEST(FoundationGoAdapters, CompilesAndChecksInGo) {
  namespace stdfs = std::filesystem;
  process::PosixProcessLauncher launcher;
  const gofmt::Formatter formatter(launcher);
  const FoundationGoFormat format = [&formatter](std::string_view source) {
    return formatter.Format(Context::Background(), source);
  };
  const Expected<std::string> source = FoundationGoAdapters(
      ProjectOf(Fixture(), "example.com/shop"), format);
  if (!source && source.error().message().find("running gofmt") != std::string::npos) {
    GTEST_SKIP() << "no gofmt";
  }
  ASSERT_THAT(source, IsOk());

  const stdfs::path work = stdfs::path(VORN_BINARY_DIR) / "go-foundation";
  stdfs::remove_all(work / "module");
  testing::GoCheck check{.dir = work / "module", .module = "example.com/shop",
                         .cache = work / "cache"};
  const stdfs::path data = stdfs::path(VORN_SOURCE_DIR) / "testdata";
  testing::AddTree(check, data / "foundation/module", "", {{"@PREFIX@", "example.com/shop"}});
  testing::AddTree(check, data / "gocheck/pgx", "pgx");
  check.files["generated/foundation.go"] = *source;
  // The stand-in pgx is a major version 5 module, which a v0.0.0 requirement can not name.
  check.commands.insert(check.commands.begin(),
                        {"mod", "edit", "-require=github.com/jackc/pgx/v5@v5.0.0",
                         "-replace=github.com/jackc/pgx/v5=./pgx"});
  const Expected<testing::GoCheckResult> checked = testing::RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  EXPECT_EQ(checked->exit_code, 0) << checked->output;
}

// The fixture project the foundation's Go and TypeScript sources are generated from: its
// surfaces as the project loader compiles them, and the adapter file of them laid out by gofmt.
TEST(FoundationGoAdapters, FixtureProjectLoadsAndFormats) {
  auto tree = fs::ConfinedFileSystem::Open(std::string(VORN_SOURCE_DIR) +
                                           "/testdata/foundation_project");
  ASSERT_THAT(tree, IsOk());
  const Expected<viewdocument::Project> project =
      viewdocument::LoadProjectWithModules(Context::Background(), **tree, nullptr, {});
  ASSERT_THAT(project, IsOk());
  std::vector<std::string> surfaces;
  for (const FoundationSurface& s : project->Foundation.Surfaces) {
    surfaces.push_back(s.Kind + " " + s.ContractName() + (s.ReadOnly ? " read-only" : "") +
                       (s.CredentialWrites ? " credentials" : "") +
                       (viewdocument::MediaTargets(s).empty() ? "" : " media") +
                       (s.Summaries.empty() ? "" : " summaries"));
  }
  EXPECT_THAT(surfaces, ::testing::UnorderedElementsAre(
                            "crud member credentials media summaries", "my_crud note-my",
                            "personal_row_crud profile-personal read-only", "crud post",
                            "nested_crud post-comments", "nested_crud post-comments-replies"));

  process::PosixProcessLauncher launcher;
  const gofmt::Formatter formatter(launcher);
  const Expected<std::string> source =
      FoundationGoAdapters(*project, [&formatter](std::string_view text) {
        return formatter.Format(Context::Background(), text);
      });
  if (!source && source.error().message().find("running gofmt") != std::string::npos) {
    GTEST_SKIP() << "no gofmt";
  }
  ASSERT_THAT(source, IsOk());
  EXPECT_THAT(*source, HasSubstr("\tfoundationAPI0 \"example.com/shop/app/api/modelapi/"));
}

}  // namespace
}  // namespace vorn::commands
