/*
 * Builds four sample surfaces, one each for a read-only, a browse, a nested and a personal
 * administration, and checks the catalogue and views generated from them. Small builders fill in
 * the common parts of a surface, and each sample then overrides what makes it special. The main
 * test compares the joined texts with golden files and also looks for telling fragments, so a
 * broken rule is named directly. The remaining tests cover the error path, the summary helpers and
 * the readable fields, mostly by altering one of the same samples; a change to a sample can
 * therefore affect several tests and goldens.
 */
#include "scripts/viewdocument/foundation_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// VORN_SOURCE_DIR has to be defined by the build as a macro that expands to a path string.
const std::filesystem::path kGoldens =
    std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "read";

// One role list serves for both reading and writing. Leaving the argument out means "admin",
// whereas passing {} means no roles at all, as the password field of ReadOnlyPosts does.
FoundationField Field(std::string_view name, std::string_view type, bool required = false,
                      std::vector<std::string> roles = {"admin"}) {
  // The name is given with underscores and kept in both spellings: "display_name" becomes the Name
  // "displayName" and stays "display_name" as ModelName.
  return FoundationField{.Name = gencomm::NameFromUnderscore(std::string(name)).CamelCase,
                         .ModelName = std::string(name),
                         .Type = std::string(type),
                         .Required = required,
                         .ReadRoles = roles,
                         .WriteRoles = roles};
}

// Fields belong to the same group by sharing this pointer, so a sample creates the group once and
// hands it to each member.
std::shared_ptr<const gentypes::PropertyGroup> Group(std::string_view name, std::string label,
                                                     std::string checkbox) {
  return std::make_shared<const gentypes::PropertyGroup>(
      gentypes::PropertyGroup{.Name = gencomm::NameFromUnderscore(std::string(name)),
                              .Label = std::move(label),
                              .Checkbox = std::move(checkbox)});
}

// Takes the field by value and returns the changed copy, which lets a grouped field be written
// inline in a list.
FoundationField Grouped(FoundationField field, std::shared_ptr<const gentypes::PropertyGroup> g) {
  field.Group = std::move(g);
  return field;
}

// Fills in what the kinds have in common; the samples overwrite the rest afterwards. The entity
// and module shape both the id and the path: "article" and "admin" give "foundation.article.admin"
// and "/admin/article".
FoundationSurface Surface(std::string_view entity, std::string_view module, std::string_view kind,
                          std::vector<FoundationField> list, std::vector<FoundationField> persist) {
  FoundationSurface s;
  s.ID = "foundation." + std::string(entity) + "." + std::string(module);
  s.Entity = std::string(entity);
  s.Module = std::string(module);
  s.Kind = std::string(kind);
  // Any kind other than the two named falls through to "owner", "nested_crud" included, which is
  // why NestedComments sets its policy again.
  s.MaskPolicy = kind == "crud" ? "role" : kind == "personal_row_crud" ? "personal" : "owner";
  s.Path = "/" + std::string(module) + "/" + std::string(entity);
  s.List = std::move(list);
  s.Persist = std::move(persist);
  // The structure has no properties but does carry the entity's name, from which
  // FoundationChildLinks derives a parameter such as "articleId".
  s.Structure = gentypes::NewStructure(std::string(entity), std::vector<gentypes::Property>{});
  return s;
}

// Only a series gets a timestamp field; for a count it stays empty.
FoundationSummary Summary(std::string_view name, std::string_view kind, std::string label) {
  return FoundationSummary{.Name = std::string(name),
                           .Field = gencomm::NameFromUnderscore(std::string(name)).CamelCase,
                           .Label = std::move(label),
                           .Kind = std::string(kind),
                           .Timestamp = kind == "series" ? "createdAt" : ""};
}

