/*
 * Checks how a media provider is parsed and what view text the media functions generate from it.
 * Small builders supply a provider, a product surface and a writer that share the image field
 * photo, so names such as writer0photoMedia recur across the cases. Short outputs are compared as
 * exact strings, which pins option order, quoting and nesting. The longer editor and preview
 * outputs are compared with golden files instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripts/viewdocument/foundation_access.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// Built once on first use from the source root that VORN_SOURCE_DIR supplies at compile time, so
// the working directory does not matter.
const std::filesystem::path& Testdata() {
  static const std::filesystem::path dir =
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "media";
  return dir;
}

// Catalogue and service differ on purpose in these tests' output: media appears in types such as
// media.reference, files in operations such as files.list.
const FoundationMedia kMedia{.Catalogue = "media", .Service = "files"};

// Name and ModelName get the same text, so expectations built on this helper cannot tell which of
// the two a generated name used.
FoundationField Field(std::string_view name, std::string_view type, bool required = false) {
  return FoundationField{.Name = std::string(name),
                         .ModelName = std::string(name),
                         .Type = std::string(type),
                         .Required = required};
}

// The entity product with the image photo persisted; `listed` is listed only.
FoundationSurface Product(std::optional<FoundationMedia> media = kMedia) {
  FoundationSurface s;
  s.ID = "foundation.product.crud";
  s.Entity = "product";
  s.Kind = "crud";
  // The field listed has a media type but is absent from Persist, so it would show up in the
  // results if targets were taken from the list.
  s.List = {Field("photo", "image"), Field("listed", "file_set")};
  s.Persist = {Field("title", "short_text"), Field("photo", "image")};
  // Passing nullopt gives the same surface without a provider, fields included.
  s.Media = media;
  return s;
}

// Mixes one plain and one media field, so the writer tests also show that title produces nothing.
FoundationWriter Writer0() {
  return FoundationWriter{.Name = "writer0", .Roles = {"admin"},
                          .Fields = {Field("title", "short_text"), Field("photo", "image")}};
}

// Empty text is a success that holds no provider, which is different from an error. The names show
// that a catalogue may hold capitals, a hyphen, an underscore and digits, and a service capitals
// and digits after its first letter.
TEST(FoundationMedia, ReadsOneProvider) {
  EXPECT_THAT(ParseFoundationMedia(""), HasValue(::testing::Eq(std::nullopt)));
  const Expected<std::optional<FoundationMedia>> media =
      ParseFoundationMedia("media:use --catalogue=media-Files_1 --service=files2Go\n");
  ASSERT_THAT(media, HasValue(::testing::Ne(std::nullopt)));
  EXPECT_EQ((*media)->Catalogue, "media-Files_1");
  EXPECT_EQ((*media)->Service, "files2Go");
  // One hundred characters is the longest catalogue accepted; the next test refuses 101.
  EXPECT_THAT(ParseFoundationMedia("media:use --catalogue=" + std::string(100, 'c') +
                                   " --service=files"),
              HasValue(::testing::Ne(std::nullopt)));
}

// Covers two messages: one for a wrong number of declarations, one for a missing or malformed
// name.
TEST(FoundationMedia, RefusesBadProviders) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string one = "media requires one media:use declaration";
  const std::string rule = "media requires a catalogue and service";
  // A lone comment line is refused although empty text is accepted, since text that is present
  // must hold exactly one declaration. Repeating an identical declaration is refused as well. The
  // service may neither start with a capital nor contain a hyphen, and the catalogue may not start
  // with an underscore.
  const std::vector<Case> cases = {
      {"# no provider here\n", one},
      {"media:use --catalogue=a --service=b\nmedia:use --catalogue=a --service=b\n", one},
      {"media:use --service=files", rule},
      {"media:use --catalogue=media", rule},
      {"media:use --catalogue=media --service=Media", rule},
      {"media:use --catalogue=media --service=a-b", rule},
      {"media:use --catalogue=_media --service=files", rule},
      {"media:use --catalogue=" + std::string(101, 'c') + " --service=files", rule},
  };
  for (const Case& c : cases) {
    // Adds the input to a failure message, as all cases share the same assertion.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseFoundationMedia(c.text), ErrorIs(c.message));
  }
  // An option outside the table fails as the declaration reader says.
  EXPECT_THAT(ParseFoundationMedia("media:use --catalogue=m --service=f --kind=x"),
              ErrorIs("media:use: unknown argument --kind=x"));
}

TEST(FoundationMedia, FieldsAndTargets) {
  EXPECT_TRUE(IsMedia(Field("a", "image")));
  EXPECT_TRUE(IsMedia(Field("a", "file_set")));
  // One extra letter is enough to fail, which rules out a prefix match.
  EXPECT_FALSE(IsMedia(Field("a", "images")));

  // Only persisted media fields are targets, and only with a provider.
  EXPECT_THAT(MediaTargets(Product()), ElementsAre(::testing::Field(&FoundationField::Name, "photo")));
  // The surface still persists photo here; only the provider is gone.
  EXPECT_THAT(MediaTargets(Product(std::nullopt)), IsEmpty());

  const std::vector<FoundationField> fields =
      MediaFields(kMedia, std::vector{Field("photo", "image", true), Field("docs", "file_set"),
                                      Field("title", "short_text")});
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].PortableType, "media.reference");
  EXPECT_FALSE(fields[0].Nullable);
  EXPECT_EQ(fields[1].PortableType, "media.reference");
  EXPECT_TRUE(fields[1].Nullable);
  // The plain field keeps its empty type, and it stays non-nullable although it is not required:
  // nullability is derived for media fields alone.
  EXPECT_EQ(fields[2].PortableType, "");
  EXPECT_FALSE(fields[2].Nullable);
}

// Each function must give an empty string, so callers can append the result without checking for a
// provider first.
TEST(FoundationMedia, WithoutProviderWritesNothing) {
  const FoundationSurface s = Product(std::nullopt);
  EXPECT_EQ(MediaCatalogue(std::nullopt), "");
  EXPECT_EQ(MediaRecordState(std::nullopt, true, s), "");
  EXPECT_EQ(MediaRecordState(std::nullopt, false, s), "");
  EXPECT_EQ(MediaRefreshRecords(std::nullopt, s), "");
}

// Compares the create form, which has the context alone, with the record form, which also has a
// list for photo.
TEST(FoundationMedia, ScreenStates) {
  const FoundationSurface s = Product();
  EXPECT_EQ(MediaCatalogue(kMedia),
            "catalog:use --id=\"media\"\ncatalog:use --id=\"uploads\"\n");
  EXPECT_EQ(MediaRecordState(kMedia, true, s),
            "state:add --name=\"modelMediaRecordContext\" --type=\"uploads.context\" "
            "--initial-value=\"{}\"\n");
  // The outer block ends with VORN_VIEW_ because the record nested in it already uses VORN_VIEW;
  // the longer marker keeps the inner end from closing the outer block.
  EXPECT_EQ(MediaRecordState(kMedia, false, s),
            "state:add --name=\"modelMediaRecordContext\" --type=\"uploads.context\" "
            "--initial=<<VORN_VIEW_\n"
            "record --fields=<<VORN_VIEW\n"
            "bind --name=\"recordId\" --from=\"context.id\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n"
            "resource:add --name=\"mediaphotoRecord\" --from=\"files.list\" --load=\"on-enter\" "
            "--concurrency=\"latest\" --cache=\"none\" --arguments=<<VORN_VIEW\n"
            "value --name=\"target\" --value=\"\\\"product.photo\\\"\"\n"
            "bind --name=\"context\" --from=\"state.modelMediaRecordContext\"\n"
            "\nVORN_VIEW\n");
  EXPECT_EQ(MediaRefreshRecords(kMedia, s), "resource:load --name=\"mediaphotoRecord\"\n");
}

// The expected text fixes the order as well: the six states come first, then the list whose
// context argument reads one of them.
TEST(FoundationMedia, WriterStates) {
  EXPECT_EQ(
      MediaWriterState(kMedia, Product(), Writer0()),
      "state:add --name=\"writer0photoMediaTarget\" --type=\"short_text\" "
      "--initial-value=\"\\\"product.photo\\\"\"\n"
      "state:add --name=\"writer0photoMediaImage\" --type=\"bool\" --initial-value=\"true\"\n"
      "state:add --name=\"writer0photoMediaContext\" --type=\"uploads.context\" "
      "--initial-value=\"{}\"\n"
      "state:add --name=\"writer0photoMediaStaged\" --type=\"uploads.selection\" "
      "--initial-value=\"{\\\"tmpId\\\":\\\"\\\",\\\"revision\\\":0}\"\n"
      "state:add --name=\"writer0photoMediaBusy\" --type=\"bool\" --initial-value=\"false\"\n"
      "state:add --name=\"writer0photoMediaRemoval\" --type=\"uploads.remove-request\" "
      "--initial-value=\"{\\\"tmpId\\\":\\\"\\\",\\\"revision\\\":0,\\\"fileId\\\":\\\"\\\"}\"\n"
      "resource:add --name=\"writer0photoMediaItems\" --from=\"files.list\" --load=\"manual\" "
      "--concurrency=\"latest\" --cache=\"none\" --arguments=<<VORN_VIEW\n"
      "value --name=\"target\" --value=\"\\\"product.photo\\\"\"\n"
      "bind --name=\"context\" --from=\"state.writer0photoMediaContext\"\n"
      "\nVORN_VIEW\n");
  // A file_set differs from an image only in its Image flag, so just that line is checked.
  FoundationWriter files = Writer0();
  files.Fields = {Field("docs", "file_set")};
  EXPECT_THAT(MediaWriterState(kMedia, Product(), files),
              ::testing::HasSubstr("state:add --name=\"writer0docsMediaImage\" --type=\"bool\" "
                                   "--initial-value=\"false\"\n"));
  // A writer with nothing but plain fields declares no states at all.
  files.Fields = {Field("title", "short_text")};
  EXPECT_EQ(MediaWriterState(kMedia, Product(), files), "");
}

TEST(FoundationMedia, BusyGuard) {
  EXPECT_EQ(FoundationMediaGuard(Writer0()),
            "all --condition=<<VORN_VIEW\n"
            "equals --from=\"state.writer0photoMediaBusy\" --value=\"false\"\n"
            "\nVORN_VIEW\n");
  FoundationWriter plain = Writer0();
  // Removes photo, the last field, leaving only title.
  plain.Fields.pop_back();
  EXPECT_EQ(FoundationMediaGuard(plain), "");
}

TEST(FoundationMedia, EditorAndPreview) {
  // Persist[1] is photo in Product, so reordering that list would change which field both golden
  // files describe.
  const FoundationSurface s = Product();
  ::vorn::testing::ExpectGolden(
      Testdata(), "editor.vorn",
      MediaEditor(kMedia, "writer0Draft", "photo", s, s.Persist[1], Writer0(),
                  "foundation.product.photo"));
  ::vorn::testing::ExpectGolden(
      Testdata(), "preview.vorn",
      MediaPreview(kMedia, "foundation.product.photo", s, s.Persist[1]));
}

}  // namespace
}  // namespace vorn::viewdocument
