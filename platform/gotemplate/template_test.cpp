/*
 * Renders templates over C++ records, lists and maps and compares the output or the error message
 * with what is expected. The BindRecord overloads tell the engine the names under which the test
 * structs' members are reached, and Render parses and executes one text in a fresh set, which
 * serves the table-driven tests. Tests of shared sets, writers, limits, contexts and threads build
 * their Template directly, since they need to reach it between the steps. Borrowed data is not
 * copied, so the records have to live until rendering ends.
 */
#include "platform/gotemplate/template.h"

#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gotemplate {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

struct Part {
  std::string Name;
  int Qty = 0;
  const std::string& Label() const { return Name; }
};

// Gathers members of different shapes: a list of records, a filled and an empty optional, an
// unordered map, a raw pointer, and methods with and without arguments.
struct Model {
  std::string Name;
  std::vector<Part> Parts;
  std::optional<Part> Main;
  std::optional<Part> None;
  std::unordered_map<std::string, std::int64_t> Counts;
  const Part* First = nullptr;
  // Returns a temporary, so reading a field of the result, as in (.Self).Name, works only if the
  // engine keeps that temporary while it is used.
  Part Self() const { return Part{Name + "-self", 1}; }
  std::string Join(const std::vector<std::string>& items, std::string_view sep) const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? std::string(sep) : "") + items[i];
    return out;
  }
};

// The text given to Name is the type name templates see: %T of a list of these records prints
// []model.Part.
void BindRecord(Binding<Part>& b) {
  b.Name("model.Part").Field("Name", &Part::Name).Field("Qty", &Part::Qty).Method("Label", &Part::Label);
}

// Twice is bound from a lambda that takes the record first and the template's arguments after it,
// so {{.Twice 4}} on "shop" gives "shop8" without a member function in Model.
void BindRecord(Binding<Model>& b) {
  b.Name("model.Model")
      .Field("Name", &Model::Name)
      .Field("Parts", &Model::Parts)
      .Field("Main", &Model::Main)
      .Field("None", &Model::None)
      .Field("Counts", &Model::Counts)
      .Field("First", &Model::First)
      .Method("Self", &Model::Self)
      .Method("Join", &Model::Join)
      .Method("Twice", [](const Model& m, int n) { return m.Name + std::to_string(2 * n); });
}

Model SampleModel() {
  Model m;
  m.Name = "shop";
  m.Parts = {Part{"bolt", 3}, Part{"nut", 0}};
  m.Main = Part{"main", 1};
  // The keys are deliberately out of order, as the tests expect them rendered sorted. First stays
  // null and None stays empty.
  m.Counts = {{"z", 1}, {"a", 2}, {"m", 3}};
  return m;
}

// Functions go in before Parse, which refuses names it does not know. An error from parsing or
// from executing comes back in the same way, so a test case need not tell the two apart.
Expected<std::string> Render(std::string_view text, const Value& data, const FuncMap& funcs = {}) {
  Template t = Template::New("t");
  t.Funcs(funcs);
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, data), "");
  return out;
}