// A read-only administration of blog posts: a masked surface whose password is labelled but
// never shown, with two counters.
FoundationSurface ReadOnlyPosts() {
  // The password appears among the persisted fields with empty roles. The read-only case expects
  // its label message in the catalogue but no field named "secret" anywhere.
  FoundationSurface s = Surface("blog_post", "audit", "crud", {Field("title", "short_text", true)},
                                {Field("title", "short_text", true), Field("body", "long_text"),
                                 Field("secret", "password", false, {})});
  s.ReadOnly = true;
  // With counts alone the view has summary cards but neither range nor time zone, and the case
  // checks both sides of that.
  s.Summaries = {Summary("drafts_count", "count", "Drafts"),
                 Summary("published_count", "count", "Published")};
  s.SummaryRoles = {"admin"};
  return s;
}

// The writable, masked administration of articles: a browse list with an image shown through
// the media provider, a group of two fields, a series counter and a nested child.
FoundationSurface BrowseArticles() {
  // The label is left empty on purpose of the case: the expected group message is "Address", taken
  // from the group's name.
  const auto address = Group("address", "", "Has an address");
  // The same field value goes into the list and the persisted fields, so its type and nullability
  // are set before the surface is built from copies of it.
  FoundationField cover = Field("cover", "image");
  cover.PortableType = "media.reference";
  cover.Nullable = true;
  FoundationSurface s = Surface(
      "article", "admin", "crud", {Field("title", "short_text", true), cover},
      {Field("title", "short_text", true), cover, Grouped(Field("street", "short_text"), address),
       Grouped(Field("city", "short_text"), address), Field("price", "money")});
  s.Media = FoundationMedia{.Catalogue = "media", .Service = "media.files"};
  // A single series and no count: the case expects a range starting at "30d" and no summary cards.
  s.Summaries = {Summary("new_articles", "series", "New articles")};
  // The child id starts with this surface's own id and a dot, so its key is "comments" and its
  // component "child-comments".
  s.Children = {"foundation.article.admin.comments"};
  return s;
}

// The comments of an article, nested below its administration; no list fields.
FoundationSurface NestedComments() {
  // The empty list makes the list view fall back to "id" as its primary label and write an empty
  // item slot.
  FoundationSurface s =
      Surface("comment", "comments", "nested_crud", {}, {Field("text", "long_text", true)});
  // Replaces the id built by Surface, "foundation.comment.comments", with one below the parent's
  // id, matching the child named in BrowseArticles.
  s.ID = "foundation.article.admin.comments";
  s.Root = "article";
  s.Parent = "foundation.article.admin";
  s.MaskPolicy = "role";
  s.Path = "/admin/article/:articleId/comments";
  // The name "articleId" has to equal the one the parent's child link passes, and also the
  // parameter in the path above.
  s.Context = {FoundationContext{.Surface = "foundation.article.admin",
                                 .Name = "articleId",
                                 .Entity = "article",
                                 .Relation = "article"}};
  s.AccessRoles = {"admin"};
  auto child = std::make_shared<gentypes::CRUDChild>();
  child->Alias = "comments";
  s.Nested = child;
  return s;
}

// The signed-in user's profile: a required name and a group of two fields.
FoundationSurface PersonalProfile() {
  const auto contact = Group("contact_data", "Contact", "");
  std::vector<FoundationField> persist = {
      Field("display_name", "short_text", true), Grouped(Field("phone", "short_text"), contact),
      Grouped(Field("email", "email"), contact), Field("modified_at", "modified_at", true)};
  // Marks modified_at, the last entry, as a system field. This has to happen before the next
  // statement, which copies the list into the surface.
  persist.back().System = true;
  FoundationSurface s = Surface("user", "profile", "personal_row_crud", {}, persist);
  s.Path = "/profile";
  return s;
}

// Every text of `sources` under a line naming it: the catalogue, then the views by file name.
std::string Joined(const FoundationSources& sources) {
  // The name lines keep the catalogue and the views apart in a single golden file, so a difference
  // can be traced to its source.
  std::string out = "==== catalogue\n" + sources.Catalogue;
  for (const auto& [name, view] : sources.Views) out += "==== " + name + "\n" + view;
  return out;
}

