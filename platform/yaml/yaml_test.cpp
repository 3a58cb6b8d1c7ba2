/*
 * Exercises the YAML reader and the plain-scalar tag rules through their public interface. Several
 * reader tests pass a text to First and compare the resulting nodes by their index in document
 * order, so an expected table doubles as a check of that order. The remaining ones call Next
 * themselves, because they are about what a sequence of calls returns: documents, the end of the
 * stream, or a failure that repeats. The nesting bound is probed on both sides of its limit.
 */
#include "platform/yaml/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::yaml {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The first document of `text`, which must parse.
Document First(const std::string& text) {
  // The reader only views `text`, which the caller keeps alive for the whole call; the returned
  // Document owns its nodes and strings and so may outlive both.
  Reader reader(text);
  auto doc = reader.Next();
  EXPECT_THAT(doc, IsOk());
  // ASSERT macros need a void function, so the check above is non-fatal and a failed parse still
  // has to return something. This Document has no nodes, not even a root, hence callers assert the
  // node count before they index.
  if (!doc || !doc->has_value()) return Document();
  return std::move(**doc);
}

TEST(PlainScalarTag, CoreSchema) {
  // Near misses sit beside the matches: "0o8" is a string because 8 is no octal digit, "nULL"
  // because only three spellings of null count, "-.nan" because only infinities take a sign. "yes"
  // and "on" are booleans in YAML 1.1 but strings here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "!!null"},       {"~", "!!null"},        {"null", "!!null"},    {"Null", "!!null"},
      {"NULL", "!!null"},   {"nULL", "!!str"},      {"true", "!!bool"},    {"True", "!!bool"},
      {"TRUE", "!!bool"},   {"false", "!!bool"},    {"False", "!!bool"},   {"FALSE", "!!bool"},
      {"yes", "!!str"},     {"on", "!!str"},        {"0", "!!int"},        {"-12", "!!int"},
      {"+7", "!!int"},      {"0o17", "!!int"},      {"0o8", "!!str"},      {"0x1F", "!!int"},
      {"0x", "!!str"},      {"0b1", "!!str"},       {"1_000", "!!str"},    {"1.5", "!!float"},
      {"1.", "!!float"},    {".5", "!!float"},      {"-.5e3", "!!float"},  {"1e10", "!!float"},
      {"1E+2", "!!float"},  {"e5", "!!str"},        {"1e", "!!str"},       {".", "!!str"},
      {".inf", "!!float"},  {"-.Inf", "!!float"},   {"+.INF", "!!float"},  {".nan", "!!float"},
      {".NaN", "!!float"},  {".NAN", "!!float"},    {"-.nan", "!!str"},    {".iNf", "!!str"},
      {"<<", "!!merge"},    {"8080:80", "!!str"},   {"12:30", "!!str"},    {"postgres:17", "!!str"},
  };
  for (const auto& [text, tag] : cases) {
    // The quotes keep the empty text visible in a failure message.
    EXPECT_EQ(PlainScalarTag(text), tag) << "\"" << text << "\"";
  }
}

TEST(Reader, NodesInDocumentOrderWithTagsAnchorsAndLines) {
  const Document doc = First(
      "a: 1\n"
      "'b': &x [\"two\", 3.0, !!str 4, !local 5]\n"
      "c: *x\n"
      "<<: {d: ~}\n"
      "e: |\n"
      "  text\n");
  struct Want {
    NodeKind kind;
    std::string tag, anchor, value;
    int line;
  };
  const std::vector<Want> want = {
      {NodeKind::kDocument, "", "", "", 1},  {NodeKind::kMapping, "!!map", "", "", 1},
      {NodeKind::kScalar, "!!str", "", "a", 1},  {NodeKind::kScalar, "!!int", "", "1", 1},
      {NodeKind::kScalar, "!!str", "", "b", 2},  {NodeKind::kSequence, "!!seq", "x", "", 2},
      {NodeKind::kScalar, "!!str", "", "two", 2}, {NodeKind::kScalar, "!!float", "", "3.0", 2},
      {NodeKind::kScalar, "!!str", "", "4", 2},  {NodeKind::kScalar, "!local", "", "5", 2},
      {NodeKind::kScalar, "!!str", "", "c", 3},  {NodeKind::kAlias, "", "x", "", 3},
      {NodeKind::kScalar, "!!merge", "", "<<", 4}, {NodeKind::kMapping, "!!map", "", "", 4},
      {NodeKind::kScalar, "!!str", "", "d", 4},  {NodeKind::kScalar, "!!null", "", "~", 4},
      {NodeKind::kScalar, "!!str", "", "e", 5},  {NodeKind::kScalar, "!!str", "", "text\n", 5},
  };
  // Fatal on purpose, since the loop indexes both lists with the same counter.
  ASSERT_EQ(doc.nodes().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const Node& n = doc.nodes()[i];
    EXPECT_EQ(n.kind, want[i].kind);
    EXPECT_EQ(n.tag, want[i].tag);
    EXPECT_EQ(n.anchor, want[i].anchor);
    EXPECT_EQ(n.value, want[i].value);
    EXPECT_EQ(n.line, want[i].line);
  }
  EXPECT_EQ(doc.root().children, std::vector<NodeId>{1});
  // Ids 6 to 9 and 14 to 15 are absent because they belong to the nested nodes 5 and 13; a parent
  // lists direct children only.
  EXPECT_EQ(doc.node(1).children, (std::vector<NodeId>{2, 3, 4, 5, 10, 11, 12, 13, 16, 17}));
  EXPECT_EQ(doc.node(5).children, (std::vector<NodeId>{6, 7, 8, 9}));
}

