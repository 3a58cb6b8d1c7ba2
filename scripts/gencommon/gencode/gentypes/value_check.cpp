/*
 * Checks value definitions one at a time, then the graph of the types they refer to.
 * ValidateValueTypes validates each definition while it collects the references into a graph, adds
 * the built-in types that are referred to, and hands the graph to ValidateValueGraph. That
 * function runs one GraphWalk from every name, and the walk remembers finished names between
 * starts.
 */
#include "scripts/gencommon/gencode/gentypes/value_check.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "platform/gosem/strconv.h"

namespace vorn::gentypes {
namespace {

// The name with every character other than an ASCII letter or digit removed, in lower case:
// the form under which two field names collide.
std::string InnerName(std::string_view name) {
  std::string inner;
  inner.reserve(name.size());
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      inner.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      inner.push_back(c);
    }
  }
  return inner;
}

// The type is only checked for the form of its name here; whether such a type exists is settled
// later by the graph walk.
bool IsValidField(const ValueField& field) {
  return IsValueName(field.Name) && IsValueName(field.Type) && !field.Relation &&
         field.Name != "constructor" && field.Name != "prototype";
}

// The depth-first walk of one graph: the names on the current path and the depth of every
// finished name. Recursion is bounded: a name is entered only while its level is at most
// kMaxValueTypeNesting.
class GraphWalk {
 public:
  explicit GraphWalk(const ValueGraph& graph) : graph_(graph) {}

  // Returns the length of the longest chain of references below `name`, 0 for a type without any;
  // `level` counts the references from the start of the walk down to it.
  Expected<int> Visit(const std::string& name, int level) {
    const auto node = graph_.find(name);
    if (node == graph_.end()) {
      return FailInvalid("unknown value type {}", gosem::Quote(name));
    }
    // Tested before the level, so a cycle of 41 types, walked from one of its own names, is still
    // reported as a cycle; with 42 the level reaches 41 at a new name first.
    if (path_.contains(name)) return FailInvalid("value type cycle at {}", gosem::Quote(name));
    const auto memo = depths_.find(name);
    const int known = memo == depths_.end() ? 0 : memo->second;
    // For a finished name this covers its whole chain without walking it again: level 11 with a
    // known depth of 30 gives 41 and fails. For a new name `known` is 0, and the levels below are
    // tested as the walk reaches them.
    if (level + known > kMaxValueTypeNesting) {
      return FailInvalid("value type nesting exceeds {} at {}", kMaxValueTypeNesting,
                         gosem::Quote(name));
    }
    if (memo != depths_.end()) return known;

    // Stays in the set when a reference below fails, so a walk that has returned an error must not
    // be used again.
    path_.insert(name);
    int depth = 0;
    for (const std::string& reference : node->second) {
      VORN_ASSIGN_OR_RETURN(const int child, Visit(reference, level + 1), "");
      depth = std::max(depth, child + 1);
    }
    path_.erase(name);
    depths_.emplace(name, depth);
    return depth;
  }

 private:
  const ValueGraph& graph_;
  std::set<std::string, std::less<>> path_;
  std::map<std::string, int, std::less<>> depths_;
};

}  // namespace

Status ValidateValueDefinition(const ValueDefinition* definition) {
  if (definition == nullptr) return Ok();
  if (definition->Kind == "list") {
    if (!IsValueName(definition->ElementType) || !definition->Fields.empty()) {
      return FailInvalid("invalid list element type");
    }
    return Ok();
  }
  if (definition->Kind != "object") return FailInvalid("invalid value type kind");
  if (definition->Fields.empty() || definition->Fields.size() > kMaxValueFields ||
      !definition->ElementType.empty()) {
    return FailInvalid("object requires 1\u2013{} fields", kMaxValueFields);
  }
  std::set<std::string, std::less<>> seen;
  for (const ValueField& field : definition->Fields) {
    if (!IsValidField(field)) return FailInvalid("invalid value field {}", gosem::Quote(field.Name));
    if (!seen.insert(InnerName(field.Name)).second) {
      return FailInvalid("duplicate value field {}", gosem::Quote(field.Name));
    }
  }
  return Ok();
}

Status ValidateValueTypes(const TypeTable& types) {
  ValueGraph graph;
  for (const auto& [name, type] : types) {
    // Creates the node even for a type without a value definition; otherwise references to such a
    // type would be reported as unknown.
    std::vector<std::string>& references = graph[name];
    const ValueDefinition* value = type.Value.get();
    if (const Status valid = ValidateValueDefinition(value); !valid) {
      return std::unexpected(Error::Wrap(name, valid.error()));
    }
    if (value == nullptr) continue;
    if (value->Kind == "list") {
      references.push_back(value->ElementType);
    } else {
      for (const ValueField& field : value->Fields) references.push_back(field.Type);
    }
  }
  // Collected first, so that the graph does not change while it is being looped over. A type of
  // the model takes precedence over a built-in of the same name, and a name that is neither gets
  // no node, which makes the walk report it.
  std::vector<std::string> builtins;
  for (const auto& [name, references] : graph) {
    for (const std::string& reference : references) {
      if (!types.contains(reference) && LookupBuiltinType(reference) != nullptr) {
        builtins.push_back(reference);
      }
    }
  }
  // Built-ins become nodes without references, the ends of their chains; repeated names are
  // ignored by try_emplace.
  for (std::string& name : builtins) graph.try_emplace(std::move(name));
  return ValidateValueGraph(graph);
}

Status ValidateValueGraph(const ValueGraph& graph) {
  // One walk serves all the starts: each successful Visit leaves the path empty, while the depths
  // stay for the next.
  GraphWalk walk(graph);
  for (const auto& [name, references] : graph) {
    VORN_TRY(walk.Visit(name, 0), "");
  }
  return Ok();
}

}  // namespace vorn::gentypes