TEST(GoTemplate, RendersBoundRecords) {
  Model m = SampleModel();
  // Points into the vector's storage, so Parts must not grow before the renders are done.
  m.First = &m.Parts[1];
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // An optional behaves as a Go pointer: a filled one prints its record but has the type
  // *model.Part, and an empty one prints <nil> and counts as false. The std::int64_t counts show
  // up as Go's int.
  const Case cases[] = {
      {"{{.Name}}: {{range .Parts}}{{.Name}}x{{.Qty}} {{end}}", "shop: boltx3 nutx0 "},
      {"{{.Main.Name}} {{.Main}} [{{.None}}] {{if .None}}y{{else}}n{{end}}", "main {main 1} [<nil>] n"},
      {"{{range $k, $v := .Counts}}{{$k}}{{$v}}{{end}} {{.Counts}}", "a2m3z1 map[a:2 m:3 z:1]"},
      {"{{.First.Label}} {{(.Self).Name}} {{.Twice 4}}", "nut shop-self shop8"},
      {"{{printf \"%T %T %T\" .Parts .Main .Counts}}", "[]model.Part *model.Part map[string]int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, Value::Borrow(m)), vorn::testing::HasValue(std::string(c.want)));
  }
}

// A record whose Name is a method, beside Part, whose Name is a field.
struct Badge {
  std::string Text;
  std::string Name() const { return "badge " + Text; }
};

void BindRecord(Binding<Badge>& b) {
  b.Name("model.Badge").Field("Text", &Badge::Text).Method("Name", &Badge::Name);
}

TEST(GoTemplate, MembersAreFoundByNameForEveryRecordType) {
  // These locals back the borrowed values below and must outlive the renders. The two record types
  // alternate in the list, so a member found for one item must not be reused unchecked for the
  // next.
  const Part bolt{"bolt", 3};
  const Part nut{"nut", 0};
  const Badge badge{"x"};
  // One action meets records of two types: the name is a field of one, a method of the other.
  const Value mixed = Value::List({Value::Borrow(bolt), Value::Borrow(badge), Value::Borrow(nut),
                                   Value::Borrow(badge)});
  // Many actions naming the same few members, more than an execution keeps found at once.
  std::string many_text;
  std::string many_want;
  // Gives 200 member actions. Label returns the same text as Name, so either form of the loop body
  // adds "bolt3".
  for (int i = 0; i < 100; ++i) {
    many_text += i % 2 == 0 ? "{{.Name}}{{.Qty}}" : "{{.Label}}{{.Qty}}";
    many_want += "bolt3";
  }
  struct Case {
    std::string text;
    const Value* data;
    std::optional<std::string> want;  // nullopt: fails with `error`
    std::string error;
  };
  // Needs a name of its own because the cases hold pointers to their data.
  const Value bolt_value = Value::Borrow(bolt);
  // The .Qty case fails at the second item, the badge, which has no such member. The .Name 1 case
  // fails at the first, where Name is a field and takes no arguments.
  const Case cases[] = {
      {"{{range .}}{{.Name}};{{end}}", &mixed, "bolt;badge x;nut;badge x;", ""},
      {"{{range .}}{{with .}}{{.Name}}{{end}};{{end}}", &mixed, "bolt;badge x;nut;badge x;", ""},
      {many_text, &bolt_value, many_want, ""},
      {"{{range .}}{{.Qty}};{{end}}", &mixed, std::nullopt, "can't evaluate field Qty in type"},
      {"{{range .}}{{.Name 1}};{{end}}", &mixed, std::nullopt,
       "Name has arguments but cannot be invoked as function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    if (c.want) {
      EXPECT_THAT(Render(c.text, *c.data), vorn::testing::HasValue(*c.want));
    } else {
      EXPECT_THAT(Render(c.text, *c.data), ErrorContains(c.error));
    }
  }
}

TEST(GoTemplate, CallsTakeAnyNumberOfArgumentsAndFailOnAnyOfThem) {
  Model m = SampleModel();
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;  // nullopt: fails with `error`
    std::string_view error;
  };
  // The counts of arguments run from few to many because six is a boundary the cases try from both
  // sides. A piped value becomes the last argument, so .Name prints after 1 to 6. The sample has
  // two parts, so index 5 is out of range.
  const Case cases[] = {
      {"{{printf \"%v%v\" 1 \"a\"}}", "1a", ""},
      {"{{printf \"%v%v%v%v%v%v\" 1 2 3 4 5 .Name}}", "12345shop", ""},
      {"{{printf \"%v%v%v%v%v%v%v%v\" 1 2 3 4 5 6 .Name (printf \"%s\" .Name)}}",
       "123456shopshop", ""},
      {"{{.Name | printf \"%v%v%v%v%v%v%v\" 1 2 3 4 5 6}}", "123456shop", ""},
      // A failing argument after others were evaluated, within the first six and beyond.
      {"{{printf \"%v%v\" .Name (index .Parts 5)}}", std::nullopt, "error calling index"},
      {"{{printf \"%v%v%v%v%v%v%v%v\" 1 2 3 4 5 6 .Name (index .Parts 5)}}", std::nullopt,
       "error calling index"},
      {"{{printf \"%v%v%v%v%v%v%v%v\" 1 2 3 4 5 6 7 .Nope}}", std::nullopt,
       "can't evaluate field Nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.want) {
      EXPECT_THAT(Render(c.text, Value::Borrow(m)), vorn::testing::HasValue(std::string(*c.want)));
    } else {
      EXPECT_THAT(Render(c.text, Value::Borrow(m)), ErrorContains(std::string(c.error)));
    }
  }
}

// A record with a member held in a form of its own (text Go holds as a list) and optional
// lists, as view records hold JSON documents and lists that may be absent.
struct Sheet {
  std::string Name;
  std::string Cells;  // comma-separated; Go holds the list
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::map<std::string, int>> Sizes;
};

