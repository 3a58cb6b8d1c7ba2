#pragma once
// Portable view documents built by hand for the tests of the node reference checks: nodes with
// literal properties, bindings, a "visible" condition and slots, screens of such nodes, and the
// recorded lines of components; and the table runner of those checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_view.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument::testing {

/// A node under construction; copies share the node, so a builder call changes every copy.
class TestNode {
 public:
  TestNode(std::string id, std::string type) : node_(std::make_shared<PortableNode>()) {
    node_->ID = std::move(id);
    node_->Type = std::move(type);
  }

  /// A literal property.
  TestNode Prop(const std::string& name, json::Value value) const {
    node_->Properties.insert_or_assign(name, std::move(value));
    return *this;
  }
  /// A property bound to a state path.
  TestNode Bound(const std::string& name) const {
    node_->Bindings.insert_or_assign(name, PortableBinding{.From = "state.flag"});
    return *this;
  }
  /// A "visible" condition.
  TestNode Visible() const {
    node_->Conditions.insert_or_assign("visible",
                                       PortableCondition{.Kind = "present", .From = "state.flag"});
    return *this;
  }
  /// The children of one slot.
  TestNode Slot(const std::string& name, const std::vector<TestNode>& children) const {
    PortableNodes& slot = node_->Slots[name];
    for (const TestNode& child : children) slot.push_back(child.node_);
    return *this;
  }
  /// The children of the slot "content".
  TestNode Holds(const std::vector<TestNode>& children) const { return Slot("content", children); }

  const std::shared_ptr<PortableNode>& get() const { return node_; }

 private:
  std::shared_ptr<PortableNode> node_;
};

inline PortableScreen Screen(std::string id, const std::vector<TestNode>& content) {
  PortableScreen screen{.ID = std::move(id), .Content = PortableNodes()};
  for (const TestNode& node : content) screen.Content->push_back(node.get());
  return screen;
}

/// A document of `screens`; `lines` records the line of components by id.
inline PortableDocument Document(std::vector<PortableScreen> screens,
                                 const std::map<std::string, int>& lines = {}) {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  document.Screens = std::move(screens);
  for (const auto& [id, line] : lines) {
    document.SourceLocations.insert_or_assign("component:" + id, PortableSourcePosition{line});
  }
  return document;
}

inline TestNode Card(std::string id) { return TestNode(std::move(id), "core.card"); }
inline TestNode Dialog(std::string id) { return TestNode(std::move(id), "core.dialog"); }
inline TestNode Collection(std::string id) { return TestNode(std::move(id), "core.collection"); }

/// One row of a check's table: the document and the error it fails with, empty when it passes.
struct CheckRow {
  std::string name;
  PortableDocument document;
  std::string error;
};

/// Runs `check` over every row; a failure is an invalid argument with the row's message.
inline void ExpectCheckRows(Status (*check)(const PortableDocument&),
                            const std::vector<CheckRow>& rows) {
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status = check(row.document);
    if (row.error.empty()) {
      EXPECT_THAT(status, vorn::testing::IsOk());
    } else {
      EXPECT_THAT(status, vorn::testing::ErrorIs(row.error));
      EXPECT_THAT(status, vorn::testing::HasError(ErrorCode::kInvalidArgument));
    }
  }
}

/// Releases every node of `document` one at a time, so a tree deeper than the stack allows for
/// the nodes' own destructors (or one that holds itself) goes without recursion.
inline void ReleaseNodes(PortableDocument& document) {
  PortableNodes pending;
  for (PortableScreen& screen : document.Screens) {
    if (!screen.Content) continue;
    for (std::shared_ptr<PortableNode>& node : *screen.Content) pending.push_back(std::move(node));
    screen.Content->clear();
  }
  while (!pending.empty()) {
    const std::shared_ptr<PortableNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    NameMap<PortableNodes> slots = std::move(node->Slots);
    node->Slots.clear();
    for (auto& [name, children] : slots) {
      for (std::shared_ptr<PortableNode>& child : children) pending.push_back(std::move(child));
    }
  }
}

/// Releases the document's nodes with ReleaseNodes when it goes out of scope.
class NodeRelease {
 public:
  explicit NodeRelease(PortableDocument& document) : document_(document) {}
  NodeRelease(const NodeRelease&) = delete;
  NodeRelease& operator=(const NodeRelease&) = delete;
  ~NodeRelease() { ReleaseNodes(document_); }

 private:
  PortableDocument& document_;
};

/// A chain of `depth` nodes of `type`, each the only child of the one before, with `leaf`
/// below the last; the first node of the chain is returned.
inline TestNode Chain(int depth, const std::string& type, const TestNode& leaf) {
  TestNode top("n0", type);
  TestNode at = top;
  for (int i = 1; i < depth; ++i) {
    TestNode next("n" + std::to_string(i), type);
    at.Holds({next});
    at = next;
  }
  at.Holds({leaf});
  return top;
}

}  // namespace vorn::viewdocument::testing
