/*
 * Exercises the definition parser, the catalog registry and the placeholder check, with real files
 * under a temporary directory. Definition text goes through Defs into Define or DefineFixed, which
 * change the catalog in memory; Flush then puts it on disk, where the tests read it back. The
 * fixture's file system is rooted at "/", so the absolute paths of the temporary directory can be
 * used as they are. Some tests build further registries on that same file system, to load a
 * catalog afresh or to reach it with links refused.
 */
#include "scripts/scommon/translate/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "scripts/scommon/translate/definitions.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::translate {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// A parse failure is recorded against the running test and gives an empty map, so the caller goes
// on without dereferencing an error.
Definitions Defs(std::string_view text) {
  Expected<Definitions> defs = ParseDefinitions(text);
  EXPECT_THAT(defs, IsOk());
  return defs ? *defs : Definitions{};
}

TEST(ParseDefinitions, LinesFormsAndRefusals) {
  // One input covers a comment, blank lines, a CRLF ending and both kinds of quotes; the suffixes
  // .one and .other fold two lines into the single plural key "count".
  const Expected<Definitions> defs = ParseDefinitions(
      "# comment\n\ntitle = \"Hello\"\r\ncount.one = \"{{n}} item\"\ncount.other = `{{n}} \\items`\n"
      "e = \"\\u00e9\"\n");
  ASSERT_THAT(defs, IsOk());
  EXPECT_EQ(defs->at("title").Text, "Hello");
  EXPECT_EQ(defs->at("count").Plural.at("one"), "{{n}} item");
  EXPECT_EQ(defs->at("count").Plural.at("other"), "{{n}} \\items");
  EXPECT_EQ(defs->at("e").Text, "\xc3\xa9");
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"title = Hello", "line 1: invalid syntax"},
      {"\ntitle \"Hello\"", "line 2: expected key = quoted text"},
      {"a = \"x\"\na = \"y\"", "line 2: duplicate key a"},
      {"a = \"x\"\na.other = \"y\"", "key a is both text and plural"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseDefinitions(c.text), ErrorIs(c.want));
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  // The file system has to be open before the registry is made, because the registry keeps a
  // reference to it.
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    registry_ = std::make_unique<Registry>(*disk_);
    catalog_ = dir_.path() + "/i18n/messages.json";
  }
  std::string Read(const std::string& path) { return vorn::testing::ReadFile(path); }

  vorn::testing::ScopedTempDir dir_;
  // Declared ahead of registry_, so that it is destroyed after the registry that refers to it.
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<Registry> registry_;
  std::string catalog_;
};

TEST_F(RegistryTest, FlushWritesCatalogStateAndRuntimeCatalogsOnceEach) {
  const std::string runtime = dir_.path() + "/out/messages.json";
  registry_->SetRuntimePath(catalog_, runtime);
  ASSERT_THAT(registry_->Define(catalog_, "en", Defs("b.title = \"A & <b>\"\na.n.one = \"one\"\n"
                                                     "a.n.other = \"{{n}} more\"")),
              IsOk());
  // Has to follow Define: a fixed translation is accepted only for a key that already exists.
  ASSERT_THAT(registry_->DefineFixed(catalog_, "pl", Defs("b.title = \"Tytu\xc5\x82\"")), IsOk());
  ASSERT_THAT(registry_->Flush(), IsOk());
  const std::string text = Read(catalog_);
  EXPECT_THAT(text, HasSubstr("{\n  \"version\": 1,\n  \"sourceLanguage\": \"en\",\n"));
  EXPECT_THAT(text, HasSubstr("\"text\": \"A \\u0026 \\u003cb\\u003e\""));
  EXPECT_THAT(text, HasSubstr("\"provider\": \"manual\",\n          \"fixed\": true"));
  // "a.n" has no Polish translation, so its source forms stand in for it; "b.title" shows the
  // fixed value.
  EXPECT_EQ(Read(dir_.path() + "/out/messages.pl.json"),
            "{\n  \"a.n\": {\n    \"one\": \"one\",\n    \"other\": \"{{n}} more\"\n  },\n"
            "  \"b.title\": \"Tytu\xc5\x82\"\n}\n");
  EXPECT_TRUE(stdfs::exists(dir_.path() + "/out/messages.en.json"));
  // Counted by suffix, so the test does not depend on the rest of the state file's name.
  int states = 0;
  for (const auto& e : stdfs::directory_iterator(dir_.path() + "/i18n")) {
    states += e.path().filename().string().ends_with(".state.json");
  }
  EXPECT_EQ(states, 1);

  // Nothing changed: nothing is rewritten.
  const auto written = stdfs::last_write_time(catalog_);
  // A new registry has to load the catalog from disk. Defining "b.title" with the same text leaves
  // it clean, and the unchanged file also shows that "a.n", absent from this call, is not dropped.
  Registry again(*disk_);
  ASSERT_THAT(again.Define(catalog_, "en", Defs("b.title = \"A & <b>\"")), IsOk());
  ASSERT_THAT(again.Flush(), IsOk());
  EXPECT_EQ(stdfs::last_write_time(catalog_), written);
  EXPECT_EQ(Read(catalog_), text);
}

