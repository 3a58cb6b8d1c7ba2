/*
 * Compares the literal writer's output with expected Go text and lets gofmt read the same results.
 * One table of cases serves two tests: the first checks expression, import paths and errors, the
 * other puts each successful expression into a small Go file and formats it. The records before
 * the table differ mainly in their bindings, since package path, record name and field names
 * decide what is written or refused. The remaining tests cover mapped import paths, type names
 * asked for without a value, and a list nested 200000 levels deep.
 */
#include "scripts/scommands/genc/commands/go_literal.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using gotemplate::Binding;
using gotemplate::Kind;
using gotemplate::Value;
using gotemplate::ValueList;
using gotemplate::ValueMap;
using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// Shared by several records, so that literals with more than one of them still need a single
// import.
constexpr std::string_view kShapes = "example.test/lib/shapes";

struct Leaf {
  std::string Name;
  double Weight = 0;
};
void BindRecord(Binding<Leaf>& b) {
  b.Name("shapes.Leaf").Package(std::string(kShapes)).Field("Name", &Leaf::Name).Field("Weight", &Leaf::Weight);
}

// Shows the ways a field can be absent. `Tags` can be empty but never nil, so it is always
// written; the optional members are nil until they are filled; `Any` is an interface, nil until it
// is assigned.
struct Holder {
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> Maybe;
  std::optional<Leaf> Parent;
  std::optional<std::map<std::int64_t, std::string>> ByNumber;
  Value Any;
  // The expected texts hold the mapping of C++ integers: int becomes int32 and long long becomes
  // int64, while std::int64_t, as the key type of `ByNumber`, becomes Go's int.
  int Small = 0;
  long long Big = 0;
  bool Flag = false;
};
void BindRecord(Binding<Holder>& b) {
  b.Name("shapes.Holder").Package(std::string(kShapes)).Field("Tags", &Holder::Tags)
      .Field("Maybe", &Holder::Maybe).Field("Parent", &Holder::Parent)
      .Field("ByNumber", &Holder::ByNumber).Field("Any", &Holder::Any)
      .Field("Small", &Holder::Small).Field("Big", &Holder::Big).Field("Flag", &Holder::Flag);
}

// The lower-case binding name makes `hidden` unexported in Go: skipped while empty, an error once
// it has a value.
struct Secret {
  std::string Shown;
  std::string hidden;
};
void BindRecord(Binding<Secret>& b) {
  b.Name("shapes.Secret").Package(std::string(kShapes)).Field("Shown", &Secret::Shown)
      .Field("hidden", &Secret::hidden);
}

// Alike in its package's last element, not in its path.
struct Other {
  std::string Name;
};
void BindRecord(Binding<Other>& b) {
  b.Name("shapes.Other").Package("example.test/other/shapes").Field("Name", &Other::Name);
}

// Both fields come from packages ending in "shapes". `A` is written first and claims the name, so
// the error is expected at `B`. Pair itself lies in a third package and takes no part in the
// clash.
struct Pair {
  Leaf A;
  Other B;
};
void BindRecord(Binding<Pair>& b) {
  b.Name("zoo.Pair").Package("example.test/zoo").Field("A", &Pair::A).Field("B", &Pair::B);
}

struct Branch {
  std::map<std::string, double> Values;
};
void BindRecord(Binding<Branch>& b) {
  b.Name("shapes.Branch").Package(std::string(kShapes)).Field("Values", &Branch::Values);
}
// Its package "alpha" comes before "shapes" by name, but its path "example.test/z/alpha" comes
// after "example.test/lib/shapes". The order of the imports therefore shows that they are sorted
// by path.
struct Tree {
  std::vector<Branch> Branches;
};
void BindRecord(Binding<Tree>& b) {
  b.Name("alpha.Tree").Package("example.test/z/alpha").Field("Branches", &Tree::Branches);
}