TEST(Reader, ExplicitTagsKeepTheirWrittenForm) {
  struct Case {
    std::string text, tag, written;
  };
  // Escapes explain the odd rows: %73 is "s", so "!!%73tr" reads as "!!str", while %21 is "!",
  // which makes "!%21str" the handle "!" with the suffix "!str". The %TAG rows show that equal
  // writing can resolve differently and different writing alike.
  const std::vector<Case> cases = {
      {"a\n", "!!str", ""},
      {"!!str a\n", "!!str", "!!str"},
      {"!!%73tr a\n", "!!str", "!!str"},
      {"!local a\n", "!local", "!local"},
      {"! a\n", "!", "!"},
      {"!<tag:yaml.org,2002:str> a\n", "!!str", "!<tag:yaml.org,2002:str>"},
      {"!<tag:example.com,2000:x> a\n", "tag:example.com,2000:x", "!<tag:example.com,2000:x>"},
      {"!<!local> a\n", "!local", "!<!local>"},
      {"%TAG !e! tag:yaml.org,2002:\n---\n!e!str a\n", "!!str", "!e!str"},
      {"%TAG !! tag:example.com,2000:\n---\n!!x a\n", "tag:example.com,2000:x", "!!x"},
      // A local tag named "!str" is no core tag, however it is spelt.
      {"!%21str a\n", "!<!!str>", "!!str"},
      {"!<!!str> a\n", "!<!!str>", "!<!!str>"},
      {"!!map {a: b}\n", "!!map", "!!map"},
      {"!<tag:yaml.org,2002:seq> [a]\n", "!!seq", "!<tag:yaml.org,2002:seq>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = First(c.text);
    // node() does no range check, so the root content node at index 1 must be known to exist.
    ASSERT_GE(doc.nodes().size(), 2u);
    EXPECT_EQ(doc.node(1).tag, c.tag);
    EXPECT_EQ(doc.node(1).written_tag, c.written);
  }
  // Each written tag lands on its own node, however many nodes lie between the tagged ones.
  const Document doc = First("- !a x\n- [y, {k: v}]\n- !<u> [!!str z, !b &n w]\n- !!int 1\n");
  // Five untagged nodes (the inner sequence, y, the mapping, k and v) separate "!a" from "!<u>",
  // so a tag attached too early or too late would shift the list.
  std::vector<std::string> written;
  for (const Node& n : doc.nodes()) written.push_back(n.written_tag);
  EXPECT_EQ(written, (std::vector<std::string>{"", "", "!a", "", "", "", "", "", "!<u>", "!!str",
                                               "!b", "!!int"}));
}

TEST(Reader, Streams) {
  {
    Reader empty("");
    EXPECT_THAT(empty.Next(), ErrorIs("EOF"));
    Reader comment("# only a comment\n");
    EXPECT_THAT(comment.Next(), ErrorIs("EOF"));
  }
  {
    // Two levels of result are checked: the outer one says whether the call succeeded, the inner
    // one whether there was a document. The third call succeeds and holds nothing.
    Reader two("a: 1\n---\nb: 2\n");
    auto first = two.Next();
    ASSERT_THAT(first, IsOk());
    ASSERT_TRUE(first->has_value());
    auto second = two.Next();
    ASSERT_THAT(second, IsOk());
    EXPECT_TRUE(second->has_value());
    auto end = two.Next();
    ASSERT_THAT(end, IsOk());
    EXPECT_FALSE(end->has_value());
  }
  {
    Reader bad("a: 1\nb: [\n");
    auto first = bad.Next();
    ASSERT_FALSE(first.has_value());
    EXPECT_THAT(first.error().message(), ::testing::StartsWith("yaml: line "));
    EXPECT_THAT(bad.Next(), ErrorIs(first.error().message()));  // the failure stays
  }
  {
    // The first document is delivered although the text after it is malformed; the error surfaces
    // only when the second one is asked for.
    Reader broken_second("a: 1\n---\nb: : :\n");
    ASSERT_THAT(broken_second.Next(), IsOk());
    EXPECT_FALSE(broken_second.Next().has_value());
  }
}

TEST(Reader, NestingIsBounded) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  // The temporary string lives until the end of the full expression, so the view held by the
  // temporary reader stays valid during Next.
  EXPECT_THAT(Reader(nested(kMaxNesting)).Next(), IsOk());
  EXPECT_THAT(Reader(nested(kMaxNesting + 1)).Next(),
              ErrorIs("nesting too deep (over 1000 levels)"));
  // A megabyte of openers fails at the bound, not at the end of the stack.
  const std::string openers(1 << 20, '[');
  EXPECT_THAT(Reader(openers).Next(), ErrorIs("nesting too deep (over 1000 levels)"));
}

}  // namespace
}  // namespace vorn::yaml
