// Includes nothing of the engine but the binding header: what a model header does.
#include "platform/gotemplate/binding.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <gtest/gtest.h>

namespace vorn::gotemplate {
namespace {

// Must stay an aggregate with this member order, because the tests build it as Leaf{"a", {}}.
struct Leaf {
  std::string Name;
  std::vector<Leaf> Children;  // recursive types are fine
};

// No test calls this overload by name. The binding header finds it through its parameter type, so
// it has to live in the same namespace as Leaf. The name given here is also what the derived names
// are built from, such as []tree.Leaf and *tree.Leaf.
void BindRecord(Binding<Leaf>& b) { b.Name("tree.Leaf").Field("Name", &Leaf::Name).Field("Children", &Leaf::Children); }

TEST(GoTemplateBinding, TypesAreNamedAsGoNamesThem) {
  struct Case {
    const Type* type;
    std::string_view want;
  };
  // The int64_t and long long rows expect different names, so they can only both hold where these
  // are two distinct C++ types. The optional rows show two outcomes: an optional record becomes a
  // pointer, while an optional vector or map keeps the container's own type, since that can
  // already be nil.
  const Case cases[] = {
      {TypeOf<int>(), "int32"},
      {TypeOf<std::int64_t>(), "int"},
      {TypeOf<long long>(), "int64"},
      {TypeOf<std::int8_t>(), "int8"},
      {TypeOf<char32_t>(), "int32"},
      {TypeOf<unsigned>(), "uint32"},
      {TypeOf<std::uint8_t>(), "uint8"},
      {TypeOf<std::uint64_t>(), "uint"},
      {TypeOf<unsigned long long>(), "uint64"},
      {TypeOf<float>(), "float32"},
      {TypeOf<double>(), "float64"},
      {TypeOf<std::string>(), "string"},
      {TypeOf<Value>(), "interface {}"},
      {TypeOf<ValueList>(), "[]interface {}"},
      {TypeOf<ValueMap>(), "map[string]interface {}"},
      {TypeOf<std::vector<std::vector<int>>>(), "[][]int32"},
      {TypeOf<std::unordered_map<std::int64_t, std::string>>(), "map[int]string"},
      {TypeOf<Leaf>(), "tree.Leaf"},
      {TypeOf<std::vector<Leaf>>(), "[]tree.Leaf"},
      {TypeOf<std::shared_ptr<const Leaf>>(), "*tree.Leaf"},
      {TypeOf<const Leaf*>(), "*tree.Leaf"},
      {TypeOf<std::optional<Leaf>>(), "*tree.Leaf"},
      {TypeOf<std::optional<std::vector<Leaf>>>(), "[]tree.Leaf"},
      {TypeOf<std::optional<std::map<std::string, int>>>(), "map[string]int32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.type->Name(), c.want);
  }
  // Compares descriptor addresses, not names, so neither the kind of pointer nor the const of the
  // pointee may lead to a second descriptor.
  EXPECT_EQ(TypeOf<std::shared_ptr<Leaf>>(), TypeOf<const Leaf*>());  // one Go type for every pointer form
}

TEST(GoTemplateBinding, ZeroValuesFollowGo) {
  EXPECT_EQ(TypeOf<int>()->Zero().AsInt(), 0);
  EXPECT_EQ(TypeOf<std::string>()->Zero().AsString(), "");
  // The two checks belong together: the zero of an interface type still says it is an interface,
  // while its kind is kInvalid because it holds nothing.
  EXPECT_TRUE(TypeOf<Value>()->Zero().is_interface());
  EXPECT_EQ(TypeOf<Value>()->Zero().kind(), Kind::kInvalid);
  const Value nil_slice = TypeOf<std::vector<int>>()->Zero();
  EXPECT_TRUE(nil_slice.IsNil());
  EXPECT_EQ(nil_slice.Len(), 0u);
  // The kind is asserted, not just expected, because As<Leaf>() is dereferenced straight after.
  const Value leaf = TypeOf<Leaf>()->Zero();
  ASSERT_EQ(leaf.kind(), Kind::kStruct);
  EXPECT_EQ(leaf.As<Leaf>()->Name, "");
  EXPECT_TRUE(TypeOf<std::shared_ptr<Leaf>>()->Zero().IsNil());
  // An absent optional list is a nil slice, a present empty one an empty slice.
  const std::optional<std::vector<Leaf>> absent;
  const std::optional<std::vector<Leaf>> empty = std::vector<Leaf>{};
  EXPECT_TRUE(Value::Borrow(absent).IsNil());
  EXPECT_FALSE(Value::Borrow(empty).IsNil());
  EXPECT_EQ(Value::Borrow(empty).Len(), 0u);
}

TEST(GoTemplateBinding, ViewsContainersAndRecords) {
  // Has to outlive v and children, which point into it.
  const Leaf root{"root", {Leaf{"a", {}}, Leaf{"b", {}}}};
  const Value v = Value::Borrow(root);
  ASSERT_EQ(v.kind(), Kind::kStruct);
  const RecordInfo* info = v.record();
  ASSERT_EQ(info->fields.size(), 2u);
  const Value children = info->FindField("Children")->get(v.object(), v.owner());
  ASSERT_EQ(children.Len(), 2u);
  EXPECT_EQ(children.Index(1).As<Leaf>(), &root.Children[1]);  // a view, not a copy

  const std::unordered_map<std::string, int> counts{{"b", 2}, {"a", 1}};
  const Value map = Value::Borrow(counts);
  std::string keys;
  // An unordered_map has no defined iteration order, so the fixed string "a=1b=2" holds only if
  // MapEntries yields the keys sorted.
  for (const MapEntry& e : map.MapEntries()) keys += std::string(e.key.AsString()) + "=" + std::to_string(e.value.AsInt());
  EXPECT_EQ(keys, "a=1b=2");
  EXPECT_EQ(map.MapFind(Value::StringView("b"))->AsInt(), 2);
  // A missing key comes back as an empty optional, not as a zero value; turning it into a zero is
  // left to the caller.
  EXPECT_FALSE(map.MapFind(Value::StringView("z")));

  const Value ptr = Value::Pointer(std::make_shared<const Leaf>(Leaf{"p", {}}));
  EXPECT_EQ(ptr.kind(), Kind::kPointer);
  EXPECT_EQ(ptr.Elem().As<Leaf>()->Name, "p");
  EXPECT_TRUE(Value::Pointer(std::shared_ptr<const Leaf>()).IsNil());
}

TEST(GoTemplateBinding, FunctionsConvertArgumentsAndResults) {
  const Function join = Function::Of([](std::string_view sep, Variadic<std::string> parts) {
    std::string out;
    // The separator is added only once out holds text: "a" is appended alone, then "-" and "b",
    // which gives "a-b".
    for (const std::string& p : parts.ToVector()) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
  });
  EXPECT_TRUE(join.signature().variadic);
  const Value args[] = {Value::StringView("-"), Value::StringView("a"), Value::StringView("b")};
  Expected<Value> r = join.Call(args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->AsString(), "a-b");

  // The Expected return type is what makes returns_error true; a Fail from the body then comes out
  // as the error of Call.
  const Function fails = Function::Of([](int n) -> Expected<int> {
    if (n < 0) return Fail("negative");
    return n;
  });
  EXPECT_TRUE(fails.signature().returns_error);
  const Value neg[] = {Value::Int(-1)};
  EXPECT_EQ(fails.Call(neg).error().message(), "negative");
}

struct Shelf {
  std::vector<std::string> Titles;
  // Returns the stored vector in its stored order. The reference result lets the bound method hand
  // out a view; a result by value would break the address check in the test below.
  const std::vector<std::string>& Sorted() const { return Titles; }
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for it just as for
  // one past the end.
  std::string Title(std::int64_t i) const { return Titles.at(static_cast<std::size_t>(i)); }
};

void BindRecord(Binding<Shelf>& b) {
  // A callable bound as a method takes the record as its first parameter. That receiver is left
  // out of the signature, so this one reads func(string) (int, error).
  const auto count = [](const Shelf& s, std::string_view prefix) -> Expected<std::int64_t> {
    if (prefix.empty()) return Fail("empty prefix");
    return std::count_if(s.Titles.begin(), s.Titles.end(),
                         [&](const std::string& t) { return t.starts_with(prefix); });
  };
  b.Name("model.Shelf")
      .Method("Sorted", &Shelf::Sorted)
      .Method("Title", &Shelf::Title)
      .Method("Count", count);
}

TEST(GoTemplateBinding, MethodsHaveGoSignaturesAndBorrowReferenceResults) {
  const Shelf shelf{{"Go", "C++", "Gopher"}};
  const Value v = Value::Borrow(shelf);
  struct Case {
    std::string_view method;
    std::string_view want_signature;
  };
  const Case cases[] = {
      {"Sorted", "func() []string"},
      {"Title", "func(int) string"},
      {"Count", "func(string) (int, error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodInfo* m = v.record()->FindMethod(c.method);
    // Stops the whole test on a missing method, since m is dereferenced next.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->signature.Name(), c.want_signature);
  }
  Expected<Value> sorted = v.record()->FindMethod("Sorted")->call(v.object(), v.owner(), {});
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->As<std::vector<std::string>>(), &shelf.Titles);  // a view, not a copy
  // "Go" and "Gopher" start with this prefix and "C++" does not, hence the count of 2.
  const Value prefix[] = {Value::StringView("Go")};
  Expected<Value> count = v.record()->FindMethod("Count")->call(v.object(), v.owner(), prefix);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->AsInt(), 2);
  const Value empty[] = {Value::StringView("")};
  EXPECT_EQ(v.record()->FindMethod("Count")->call(v.object(), v.owner(), empty).error().message(),
            "empty prefix");
}

// A record that holds a shared part which Go would hold by value.
struct Catalog {
  // Must be set before the Shelf field is read, because the getter dereferences it.
  std::shared_ptr<const Shelf> shelf;
  std::string Name;
};

// The getter spells out its const Shelf& result. Without it the lambda would return a copy, and
// the field could not be a view of the shared record.
void BindRecord(Binding<Catalog>& b) {
  b.Name("model.Catalog")
      .Field("Shelf", [](const Catalog& c) -> const Shelf& { return *c.shelf; })
      .Field("Name", &Catalog::Name);
}

TEST(GoTemplateBinding, GetterFieldsAreFieldsOfTheGetterResultType) {
  const Catalog catalog{std::make_shared<const Shelf>(Shelf{{"Go", "C++"}}), "books"};
  const Value v = Value::Borrow(catalog);
  const RecordInfo* info = v.record();
  ASSERT_EQ(info->fields.size(), 2u);
  // Fields keep the order in which BindRecord adds them.
  EXPECT_EQ(info->fields[0].name, "Shelf");
  const Value shelf = info->fields[0].get(v.object(), v.owner());
  EXPECT_EQ(shelf.type()->Name(), "model.Shelf");
  EXPECT_EQ(shelf.object(), catalog.shelf.get());  // a view of the shared record
  // A getter given to Field is listed as a field only, so looking it up as a method finds nothing.
  EXPECT_EQ(info->FindMethod("Shelf"), nullptr);
}

}  // namespace
}  // namespace vorn::gotemplate
