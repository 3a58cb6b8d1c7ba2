/*
 * Checks the printf-style formatter against exact output strings. A table drives Sprintf through
 * verbs, flags, argument indexes and error forms, using plain values and two records whose
 * bindings supply the names and methods that get printed. Separate tests cover operand spacing,
 * appending to a filled string, and nesting deep enough to overflow a recursive printer.
 */
#include "platform/gotemplate/gofmt_printf.h"

#include <array>

#include <gtest/gtest.h>

#include "platform/gotemplate/binding.h"

namespace vorn::gotemplate {
namespace {

struct Point {
  int X = 0;
  int Y = 0;
};

void BindRecord(Binding<Point>& b) { b.Name("geo.Point").Field("X", &Point::X).Field("Y", &Point::Y); }

// Its bound String method supplies the text for %v and %s, while %d goes to the fields and yields
// {%!d(string=n)}.
struct Named {
  std::string N;
  std::string String() const { return "<" + N + ">"; }
};

void BindRecord(Binding<Named>& b) { b.Name("geo.Named").Field("N", &Named::N).Method("String", &Named::String); }

TEST(GoFmt, SprintfFormatsValuesAsGo) {
  // Declared before the table, p and n outlive the values that borrow them.
  const Point p{1, 2};
  const Named n{"n"};
  struct Case {
    std::string_view format;
    std::vector<Value> args;
    std::string_view want;
  };
  // Width counts the sign, so %05d turns -7 into -0007, five characters in all. Map keys of int
  // type sort numerically: -1, 2, 10.
  const Case cases[] = {
      {"%d|%5d|%-5d|%05d", {Value::Int(7), Value::Int(7), Value::Int(7), Value::Int(-7)}, "7|    7|7    |-0007"},
      {"%x|%X|%#o|%b", {Value::Int(255), Value::Uint(255, Kind::kUint8), Value::Int(8), Value::Int(5)}, "ff|FF|010|101"},
      {"%v|%+v|%T", {Value::Borrow(p), Value::Borrow(p), Value::Borrow(p)}, "{1 2}|{X:1 Y:2}|geo.Point"},
      {"%#v", {Value::Borrow(p)}, "geo.Point{X:1, Y:2}"},
      {"%v|%s|%d", {Value::Borrow(n), Value::Borrow(n), Value::Borrow(n)}, "<n>|<n>|{%!d(string=n)}"},
      {"%s|%q|%v", {Value::String("a"), Value::String("a"), Value()}, "a|\"a\"|<nil>"},
      {"%d %d", {Value::Int(1)}, "1 %!d(MISSING)"},
      {"%d", {Value::Int(1), Value::String("x")}, "1%!(EXTRA string=x)"},
      {"%d", {Value::String("x")}, "%!d(string=x)"},
      {"%6.2f|%e|%g", {Value::Float(3.14159), Value::Float(1234.5), Value::Float(1e21)}, "  3.14|1.234500e+03|1e+21"},
      {"%v", {Value::List({Value::Int(1), Value::String("a"), Value()})}, "[1 a <nil>]"},
      {"%v", {Value::Map({{"b", Value::Int(2)}, {"a", Value::Int(1)}})}, "map[a:1 b:2]"},
      {"%v", {Value::Own(std::map<int, std::string>{{10, "x"}, {-1, "y"}, {2, "z"}})}, "map[-1:y 2:z 10:x]"},
      {"%s", {Value::Own(std::vector<std::uint8_t>{'h', 'i'})}, "hi"},
      {"%T|%T", {Value::Own(std::vector<std::string>{}), Value::SizedInt(Kind::kInt32, 1)}, "[]string|int32"},
      {"%c|%U|%q", {Value::SizedInt(Kind::kInt32, 0x1F600), Value::Int(0x41), Value::Int(0x41)}, "\xf0\x9f\x98\x80|U+0041|'A'"},
      {"%[2]s %[1]s", {Value::String("a"), Value::String("b")}, "b a"},
      {"%!", {}, "%!!(MISSING)"},
      {"abc%", {}, "abc%!(NOVERB)"},
  };
  for (const Case& c : cases) {
    // Puts the format string into the failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Sprintf(c.format, c.args), c.want);
  }
}

TEST(GoFmt, SprintSpacesOperandsThatAreNotStrings) {
  // Sprint puts a space between 1 and 2 and between 3 and true, but none where either neighbour is
  // a string.
  const Value args[] = {Value::Int(1), Value::Int(2), Value::String("a"), Value::String("b"), Value::Int(3),
                        Value::Bool(true)};
  EXPECT_EQ(Sprint(args), "1 2ab3 true");
  EXPECT_EQ(Sprintln(args), "1 2 a b 3 true\n");
}

TEST(GoFmt, AppendValueAppends) {
  // Starts non-empty to prove that existing text is kept.
  std::string out = "x=";
  AppendValue(out, Value::Float(0.5));
  AppendValue(out, Value::String("!"));
  EXPECT_EQ(out, "x=0.5!");
}

// Values nested 100000 deep, as a template can build them, print as Go prints them and are
// freed without the native stack growing with the depth.
TEST(GoFmt, PrintsAndFreesValuesNestedArbitrarilyDeep) {
  constexpr int kDepth = 100000;
  Value list = Value::List({});
  Value map = Value::Map({});
  for (int i = 0; i < kDepth; ++i) {
    // Each pass wraps the previous list, so 0 ends up innermost and 99999 outermost.
    list = Value::List({list, Value::Int(i)});
    map = Value::Map({{"a", map}});
  }
  const Value args[] = {list, map};
  const std::string printed = Sprint(args);
  // "[[...[[] 0] 1]...99999]": "[]", then "[", " ", the digits of 0..99999 and "]" per level.
  constexpr std::size_t kListSize = 2 + 3 * std::size_t{kDepth} + 488890;
  // The 488890 in kListSize counts digits: 10*1 + 90*2 + 900*3 + 9000*4 + 90000*5.
  EXPECT_EQ(printed.substr(0, 5), "[[[[[");
  EXPECT_EQ(printed.substr(kListSize - 13, 13), "99998] 99999]");
  // " map[a:map[a:...map[]...]]": "map[]", then "map[a:" and "]" per level.
  EXPECT_EQ(printed.substr(kListSize, 13), " map[a:map[a:");
  // Adds one separating space, 5 for the innermost "map[]", and 7 per level: six for "map[a:" and
  // one for "]".
  EXPECT_EQ(printed.size(), kListSize + 1 + 5 + 7 * std::size_t{kDepth});
  const Value big[] = {Value::List({Value::List({Value::Int(1)}), Value::Map({{"k", Value::List({})}})})};
  // The temporary array lives until the full expression ends, so the span stays valid during the
  // call.
  EXPECT_EQ(Sprintf("%v|%#v", std::span<const Value>(std::array{big[0], big[0]})),
            "[[1] map[k:[]]]|[]interface {}{[]interface {}{1}, map[string]interface {}{\"k\":[]interface {}{}}}");
}

}  // namespace
}  // namespace vorn::gotemplate