TEST_F(RegistryTest, CatalogsKeptAsTheToolsOwnStateAreNeverReachedThroughALink) {
  const std::string outside = dir_.path() + "/outside";
  stdfs::create_directories(outside);
  stdfs::create_directories(dir_.path() + "/cache");
  // The link is a directory on the way to the catalog, not the catalog file itself.
  stdfs::create_symlink(outside, dir_.path() + "/cache/i18n");
  const std::string linked = dir_.path() + "/cache/i18n/messages.json";
  Registry state(*disk_, fs::Links::kNone);
  // Define loads the catalog first, so the refusal already comes here and no Flush is needed to
  // see it.
  EXPECT_THAT(state.Define(linked, "en", Defs("a = \"A\"")),
              ErrorIs("read translation catalog " + linked + ": open " + linked +
                      ": too many levels of symbolic links"));
  EXPECT_TRUE(stdfs::is_empty(outside));

  // Without links on the way the catalog, its state and the runtime catalogs are written as
  // ever, and a catalog file that is itself a link is replaced, not written through.
  const std::string kept = dir_.path() + "/cache/own/messages.json";
  vorn::testing::WriteFile(outside + "/planted.json", "{}");
  stdfs::create_directories(dir_.path() + "/cache/own");
  Registry fresh(*disk_, fs::Links::kNone);
  fresh.SetRuntimePath(kept, dir_.path() + "/out/messages.json");
  ASSERT_THAT(fresh.Define(kept, "en", Defs("a = \"A\"")), IsOk());
  // Planted after Define has loaded the catalog, so that only the write in Flush meets the link.
  stdfs::create_symlink(outside + "/planted.json", kept);
  ASSERT_THAT(fresh.Flush(), IsOk());
  EXPECT_FALSE(stdfs::is_symlink(kept));
  EXPECT_THAT(Read(kept), HasSubstr("\"sourceLanguage\": \"en\""));
  EXPECT_EQ(Read(outside + "/planted.json"), "{}");
  EXPECT_TRUE(stdfs::exists(dir_.path() + "/out/messages.en.json"));
}

TEST_F(RegistryTest, DefinitionRefusals) {
  // Gives the cases below a catalog with source language "de" and one key, "k", whose text has no
  // placeholder; the wrong-language and changed-placeholder cases depend on both.
  ASSERT_THAT(registry_->Define(catalog_, "de", Defs("k = \"x\"")), IsOk());
  struct Case {
    std::string defs;
    std::string language;
    bool fixed;
    std::string want;
  } cases[] = {
      {"k = \"x\"", "en", false, "catalog " + catalog_ + " uses source language \"de\", not \"en\""},
      {"A.b = \"x\"", "de", false, "invalid translation key \"A.b\""},
      {".a = \"x\"", "de", false, "invalid translation key \".a\""},
      {"e = \"\"", "de", false, "e: message text cannot be empty"},
      {"p.one = \"x\"", "de", false,
       "p: plural message requires an other form and cannot have text"},
      {"gone = \"x\"", "pl", true, "cannot set fixed translation for undefined key \"gone\""},
      {"k = \"{{user}}\"", "pl", true, "k: translation changed placeholders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defs);
    const Definitions defs = Defs(c.defs);
    const Status got = c.fixed ? registry_->DefineFixed(catalog_, c.language, defs)
                               : registry_->Define(catalog_, c.language, defs);
    EXPECT_THAT(got, ErrorIs(c.want));
  }
}

TEST(ValidateSamePlaceholders, NamesNotOrderOrSpacing) {
  const Message source{.Text = "Hello {{name}}"};
  // Names are compared as a set: the second, differently spaced use of "name" changes nothing.
  EXPECT_THAT(ValidateSamePlaceholders(source, Message{.Text = "Hallo {{ name }}, {{name}}"}),
              IsOk());
  // One name on each side, but a different one, so the error can say which is missing.
  EXPECT_THAT(ValidateSamePlaceholders(source, Message{.Text = "Hallo {{user}}"}),
              ErrorIs("translation is missing placeholder {{name}}"));
  // "1x" does not count as a placeholder name, which leaves the translation with none against the
  // source's one.
  EXPECT_THAT(ValidateSamePlaceholders(source, Message{.Text = "Hallo {{ 1x }}"}),
              ErrorIs("translation changed placeholders"));
  const Message plural{.Plural = {{"one", "{{n}}"}, {"other", "{{n}}s"}}};
  EXPECT_THAT(ValidateSamePlaceholders(plural, Message{.Plural = {{"one", "{{n}}"}, {"other", "s"}}}),
              ErrorIs("plural form \"other\": translation changed placeholders"));
}

}  // namespace
}  // namespace vorn::translate