// Each case pins the exact view names, some fragments that must or must not occur, and the full
// text through a golden file.
TEST(FoundationReadSources, WritesEveryKindOfSurface) {
  // The case name appears in failure traces and is also the golden's file name, so renaming a case
  // means renaming its file.
  struct Case {
    std::string name;
    FoundationSurface surface;
    std::vector<std::string> views;
    // Texts that the rows present under the case's conditions write.
    std::vector<std::string> present;
    // Texts of rows whose condition does not hold.
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"read_only",
       ReadOnlyPosts(),
       {"foundation-blog-post-details.view.vorn", "foundation-blog-post-list.view.vorn"},
       {"--type=\"foundation.entry\"", "--go-name=\"QueryService\"", "--input=\"foundation.query\"",
        "--input=\"foundation.record-id\"", "--load=\"on-arguments\"", "--name=\"summaryCards\"",
        "permission:define --name=\"blog-post-record-read\"",
        "message:add --key=\"foundation.blog_post.secret\"",
        "--key=\"foundation.blog_post.heading\" --body=<<VORN_VIEW\n"
        "locale:add --language=\"en\" --text=\"BlogPost\""},
       {"aiAction", "aiDraft", "openEdit", "access:use --name=\"write\"",
        "access:use --name=\"create\"", "blog-post-browse", "method:add --name=\"create\"",
        "--cache=\"none\" --success=", "summaryRange", "summaryTimeZone", "summarySeries",
        "--name=\"secret\"", "--input=\"foundation.summary-query\""}},
      {"browse",
       BrowseArticles(),
       {"foundation-article-create.view.vorn", "foundation-article-details.view.vorn",
        "foundation-article-list.view.vorn"},
       {"--load=\"manual\"", "access:use --name=\"read\" --permission=\"foundation.article-read\"",
        "visible:when --from=\"access.read\" --equals=\"true\"",
        "equals --from=\"access.read\" --value=\"true\"",
        "permission:define --name=\"article-browse\"",
        "--name=\"aiDraft\" --type=\"foundation.article-entry-draft\"",
        "value --name=\"summaryTimeZone\" --value=\"UTC\"",
        "--name=\"summaryRange\" --type=\"foundation.summary-range\" --initial-value=\"30d\"",
        "--input=\"foundation.summary-query\"", "child-comments", "--content-paths=\"price.value\"",
        "message:add --key=\"foundation.article.group_address\" --body=<<VORN_VIEW\n"
        "locale:add --language=\"en\" --text=\"Address\""},
       {"--load=\"on-arguments\" --concurrency=\"latest\" --debounce", "summaryCards",
        "--type=\"foundation.entry\""}},
      {"nested",
       NestedComments(),
       {"foundation-article-comments-create.view.vorn",
        "foundation-article-comments-details.view.vorn",
        "foundation-article-comments-list.view.vorn"},
       {"--input=\"foundation.article-comments-query\"",
        "--input=\"foundation.article-comments-record-id\"", "--go-name=\"NestedCommentsService\"",
        "component:add --id=\"parent\"",
        "value --name=\"articleId\" --value=\"11111111-1111-1111-1111-111111111111\"",
        "--key=\"foundation.article_comments.heading\"",
        "--name=\"primaryLabelField\" --value=\"id\"", "slot:set --name=\"item\" --body=\"\""},
       {"-browse", "-record-read", "--load=\"manual\"", "summary"}},
      {"personal",
       PersonalProfile(),
       {"foundation-user-personal-details.view.vorn"},
       {"--key=\"foundation.user_personal.heading\"", "--go-name=\"PersonalService\"",
        "type:object:add --name=\"user-personal-input\" --fields=\"\"", "--body=<<VORN_VIEW\n",
        "--idempotency=\"required\"\n", "--resolve=\"foundation-receipt\"\n",
        "--name=\"update_personal_user\"",
        "type:simple:add --name=\"user-personal-required-modified-at\" --base=\"instant\""},
       {"-list", "-create", "summary", "aiDraft"}},
  };
  for (const Case& c : cases) {
    // The checks in the loop do not stop the test, so the trace is what tells which surface a
    // failure belongs to.
    SCOPED_TRACE(c.name);
    const FoundationSources sources = FoundationReadSources("example.com/shop", c.surface);
    std::vector<std::string> names;
    for (const auto& [name, view] : sources.Views) names.push_back(name);
    // Compares order as well as content, so the expected views are listed in the order in which
    // Views is iterated.
    EXPECT_EQ(names, c.views);
    // Fragments are searched in the joined text. An absent fragment must therefore be missing from
    // the catalogue, from all the views and from the name lines.
    const std::string all = Joined(sources);
    for (const std::string& text : c.present) EXPECT_THAT(all, HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(all, Not(HasSubstr(text)));
    ::vorn::testing::ExpectGolden(kGoldens, c.name + ".vorn", all);
  }
}