void BindRecord(Binding<Sheet>& b) {
  b.Name("model.Sheet")
      .Field("Name", &Sheet::Name)
      .Accessor("Cells",
                [](const Sheet& s) {
                  ValueList cells;
                  std::size_t start = 0;
                  // For "a,b" the first round takes "a" and moves start to 2; the second finds no
                  // comma, takes "b" up to the end at 3 and moves start to 4, which ends the loop.
                  // With <= a trailing comma still yields a last empty cell, and the test for
                  // empty text keeps "" from yielding one cell instead of none.
                  while (start <= s.Cells.size() && !s.Cells.empty()) {
                    const std::size_t comma = std::min(s.Cells.find(',', start), s.Cells.size());
                    cells.push_back(Value::String(s.Cells.substr(start, comma - start)));
                    start = comma + 1;
                  }
                  return Value::List(std::move(cells));
                })
      .Field("Tags", &Sheet::Tags)
      .Field("Sizes", &Sheet::Sizes);
}

TEST(GoTemplate, AccessorsAndOptionalListsReadAsFields) {
  // One sheet has its optional lists filled, the other has them absent and no cells.
  const Sheet full{"s", "a,b", std::vector<std::string>{"x"}, std::map<std::string, int>{{"w", 2}}};
  const Sheet bare{"t", "", std::nullopt, std::nullopt};
  struct Case {
    const Sheet* sheet;
    std::string_view text;
    std::string_view want;
  };
  // An absent optional list or map reads as an empty one of its type, printing [] or map[] and
  // having length 0, unlike an optional record, which prints <nil>. Cells has the type []interface
  // {} because its accessor builds a list of Values, whereas Tags keeps its element type.
  const Case cases[] = {
      {&full, "{{.}} {{printf \"%+v\" .}}", "{s [a b] [x] map[w:2]} {Name:s Cells:[a b] Tags:[x] Sizes:map[w:2]}"},
      {&full, "{{range .Cells}}<{{.}}>{{end}} {{index .Cells 1}} {{len .Tags}} {{.Sizes.w}}", "<a><b> b 1 2"},
      {&full, "{{printf \"%T %T %T\" .Cells .Tags .Sizes}}", "[]interface {} []string map[string]int32"},
      {&bare, "{{.}} {{if .Tags}}y{{else}}n{{end}} {{len .Sizes}} {{.Tags}}", "{t [] [] map[]} n 0 []"},
      {&bare, "{{printf \"%T %v\" .Tags (eq .Name \"t\")}} {{range .Tags}}x{{else}}none{{end}}", "[]string true none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, Value::Borrow(*c.sheet)), vorn::testing::HasValue(std::string(c.want)));
  }
  // The record description lists fields in the order they were bound, accessors included, which is
  // why {{.}} prints Cells between Name and Tags.
  const RecordInfo* info = Value::Borrow(full).record();
  ASSERT_EQ(info->fields.size(), 4u);
  EXPECT_EQ(info->fields[1].name, "Cells");  // in its place among the fields
  EXPECT_EQ(info->FindMethod("Cells"), nullptr);
}

TEST(GoTemplate, ChecksTypedParametersOfFunctions) {
  FuncMap funcs;
  // Takes only a list whose element type is string. The result of `words` fits; that of `list` is
  // a []interface {} and is refused, even when the items in it are strings.
  funcs["join"] = Function::Of([](const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? std::string(sep) : "") + items[i];
    return out;
  });
  funcs["words"] = Function::Of([]() { return std::vector<std::string>{"a", "b"}; });
  // A span of Values makes the function variadic, which its type name shows as ...interface {}.
  funcs["list"] = Function::Of([](std::span<const Value> xs) { return ValueList(xs.begin(), xs.end()); });
  // An optional record arrives as a pointer, null when it is empty, so .None gives -1 and .Main
  // gives its quantity, 1.
  funcs["qty"] = Function::Of([](const Part* p) { return p == nullptr ? -1 : p->Qty; });
  Model m = SampleModel();
  struct Case {
    std::string_view text;
    std::string_view want;  // output, or the end of the error message
  };
  const Case cases[] = {
      {"{{join words \",\"}}", "a,b"},
      {"{{join (list \"a\") \",\"}}", "wrong type for value; expected []string; got []interface {}"},
      {"{{qty .Main}} {{qty .None}}", "1 -1"},
      {"{{.Join words \"+\"}}", "a+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::string> got = Render(c.text, Value::Borrow(m), funcs);
    // Puts output and error message into one string so that a single check serves both. An error
    // starts with the template's name and position, hence the comparison of the end only.
    const std::string text = got ? *got : got.error().message();
    EXPECT_THAT(text, ::testing::EndsWith(std::string(c.want)));
  }
  EXPECT_EQ(funcs["join"].signature().params.size(), 2u);
  EXPECT_EQ(Value::Func(funcs["join"]).TypeName(), "func([]string, string) string");
  EXPECT_EQ(Value::Func(funcs["list"]).TypeName(), "func(...interface {}) []interface {}");
  // An Expected result becomes Go's pair of a result and an error, and std::int64_t is named int.
  EXPECT_EQ(Value::Func(Function::Of([](std::int64_t) -> Expected<std::string> { return std::string(); })).TypeName(),
            "func(int) (string, error)");
  // A 32-bit C++ int is Go's int32: a Go int argument is refused rather than narrowed.
  EXPECT_EQ(Value::Func(Function::Of([](int a) { return a; })).TypeName(), "func(int32) int32");
}

TEST(GoTemplate, SharedDataOutlivesItsOwner) {
  auto model = std::make_shared<const Model>(SampleModel());
  // Ref shares ownership of the model, where Borrow would leave the value pointing at freed memory
  // after the reset below.
  const Value data = Value::Ref(model);
  std::weak_ptr<const Model> weak = model;
  model.reset();
  ASSERT_FALSE(weak.expired());  // the value keeps the model alive
  // Uses both a reference into the model's own list and a name taken from the temporary that Self
  // returns.
  EXPECT_THAT(Render("{{$p := index .Parts 0}}{{$n := (.Self).Name}}{{$p.Label}} {{$n}}", data),
              vorn::testing::HasValue(std::string("bolt shop-self")));
}

TEST(GoTemplate, ParsedTextOutlivesTheCallersBuffer) {
  // Held on the heap so that the buffer can really be freed before execution; the pieces are
  // longer than a short string so that their characters are unlikely to sit inside a string
  // object.
  auto text = std::make_unique<std::string>(
      "plain text longer than a short string{{define \"d\"}}defined text, also long{{end}}"
      "{{template \"d\"}}");
  Template t = Template::New("t");
  ASSERT_THAT(t.Parse(*text), IsOk());
  // Taken while the text is still there, to check that the trees it shares with t do not depend on
  // the text either.
  const Template clone = t.Clone();
  text.reset();  // the engine must not read the caller's text after Parse
  const Value data = Value::Map({});
  // The cast gives both pointers one type; without it the braced list mixes Template* with const
  // Template* and its element type cannot be deduced.
  for (const Template* each : {static_cast<const Template*>(&t), &clone}) {
    std::string out;
    ASSERT_THAT(each->Execute(out, data), IsOk());
    EXPECT_EQ(out, "plain text longer than a short stringdefined text, also long");
  }
}

TEST(GoTemplate, StoredConstantsOutliveTheTemplate) {
  const Value map = Value::Map({});
  FuncMap funcs;
  funcs["setKey"] = Function::Of([](const Value& m, std::string_view key, const Value& v) {
    // Writes through to the map the test holds: copying a Value made by Map does not copy its
    // entries, so the caller sees the new key afterwards.
    m.MutableMap()->insert_or_assign(std::string(key), v);
    return std::string();
  });
  {
    // The inner scope destroys the template, and with it its set, before the stored value is read,
    // so the constant must own its text or keep it alive.
    Template t = Template::New("t");
    t.Funcs(funcs);
    ASSERT_THAT(t.Parse("{{setKey . \"k\" \"from the template text\"}}"), IsOk());
    std::string out;
    ASSERT_THAT(t.Execute(out, map), IsOk());
  }
  EXPECT_EQ(map.MutableMap()->at("k").AsString(), "from the template text");
  const ValueMap borrowed;
  // A borrowed map is read-only to functions, which is signalled by a null pointer.
  EXPECT_EQ(Value::Borrow(borrowed).MutableMap(), nullptr);
}

TEST(GoTemplate, SetApiFollowsGo) {
  Template t = Template::New("t");
  // A handle with a name is not yet a definition; the name appears in the set once a text has been
  // parsed.
  EXPECT_FALSE(t.Lookup("t"));
  EXPECT_EQ(t.DefinedTemplates(), "");
  ASSERT_THAT(t.Parse("root{{define \"b\"}}B{{end}}{{define \"a\"}}A{{template \"b\"}}{{end}}"), IsOk());
  EXPECT_EQ(t.DefinedTemplates(), "; defined templates are: \"a\", \"b\", \"t\"");
  std::vector<std::string> names;
  for (const Template& x : t.Templates()) names.push_back(x.Name());
  EXPECT_THAT(names, ::testing::ElementsAre("a", "b", "t"));

  std::optional<Template> a = t.Lookup("a");
  ASSERT_TRUE(a);
  std::string out;
  // Rendering "a" writes A and then calls "b", found in the set shared with t, which adds B. The
  // null Value will do since neither body reads its data.
  ASSERT_THAT(a->Execute(out, Value()), IsOk());
  EXPECT_EQ(out, "AB");

  // An associated template parses into the same set.
  Template c = t.NewAssociated("c");
  ASSERT_THAT(c.Parse("C{{template \"a\"}}"), IsOk());
  out.clear();
  // Executed through t although it was parsed through c: C comes from the new template and AB from
  // "a".
  ASSERT_THAT(t.ExecuteTemplate(out, "c", Value()), IsOk());
  EXPECT_EQ(out, "CAB");

  // A tree moves into another set under a new name.
  Template other = Template::New("o");
  // Parsing succeeds although "x" does not exist yet, because a template call is resolved when it
  // is executed. That lets texts be parsed in either order.
  ASSERT_THAT(other.Parse("{{template \"x\"}}!"), IsOk());
  ASSERT_THAT(other.AddParseTree("x", t.Lookup("b")->tree()), IsOk());
  out.clear();
  ASSERT_THAT(other.Execute(out, Value()), IsOk());
  EXPECT_EQ(out, "B!");

  out.clear();
  const Status missing = t.ExecuteTemplate(out, "zz", Value());
  EXPECT_THAT(missing, ErrorIs("template: no template \"zz\" associated with template \"t\""));
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
}

TEST(GoTemplate, CloneIsIndependent) {
  Template t = Template::New("t");
  ASSERT_THAT(t.Parse("{{define \"x\"}}1{{end}}{{template \"x\"}}"), IsOk());
  Template clone = t.Clone();
  FuncMap funcs;
  funcs["two"] = Function::Of([]() { return 2; });
  clone.Funcs(funcs);
  // The text holds only a definition, so its own body is empty and the clone keeps the root it
  // copied, which now calls the new "x" and prints 2.
  ASSERT_THAT(clone.Parse("{{define \"x\"}}{{two}}{{end}}"), IsOk());
  ASSERT_THAT(clone.Option("missingkey=error"), IsOk());
  std::string a;
  std::string b;
  ASSERT_THAT(t.Execute(a, Value()), IsOk());
  ASSERT_THAT(clone.Execute(b, Value()), IsOk());
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "2");
  // The function was added to the clone's set alone, so t still refuses the name.
  EXPECT_THAT(t.Parse("{{two}}"), ErrorIs("template: t:1: function \"two\" not defined"));
}

