/*
 * Tests Sync on a small in-memory catalog, with a table-driven provider in place of a real
 * translator. The provider logs each request, so the tests can check what was sent and in which
 * order as well as what was stored. Between them they cover the choice between copying, keeping
 * and translating, the collection of failures, and the two ways Sync itself can fail. No files are
 * touched.
 */
#include "scripts/scommon/translate/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::translate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Answers from a table keyed by "TARGET:TEXT" (else "[TARGET] TEXT"); records every call.
class TableProvider final : public Provider {
 public:
  std::string Name() const override { return "table:v1"; }
  Expected<std::string> Translate(const Context&, std::string_view source,
                                  std::string_view target, std::string_view text,
                                  std::string_view context) override {
    // Logged before the failure lookup, so failing requests count too. A call reads
    // "en>pl:Hello|Button"; without a context the bar is left out.
    calls.push_back(std::string(source) + ">" + std::string(target) + ":" + std::string(text) +
                    (context.empty() ? "" : "|" + std::string(context)));
    const std::string key = std::string(target) + ":" + std::string(text);
    // Looked up before `answers`, so a text listed in both tables fails.
    if (const auto failing = failures.find(key); failing != failures.end()) {
      return Fail(failing->second);
    }
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
    // The default answer keeps the whole text, placeholders included, and so passes the
    // placeholder check.
    return "[" + std::string(target) + "] " + std::string(text);
  }

  std::map<std::string, std::string> answers;
  std::map<std::string, std::string> failures;
  std::vector<std::string> calls;
};

// The hash must be set here, since an entry's fingerprint is computed from its source's hash and
// not from the text.
Message Plain(std::string text) {
  Message m{.Text = std::move(text)};
  m.UpdateHash();
  return m;
}

Message Plural(std::map<std::string, std::string> forms) {
  Message m{.Plural = std::move(forms)};
  m.UpdateHash();
  return m;
}

// title = "Hello" (context "Button"), count one/other, and a fixed pl translation of "fixed".
Catalog Fixture() {
  Catalog catalog{.SourceLanguage = "en"};
  catalog.Entries["title"] = Entry{.Source = Plain("Hello"), .Context = "Button"};
  catalog.Entries["count"] =
      Entry{.Source = Plural({{"one", "{{n}} item"}, {"other", "{{n}} items"}})};
  Entry fixed{.Source = Plain("Keep")};
  Translation mine;
  static_cast<Message&>(mine) = Plain("Zostaw");
  // SourceHash is left unset, so this value never looks current; only the Fixed flag keeps Sync
  // from translating it again.
  mine.Provider = "manual";
  mine.Fixed = true;
  fixed.Translations["pl"] = mine;
  catalog.Entries["fixed"] = fixed;
  return catalog;
}

// The catalog's source language and one real target, so each run takes both the copying and the
// translating path.
const std::vector<std::string> kEnPl{"en", "pl"};

TEST(Sync, CopiesTheSourceTranslatesStaleValuesAndKeepsFixedOnes) {
  Catalog catalog = Fixture();
  // An earlier fixed value of the source language is replaced by the source itself.
  Translation stale_en;
  // Differs from the source text and is marked fixed, to show that neither saves a value of the
  // source language.
  static_cast<Message&>(stale_en) = Plain("Hi there");
  stale_en.Fixed = true;
  catalog.Entries["title"].Translations["en"] = stale_en;
  TableProvider provider;
  std::vector<Error> failures;
  std::vector<std::string> stored;
  ASSERT_THAT(Sync(Context::Background(), catalog, kEnPl, provider, false, failures,
                   [&](std::string_view key, std::string_view language) {
                     stored.push_back(std::string(key) + "/" + std::string(language));
                     return Ok();
                   }),
              IsOk());
  EXPECT_THAT(failures, IsEmpty());
  // Keys in byte order, plural forms in form order, the context passed along; no call for en
  // or for the fixed value.
  EXPECT_THAT(provider.calls, ElementsAre("en>pl:{{n}} item", "en>pl:{{n}} items",
                                          "en>pl:Hello|Button"));
  // The callback reports machine translations only: the "en" copies and the kept "fixed" value do
  // not appear.
  EXPECT_THAT(stored, ElementsAre("count/pl", "title/pl"));

  const Entry& title = catalog.Entries["title"];
  const Translation& en = title.Translations.at("en");
  EXPECT_EQ(en.Text, "Hello");
  EXPECT_EQ(en.Provider, "source");
  EXPECT_FALSE(en.Fixed);
  EXPECT_EQ(en.SourceHash, title.SourceFingerprint());
  const Translation& pl = title.Translations.at("pl");
  EXPECT_EQ(pl.Text, "[pl] Hello");
  EXPECT_EQ(pl.Provider, "table:v1");
  EXPECT_EQ(pl.SourceHash, title.SourceFingerprint());
  // The stored hash is that of the translated text, while SourceHash above ties the value to its
  // source.
  EXPECT_EQ(pl.Hash, Plain("[pl] Hello").Hash);
  EXPECT_EQ(catalog.Entries["count"].Translations.at("pl").Plural.at("other"), "[pl] {{n}} items");
  EXPECT_EQ(catalog.Entries["fixed"].Translations.at("pl").Text, "Zostaw");

  // A second run finds every pl value current: only the source copies are made again.
  provider.calls.clear();
  // Called without a callback, which Sync then skips.
  ASSERT_THAT(Sync(Context::Background(), catalog, kEnPl, provider, false, failures), IsOk());
  EXPECT_THAT(provider.calls, IsEmpty());
  // Forced, every non-fixed value is sent again; the fixed one still is not.
  ASSERT_THAT(Sync(Context::Background(), catalog, kEnPl, provider, true, failures), IsOk());
  // Two calls for the plural forms of "count" and one for "title".
  EXPECT_EQ(provider.calls.size(), 3u);
  EXPECT_THAT(failures, IsEmpty());
}

