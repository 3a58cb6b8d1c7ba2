/*
 * Compares generated help text character by character and checks that the decoder accepts the
 * dotted names the help shows. The shared structs nest Inner in Middle and both in Documented.
 * Their descriptions live in function-local statics because Group keeps the address of the nested
 * description, which therefore has to outlive any description built on it.
 */
#include "app/terminal/option_fields.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/base/no_destructor.h"

namespace vorn::terminal {
namespace {

struct Inner {
  std::string Z;
};
struct Middle {
  Inner In;
  std::string W;
};
// Covers each member type that TypeLabel accepts, besides a group two levels deep and a group one
// level deep.
struct Documented {
  bool Strict = true;
  std::string Zeta;
  std::string Alpha;
  std::vector<std::string> Items;
  std::chrono::nanoseconds Delay{};
  int64_t Count = 0;
  Middle Group;
  Inner Plain;
  std::string VeryLongOptionName;
  std::string Hidden;
};

const OptionFields<Inner>& InnerFields() {
  static const NoDestructor<OptionFields<Inner>> f(
      OptionFields<Inner>().Option("Z", &Inner::Z, "z", "inner z"));
  return *f;
}

// Calling InnerFields during this initialization builds the inner description first. Only "z" sits
// below the prefix "y", so a caller that adds the prefix "x" gets x.y.z and x.w.
const OptionFields<Middle>& MiddleFields() {
  static const NoDestructor<OptionFields<Middle>> f(
      OptionFields<Middle>()
          .Group("In", &Middle::In, InnerFields(), "y")
          .Option("W", &Middle::W, "w", "middle w"));
  return *f;
}

// An empty record produces no option line, so the text ends with the blank line of the header.
TEST(GenerateDoc, CommandWithoutFieldsIsTheHeaderAlone) {
  EXPECT_EQ(GenerateDoc(DocRecord{}, "help", "Show help"),
            "\nCommand: help\nDescription: Show help\n\n");
}

TEST(GenerateDoc, SingleBooleanOption) {
  struct Interactive {
    bool Strict = true;
  };
  // Option returns a reference to the temporary it is called on. Plain `auto` copies the
  // description before that temporary is destroyed; `auto&` would dangle.
  const auto fields = OptionFields<Interactive>().Option(
      "Strict", &Interactive::Strict, "strict", "stop the terminal session on command error");
  EXPECT_EQ(GenerateDoc(fields.record(), "terminal", "Start an interactive session"),
            "\nCommand: terminal\nDescription: Start an interactive session\n\nFlags:\n"
            "  --strict             stop the terminal session on command error (bool)\n");
}

// Field names, option words and declaration order all disagree here, so sorting by the wrong one
// changes the text: Alpha comes first although its word is z-last-word.
// "--a-very-long-option-name" has 25 characters, more than the 20 the column pads to, so only the
// format's single space follows it. A list has an empty type label, hence "()".
TEST(GenerateDoc, FieldsInByteOrderWithGroupsPrefixesAndLabels) {
  using D = Documented;
  const auto fields = OptionFields<D>()
                          .Option("Zeta", &D::Zeta, "a-first-word", "sorted by field name")
                          .Option("Alpha", &D::Alpha, "z-last-word", "alpha desc")
                          .Option("Items", &D::Items, "items", "list option")
                          .Option("Delay", &D::Delay, "delay", "wait")
                          .Option("Count", &D::Count, "count", "how many")
                          .Group("Group", &D::Group, MiddleFields(), "x")
                          .Group("Plain", &D::Plain, InnerFields())
                          .Option("VeryLongOptionName", &D::VeryLongOptionName,
                                  "a-very-long-option-name", "pushed right");
  EXPECT_EQ(GenerateDoc(fields.record(), "demo", "Demo"),
            "\nCommand: demo\nDescription: Demo\n\nFlags:\n"
            "  --z-last-word        alpha desc (string)\n"
            "  --count              how many (int)\n"
            "  --delay              wait (Duration)\n"
            "  --x.y.z              inner z (string)\n"
            "  --x.w                middle w (string)\n"
            "  --items              list option ()\n"
            "  --z                  inner z (string)\n"
            "  --a-very-long-option-name pushed right (string)\n"
            "  --a-first-word       sorted by field name (string)\n");
}

// A group's option word is empty too, yet its lines must appear: AppendDocLines looks at the group
// before it skips fields without a word.
TEST(GenerateDoc, FieldsWithoutAnOptionWordAreNotDocumented) {
  using D = Documented;
  const auto fields = OptionFields<D>()
                          .Documented("Hidden", "", "not shown", "string")
                          .Group("Group", &D::Group, MiddleFields(), "x")
                          .Option("Alpha", &D::Alpha, "alpha", "shown");
  EXPECT_EQ(GenerateDoc(fields.record(), "demo", "Demo"),
            "\nCommand: demo\nDescription: Demo\n\nFlags:\n"
            "  --alpha              shown (string)\n"
            "  --x.y.z              inner z (string)\n"
            "  --x.w                middle w (string)\n");
  // The record holds one field here but yields no line, so the Flags heading has to disappear as
  // well.
  const auto hidden_only = OptionFields<D>().Documented("Hidden", "", "not shown", "string");
  EXPECT_EQ(GenerateDoc(hidden_only.record(), "demo", "Demo"),
            "\nCommand: demo\nDescription: Demo\n\n");
}

TEST(GenerateDoc, GroupWithoutPrefixInsideAPrefixedGroup) {
  struct Outer {
    Middle Inner;
  };
  struct Top {
    Outer O;
  };
  // Static for the same reason as the shared descriptions: the declarer that Group stores below
  // calls back through this object's address.
  static const NoDestructor<OptionFields<Outer>> outer(
      OptionFields<Outer>().Group("Inner", &Outer::Inner, MiddleFields()));
  // Joining "x" with the missing prefix of the middle level stays "x", without a stray dot, and
  // the innermost group then makes it "x.y".
  const auto fields = OptionFields<Top>().Group("O", &Top::O, *outer, "x");
  EXPECT_EQ(GenerateDoc(fields.record(), "demo", "Demo"),
            "\nCommand: demo\nDescription: Demo\n\nFlags:\n"
            "  --x.y.z              inner z (string)\n"
            "  --x.w                middle w (string)\n");
  // The decoder is given the same names.
  Top top;
  ArgDecoder decoder(ArgDecoderOptions{.set_name = "demo"});
  // The decoder receives pointers to the members of `top`, so `top` must stay alive and in place
  // until Parse has written through them.
  fields.Declare(decoder, top);
  ASSERT_TRUE(decoder.Parse(std::vector<std::string>{"--x.y.z=1", "--x.w=2"}).has_value());
  EXPECT_EQ(top.O.Inner.In.Z, "1");
  EXPECT_EQ(top.O.Inner.W, "2");
}

TEST(GetDescTag, FindsTheFieldsDescription) {
  const auto fields =
      OptionFields<Inner>().Option("Z", &Inner::Z, "z", "inner z");
  EXPECT_EQ(GetDescTag(fields.record(), "Z"), "inner z");
  // An unknown field gives the same result as a field whose description is empty; callers cannot
  // tell them apart.
  EXPECT_EQ(GetDescTag(fields.record(), "Missing"), "");
}

}  // namespace
}  // namespace vorn::terminal
