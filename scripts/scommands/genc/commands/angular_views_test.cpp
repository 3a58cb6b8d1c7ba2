#include "scripts/scommands/genc/commands/angular_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/angular_view_test.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using viewdocument::PortableCommand;
using viewdocument::PortableCondition;
using viewdocument::PortableDocument;
using viewdocument::PortableNode;
using viewdocument::PortableState;

// The plain text a reader of a packed definition restores: "~~" is one tilde, "~HEX;" the
// dictionary entry at that position.
std::string Unpack(const std::string& text, const std::vector<std::string>& dictionary) {
  if (dictionary.empty()) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '~') {
      out += '~';
      ++i;
      continue;
    }
    const std::size_t end = text.find(';', i);
    EXPECT_NE(end, std::string::npos) << text.substr(i, 20);
    if (end == std::string::npos) return out;
    const std::size_t position = std::stoul(text.substr(i + 1, end - i - 1), nullptr, 16);
    EXPECT_LT(position, dictionary.size());
    if (position < dictionary.size()) out += dictionary[position];
    i = end;
  }
  return out;
}

// `value` without every member named `marker`, at any depth.
void StripMarkers(json::Value& value, const std::string& marker) {
  if (json::Array* array = value.IfArray()) {
    for (json::Value& item : *array) StripMarkers(item, marker);
  }
  if (json::Object* object = value.IfObject()) {
    json::Object kept;
    for (json::Member& member : *object) {
      if (member.key == marker) continue;
      StripMarkers(member.value, marker);
      kept.push_back(std::move(member));
    }
    *object = std::move(kept);
  }
}

// The publication of `document`, checked against its web definition: the unpacked text reads
// as the re-encoded web definition once the markers are taken out again.
AngularPublicationData Publish(const PortableDocument& document) {
  const SelectedView view = PortableSelection(document);
  const ViewTemplateData data;
  Expected<AngularPublicationData> got = AngularPublication(data, view);
  EXPECT_TRUE(got) << got.error().message();
  if (!got) return {};
  Expected<json::Value> unpacked = json::Parse(Unpack(got->Definition, got->Dictionary));
  EXPECT_TRUE(unpacked) << got->Definition;
  if (!unpacked) return *got;
  StripMarkers(*unpacked, got->Marker);
  Expected<viewdocument::View> web = WebDefinition(data, view);
  EXPECT_TRUE(web);
  Expected<json::Value> plain = viewdocument::ToJson(*web);
  EXPECT_TRUE(plain);
  plain->SortKeysDeep();
  EXPECT_EQ(json::WriteCompact(*unpacked), json::WriteCompact(*plain));
  return *got;
}

// The member at `path` (object keys and array positions) of the unpacked definition's
// serialized portable document.
json::Value PortableAt(const AngularPublicationData& publication,
                       const std::vector<std::string>& path) {
  Expected<json::Value> root = json::Parse(Unpack(publication.Definition, publication.Dictionary));
  if (!root) return {};
  const json::Value* at = root->Find("document");
  if (at != nullptr) at = at->Find("portable");
  for (const std::string& step : path) {
    if (at == nullptr) return {};
    if (const json::Array* array = at->IfArray()) {
      const std::size_t i = std::stoul(step);
      at = i < array->size() ? &(*array)[i] : nullptr;
    } else {
      at = at->Find(step);
    }
  }
  return at == nullptr ? json::Value() : *at;
}

std::vector<std::string> Summaries(const std::vector<AngularExpression>& expressions) {
  std::vector<std::string> out;
  for (const AngularExpression& e : expressions) out.push_back(e.Kind + " " + e.Code);
  return out;
}

PortableCondition EqualsLiteral(std::string from, json::Value value) {
  return {.Kind = "equals", .From = std::move(from), .Value = std::move(value)};
}

TEST(AngularPublication, ViewWithoutPortableDocumentIsPlain) {
  SelectedView view{.File = "herd/views/r.view.vorn"};
  view.View.ID = "r";
  view.View.Title = "a~b";
  Expected<AngularPublicationData> got = AngularPublication(ViewTemplateData{}, view);
  ASSERT_TRUE(got) << got.error().message();
  Expected<json::Value> want = viewdocument::ToJson(view.View);
  ASSERT_TRUE(want);
  EXPECT_EQ(got->Definition, json::WriteCompact(*want));
  EXPECT_THAT(got->Definition, HasSubstr(R"("a~b")"));
  EXPECT_TRUE(got->Dictionary.empty());
  EXPECT_EQ(got->Marker, "");
  EXPECT_TRUE(got->Expressions.empty());
}