// Each case runs on a new catalog. In the first, only the "other" form comes back with a wrong
// placeholder, yet the whole of "count" is refused, its good "one" form included. In the last,
// "title" has no placeholder in its source, so an added one is reported as a change.
TEST(Sync, CollectsFailuresPerKeyAndLanguageAndGoesOn) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> answers;
    std::map<std::string, std::string> failures;
    std::vector<std::string> want;
  } cases[] = {
      {"another placeholder in place of {{n}} in one plural form",
       {{"pl:{{n}} items", "{{count}} elementy"}},
       {},
       {"count (pl): plural form \"other\": translation is missing placeholder {{n}}"}},
      {"a failing call abandons the message",
       {},
       {{"pl:{{n}} item", "model overloaded"}},
       {"count (pl): model overloaded"}},
      {"failures of several keys, in key order",
       {{"pl:Hello", "Cześć {{who}}"}},
       {{"pl:{{n}} items", "timeout"}},
       {"count (pl): timeout", "title (pl): translation changed placeholders"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Catalog catalog = Fixture();
    TableProvider provider;
    provider.answers = c.answers;
    provider.failures = c.failures;
    // Starts with an entry already in the list, to show that Sync appends and does not clear it;
    // the results are therefore read from index 1.
    std::vector<Error> failures{Error("an earlier failure")};
    ASSERT_THAT(Sync(Context::Background(), catalog, kEnPl, provider, false, failures), IsOk());
    std::vector<std::string> got;
    for (size_t i = 1; i < failures.size(); ++i) got.push_back(failures[i].message());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(failures.front().message(), "an earlier failure");
    // Nothing is stored for a failed key; the en copies are made all the same.
    for (const std::string key : {"count", "title"}) {
      const Entry& entry = catalog.Entries[key];
      EXPECT_EQ(entry.Translations.at("en").Provider, "source");
      // Derives from the reported messages whether this key failed, so one check serves all the
      // cases: "pl" must be present exactly when no failure names the key.
      const bool failed = std::any_of(got.begin(), got.end(), [&](const std::string& message) {
        return message.starts_with(key + " (pl)");
      });
      EXPECT_EQ(entry.Translations.contains("pl"), !failed) << key;
    }
  }
}

TEST(Sync, RefusesAMissingSourceLanguageAndStopsAtTheCallbacksError) {
  TableProvider provider;
  std::vector<Error> failures;
  Catalog no_source = Fixture();
  no_source.SourceLanguage.clear();
  EXPECT_THAT(Sync(Context::Background(), no_source, kEnPl, provider, false, failures),
              ErrorIs("catalog source language is required"));
  // Not even the "en" copy was made, because the source language is checked before the walk
  // begins.
  EXPECT_TRUE(no_source.Entries["title"].Translations.empty());

  Catalog catalog = Fixture();
  // With no languages asked for, Sync succeeds without a call, and the source copy is not made
  // either, as "en" is not in the list.
  const std::vector<std::string> none;
  ASSERT_THAT(Sync(Context::Background(), catalog, none, provider, false, failures), IsOk());
  EXPECT_THAT(provider.calls, IsEmpty());
  EXPECT_TRUE(catalog.Entries["title"].Translations.empty());

  int called = 0;
  // The callback fails on its first call, which comes after both forms of "count" have been
  // translated and stored.
  EXPECT_THAT(Sync(Context::Background(), catalog, kEnPl, provider, false, failures,
                   [&](std::string_view, std::string_view) -> Status {
                     ++called;
                     return Fail("disk full");
                   }),
              ErrorIs("disk full"));
  EXPECT_EQ(called, 1);
  // The walk ended at the first stored value: count's; title was never sent.
  EXPECT_EQ(provider.calls.size(), 2u);
  // The value whose callback failed stays in the catalog; nothing is rolled back.
  EXPECT_TRUE(catalog.Entries["count"].Translations.contains("pl"));
  EXPECT_FALSE(catalog.Entries["title"].Translations.contains("pl"));
  // The callback's error is returned to the caller and not added to the list of failures.
  EXPECT_THAT(failures, IsEmpty());
}

}  // namespace
}  // namespace vorn::translate