struct Route {
  std::string Path;
};
void BindRecord(Binding<Route>& b) {
  b.Name("shapes.Route").Package(std::string(kShapes)).Field("Path", &Route::Path);
}
// Embedded is given no field name. The expected text has "Route", taken from the record's type,
// and not the C++ member name `route`.
struct Registration {
  Route route;
  std::string Owner;
};
void BindRecord(Binding<Registration>& b) {
  b.Name("shapes.Registration").Package(std::string(kShapes)).Embedded(&Registration::route)
      .Field("Owner", &Registration::Owner);
}

// Records alike but for their bindings.
template <int N>
struct Thing {
  std::string Name;
};
using BadPackage = Thing<0>;
using NoPackage = Thing<1>;
using Unexported = Thing<2>;
using TrailingSlash = Thing<3>;
void BindRecord(Binding<BadPackage>& b) {
  b.Name("mylib.Thing").Package("example.test/my-lib").Field("Name", &BadPackage::Name);
}
void BindRecord(Binding<NoPackage>& b) { b.Name("loose.Thing").Field("Name", &NoPackage::Name); }
void BindRecord(Binding<Unexported>& b) {
  b.Name("shapes.hidden").Package(std::string(kShapes)).Field("Name", &Unexported::Name);
}
// The slash at the end does not hide the package name: the literal says "shapes.Slash", while the
// import keeps the path exactly as bound, slash included.
void BindRecord(Binding<TrailingSlash>& b) {
  b.Name("shapes.Slash").Package("example.test/lib/shapes/").Field("Name", &TrailingSlash::Name);
}

// A pointer to a list, which bindings never make but a hand-made descriptor can.
constexpr gotemplate::Type kPointerToList{Kind::kPointer, nullptr, &gotemplate::TypeOf<std::vector<std::string>>,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};
// At namespace scope because the case below passes its address to Value::Object, so it has to be
// alive whenever that value is read.
const std::vector<std::string> kSomeWords{"a"};

// The zero value of the list type, which is nil. Value::Own of an empty vector is a present list
// instead and is written with braces.
Value NilList() { return gotemplate::TypeOf<std::vector<std::string>>()->Zero(); }

// `value` is a function, so each test that walks the table builds its own value. `want` is
// compared with the expression or with the whole error message, as `fails` says. `imports` is
// compared even when left empty, so a literal that should need no import must have none.
struct Case {
  std::string name;
  std::function<Value()> value;
  std::string want;  // the expression, or the error's message
  std::vector<std::string> imports = {};  // paths
  bool fails = false;
};