TEST(AngularPublication, MarkerIsLengthenedWhileTheTextHoldsIt) {
  const struct {
    std::string name;
    std::vector<std::string> initials;
    std::string want;
  } cases[] = {
      {"free", {"plain", "$vorn:code is text"}, "$vorn:code"},
      {"taken", {"$vorn:code"}, "$vorn:code_"},
      {"taken twice", {"$vorn:code_", "$vorn:code"}, "$vorn:code__"},
      {"only the longer one taken", {"$vorn:code_"}, "$vorn:code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortableDocument document;
    std::vector<PortableState> states;
    for (std::size_t i = 0; i < c.initials.size(); ++i) {
      states.push_back({.Name = "s" + std::to_string(i),
                        .Type = "short_text",
                        .Initial = {.Value = c.initials[i]}});
    }
    document.States = states;
    const AngularPublicationData got = Publish(document);
    EXPECT_EQ(got.Marker, c.want);
    EXPECT_EQ(PortableAt(got, {"states", "0", "initial", c.want}), json::Value(0));
  }
}

// An integer above 2^53. The view's JSON holds a free value in its digest form (the shortest
// text of its double, 12345678901234567000); the publication keeps that text digit for digit.
json::Value Big() {
  Expected<json::Value> big = json::Value::FromNumberLiteral("12345678901234567890");
  EXPECT_TRUE(big);
  return big ? *big : json::Value();
}

TEST(AngularPublication, DescriptorsShareTheirExpressionsInWalkOrder) {
  auto node = std::make_shared<PortableNode>(PortableNode{.ID = "n", .Type = "core.text"});
  node->Conditions["visible"] = EqualsLiteral("state.a", "x");
  node->Conditions["disabled"] = EqualsLiteral("state.a", "y");
  node->Bindings["value"] = {.From = "state.a", .HasFallback = true};
  PortableDocument document;
  document.States =
      std::vector<PortableState>{{.Name = "a", .Type = "short_text", .Initial = {.Value = Big()}}};
  document.Screens = {{.ID = "main", .Content = viewdocument::PortableNodes{node}}};
  auto guarded = std::make_shared<PortableCondition>(EqualsLiteral("state.a", "z"));
  PortableCommand inner{.Name = "state:set", .Arguments = {{"name", "a"}}};
  document.Actions["go"] = {
      PortableCommand{.Name = "case", .Blocks = {{"body", {inner}}}, .Condition = guarded},
      PortableCommand{.Name = "otherwise"},
      PortableCommand{.Name = "state:set"},
  };
  const AngularPublicationData got = Publish(document);
  const std::string equals = R"(portableEqual(runtime.read("state.a", scope), declaration.value))";
  EXPECT_THAT(Summaries(got.Expressions),
              ElementsAre("Binding declaration.value",
                          R"(Binding (runtime.read("state.a", scope) ?? declaration.fallback))",
                          "Condition " + equals, R"(Effect "state:set")"));
  const std::string m = got.Marker;
  EXPECT_EQ(json::WriteCompact(PortableAt(got, {"states", "0", "initial", "value"})),
            "12345678901234567000");
  EXPECT_EQ(PortableAt(got, {"screens", "0", "content", "0", "conditions", "disabled", m}),
            json::Value(2));
  EXPECT_EQ(PortableAt(got, {"screens", "0", "content", "0", "conditions", "visible", m}),
            json::Value(2));
  EXPECT_TRUE(PortableAt(got, {"actions", "go", "0", m}).is_null());
  EXPECT_EQ(PortableAt(got, {"actions", "go", "0", "condition", m}), json::Value(2));
  EXPECT_EQ(PortableAt(got, {"actions", "go", "0", "blocks", "body", "0", m}), json::Value(3));
  EXPECT_TRUE(PortableAt(got, {"actions", "go", "1", m}).is_null());
  EXPECT_EQ(PortableAt(got, {"actions", "go", "2", m}), json::Value(3));
}

TEST(AngularPublication, FailuresNameTheFileAndThePath) {
  auto bad = std::make_shared<PortableNode>(PortableNode{.ID = "n", .Type = "core.text"});
  bad->Conditions["visible"] = {.Kind = "all", .Conditions = {{.Kind = "sometimes"}}};
  PortableDocument document;
  document.Screens = {{.ID = "main", .Content = viewdocument::PortableNodes{bad}}};
  Expected<AngularPublicationData> got =
      AngularPublication(ViewTemplateData{}, PortableSelection(document));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "herd/views/v.view.vorn: .screens[0].content[0].conditions[\"visible\"]: "
            "unsupported portable condition \"sometimes\"");

  PortableDocument no_context = document;
  no_context.Context = "missing";
  EXPECT_THAT(AngularPublication(ViewTemplateData{}, PortableSelection(no_context)),
              vorn::testing::ErrorContains("missing accessible context for view v"));
}