TEST(GoTemplate, RejectsBadFunctionsAndOptions) {
  Template t = Template::New("t");
  FuncMap bad_name;
  bad_name["a-b"] = Function::Of([]() { return 1; });
  EXPECT_THROW(t.Funcs(bad_name), Panic);
  FuncMap nil_fn;
  // A default-constructed Function is the nil function, which Funcs rejects when it is registered
  // and not when it is first called.
  nil_fn["f"] = Function();
  EXPECT_THROW(t.Funcs(nil_fn), Panic);
  EXPECT_THAT(t.Option("missingkey=maybe"), ErrorIs("unrecognized option: missingkey=maybe"));
}

TEST(GoTemplate, RefusesWhatItDoesNotSupport) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case cases[] = {
      {"{{1i}}", "template: t:1: complex number \"1i\" not supported"},
      {"{{1+2i}}", "template: t:1: complex number \"1+2i\" not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_THAT(Render(c.text, Value()), ErrorIs(std::string(c.want)));
  }
}

// Text nested deeper than the parser allows fails to parse, whatever the kind of nesting.
TEST(GoTemplate, RefusesTextNestedTooDeep) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string kTooDeep = "template: t:1: template nesting too deep (over 1000 levels)";
  // Each kind of nesting goes 1100 deep, past the limit of 1000. An else-if chain counts because
  // each link is an if nested in the previous else. The last case has 600 withs around 600
  // parentheses, neither over the limit alone, so it fails only if they share one count.
  const std::string cases[] = {
      "{{" + repeat("(", 1100) + "1" + repeat(")", 1100) + "}}",
      "{{" + repeat("(", 1100) + "1" + repeat(").x", 1100) + "}}",
      repeat("{{if 1}}", 1100) + repeat("{{end}}", 1100),
      repeat("{{range .}}", 1100) + repeat("{{end}}", 1100),
      "{{if 0}}" + repeat("{{else if 0}}", 1100) + "{{end}}",
      repeat("{{block \"b\" .}}", 1100) + repeat("{{end}}", 1100),
      repeat("{{with 1}}", 600) + "{{" + repeat("(", 600) + "1" + repeat(")", 600) + "}}" +
          repeat("{{end}}", 600),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_THAT(Render(text, Value()), ErrorIs(kTooDeep));
  }
}