// Also read by the gofmt test: a successful case added here must give an expression that stands on
// its own after "var X = ".
std::vector<Case> Cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      // Scalars: conversions except for bool, string and int.
      {"untyped nil", [] { return Value(); }, "nil"},
      {"nil interface", [] { return Value::NilInterface(); }, "nil"},
      {"bool", [] { return Value::Bool(true); }, "true"},
      {"int", [] { return Value::Int(-2); }, "-2"},
      {"int64", [] { return Value::SizedInt(Kind::kInt64, -7); }, "int64(-7)"},
      {"int32", [] { return Value::SizedInt(Kind::kInt32, 5); }, "int32(5)"},
      {"uint8", [] { return Value::Uint(255, Kind::kUint8); }, "uint8(255)"},
      {"uint", [] { return Value::Uint(7); }, "uint(7)"},
      {"float64 2", [] { return Value::Float(2); }, "float64(2)"},
      {"100000", [] { return Value::Float(100000); }, "float64(100000)"},
      {"1e+06", [] { return Value::Float(1e6); }, "float64(1e+06)"},
      {"0.0001", [] { return Value::Float(0.0001); }, "float64(0.0001)"},
      {"1e-05", [] { return Value::Float(0.00001); }, "float64(1e-05)"},
      {"shortest digits", [] { return Value::Float(123456789.5); }, "float64(1.234567895e+08)"},
      {"float32 at its width", [] { return Value::Float32(0.1f); }, "float32(0.1)"},
      {"negative zero", [] { return Value::Float(-0.0); }, "float64(-0)"},
      {"text", [] { return Value::String("tab\t\"q\"\\ \xc3\xa9\x01\xff"); },
       R"("tab\t\"q\"\\ é\x01\xff")"},
      // Dynamic values are written as what they hold.
      {"dynamic values",
       [] {
         // The float 2 and the int 2 differ only by the conversion, which is what keeps their
         // types apart inside an `any`. The last two elements, an empty interface and a nil list,
         // both come out as "nil".
         return Value::List(ValueList{Value::Float(2), Value::Int(2), Value::String("s"),
                                      Value::NilInterface(), NilList()});
       },
       "[]any{\nfloat64(2),\n2,\n\"s\",\nnil,\nnil,\n}"},
      // Composites.
      {"empty present list", [] { return Value::Own(std::vector<std::string>{}); }, "[]string{\n}"},
      {"absent list", [] { return NilList(); }, "nil"},
      {"map keys in byte order",
       [] { return Value::Map(ValueMap{{"b", Value::Int(1)}, {"a", Value::Int(2)}, {"B", Value::Int(3)}}); },
       "map[string]any{\n\"B\": 3,\n\"a\": 2,\n\"b\": 1,\n}"},
      {"empty present map", [] { return Value::Own(std::map<std::string, double>{}); },
       "map[string]float64{\n}"},
      {"record with every field zero", [] { return Value::Own(Leaf{}); }, "shapes.Leaf{\n}", {std::string(kShapes)}},
      {"record fields",
       [] { return Value::Own(Leaf{"x", 2}); },
       "shapes.Leaf{\nName: \"x\",\nWeight: float64(2),\n}", {std::string(kShapes)}},
      {"negative zero is not zero",
       [] { return Value::Own(Leaf{"", -0.0}); },
       "shapes.Leaf{\nWeight: float64(-0),\n}", {std::string(kShapes)}},
      {"zero fields skipped, present empty list kept",
       [] { return Value::Own(Holder{}); },
       "shapes.Holder{\nTags: []string{\n},\n}", {std::string(kShapes)}},
      {"pointer to a record, absent map, dynamic and sized fields",
       [] {
         Holder h;
         // An engaged optional with an empty list is present, so `Maybe` is written with braces
         // here, while the case before leaves it out. `ByNumber` stays unset: as a nil map it is
         // skipped as zero, and its integer keys do no harm.
         h.Maybe.emplace();
         // The weight of 0 is left out inside the pointed-to record as well, so only Name is
         // expected after "&shapes.Leaf{".
         h.Parent = Leaf{"p", 0};
         h.Any = Value::Float(1.5);
         h.Small = 3;
         h.Big = 4;
         h.Flag = true;
         return Value::Own(std::move(h));
       },
       "shapes.Holder{\nTags: []string{\n},\nMaybe: []string{\n},\nParent: &shapes.Leaf{\nName: \"p\",\n},\n"
       "Any: float64(1.5),\nSmall: int32(3),\nBig: int64(4),\nFlag: true,\n}",
       {std::string(kShapes)}},
      {"a zero unexported field is skipped", [] { return Value::Own(Secret{"s", ""}); },
       "shapes.Secret{\nShown: \"s\",\n}", {std::string(kShapes)}},
      {"embedded record named by its type",
       [] { return Value::Own(Registration{Route{"/a"}, "o"}); },
       "shapes.Registration{\nRoute: shapes.Route{\nPath: \"/a\",\n},\nOwner: \"o\",\n}", {std::string(kShapes)}},
      {"imports sorted by path",
       [] { return Value::Own(Tree{{Branch{{{"k", 1}}}}}); },
       "alpha.Tree{\nBranches: []shapes.Branch{\nshapes.Branch{\nValues: map[string]float64{\n\"k\": float64(1),\n},\n},\n},\n}",
       {std::string(kShapes), "example.test/z/alpha"}},
      {"trailing slash of a package path", [] { return Value::Own(TrailingSlash{"n"}); },
       "shapes.Slash{\nName: \"n\",\n}", {"example.test/lib/shapes/"}},
      // Failures.
      {"NaN", [] { return Value::Float(std::nan("")); }, "cannot write non-finite Go literal for float64", {}, true},
      {"infinity at float32", [] { return Value::Float32(std::numeric_limits<float>::infinity()); },
       "cannot write non-finite Go literal for float32", {}, true},
      {"NaN in a list", [nan] { return Value::List(ValueList{Value::Int(1), Value::Float(nan)}); },
       "index 1: cannot write non-finite Go literal for float64", {}, true},
      {"nested error path",
       [inf] { return Value::Own(Tree{{Branch{}, Branch{{{"a", 1}, {"k", -inf}}}}}); },
       "Branches: index 1: Values: k: cannot write non-finite Go literal for float64", {}, true},
      {"pointer to a list", [] { return Value::Object(&kPointerToList, &kSomeWords, {}); },
       "cannot write Go literal of pointer to []string", {}, true},
      {"map with int keys, even empty", [] { return Value::Own(std::map<std::int64_t, std::string>{}); },
       "Go literal map needs string keys, got map[int]string", {}, true},
      {"map with int keys as a field",
       [] {
         Holder h;
         // Engaged but empty is enough to fail: the map is not nil, so it is not skipped as a zero
         // field and its key type gets checked. The field name in front of the message comes from
         // the enclosing record.
         h.ByNumber.emplace();
         return Value::Own(std::move(h));
       },
       "ByNumber: Go literal map needs string keys, got map[int]string", {}, true},
      {"two packages named alike", [] { return Value::Own(Pair{Leaf{"a", 0}, Other{"b"}}); },
       "B: Go literal imports example.test/lib/shapes and example.test/other/shapes as shapes", {}, true},
      {"unexported field", [] { return Value::Own(Secret{"s", "x"}); },
       "cannot write unexported field shapes.Secret.hidden", {}, true},
      {"package name not an identifier", [] { return Value::Own(BadPackage{"n"}); },
       "cannot write Go literal of type mylib.Thing", {}, true},
      {"record without a package", [] { return Value::Own(NoPackage{"n"}); },
       "cannot write Go literal of type loose.Thing", {}, true},
      {"unexported record type", [] { return Value::Own(Unexported{"n"}); },
       "cannot write Go literal of type shapes.hidden", {}, true},
      {"uintptr", [] { return Value::Uint(1, Kind::kUintptr); }, "cannot write Go literal of type uintptr", {}, true},
      {"function", [] { return Value::Func(gotemplate::Function::Of([] { return 1; })); },
       "cannot write Go literal of type func()", {}, true},
  };
}