TEST(FoundationReadSources, PassesOnTheChildLinkError) {
  FoundationSurface s = BrowseArticles();
  // After the surface's own id is cut off, the key "9lives" remains, which starts with a digit and
  // is refused by FoundationChildLinks.
  s.Children = {"foundation.article.admin.9lives"};
  // The Try form hands the error back as a value, while the plain form raises a Panic for the same
  // input; both are pinned here.
  const Expected<FoundationSources> sources = TryFoundationReadSources("", s);
  EXPECT_THAT(sources, HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(sources, ErrorIs("name first char must be a letter for name '9lives'"));
  EXPECT_THROW((void)FoundationReadSources("", s), Panic);
}

TEST(FoundationSummaryCommonCatalogue, IsTheSharedSummaryTypesAndMessages) {
  const std::string& text = FoundationSummaryCommonCatalogue();
  ::vorn::testing::ExpectGolden(kGoldens, "summary_catalogue.vorn", text);
  // Equal addresses show that repeated calls return the same string object, not a fresh copy.
  EXPECT_EQ(&FoundationSummaryCommonCatalogue(), &text);
}

// Without summaries each helper returns empty text, so callers can append the results without a
// check of their own.
TEST(FoundationSummaryView, NothingWithoutSummaries) {
  const FoundationSurface s = NestedComments();
  const FoundationSummaryViewTexts view = FoundationSummaryView("svc", "c", "foundation.c", s);
  EXPECT_EQ(view.Declarations, "");
  EXPECT_EQ(view.Group, "");
  EXPECT_EQ(FoundationSummaryCatalogue("c", s), "");
  EXPECT_EQ(FoundationSummaryMethods("svc", "c", s), "");
}

TEST(SummaryDefinitions, TemplatesGetTheSummariesOfAKind) {
  FoundationSurface s = BrowseArticles();
  // The count goes in front and another series at the end, so the template shows both the filter
  // by kind and the kept order: new_articles before sold, and Open alone among the counts.
  s.Summaries.insert(s.Summaries.begin(), Summary("open_count", "count", "Open"));
  s.Summaries.push_back(Summary("sold", "series", "Sold"));
  EXPECT_THAT(gotemplate::testing::Render(
                  "{{range .SummaryDefinitions \"series\"}}{{.Name}}:{{.Timestamp}} {{end}}|"
                  "{{range .SummaryDefinitions \"count\"}}{{.Label}}{{end}}",
                  gotemplate::Value::Borrow(s)),
              ::vorn::testing::HasValue("new_articles:createdAt sold:createdAt |Open"));
}

TEST(FoundationReadableFields, LeavesOutPasswordsAndKeepsRepeats) {
  std::vector<std::string> names;
  for (const FoundationField& field : FoundationReadableFields(ReadOnlyPosts())) {
    names.push_back(field.ModelName);
  }
  // The list fields come first and the persisted ones after them, so "title" appears once from
  // each, and the password "secret" is dropped.
  EXPECT_THAT(names, ::testing::ElementsAre("title", "title", "body"));
}

}  // namespace
}  // namespace vorn::viewdocument