// Every nested step of an execution counts against one depth limit: template calls, the bodies
// of if, with and range, and parenthesized pipelines. Each case would overflow the native stack
// without it, in a release build or under the sanitizers.
TEST(GoTemplate, BoundsTheDepthOfExecution) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  FuncMap funcs;
  funcs["id"] = Function::Of([](Value v) { return v; });
  // A list of one item makes a range enter its body once, so nested ranges add depth without
  // multiplying the work.
  funcs["one"] = Function::Of([]() { return ValueList{Value::Int(1)}; });
  struct Case {
    std::string text;
    std::string_view at;  // where the execution stops
  };
  // In the first case a round is one call and ten ifs, 11 levels. Ninety rounds take 990; one more
  // call and nine ifs reach 1000, so the tenth if fails. Its condition is at 14 + 9 * 8 + 5 = 91,
  // after the define, nine ifs and "{{if ". In the third case the call of "w", 600 withs and the
  // call of "r" make 602 levels, so 398 ranges fit and the 399th fails. In the last, 600 ifs and a
  // call leave room for 399 parentheses.
  const Case cases[] = {
      // Recursion inside ten nested ifs: 207 bytes.
      {"{{define \"a\"}}" + repeat("{{if 1}}", 10) + "{{template \"a\" .}}" + repeat("{{end}}", 10) +
           "{{end}}{{template \"a\" .}}",
       "t:1:91: executing \"a\" at <1>"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
       "t:1:25: executing \"r\" at <{{template \"r\" .}}>"},
      {"{{define \"w\"}}" + repeat("{{with .}}", 600) + "{{template \"r\" .}}" + repeat("{{end}}", 600) +
           "{{end}}{{define \"r\"}}" + repeat("{{range one}}", 600) + "{{end}}" + repeat("{{end}}", 599) +
           "{{end}}{{template \"w\" .}}",
       "t:1:15435: executing \"r\" at <one>"},
      {"{{define \"p\"}}{{id " + repeat("(id ", 700) + "." + repeat(")", 700) + "}}{{end}}" +
           repeat("{{if 1}}", 600) + "{{template \"p\" .}}" + repeat("{{end}}", 600),
       "t:1:1616: executing \"p\" at <id (id "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Expected<std::string> got = Render(c.text, Value::Int(1), funcs);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), ::testing::StartsWith("template: " + std::string(c.at)));
    EXPECT_THAT(got.error().message(), ::testing::EndsWith(">: exceeded maximum template depth (1000)"));
  }
  EXPECT_EQ(cases[0].text.size(), 207u);
}

