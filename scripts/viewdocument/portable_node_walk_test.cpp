/*
 * Runs the shared walk over documents built by hand and checks the visiting order, the handles
 * passed from parent to child, and that the walk ends on cyclic and very deep trees. It then
 * checks the helpers for component errors and literal ids. The cyclic and the deep tree are taken
 * apart by NodeRelease, since plain destruction would leak the one and recurse too deeply on the
 * other.
 */
#include "scripts/viewdocument/portable_node_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "scripts/viewdocument/portable_node_test.h"

namespace vorn::viewdocument {
namespace {

using testing::Card;
using testing::Chain;
using testing::Document;
using ::testing::ElementsAre;
using testing::NodeRelease;
using testing::Screen;
using testing::TestNode;

// Each visit as "screen/node<enclosing node", the enclosing node "-" at the top of a screen.
std::vector<std::string> Visits(const PortableDocument& document) {
  std::vector<std::string> visits;
  // A handle is an index into this list: the visit returns the place of the node it just added,
  // and the node's children get it back as enclosing.
  std::vector<std::string> ids;
  WalkPortableNodes(
      document, [&](const PortableScreen& screen, const PortableNode& node, std::size_t enclosing) {
        visits.push_back(screen.ID + "/" + node.ID + "<" +
                         (enclosing == kNoEnclosingNode ? "-" : ids.at(enclosing)));
        ids.push_back(node.ID);
        return ids.size() - 1;
      });
  return visits;
}

TEST(WalkPortableNodes, VisitsEachNodeBeforeItsChildrenAndSlotsInByteOrder) {
  PortableScreen empty{.ID = "none"};  // no content:set
  // The slots are added as z, B, m but visited as B, m, z, because byte order puts capitals before
  // small letters.
  const PortableDocument document = Document({
      Screen("s", {Card("a")
                       .Slot("z", {Card("z1")})
                       .Slot("B", {Card("b1").Holds({Card("b2")})})
                       .Slot("m", {Card("m1"), Card("m2")}),
                   Card("c")}),
      empty,
      Screen("t", {Card("d")}),
  });
  EXPECT_THAT(Visits(document), ElementsAre("s/a<-", "s/b1<a", "s/b2<b1", "s/m1<a", "s/m2<a",
                                            "s/z1<a", "s/c<-", "t/d<-"));
}

TEST(WalkPortableNodes, SkipsAbsentNodesAndEndsOnATreeThatHoldsItself) {
  PortableDocument document = Document({Screen("s", {Card("a"), Card("b")})});
  const NodeRelease release(document);
  document.Screens[0].Content->insert(document.Screens[0].Content->begin() + 1, nullptr);
  const std::shared_ptr<PortableNode> a = document.Screens[0].Content->front();
  // The node now owns itself, so its reference count cannot reach zero unaided. The release object
  // is declared after the document and so breaks the cycle while the document still exists.
  a->Slots["content"].push_back(a);
  EXPECT_THAT(Visits(document), ElementsAre("s/a<-", "s/b<-"));
}

TEST(WalkPortableNodes, WalksATreeFarDeeperThanTheParserAllows) {
  constexpr int kDepth = 100000;
  PortableDocument document = Document({Screen("s", {Chain(kDepth, "core.card", Card("leaf"))})});
  const NodeRelease release(document);
  std::size_t visited = 0;
  std::size_t deepest = 0;
  WalkPortableNodes(document,
                    [&](const PortableScreen&, const PortableNode& node, std::size_t enclosing) {
                      if (node.ID == "leaf") deepest = enclosing;
                      // Handles are visit numbers from 0: the chain takes 0 to 99999 and the leaf
                      // comes last, so its parent's handle is kDepth - 1 and the total is kDepth +
                      // 1.
                      return visited++;
                    });
  EXPECT_EQ(visited, kDepth + 1);
  EXPECT_EQ(deepest, kDepth - 1);
}

TEST(ComponentError, NamesTheRecordedLineOfTheComponent) {
  const PortableDocument document = Document({}, {{"a", 7}, {"b", 9}});
  EXPECT_EQ(ComponentError(document, "a", "went wrong").message(),
            "component a at line 7: went wrong");
  EXPECT_EQ(ComponentError(document, "c", "went wrong").message(), "component c: went wrong");
}

TEST(LiteralNodeID, AcceptsOnlyTextsOfTheIdentifierShape) {
  struct Case {
    json::Value value;
    bool accepted;
  };
  // The longest accepted id has 100 characters; 101 is refused.
  const Case cases[] = {
      {json::Value("save"), true},
      {json::Value("a_b-9"), true},
      {json::Value(std::string(100, 'x')), true},
      {json::Value(std::string(101, 'x')), false},
      {json::Value(""), false},
      {json::Value("-a"), false},
      {json::Value("a b"), false},
      {json::Value(5), false},
      {json::Value(true), false},
      {json::Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.is_string() ? std::string(*c.value.IfString()) : "not a text");
    EXPECT_EQ(LiteralNodeID(c.value).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
