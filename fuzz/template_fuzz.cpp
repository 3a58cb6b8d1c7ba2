// The template engine: parse a template text (and further associated texts) and execute it
// over JSON data, with the output capped. The input is the template text, then optionally a
// NUL byte and the JSON data, then optionally further NUL-separated texts that define
// associated templates "t1", "t2", …

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gotemplate/template.h"
#include "platform/gotemplate/value.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace {

namespace gt = vorn::gotemplate;
namespace json = vorn::json;

constexpr std::size_t kOutputCap = 256 << 10;
// Templates of a set executed one by one, beyond the main one.
constexpr std::size_t kMaxExecutedTemplates = 4;
// Data nested deeper is cut off here (the JSON target covers deep values); the conversion
// below recurses.
constexpr int kMaxDataDepth = 64;

constexpr std::string_view kDefaultData =
    R"({"Name":"x","List":[1,2,3],"Map":{"a":"A","b":{"c":[true,false,null]}},)"
    R"("Num":1.5,"Big":12345678901234567890,"Empty":"","Nil":null,"Str":"<a&b>"})";

/// Fails once the output would pass kOutputCap.
class CappedWriter final : public gt::Writer {
 public:
  vorn::Status Write(std::string_view data) override {
    if (data.size() > kOutputCap - written_) {
      return std::unexpected(vorn::Error("output cap reached", vorn::ErrorCode::kResourceExhausted));
    }
    written_ += data.size();
    return vorn::Ok();
  }

 private:
  std::size_t written_ = 0;
};

gt::Value FromJSON(const json::Value& value, int depth) {
  if (depth > kMaxDataDepth) return gt::Value::String("deep");
  if (value.is_null()) return gt::Value::NilInterface();
  if (const auto b = value.IfBool()) return gt::Value::Bool(*b);
  if (const auto s = value.AsString()) return gt::Value::String(std::string(*s));
  if (value.is_number()) {
    if (const auto i = value.AsInt64()) return gt::Value::Int(*i);
    if (const auto u = value.AsUint64()) return gt::Value::Uint(*u);
    if (const auto d = value.AsDouble()) return gt::Value::Float(*d);
    return gt::Value::String(std::string(*value.IfNumber()));
  }
  if (const json::Array* array = value.IfArray()) {
    gt::ValueList items;
    for (const json::Value& item : *array) items.push_back(FromJSON(item, depth + 1));
    return gt::Value::List(std::move(items));
  }
  gt::ValueMap entries;
  for (const json::Member& member : *value.IfObject()) {
    entries.insert_or_assign(member.key, FromJSON(member.value, depth + 1));
  }
  return gt::Value::Map(std::move(entries));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  const auto parsed_data = json::Parse(parts.size() > 1 ? parts[1] : kDefaultData);
  const gt::Value value = parsed_data ? FromJSON(*parsed_data, 0) : gt::Value::NilInterface();

  gt::Template t = gt::Template::New("fuzz");
  if (!t.Parse(parts[0])) return 0;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    gt::Template associated = t.NewAssociated("t" + std::to_string(i - 1));
    if (!associated.Parse(parts[i])) return 0;
  }

  CappedWriter writer;
  if (t.Execute(writer, value)) {
    std::string out;
    const vorn::Status again = t.Execute(out, value);
    VORN_CHECK(again.has_value(), "a second execution failed where the first succeeded");
  }
  // The first templates of the set, as ExecuteTemplate reaches them.
  const std::vector<gt::Template> all = t.Templates();
  for (std::size_t i = 0; i < all.size() && i < kMaxExecutedTemplates; ++i) {
    const gt::Template& each = all[i];
    CappedWriter each_writer;
    vorn::IgnoreError(t.ExecuteTemplate(each_writer, each.Name(), value), "any outcome is fine");
  }
  return 0;
}