TEST(GoTemplate, DeepButBoundedNestingRenders) {
  // Just below the limit of 1000 that parsing and execution both have, so neither may refuse it.
  std::string s;
  for (int i = 0; i < 900; ++i) s += "{{with .}}";
  s += "{{.}}";
  for (int i = 0; i < 900; ++i) s += "{{end}}";
  EXPECT_THAT(Render(s, Value::Int(7)), vorn::testing::HasValue(std::string("7")));
}

TEST(GoTemplate, FunctionErrorsKeepTheirCause) {
  static const Error kSentinel("sentinel failure");
  FuncMap funcs;
  // The same error leaves a function in two ways, returned here and thrown as a Panic below, and
  // both must end up as an ordinary execution error that still matches the sentinel.
  funcs["bad"] = Function::Of([]() -> Expected<int> { return std::unexpected(kSentinel); });
  funcs["raise"] = Function::Of([]() -> int { throw Panic(kSentinel); });
  for (const char* text : {"{{bad}}", "{{raise}}"}) {
    SCOPED_TRACE(text);
    Expected<std::string> got = Render(text, Value(), funcs);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr("error calling "));
    EXPECT_THAT(got.error().message(), ::testing::EndsWith(": sentinel failure"));
    EXPECT_TRUE(got.error().Is(kSentinel));
  }
}

