#pragma once
// YAML documents as node trees, read over libyaml's event parser: kind, resolved and written
// tag, anchor, scalar text and line of every node, for validators that must see the YAML
// constructs (anchors, aliases, tags, merge keys) that a decoder into values hides. Nodes live
// in one flat list per document, so trees of any depth are built, walked and freed without
// recursion; nesting is bounded all the same.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::yaml {

/// The deepest nesting of sequences and mappings a document may have.
inline constexpr int kMaxNesting = 1000;

enum class NodeKind { kDocument, kSequence, kMapping, kScalar, kAlias };

/// The index of a node in its document's list.
using NodeId = std::size_t;

struct Node {
  NodeKind kind = NodeKind::kScalar;
  /// The resolved tag in its short form: "!!str", "!!int", "!!float", "!!bool", "!!null" and
  /// "!!merge" for plain scalars (the YAML 1.2 core schema), "!!str" for every other scalar
  /// style, "!!map", "!!seq"; an explicit tag as written ("!local"; "tag:yaml.org,2002:x" as
  /// "!!x"; a local tag whose name begins with "!" in its verbatim form "!<!!x>", so that a
  /// tag beginning with "!!" is always a core one). Empty for documents and aliases.
  std::string tag;
  /// The explicit tag as the source wrote it, before any resolution: handle and suffix
  /// ("!!str", "!local", "!e!x"; the suffix with its %-escapes decoded), a verbatim tag in its
  /// "!<...>" form, "!" alone; empty when the node has no explicit tag. It equals `tag` when
  /// the tag resolves to what its writing shows (a core tag written "!!x" under the standard
  /// handle, a local "!x"), and so tells "!!x" apart from a verbatim "!<tag:yaml.org,2002:x>"
  /// and from a handle that a %TAG directive maps to the core prefix, which `tag` shows alike.
  std::string written_tag;
  /// The anchor the node defines; for an alias, the anchor it names.
  std::string anchor;
  /// The scalar's text.
  std::string value;
  /// The line of the node's start, counted from 1.
  int line = 0;
  /// In document order: a document's root; a sequence's items; a mapping's keys and values
  /// alternately.
  std::vector<NodeId> children;
};

/// One document: its nodes in document order (each node before its children), the document
/// node first.
class Document {
 public:
  const Node& root() const { return nodes_.front(); }
  const Node& node(NodeId id) const { return nodes_[id]; }
  std::span<const Node> nodes() const { return nodes_; }

 private:
  friend class Reader;
  std::vector<Node> nodes_;
};

/// The documents of a YAML stream, one by one.
class Reader {
 public:
  /// `bytes` must outlive the reader.
  explicit Reader(std::string_view bytes);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// The next document; nullopt at a clean end of the stream after at least one document.
  /// An empty stream fails with "EOF" at its first call. Syntax errors read "yaml: line N:
  /// PROBLEM" (libyaml's problem, its line counted from 1); nesting over kMaxNesting fails
  /// with "nesting too deep (over 1000 levels)". After a failure every call fails alike.
  [[nodiscard]] Expected<std::optional<Document>> Next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The tag the core schema gives a plain scalar of `text`.
std::string_view PlainScalarTag(std::string_view text);

}  // namespace vorn::yaml