// Expressions are compared byte for byte, line breaks and trailing commas included. A failing case
// must match in both message and error code.
TEST(GoLiteral, WritesValuesByTheirGoTypes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Expected<GoLiteralSource> got = GoLiteral(c.value());
    if (c.fails) {
      EXPECT_THAT(got, ErrorIs(c.want));
      EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Expression, c.want);
    // Kept in the order of the result, so the comparison checks the sorting too, not just which
    // packages are there.
    std::vector<std::string> paths;
    for (const GoLiteralImport& import : got->Imports) paths.push_back(import.Path);
    EXPECT_EQ(paths, c.imports);
  }
}

TEST(GoLiteral, ImportsNameTheLastPathElement) {
  // One empty Branch will do: the list is not nil, so its type "[]shapes.Branch" is written and
  // brings in the second package.
  const Expected<GoLiteralSource> got = GoLiteral(Value::Own(Tree{{Branch{}}}));
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(got->Imports,
              ElementsAre(GoLiteralImport{"shapes", std::string(kShapes)},
                          GoLiteralImport{"alpha", "example.test/z/alpha"}));
  // Mapped import paths name the packages and decide whether two are alike.
  const auto moved = [](std::string_view package) { return "moved.test/" + std::string(package); };
  // A prefix leaves the last path elements alone, so the package names stay the same and only the
  // paths change.
  const Expected<GoLiteralSource> mapped = GoLiteral(Value::Own(Tree{{Branch{}}}), moved);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_THAT(mapped->Imports,
              ElementsAre(GoLiteralImport{"shapes", "moved.test/" + std::string(kShapes)},
                          GoLiteralImport{"alpha", "moved.test/example.test/z/alpha"}));
  // Sends all packages to one path. Leaf and Other, which clash under their own paths in the table
  // above, now share "one.test/shapes", and a name claimed twice by the same path is no clash.
  const auto same = [](std::string_view) { return std::string("one.test/shapes"); };
  EXPECT_THAT(GoLiteral(Value::Own(Pair{Leaf{"a", 0}, Other{"b"}}), same), vorn::testing::IsOk());
}