TEST(GoTemplate, FunctionNamedBreakIsCalled) {
  FuncMap funcs;
  // Once a function has this name, the word is a call and no longer loop control, so it also works
  // outside a range.
  funcs["break"] = Function::Of([]() { return std::string("called"); });
  EXPECT_THAT(Render("{{break}}", Value(), funcs), vorn::testing::HasValue(std::string("called")));
}

class CollectingWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    // Refuses before recording anything, so a failing writer holds no text.
    if (fail_) return Fail("disk full");
    ++writes_;
    text_ += data;
    return Ok();
  }
  std::string text_;
  int writes_ = 0;
  bool fail_ = false;
};

TEST(GoTemplate, ExecutesIntoWriters) {
  Template t = Template::New("t");
  ASSERT_THAT(t.Parse("{{range .}}0123456789{{end}}{{.x}}"), IsOk());
  // 10000 items of ten bytes make the 100000 bytes expected below. The list has no field x, so the
  // error comes only after the whole range has been written.
  ValueList items(10000, Value::Int(1));
  CollectingWriter w;
  const Status st = t.Execute(w, Value::List(items));
  EXPECT_THAT(st, ErrorContains("can't evaluate field x in type []interface {}"));
  EXPECT_EQ(w.text_.size(), 100000u);  // output before the error arrives too
  // More than one write shows that output is handed over in pieces during the execution, not once
  // at the end.
  EXPECT_GT(w.writes_, 1);

  CollectingWriter failing;
  failing.fail_ = true;
  EXPECT_THAT(t.Execute(failing, Value::List(items)), ErrorIs("disk full"));
}

// Executions bounded by ExecLimits: each bound ends the execution with a message that names
// it, where the work passed it; what fits renders as it does unbounded.
TEST(GoTemplate, LimitsBoundTheWorkOfOneExecution) {
  // A hundred items make the sums easy: four nested ranges would print 100 million texts, and a
  // ten-byte body gives 1000 bytes, one more than the 999 allowed.
  const Value hundred = Value::List(ValueList(100, Value::Int(1)));
  struct Case {
    std::string_view what;
    std::string text;
    ExecLimits limits;
    std::string_view error;  // the end of the message; empty when the execution succeeds
  };
  // In the doubling case "ab" reaches 4096 bytes after eleven rounds, which still fits, and the
  // twelfth would need 8192; the text is never printed, so the bound has to apply to the
  // function's result. The last case prints exactly 100 bytes under a bound of 100, so reaching a
  // bound is allowed and only passing it fails.
  const Case cases[] = {
      {"nested ranges", "{{range .}}{{range $}}{{range $}}{{range $}}x{{end}}{{end}}{{end}}{{end}}",
       {.max_steps = 100000}, "exceeded maximum template steps (100000)"},
      {"steps in called templates count",
       "{{define \"x\"}}{{range $}}{{.}}{{end}}{{end}}{{range .}}{{template \"x\" $}}{{end}}",
       {.max_steps = 1000}, "exceeded maximum template steps (1000)"},
      {"text", "{{range .}}0123456789{{end}}", {.max_output_bytes = 999},
       "exceeded maximum template output (999 bytes)"},
      {"printed values", "{{range .}}{{.}}{{.}}{{end}}", {.max_output_bytes = 150},
       "exceeded maximum template output (150 bytes)"},
      {"output of called templates counts",
       "{{define \"x\"}}0123456789{{end}}{{range .}}{{template \"x\"}}{{end}}",
       {.max_output_bytes = 500}, "exceeded maximum template output (500 bytes)"},
      {"a doubled text, never printed",
       "{{$s := \"ab\"}}{{range .}}{{$s = printf \"%s%s\" $s $s}}{{end}}{{len $s}}",
       {.max_output_bytes = 4096}, "error calling printf: exceeded maximum template output (4096 bytes)"},
      {"within the bounds", "{{range .}}{{.}}{{end}}", {.max_steps = 1000, .max_output_bytes = 100},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Template t = Template::New("t");
    ASSERT_THAT(t.Parse(c.text), IsOk());
    // The limits belong to the set, so they go on a clone and leave t unbounded for the
    // comparison.
    Template bounded = t.Clone();
    bounded.Limits(c.limits);
    // The marker shows both that a success appends to existing text and that a failure gives it
    // back unchanged.
    std::string out = ">";
    const Status got = bounded.Execute(out, hundred);
    if (c.error.empty()) {
      std::string unbounded;
      ASSERT_THAT(t.Execute(unbounded, hundred), IsOk());
      EXPECT_THAT(got, IsOk());
      EXPECT_EQ(out, ">" + unbounded);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), ::testing::StartsWith("template: t:1:"));
    EXPECT_THAT(got.error().message(), ::testing::EndsWith(std::string(c.error)));
    EXPECT_EQ(out, ">");
  }
}