// ---- packing -----------------------------------------------------------------------------------

// A JSON array of each literal text `count` times, in order.
std::string Repeated(const std::vector<std::pair<std::string, int>>& literals) {
  json::Array array;
  for (const auto& [text, count] : literals) {
    for (int i = 0; i < count; ++i) array.emplace_back(text);
  }
  return json::WriteCompact(json::Value(std::move(array)));
}

std::vector<std::pair<std::string, int>> Words(int n, int count) {
  std::vector<std::pair<std::string, int>> words;
  for (int i = 0; i < n; ++i) {
    words.emplace_back(fmt::format("word{:02}-long-enough", i), count);
  }
  return words;
}

TEST(PackAngularJSON, Dictionary) {
  auto with = [](std::vector<std::pair<std::string, int>> words,
                 std::vector<std::pair<std::string, int>> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const struct {
    std::string name;
    std::string text;
    std::vector<std::string> dictionary;  // entries checked by position: "" skips
    std::size_t size;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  } cases[] = {
      {"nothing repeats", Repeated({{"alpha", 1}, {"beta", 1}}), {}, 0, {R"("alpha")"}, {"~"}},
      {"a literal as long as its token never pays", Repeated({{"a", 40}}), {}, 0, {}, {"~"}},
      {"first token",
       Repeated({{"repeated-text", 3}, {"a~b", 1}}),
       {R"("repeated-text")"},
       1,
       {R"([~0;,~0;,~0;,"a~~b"])"},
       {}},
      {"thirty-second and seventeenth tokens",
       Repeated(Words(40, 3)),
       {R"("word00-long-enough")", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
        R"("word16-long-enough")"},
       40,
       {"~1f;", "~10;", "~27;"},
       {"~28;"}},
      {"the seventeenth is judged with its four-byte token",
       Repeated(with(Words(16, 3), {{"tenbytes", 2}})),
       {},
       16,
       {R"("tenbytes")"},
       {"~10;"}},
      {"the sixteenth still has a three-byte token",
       Repeated(with(Words(15, 3), {{"tenbytes", 2}})),
       {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", R"("tenbytes")"},
       16,
       {"~f;"},
       {}},
      {"higher score first, ties in byte order",
       Repeated({{"bbbbbbbb", 3}, {"aaaaaaaa", 3}, {"long-and-frequent", 5}}),
       {R"("long-and-frequent")", R"("aaaaaaaa")", R"("bbbbbbbb")"},
       3,
       {},
       {}},
      {"doubled tildes make packing not pay",
       Repeated({{"tenbytes", 2}, {"~~~~~~~~~~", 1}}),
       {},
       0,
       {R"("~~~~~~~~~~")"},
       {"~0;"}},
      {"numbers and keys as written",
       R"({"repeated-key":12345678901234567890123,"x":[{"repeated-key":1.50},{"repeated-key":1e3}]})",
       {R"("repeated-key")"},
       1,
       {"12345678901234567890123", "1.50", "1e3"},
       {}},
      {"escaped quotes stay inside their literal",
       Repeated({{R"(say "hi" twice)", 3}, {R"(\)", 1}}),
       {R"("say \"hi\" twice")"},
       1,
       {R"("\\")"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedAngularJSON got = PackAngularJSON(c.text);
    EXPECT_EQ(got.Dictionary.size(), c.size);
    for (std::size_t i = 0; i < c.dictionary.size() && i < got.Dictionary.size(); ++i) {
      if (!c.dictionary[i].empty()) {
        EXPECT_EQ(got.Dictionary[i], c.dictionary[i]) << i;
      }
    }
    for (const std::string& part : c.contains) EXPECT_THAT(got.Text, HasSubstr(part));
    for (const std::string& part : c.lacks) EXPECT_THAT(got.Text, Not(HasSubstr(part)));
    EXPECT_EQ(Unpack(got.Text, got.Dictionary), c.text);
    if (!got.Dictionary.empty()) {
      std::string dictionary = "[";
      for (const std::string& entry : got.Dictionary) {
        dictionary += (dictionary.size() > 1 ? "," : "") + json::Quote(entry);
      }
      EXPECT_LT(json::Quote(got.Text).size() + dictionary.size() + 1, json::Quote(c.text).size());
    } else {
      EXPECT_EQ(got.Text, c.text);
    }
  }
}

}  // namespace
}  // namespace vorn::commands
