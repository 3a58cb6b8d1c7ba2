/*
 * Checks the Angular publication by a round trip: a document is published, the packed text is
 * expanded by a small independent reader, the markers are stripped, and what remains must equal
 * the re-encoded web definition. The packing tests feed hand-built JSON arrays to the packer and
 * check token numbering, the text that must or must not occur, the exact restoration and the size
 * gained. The profile and navigation tests start from a document that is accepted as it stands and
 * apply a small change per case, so that an expected failure can be traced to that change.
 */
#include "scripts/scommands/genc/commands/angular_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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
  // Without a dictionary the text was never escaped, so a tilde stands for itself. Reading on
  // would take the "~" of a plain "a~b" as the start of a token and look for a ";" that need not
  // exist.
  if (dictionary.empty()) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') {
      out += text[i];
      continue;
    }
    // The doubled tilde must be tested before the token form, because both begin with "~". The
    // extra step skips the second tilde; otherwise it would be read again as the start of a token.
    if (i + 1 < text.size() && text[i + 1] == '~') {
      out += '~';
      ++i;
      continue;
    }
    const std::size_t end = text.find(';', i);
    EXPECT_NE(end, std::string::npos) << text.substr(i, 20);
    // EXPECT_NE records the failure but lets the function run on, so it has to leave here. With
    // `end` at npos, the assignment at the loop's foot followed by ++i would wrap `i` round to 0
    // and start the text again.
    if (end == std::string::npos) return out;
    // The digits between "~" and ";" are hexadecimal without a prefix: "~1f;" gives "1f", which is
    // position 31, the thirty-second entry.
    const std::size_t position = std::stoul(text.substr(i + 1, end - i - 1), nullptr, 16);
    EXPECT_LT(position, dictionary.size());
    // A position outside the dictionary has already failed the test above; the guard keeps it from
    // also reading past the end of the vector.
    if (position < dictionary.size()) out += dictionary[position];
    // `end` is the index of the ";", so the loop's own ++i moves on to the first character after
    // the token.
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
    // The object is rebuilt instead of erased from while it is being walked. Members that stay
    // keep their relative order, which matters because the results are compared as text. A marker
    // member is dropped before the recursion, so its value is not visited.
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
  // The EXPECT above does not stop the helper, and a failed Expected has no value to read. Callers
  // then get an empty publication, and their own checks fail on it instead of the test crashing.
  if (!got) return {};
  Expected<json::Value> unpacked = json::Parse(Unpack(got->Definition, got->Dictionary));
  EXPECT_TRUE(unpacked) << got->Definition;
  if (!unpacked) return *got;
  // The markers are the one intended difference between the publication and the web definition, so
  // they go before the comparison. For a publication with an empty marker this would strip members
  // with an empty key, but the documents passed here are portable and have a marker.
  StripMarkers(*unpacked, got->Marker);
  Expected<viewdocument::View> web = WebDefinition(data, view);
  EXPECT_TRUE(web);
  Expected<json::Value> plain = viewdocument::ToJson(*web);
  EXPECT_TRUE(plain);
  // The comparison is made on compact text, where member order counts. Sorting just the re-encoded
  // side at every depth makes it the reference order that the published definition has to match.
  plain->SortKeysDeep();
  EXPECT_EQ(json::WriteCompact(*unpacked), json::WriteCompact(*plain));
  return *got;
}

// The member at `path` (object keys and array positions) of the unpacked definition's
// serialized portable document.
json::Value PortableAt(const AngularPublicationData& publication,
                       const std::vector<std::string>& path) {
  // `at` points into `root`, which therefore has to live until the final return copies the value
  // out. A step that leads nowhere yields a null value, so an is_null() check on a marker passes
  // for a mistyped path too; the neighbouring checks on the same path with a real value guard
  // against that.
  Expected<json::Value> root = json::Parse(Unpack(publication.Definition, publication.Dictionary));
  if (!root) return {};
  const json::Value* at = root->Find("document");
  if (at != nullptr) at = at->Find("portable");
  for (const std::string& step : path) {
    if (at == nullptr) return {};
    if (const json::Array* array = at->IfArray()) {
      // Inside an array the step has to be a decimal position, since std::stoul throws on a name.
      // A position past the end becomes a null result instead of an invalid access.
      const std::size_t i = std::stoul(step);
      at = i < array->size() ? &(*array)[i] : nullptr;
    } else {
      at = at->Find(step);
    }
  }
  return at == nullptr ? json::Value() : *at;
}

