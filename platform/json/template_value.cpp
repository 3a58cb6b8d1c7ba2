#include "platform/json/template_value.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::json {
namespace {

gotemplate::Value Scalar(const Value& value) {
  switch (value.kind()) {
    case Kind::kBool:
      return gotemplate::Value::Bool(*value.IfBool());
    case Kind::kNumber: {
      const Expected<double> number = value.AsDouble();
      if (number) return gotemplate::Value::Float(*number);
      const bool negative = value.IfNumber()->starts_with('-');
      return gotemplate::Value::Float(negative ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity());
    }
    case Kind::kString:
      return gotemplate::Value::String(std::string(*value.IfString()));
    default:
      return gotemplate::Value::NilInterface();
  }
}

// One array or object whose elements are being converted.
struct Frame {
  const Value* value;
  std::size_t next = 0;
  gotemplate::ValueList list;
  gotemplate::ValueMap map;
};

void Put(Frame& frame, gotemplate::Value converted) {
  if (frame.value->is_array()) {
    frame.list.push_back(std::move(converted));
  } else {
    // Of repeated keys the last wins, as in Go's decoding.
    const std::string& key = (*frame.value->IfObject())[frame.next - 1].key;
    frame.map.insert_or_assign(key, std::move(converted));
  }
}

}  // namespace

// Walks with a stack of its own, so a deeply nested document cannot exhaust the call stack.
gotemplate::Value TemplateValue(const Value& value) {
  if (!value.is_array() && !value.is_object()) return Scalar(value);
  std::vector<Frame> stack;
  stack.push_back(Frame{&value});
  while (true) {
    Frame& top = stack.back();
    const std::size_t size =
        top.value->is_array() ? top.value->IfArray()->size() : top.value->IfObject()->size();
    if (top.next == size) {
      gotemplate::Value done = top.value->is_array() ? gotemplate::Value::List(std::move(top.list))
                                                     : gotemplate::Value::Map(std::move(top.map));
      stack.pop_back();
      if (stack.empty()) return done;
      Put(stack.back(), std::move(done));
      continue;
    }
    const Value& child = top.value->is_array() ? (*top.value->IfArray())[top.next]
                                                     : (*top.value->IfObject())[top.next].value;
    ++top.next;
    if (child.is_array() || child.is_object()) {
      stack.push_back(Frame{&child});
    } else {
      Put(top, Scalar(child));
    }
  }
}

}  // namespace vorn::json
