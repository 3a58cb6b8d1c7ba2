/*
 * Checks that a Value of each kind answers its own accessor and no other, prints in its expected
 * form, and equals only a value of the same kind and content. One table drives the first test,
 * with a row for each kind; the second compares pairs that differ in a single respect.
 */
#include "platform/sql/value.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::sql {
namespace {

TEST(SqlValue, EachKindKeepsItsContentAndAnswersOnlyItsAccessor) {
  const Uuid uuid{0x12, 0x34, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xff};
  // 1700000000 is 22:13:20 UTC; the offset of 3600 seconds moves the printed clock to
  // 23:13:20+01:00, and the 5 nanoseconds print as .000000005.
  const Time time{1700000000, 5, 3600};
  struct Case {
    Value value;
    ValueKind kind;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {Value(), ValueKind::kNull, "NULL"},
      {Value::Text("a"), ValueKind::kText, "text \"a\""},
      {Value::Bytes(std::string("\0\xff", 2)), ValueKind::kBytes, "bytes x'00ff'"},
      {Value::Bool(false), ValueKind::kBool, "false"},
      {Value::Int64(-7), ValueKind::kInt64, "int64 -7"},
      {Value::Float64(1.5), ValueKind::kFloat64, "float64 1.5"},
      {Value::FromTime(time), ValueKind::kTime, "time 2023-11-14T23:13:20.000000005+01:00"},
      {Value::FromUuid(uuid), ValueKind::kUuid, "uuid 123400000000400080000000000000ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.is_null(), c.kind == ValueKind::kNull);
    EXPECT_EQ(c.value.IfText().has_value(), c.kind == ValueKind::kText);
    EXPECT_EQ(c.value.IfBytes().has_value(), c.kind == ValueKind::kBytes);
    EXPECT_EQ(c.value.IfTextOrBytes().has_value(),
              c.kind == ValueKind::kText || c.kind == ValueKind::kBytes);
    EXPECT_EQ(c.value.IfBool().has_value(), c.kind == ValueKind::kBool);
    EXPECT_EQ(c.value.IfInt64().has_value(), c.kind == ValueKind::kInt64);
    EXPECT_EQ(c.value.IfFloat64().has_value(), c.kind == ValueKind::kFloat64);
    EXPECT_EQ(c.value.IfTime().has_value(), c.kind == ValueKind::kTime);
    EXPECT_EQ(c.value.IfUuid().has_value(), c.kind == ValueKind::kUuid);
    EXPECT_EQ(DebugString(c.value), c.debug);
  }
  // These indexes are the positions of the bytes, time and UUID rows above. A row inserted before
  // them shifts the numbers, and the dereference would then meet an empty optional.
  EXPECT_EQ(*cases[2].value.IfBytes(), std::string_view("\0\xff", 2));
  EXPECT_EQ(*cases[6].value.IfTime(), time);
  EXPECT_EQ(*cases[7].value.IfUuid(), uuid);
}

TEST(SqlValue, EqualityNeedsTheSameKindAndContent) {
  EXPECT_EQ(Value::Text("x"), Value::Text("x"));
  EXPECT_NE(Value::Text("x"), Value::Bytes("x"));  // same octets, other kind
  EXPECT_NE(Value::Text(""), Value::Null());
  EXPECT_NE(Value::Int64(1), Value::Float64(1.0));
  // The kind is compared before the content, so 0 and false are never converted to a common type.
  EXPECT_NE(Value::Int64(0), Value::Bool(false));
  EXPECT_NE(Value::Float64(std::nan("")), Value::Float64(std::nan("")));
  // The same instant in another zone is another value.
  const Time utc{0, 0, 0};
  const Time cet{0, 0, 3600};
  EXPECT_NE(Value::FromTime(utc), Value::FromTime(cet));
}

}  // namespace
}  // namespace vorn::sql