// Joining kind and code into one string lets a single ElementsAre check the number, the order and
// the kind of the expressions together.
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
  // The tilde shows that an unpacked definition is left unescaped. Since the dictionary is empty,
  // a reader takes the text as it is, and a doubled tilde would reach the page as two characters.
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
  // A candidate is taken when it equals a whole string literal, so "$vorn:code is text" does not
  // block "$vorn:code". With both "$vorn:code" and "$vorn:code_" present, the name grows twice to
  // "$vorn:code__". When just the longer one is present, the first candidate is free and stays.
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
    // The walk reaches the states before anything else in these documents, so the first initial
    // value gets position 0. Zero is a real position: code that tests a marker for truth instead
    // of presence would lose this expression.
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
  // The two conditions differ in their literals, "x" and "y", yet compile to the same code,
  // because the literal is read at run time from declaration.value. They must therefore share one
  // entry in the expression list.
  node->Conditions["visible"] = EqualsLiteral("state.a", "x");
  node->Conditions["disabled"] = EqualsLiteral("state.a", "y");
  node->Bindings["value"] = {.From = "state.a", .HasFallback = true};
  PortableDocument document;
  document.States =
      std::vector<PortableState>{{.Name = "a", .Type = "short_text", .Initial = {.Value = Big()}}};
  document.Screens = {{.ID = "main", .Content = viewdocument::PortableNodes{node}}};
  // This third literal, "z", sits on a command instead of a node, which shows that expressions are
  // shared across screens and actions and not just within one node.
  auto guarded = std::make_shared<PortableCondition>(EqualsLiteral("state.a", "z"));
  PortableCommand inner{.Name = "state:set", .Arguments = {{"name", "a"}}};
  // "case" and "otherwise" steer the flow and are not effects themselves, so they get no marker,
  // while the guard of "case" and the command inside its block do. The last "state:set" repeats
  // the inner command and must point to the same effect entry.
  document.Actions["go"] = {
      PortableCommand{.Name = "case", .Blocks = {{"body", {inner}}}, .Condition = guarded},
      PortableCommand{.Name = "otherwise"},
      PortableCommand{.Name = "state:set"},
  };
  const AngularPublicationData got = Publish(document);
  const std::string equals = R"(portableEqual(runtime.read("state.a", scope), declaration.value))";
  // The positions follow from the walk: the state's initial value is 0, the node's binding with a
  // fallback is 1, the equality shared by the node's conditions and the guard is 2, and the effect
  // is 3. The binding comes before the conditions of the same node, so swapping those steps would
  // renumber the list.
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
  // The unknown kind is nested inside an "all", but the expected path stops at
  // conditions["visible"]. The path names the descriptor that was being compiled, not the position
  // of the faulty part inside it.
  bad->Conditions["visible"] = {.Kind = "all", .Conditions = {{.Kind = "sometimes"}}};
  PortableDocument document;
  document.Screens = {{.ID = "main", .Content = viewdocument::PortableNodes{bad}}};
  Expected<AngularPublicationData> got =
      AngularPublication(ViewTemplateData{}, PortableSelection(document));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "herd/views/v.view.vorn: .screens[0].content[0].conditions[\"visible\"]: "
            "unsupported portable condition \"sometimes\"");

  // The copy still contains the unsupported condition, yet the context error is the one expected.
  // The web definition has to be resolved before the walk starts, so its error wins.
  PortableDocument no_context = document;
  no_context.Context = "missing";
  EXPECT_THAT(AngularPublication(ViewTemplateData{}, PortableSelection(no_context)),
              vorn::testing::ErrorContains("missing accessible context for view v"));
}

