/*
 * Checks kind names, integer narrowing and interface wrapping through Value's public factories and
 * accessors.
 */
#include "platform/gotemplate/value.h"

#include <gtest/gtest.h>

namespace vorn::gotemplate {
namespace {

TEST(GoTemplateValue, KindsAreNamedAsReflectNamesThem) {
  EXPECT_EQ(KindName(Kind::kInvalid), "invalid");
  EXPECT_EQ(KindName(Value::Int(1).kind()), "int");
  EXPECT_EQ(KindName(Value::List({}).kind()), "slice");
  EXPECT_EQ(KindName(Value::StringView("").kind()), "string");
  EXPECT_EQ(KindName(Value::Bool(true).kind()), "bool");
  EXPECT_EQ(KindName(Kind::kPointer), "ptr");
  EXPECT_EQ(KindName(Kind::kInterface), "interface");
}

// Narrowing keeps the low bits: 300 - 256 = 44, and 40000 - 65536 = -25536 because bit 15 becomes
// the sign.
TEST(GoTemplateValue, SizedIntegersWrapAsGoConverts) {
  EXPECT_EQ(Value::SizedInt(Kind::kInt8, 300).AsInt(), 44);
  EXPECT_EQ(Value::SizedInt(Kind::kInt16, 40000).AsInt(), -25536);
  EXPECT_EQ(Value::Uint(256 + 7, Kind::kUint8).AsUint(), 7u);
  EXPECT_EQ(Value::Uint(UINT64_MAX, Kind::kUint32).AsUint(), 0xFFFFFFFFu);
}

// The elements go in without an interface flag; reading them through Index adds it. An untyped nil
// therefore comes back as a nil interface, and Concrete turns it into untyped nil again.
TEST(GoTemplateValue, InterfaceSlotsWrapTheirValues) {
  const Value list = Value::List({Value::Int(1), Value()});
  EXPECT_TRUE(list.Index(0).is_interface());
  EXPECT_EQ(list.Index(0).Concrete().kind(), Kind::kInt);
  const Value nil_element = list.Index(1);
  EXPECT_TRUE(nil_element.IsValid());  // a nil interface is a value; untyped nil is not
  EXPECT_FALSE(nil_element.Concrete().IsValid());
  EXPECT_FALSE(Value().IsValid());
}

}  // namespace
}  // namespace vorn::gotemplate
