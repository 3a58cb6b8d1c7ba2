// Contract values from any JSON document: normalising, validating, comparing and storing them
// for every built-in type (and a few types that nest or compare) never raises, the walks end,
// a value equals itself whenever it has JSON text, and a value stored in columns reads back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/values.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"

namespace {

namespace tc = vorn::typecontract;

// Adds two types that refer to themselves to the built-in ones: an element of "tree" is again a
// "tree", and the field "sub" of "range" is again a "range". The type definitions therefore have
// no end, and a walk can stop only where the value does, as [[], [[]]] does for "tree".
tc::Registry MakeRegistry() {
  tc::Registry registry = tc::Builtins();
  registry.Put(tc::Type{.ID = "tree", .Kind = "list", .ElementType = "tree"});
  tc::Type range{.ID = "range",
                 .Kind = "object",
                 .Fields = {tc::Field{.Name = "from", .Type = "instant", .Nullable = true},
                            tc::Field{.Name = "to", .Type = "date", .Nullable = true},
                            tc::Field{.Name = "sub", .Type = "range"}}};
  // The compared fields have different types, an instant and a date, and both may be null.
  range.Constraints = {tc::Constraint{.Kind = "less-or-equal", .Left = "from", .Right = "to",
                                      .MessageKey = "range.order"},
                       tc::Constraint{
                           .Kind = "max-items", .Value = 2, .MessageKey = "range.items"}};
  registry.Put(std::move(range));
  return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tc::Registry registry = MakeRegistry();
  const auto document = vorn::json::Parse(vorn::fuzz::AsText(data, size));
  if (!document) return 0;
  // The same document is read with its numbers as text and as float64. A refusal in one mode skips
  // only that mode.
  for (const auto numbers : {tc::Dynamic::JsonNumbers::kText, tc::Dynamic::JsonNumbers::kFloat64}) {
    const auto value = tc::Dynamic::FromJson(*document, numbers);
    if (!value) continue;
    // Every type gets the value, whether or not its shape fits, so mismatches are exercised as
    // much as matches.
    for (const auto& [id, type] : registry.types()) {
      const tc::Dynamic normal = registry.Normalize(id, *value);
      const std::vector<tc::Error> findings = registry.Validate(id, *value, "");
      static_cast<void>(tc::FormatFindings(findings));
      static_cast<void>(registry.Representation(id, *value));
      // The check goes both ways: a value whose normal form does not encode must not equal itself
      // either.
      VORN_CHECK(registry.Equal(id, *value, *value) == normal.Encode().has_value(),
                 "a value with JSON text differs from itself");
      const auto columns = registry.ColumnValues(id, *value);
      // Only money and position are read back, and only when the value gave columns and its normal
      // form is not null.
      if (!columns || normal.is_null() || (id != "money" && id != "position")) continue;
      const auto back = registry.FromColumns(id, *columns);
      VORN_CHECK(back.has_value(), "stored columns do not read back");
      // Validate never had to accept the original value, but what comes back from its columns must
      // pass without findings.
      VORN_CHECK(registry.Validate(id, *back, "").empty(), "a value read back is invalid");
    }
  }
  return 0;
}