TEST(GoTemplate, WriterReceivesNoMoreThanTheOutputBound) {
  Template t = Template::New("t");
  ASSERT_THAT(t.Parse("{{range .}}0123456789{{end}}"), IsOk());
  // Ten thousand pieces of ten bytes fill 100000; the next would reach 100010, so it is dropped
  // whole instead of being cut at 100005.
  t.Limits({.max_output_bytes = 100005});
  CollectingWriter w;
  EXPECT_THAT(t.Execute(w, Value::List(ValueList(20000, Value::Int(1)))),
              ErrorContains("exceeded maximum template output (100005 bytes)"));
  EXPECT_EQ(w.text_.size(), 100000u);
}

// A context ends the execution between steps with its own error, unwrapped.
TEST(GoTemplate, ContextEndsTheExecution) {
  const Value items = Value::List(ValueList(100000, Value::Int(1)));
  Template t = Template::New("t");
  int calls = 0;
  // Optional because the function that uses it must be registered before the parse, while the
  // canceller is only made afterwards.
  std::optional<Canceller> cancel;
  t.Funcs({{"tick", Function::Of([&] {
              // The call that cancels still returns its "x", so 500 of them reach the writer
              // before the next step notices.
              if (++calls == 500) cancel->Cancel();
              return std::string("x");
            })}});
  ASSERT_THAT(t.Parse("{{range .}}{{tick}}{{end}}"), IsOk());

  auto [ctx, canceller] = Context::Background().WithCancel();
  cancel = canceller;
  CollectingWriter w;
  const Status cancelled = t.Execute(ctx, w, items);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "context canceled");
  EXPECT_EQ(cancelled.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(calls, 500);  // the very next step saw it
  EXPECT_EQ(w.text_, std::string(500, 'x'));

  std::string out = ">";
  EXPECT_THAT(t.ExecuteTemplate(ctx, out, "t", items), ErrorIs("context canceled"));
  EXPECT_EQ(out, ">");
  EXPECT_EQ(calls, 500);  // an ended context runs nothing

  // A timeout of zero has already passed when execution starts, which gives the deadline's error
  // instead of the cancellation's.
  auto [late, late_cancel] = Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  EXPECT_THAT(t.Execute(late, out, items), ErrorIs("context deadline exceeded"));
  EXPECT_EQ(out, ">");
}

TEST(GoTemplate, KeepsNoPartialOutputOnError) {
  Template t = Template::New("t");
  // The value of a is an integer, which has no field b, so both templates fail after their leading
  // text has been rendered.
  ASSERT_THAT(t.Parse("before {{.a.b}} after{{define \"inner\"}}in {{.a.b}}{{end}}"), IsOk());
  std::string out = ">";
  EXPECT_FALSE(t.Execute(out, Value::Map({{"a", Value::Int(1)}})));
  EXPECT_EQ(out, ">");  // what was there before stays; nothing of the failed render
  EXPECT_FALSE(t.ExecuteTemplate(out, "inner", Value::Map({{"a", Value::Int(1)}})));
  EXPECT_EQ(out, ">");
}

TEST(GoTemplate, ExecutesConcurrently) {
  Template t = Template::New("t");
  ASSERT_THAT(t.Parse("{{define \"p\"}}{{.Name}}={{.Qty}};{{end}}{{range .Parts}}{{template \"p\" .}}{{end}}"),
              IsOk());
  const Model m = SampleModel();
  // Sized before the threads start, so the references they hold stay valid, and each thread
  // appends to a string of its own. Only the template and the model are shared, and both are just
  // read.
  std::vector<std::string> outs(4);
  std::vector<std::jthread> threads;
  for (std::string& out : outs) {
    threads.emplace_back([&t, &m, &out] {
      for (int i = 0; i < 200; ++i) IgnoreError(t.Execute(out, Value::Borrow(m)), "checked below");
    });
  }
  // Destroying a std::jthread joins it, so the strings are complete and no longer written to when
  // they are compared below.
  threads.clear();
  std::string want;
  for (int i = 0; i < 200; ++i) want += "bolt=3;nut=0;";
  for (const std::string& out : outs) EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace vorn::gotemplate