// ---- packing -----------------------------------------------------------------------------------

// A JSON array of each literal text `count` times, in order.
std::string Repeated(const std::vector<std::pair<std::string, int>>& literals) {
  // The texts are given unescaped and the writer adds quotes and escapes. A literal in the
  // packer's input is therefore at least two bytes longer than its text: "tenbytes" counts as 10
  // bytes.
  json::Array array;
  for (const auto& [text, count] : literals) {
    for (int i = 0; i < count; ++i) array.emplace_back(text);
  }
  return json::WriteCompact(json::Value(std::move(array)));
}

std::vector<std::pair<std::string, int>> Words(int n, int count) {
  std::vector<std::pair<std::string, int>> words;
  for (int i = 0; i < n; ++i) {
    // The two-digit padding makes byte order agree with numeric order for up to 100 words. With
    // equal lengths and counts the words tie in score, so word16 lands at position 16 and its
    // token is "~10;".
    words.emplace_back(fmt::format("word{:02}-long-enough", i), count);
  }
  return words;
}

TEST(PackAngularJSON, Dictionary) {
  // Adds a weaker literal behind a run of stronger ones to test the change in token length.
  // "tenbytes" with quotes is 10 bytes and occurs twice: after 15 words it gets "~f;", which takes
  // 2 × (10 − 3) = 14 bytes off the text, and is accepted. After 16 words it would need "~10;" and
  // take off 2 × (10 − 4) = 12, which no longer covers its dictionary entry.
  auto with = [](std::vector<std::pair<std::string, int>> words,
                 std::vector<std::pair<std::string, int>> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  // Zero as the expected size means that the input must come back unchanged. That happens for "a",
  // whose quoted form has three bytes just like "~0;", and for the literal of ten tildes, whose
  // doubling adds ten bytes and outweighs what replacing "tenbytes" twice would gain.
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
    // Both bounds are needed: a dictionary that came out too short has already failed the size
    // check, and the loop must not index past its end.
    for (std::size_t i = 0; i < c.dictionary.size() && i < got.Dictionary.size(); ++i) {
      if (!c.dictionary[i].empty()) {
        EXPECT_EQ(got.Dictionary[i], c.dictionary[i]) << i;
      }
    }
    for (const std::string& part : c.contains) EXPECT_THAT(got.Text, HasSubstr(part));
    for (const std::string& part : c.lacks) EXPECT_THAT(got.Text, Not(HasSubstr(part)));
    // The restored text must match the input byte for byte, not just as a JSON value. That is why
    // 1.50 and 1e3 have to survive as written instead of passing through a number type.
    EXPECT_EQ(Unpack(got.Text, got.Dictionary), c.text);
    if (!got.Dictionary.empty()) {
      // Rebuilds the dictionary as the JSON array of quoted strings that is published beside the
      // text, since the gain has to cover that cost as well. The "+ 1" below is the closing
      // bracket. In the "first token" case the text takes 24 bytes quoted and the dictionary 21,
      // together 45 against 65 for the plain text.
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

// ---- profiles and navigation pages -------------------------------------------------------------

namespace profiles {

using viewdocument::NameMap;
using viewdocument::PortableNodes;

std::shared_ptr<PortableNode> Node(std::string id, std::string type, std::string role = "",
                                   std::string key = "") {
  auto node = std::make_shared<PortableNode>(PortableNode{.ID = std::move(id), .Type = type});
  if (!role.empty()) node->Texts[role] = {.Key = std::move(key)};
  return node;
}

// A heading, a text, a navigation node holding a link and a caption read from a state
// constant, and a stack whose text only users without canEdit see.
PortableDocument NavigationDocument() {
  // The tests below address nodes by position: 0 is the heading, 1 the text, 2 the navigation node
  // and 3 the stack. Inside the navigation node, 0 is the link and 1 the caption. Reordering the
  // content would make the cases change other nodes than their names say.
  PortableDocument doc;
  doc.Access =
      std::vector<viewdocument::PortableAccess>{{.Name = "canEdit", .Permission = "app.edit"}};
  doc.States =
      std::vector<PortableState>{{.Name = "labels",
                                  .Type = "short_text",
                                  .Initial = {.Value = TestJson(R"({"home":"app.home"})")}}};
  auto link = Node("orders", "core.action", "label", "app.orders");
  link->Properties["intent"] = "link";
  link->Events["activate"] = {
      PortableCommand{.Name = "navigate", .Arguments = {{"destination", "app.orders"}}}};
  auto caption = Node("caption", "field");
  caption->Mode = "display";
  // The path is followed from the state "labels" into its initial object, so the caption's message
  // key becomes "app.home". The state must be a local constant for this, as the page is written
  // without running anything.
  caption->From = "state.labels.home";
  caption->Presentation = std::make_shared<typecontract::Presentation>(
      typecontract::Presentation{.Component = "core.value",
                                 .ValueProperty = "value",
                                 .Properties = {{"format", json::Value("translation-key")}}});
  auto nav = Node("menu", "core.navigation", "label", "app.menu");
  nav->Slots["content"] = {link, caption};
  auto hidden = Node("readonly", "core.text", "content", "app.read-only");
  hidden->Conditions["visible"] = {.Kind = "equals", .From = "access.canEdit", .Value = false};
  auto stack = Node("group", "core.stack");
  stack->Slots["content"] = {hidden};
  doc.Screens = {
      {.ID = "main",
       .Texts = {{"title", {.Key = "app.title"}}},
       .Content = PortableNodes{Node("head", "core.heading", "content", "app.heading"),
                                Node("intro", "core.text", "content", "app.intro"), nav, stack}}};
  doc.Catalogue.Edit().ContractSetID = "set-1";
  doc.Catalogue.Edit().Destinations["app.orders"] = {.Access = "authenticated", .Path = "/orders"};
  // This destination and the next are not used by the document itself; the failure cases point the
  // link at them. One has a parameter in its path, the other lacks the leading slash, so neither
  // gives a fixed address.
  doc.Catalogue.Edit().Destinations["app.order"] = {.Access = "authenticated", .Path = "/orders/:id"};
  doc.Catalogue.Edit().Destinations["app.relative"] = {.Access = "authenticated", .Path = "orders"};
  // "app.title" and "app.intro" are left out on purpose: the page is still built, and its messages
  // simply lack them. "core.status.loading" is listed although no node refers to it, because the
  // page is expected to carry it as well.
  for (const std::string key : {"app.heading", "app.menu", "app.orders", "app.home",
                                "app.read-only", "core.status.loading"}) {
    doc.Catalogue.Edit().Messages[key] = {.Locales = {{"en", {{"other", key}}}}};
  }
  return doc;
}

// A list view: one resource loaded on entry, one state, one access entry, a form and an
// adaptive collection.
PortableDocument ReadDocument() {
  PortableDocument doc;
  doc.Resources = std::vector<viewdocument::PortableResource>{{.Name = "list", .Load = "on-enter"}};
  doc.States = std::vector<PortableState>{{.Name = "filter", .Type = "short_text"}};
  doc.Access = std::vector<viewdocument::PortableAccess>{{.Name = "read", .Permission = "p"}};
  auto collection = Node("rows", "core.collection");
  // The adaptive flow is what the "read" profile depends on here; the case that sets it to
  // "vertical" falls back to "compatibility".
  collection->Layout["flow"] = "adaptive";
  doc.Screens = {{.ID = "main",
                  .Layout = {{"flow", "vertical"}},
                  .Content = PortableNodes{Node("filter", "core.form"), collection}}};
  return doc;
}

std::string Tree(const std::vector<AngularNavigationNode>& nodes) {
  std::string out;
  for (const AngularNavigationNode& n : nodes) {
    // The space after the kind is written even when the text key is empty, which is why a stack
    // appears as "(group core.stack (readonly …". Link and permission are printed just when set,
    // so the expected text also proves that the other nodes have none.
    out += "(" + n.ID + " " + n.Kind + " " + n.TextKey;
    if (!n.Href.empty()) out += " href=" + n.Href;
    if (!n.Permission.empty()) {
      out += " if " + n.Permission + "=" + (n.PermissionRequired ? "true" : "false");
    }
    out += Tree(n.Children) + ")";
  }
  return out;
}

TEST(AngularProfile, Profiles) {
  using Change = std::function<void(PortableDocument&)>;
  const struct {
    std::string name;
    PortableDocument base;
    Change change;
    std::string want;
  } cases[] = {
      {"read", ReadDocument(), [](PortableDocument&) {}, "read"},
      {"read with a vertical collection", ReadDocument(),
       [](PortableDocument& d) { (*d.Screens[0].Content)[1]->Layout["flow"] = "vertical"; },
       "compatibility"},
      {"read looks at top-level nodes only", ReadDocument(),
       [](PortableDocument& d) {
         auto stack = Node("s", "core.stack");
         // Copying the shared pointer into the slot keeps the collection alive when it is popped
         // from the screen next. The node itself is unchanged and merely sits one level deeper,
         // which is enough to lose the profile.
         stack->Slots["content"] = {(*d.Screens[0].Content)[1]};
         d.Screens[0].Content->pop_back();
         d.Screens[0].Content->push_back(stack);
       },
       "compatibility"},
      {"navigation", NavigationDocument(), [](PortableDocument&) {}, "navigation"},
      {"no navigation node", NavigationDocument(),
       [](PortableDocument& d) { d.Screens[0].Content->erase(d.Screens[0].Content->begin() + 2); },
       "compatibility"},
      {"a form beside the navigation", NavigationDocument(),
       [](PortableDocument& d) { d.Screens[0].Content->push_back(Node("f", "core.form")); },
       "compatibility"},
      {"navigation with screen layout", NavigationDocument(),
       [](PortableDocument& d) { d.Screens[0].Layout["flow"] = "vertical"; }, "compatibility"},
      {"two screens", NavigationDocument(),
       [](PortableDocument& d) { d.Screens.push_back(d.Screens[0]); }, "compatibility"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This copies the document but not its nodes, which are held by shared pointers, so a change
    // to a node also reaches the case's own base. That does no harm because every case builds its
    // base with a fresh call; a base shared between cases would carry changes over.
    PortableDocument doc = c.base;
    c.change(doc);
    EXPECT_EQ(AngularProfile(PortableSelection(doc)), c.want);
  }
  EXPECT_EQ(AngularProfile(SelectedView{}), "compatibility");
}

TEST(HasSampleContext, ContextParameters) {
  // The first case places the boolean after another parameter, so the search has to go past the
  // first entry, and its context is empty, so the catalogue's one destination is judged. In the
  // last case that destination would qualify, but the context names a different one, and the
  // answer is false.
  const struct {
    std::string name;
    std::vector<typecontract::Field> parameters;
    std::string context;
    bool want;
  } cases[] = {
      {"boolean sample",
       {{.Name = "id", .Type = "short_text"}, {.Name = "sample", .Type = "bool"}},
       "",
       true},
      {"sample of another type", {{.Name = "sample", .Type = "short_text"}}, "", false},
      {"no parameters", {}, "", false},
      {"context naming no destination", {{.Name = "sample", .Type = "bool"}}, "app.none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortableDocument doc;
    doc.Catalogue.Edit().Destinations["app.home"] = {.Parameters = c.parameters};
    doc.Context = c.context;
    SelectedView view = PortableSelection(doc);
    EXPECT_EQ(HasSampleContext(view), c.want);
  }
  EXPECT_FALSE(HasSampleContext(SelectedView{}));
}

TEST(AngularNavigationPage, Page) {
  Expected<AngularNavigationPageData> got =
      AngularNavigationPage(PortableSelection(NavigationDocument()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->View.File, "herd/views/v.view.vorn");
  EXPECT_EQ(got->ContractSetID, "set-1");
  EXPECT_EQ(got->TitleKey, "app.title");
  ASSERT_EQ(got->Permissions.size(), 1u);
  EXPECT_EQ(got->Permissions[0].Name, "canEdit");
  EXPECT_EQ(Tree(got->Nodes),
            "(head core.heading app.heading)(intro core.text app.intro)"
            "(menu core.navigation app.menu(orders core.action app.orders href=/orders)"
            "(caption field app.home))"
            "(group core.stack (readonly core.text app.read-only if canEdit=false))");
  std::vector<std::string> keys;
  for (const auto& [key, message] : got->Messages) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("app.heading", "app.home", "app.menu", "app.orders",
                                "app.read-only", "core.status.loading"));
}

TEST(AngularNavigationPage, Failures) {
  using Change = std::function<void(PortableDocument&)>;
  // These helpers return references into the document's shared nodes, so a change made through
  // them is seen by the page built afterwards. They rely on the positions fixed by the navigation
  // document.
  auto node = [](PortableDocument& d, int i) -> PortableNode& {
    return *(*d.Screens[0].Content)[i];
  };
  auto link = [&](PortableDocument& d) -> PortableNode& { return *node(d, 2).Slots["content"][0]; };
  auto caption = [&](PortableDocument& d) -> PortableNode& {
    return *node(d, 2).Slots["content"][1];
  };
  const std::string f = "herd/views/v.view.vorn: ";
  const struct {
    std::string name;
    Change change;
    std::string error;
  } cases[] = {
      {"title with parameters",
       [](PortableDocument& d) { d.Screens[0].Texts["title"].Parameters["x"] = {}; },
       "static navigation needs a plain screen title"},
      {"a second screen text",
       [](PortableDocument& d) { d.Screens[0].Texts["help"] = {.Key = "app.help"}; },
       "static navigation needs a plain screen title"},
      {"no screens", [](PortableDocument& d) { d.Screens.clear(); },
       "static navigation needs a plain screen title"},
      {"a required access entry", [](PortableDocument& d) { (*d.Access)[0].Required = true; },
       "static navigation requires named permission checks without arguments"},
      {"an unnamed access entry", [](PortableDocument& d) { (*d.Access)[0].Name = ""; },
       "static navigation requires named permission checks without arguments"},
      {"a bound state", [](PortableDocument& d) { (*d.States)[0].Initial.From = "context.x"; },
       "state labels is not a local constant"},
      {"a sensitive state", [](PortableDocument& d) { (*d.States)[0].Sensitive = true; },
       "state labels is not a local constant"},
      {"node layout", [&](PortableDocument& d) { node(d, 0).Layout["flow"] = "vertical"; },
       "node head (core.heading): unsupported layout, binding, guard, slot or condition"},
      {"another slot", [&](PortableDocument& d) { node(d, 3).Slots["aside"] = {}; },
       "node group (core.stack): unsupported layout, binding, guard, slot or condition"},
      {"two conditions",
       [&](PortableDocument& d) {
         // The expected message is the general one about the node's shape, not the one about
         // visibility. The shape is thus judged before a condition is read as a permission check.
         node(d, 1).Conditions["visible"] = {.Kind = "all"};
         node(d, 1).Conditions["enabled"] = {.Kind = "all"};
       },
       "node intro (core.text): unsupported layout, binding, guard, slot or condition"},
      {"visibility on another path",
       [&](PortableDocument& d) {
         node(d, 1).Conditions["visible"] = {.Kind = "equals", .From = "state.x", .Value = true};
       },
       "node intro (core.text): expected a visibility condition on a named permission"},
      {"visibility on an unknown check",
       [&](PortableDocument& d) {
         // The path has the right form, but "other" is not among the declared access entries. The
         // name has to be looked up; accepting the prefix alone would leave a node controlled by a
         // check that the page does not have.
         node(d, 1).Conditions["visible"] = {
             .Kind = "equals", .From = "access.other", .Value = true};
       },
       "node intro (core.text): expected a visibility condition on a named permission"},
      {"an editable caption", [&](PortableDocument& d) { caption(d).Mode = "edit"; },
       "node caption (field): expected a translation caption"},
      {"a caption without the state part",
       [&](PortableDocument& d) { caption(d).From = "labels.home"; },
       "node caption (field): expected a constant translation caption"},
      {"a submit action", [&](PortableDocument& d) { link(d).Properties["intent"] = "submit"; },
       "node orders (core.action): expected an action with one navigation effect"},
      {"a link to a parameterised path",
       [&](PortableDocument& d) {
         link(d).Events["activate"][0].Arguments["destination"] = "app.order";
       },
       "node orders (core.action): expected a fixed published destination"},
      {"a link to a relative path",
       [&](PortableDocument& d) {
         link(d).Events["activate"][0].Arguments["destination"] = "app.relative";
       },
       "node orders (core.action): expected a fixed published destination"},
      {"a nested form",
       [&](PortableDocument& d) { node(d, 3).Slots["content"].push_back(Node("f", "core.form")); },
       "node f (core.form): unsupported navigation component"},
      {"a text with properties",
       [&](PortableDocument& d) { node(d, 1).Properties["tone"] = "loud"; },
       "node intro (core.text): unexpected events or properties"},
      {"a text under the label role",
       [&](PortableDocument& d) {
         // The old text is removed first so that the node still has exactly one. The failure then
         // comes from the role, not from the number of texts.
         node(d, 1).Texts.clear();
         node(d, 1).Texts["label"] = {.Key = "app.intro"};
       },
       "node intro (core.text): expected one plain content message"},
      {"a navigation node without its label",
       [&](PortableDocument& d) { node(d, 2).Texts.clear(); },
       "node menu (core.navigation): expected one plain label message"},
      {"a stack with a text",
       [&](PortableDocument& d) { node(d, 3).Texts["content"] = {.Key = "app.x"}; },
       "node group (core.stack): unexpected text roles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the changes write into shared nodes and would otherwise pile
    // up from one case to the next.
    PortableDocument doc = NavigationDocument();
    c.change(doc);
    Expected<AngularNavigationPageData> got = AngularNavigationPage(PortableSelection(doc));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), f + c.error);
  }
  EXPECT_THAT(AngularNavigationPage(SelectedView{.File = "herd/views/r.view.vorn"}),
              vorn::testing::ErrorContains(
                  "herd/views/r.view.vorn: static navigation requires a portable view"));
}

TEST(AngularConstantText, Paths) {
  const NameMap<json::Value> constants = {
      {"labels", TestJson(R"({"home":"app.home","n":3,"deep":{"x":"app.x"},"list":["a"]})")},
      {"plain", json::Value("app.plain")}};
  // A path is followed member by member after "state": "state.labels.deep.x" goes through labels
  // and deep to "app.x". The empty results cover a missing prefix, a path without a state name, a
  // number or list at the end, an unknown member or state, and a step into "plain", which is a
  // text and has no members.
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"state.labels.home", "app.home"},
      {"state.labels.deep.x", "app.x"},
      {"state.plain", "app.plain"},
      {"labels.home", ""},
      {"state", ""},
      {"state.labels.n", ""},
      {"state.labels.list", ""},
      {"state.labels.missing", ""},
      {"state.plain.x", ""},
      {"state.none.x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AngularConstantText(c.path, constants), c.want);
  }
}

}  // namespace profiles
}  // namespace
}  // namespace vorn::commands