// Types are named as in literals, with the imports the name needs, also where no value is.
TEST(GoTypeName, NamesTypesAsLiteralsDo) {
  // Hides the outer Case within this test. Its imports are whole records, so names are compared as
  // well as paths.
  struct Case {
    const gotemplate::Type* type;
    std::string want;
    std::vector<GoLiteralImport> imports;
  };
  const GoLiteralImport shapes{"shapes", std::string(kShapes)};
  const std::vector<Case> cases = {
      {gotemplate::TypeOf<std::int64_t>(), "int", {}},
      {gotemplate::TypeOf<long long>(), "int64", {}},
      {gotemplate::InterfaceType(), "any", {}},
      {gotemplate::TypeOf<ValueMap>(), "map[string]any", {}},
      {gotemplate::TypeOf<std::optional<Leaf>>(), "*shapes.Leaf", {shapes}},
      {gotemplate::TypeOf<std::map<std::string, std::vector<Leaf>>>(), "map[string][]shapes.Leaf",
       {shapes}},
      {gotemplate::TypeOf<Pair>(), "zoo.Pair", {{"zoo", "example.test/zoo"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Only the descriptor is passed. A record inside a list, map or pointer type must bring its
    // import even though no element exists.
    const Expected<GoLiteralSource> got = GoTypeName(*c.type);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Expression, c.want);
    EXPECT_EQ(got->Imports, c.imports);
  }
  // A type that cannot be named fails with the same message as a literal of that type.
  EXPECT_THAT(GoTypeName(*gotemplate::TypeOf<NoPackage>()),
              ErrorIs("cannot write Go literal of type loose.Thing"));
}

// Every literal written is a Go expression gofmt reads, in a file that imports its packages.
TEST(GoLiteral, GofmtReadsWhatIsWritten) {
  process::PosixProcessLauncher launcher;
  const gofmt::Formatter formatter(launcher);
  for (const Case& c : Cases()) {
    // A failing case returns no expression that could be formatted.
    if (c.fails) continue;
    SCOPED_TRACE(c.name);
    const Expected<GoLiteralSource> got = GoLiteral(c.value());
    ASSERT_TRUE(got.has_value());
    // gofmt parses and prints without resolving imports or checking types, so the example packages
    // need not exist. A case without imports leaves an empty "import ()" block, which is valid Go.
    std::string source = "package p\n\nimport (\n";
    for (const GoLiteralImport& import : got->Imports) {
      source += import.Name + " \"" + import.Path + "\"\n";
    }
    // The expression begins on the line of the "=" and its lines end in an opening brace or a
    // comma, so Go's automatic semicolons cannot cut it short.
    source += ")\n\nvar X = " + got->Expression + "\n";
    EXPECT_TRUE(formatter.Format(Context::Background(), source).has_value()) << source;
  }
}

TEST(GoLiteral, DeepNestingDoesNotUseTheStack) {
  Value nested = Value::Int(1);
  // Each turn wraps the list made so far, which leaves the 1 under 200000 lists. A writer that
  // called itself for each level would need that many nested calls.
  for (int i = 0; i < 200000; ++i) nested = Value::List(ValueList{nested});
  const Expected<GoLiteralSource> got = GoLiteral(nested);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Expression.starts_with("[]any{\n[]any{\n"));
  // The innermost part: the 1 takes its comma at once, while each list takes its comma from the
  // list around it when it closes.
  EXPECT_NE(got->Expression.find("[]any{\n1,\n},\n},\n"), std::string::npos);
  // The outermost list has nothing around it, so the text ends in a brace without a comma.
  EXPECT_TRUE(got->Expression.ends_with("},\n},\n}"));
  // Each level adds its opening "[]any{\n" and its closing ",\n}" around the "1".
  EXPECT_EQ(got->Expression.size(), 200000 * std::string_view("[]any{\n,\n}").size() + 1);
}

}  // namespace
}  // namespace vorn::commands
