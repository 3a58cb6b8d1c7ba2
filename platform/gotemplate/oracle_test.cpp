// Runs the shared case table testdata/oracle/cases.json through Go's text/template (the
// program testdata/oracle/main.go, run with the system's Go 1.19) and through this engine, and
// compares output and error text byte for byte. The fixtures and the function map below mirror
// those of main.go exactly.

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gotemplate/binding.h"
#include "platform/gotemplate/gofmt_printf.h"
#include "platform/gotemplate/template.h"
#include "platform/gotemplate/value.h"
#include "testing/files.h"

namespace oracle {

using vorn::Expected;
using vorn::gotemplate::Binding;
using vorn::gotemplate::Function;
using vorn::gotemplate::Value;
using vorn::gotemplate::ValueList;
using vorn::gotemplate::ValueMap;
using vorn::gotemplate::Variadic;

// C++ has no reflection, so a member added here stays unknown to templates until the BindRecord
// below lists it.
struct Item {
  std::string Name;
  std::int64_t Count = 0;
  std::vector<std::string> Tags;
  double Price = 0;

  std::string Upper() const {
    std::string out = Name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  std::int64_t Times(std::int64_t n) const { return Count * n; }
  Item Self() const { return *this; }
  std::string Label(std::string_view prefix, std::int8_t n) const {
    // to_string promotes the std::int8_t to int, so it prints as a number: Label("a", 5) on the
    // apple item gives "a-apple-5".
    return std::string(prefix) + "-" + Name + "-" + std::to_string(n);
  }
  Expected<std::string> Check(bool ok) const {
    if (!ok) return vorn::Fail("check failed");
    return std::string("checked");
  }
  std::string Greet(std::string_view greeting, Variadic<std::string_view> names) const {
    // "hi" with names a and b gives "hi a,b from apple". With no names both spaces remain, "hi
    // from apple", and the byte comparison sees them.
    std::string out(greeting);
    out += ' ';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      out += names[i];
    }
    return out + " from " + Name;
  }
};

void BindRecord(Binding<Item>& b) {
  // "main.Item" is how Go spells a type Item declared in package main.
  b.Name("main.Item")
      .Field("Name", &Item::Name)
      .Field("Count", &Item::Count)
      .Field("Tags", &Item::Tags)
      .Field("Price", &Item::Price)
      .Method("Check", &Item::Check)
      .Method("Greet", &Item::Greet)
      .Method("Label", &Item::Label)
      .Method("Self", &Item::Self)
      .Method("Times", &Item::Times)
      .Method("Upper", &Item::Upper);
}

struct Stamp {
  std::int64_t Year = 0;
  std::int64_t Month = 0;
  std::string String() const {
    char buf[32];
    // 2024 and 3 give "2024-03". snprintf cuts anything longer than 31 characters.
    std::snprintf(buf, sizeof buf, "%04ld-%02ld", Year, Month);
    return buf;
  }
};

void BindRecord(Binding<Stamp>& b) {
  b.Name("main.Stamp").Field("Year", &Stamp::Year).Field("Month", &Stamp::Month).Method("String", &Stamp::String);
}

struct Root {
  std::string Title;
  std::int8_t Small = 0;
  // On 64-bit Linux std::int64_t is long, so long long is a distinct C++ type that the binding has
  // to take as well.
  long long Big = 0;  // Go's int64
  std::uint64_t Count = 0;
  std::uint8_t Byte = 0;
  float Ratio = 0;
  double Score = 0;
  bool OK = false;
  std::vector<Item> Items;
  std::shared_ptr<Item> Ptr;
  // RootFixture never assigns this one, nor NilAny and Empty, so templates meet a null pointer, a
  // default Value and an empty list.
  std::shared_ptr<Item> Nil;
  std::vector<std::string> Names;
  std::vector<std::int64_t> Ints;
  std::map<std::string, std::int64_t> Scores;
  std::map<std::int64_t, std::string> ByID;
  Value Any;
  Value NilAny;
  Item Nested;
  std::vector<Item> Empty;
  Stamp When;
  Function Fn;
  std::vector<std::uint8_t> Bytes;
  std::vector<std::vector<std::int64_t>> Matrix;

  std::string Hello(std::string_view name) const { return "hello " + std::string(name) + " from " + Title; }
  Expected<std::string> Fails() const { return vorn::Fail("it failed"); }
  std::int64_t Sum(Variadic<std::int64_t> nums) const {
    // Starts from zero, so a call without arguments yields 0.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < nums.size(); ++i) total += nums[i];
    return total;
  }
};

void BindRecord(Binding<Root>& b) {
  b.Name("main.Root")
      .Field("Title", &Root::Title)
      .Field("Small", &Root::Small)
      .Field("Big", &Root::Big)
      .Field("Count", &Root::Count)
      .Field("Byte", &Root::Byte)
      .Field("Ratio", &Root::Ratio)
      .Field("Score", &Root::Score)
      .Field("OK", &Root::OK)
      .Field("Items", &Root::Items)
      .Field("Ptr", &Root::Ptr)
      .Field("Nil", &Root::Nil)
      .Field("Names", &Root::Names)
      .Field("Ints", &Root::Ints)
      .Field("Scores", &Root::Scores)
      .Field("ByID", &Root::ByID)
      .Field("Any", &Root::Any)
      .Field("NilAny", &Root::NilAny)
      .Field("Nested", &Root::Nested)
      .Field("Empty", &Root::Empty)
      .Field("When", &Root::When)
      .Field("Fn", &Root::Fn)
      .Field("Bytes", &Root::Bytes)
      .Field("Matrix", &Root::Matrix)
      .Method("Fails", &Root::Fails)
      .Method("Hello", &Root::Hello)
      .Method("Sum", &Root::Sum);
}

Root RootFixture() {
  Root r;
  r.Title = "root";
  r.Small = -8;
  // The LL suffix makes the shift 64 bits wide; the result, 1099511627776, does not fit in 32
  // bits.
  r.Big = 1LL << 40;
  r.Count = 7;
  // std::uint8_t is a character type in C++, yet Go prints a uint8 as a number, so this has to
  // show as 65 and not as 'A'.
  r.Byte = 65;
  // Widened to double this is 0.10000000149011612, so printing 0.1 as Go does needs the float
  // width to be kept.
  r.Ratio = 0.1f;
  r.Score = 2.5;
  r.OK = true;
  // bread has a zero Count and no Tags, both of which count as false in a Go template's if.
  r.Items = {Item{"apple", 3, {"red", "fruit"}, 1.25}, Item{"bread", 0, {}, 2}, Item{"cheese", 12, {"dairy"}, 1e7}};
  r.Ptr = std::make_shared<Item>(Item{"pointed", 2, {}, 0});
  r.Names = {"x", "y", "z"};
  r.Ints = {3, 1, 2};
  // Listed out of order here, but std::map iterates a, b, c, and Go's templates range over such
  // maps in sorted key order too. ByID sorts as numbers: -1, 2, 10.
  r.Scores = {{"b", 2}, {"a", 1}, {"c", 3}};
  r.ByID = {{10, "ten"}, {2, "two"}, {-1, "minus"}};
  r.Any = Value::Map(ValueMap{{"k", Value::String("v")}});
  r.Nested = Item{"nested", 5, {}, 0};
  r.When = Stamp{2024, 3};
  r.Fn = Function::Of([](std::int64_t n) { return n * 2; });
  r.Bytes = {'h', 'i', '!'};
  r.Matrix = {{1, 2}, {3, 4}};
  return r;
}

vorn::gotemplate::FuncMap FuncMap() {
  using vorn::gotemplate::FuncMap;
  // The using line above makes this the type; inside the body it hides the function of the same
  // name.
  FuncMap m;
  m["upper"] = Function::Of([](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  });
  m["add"] = Function::Of([](std::int64_t a, std::int64_t b) { return a + b; });
  m["add32"] = Function::Of([](int a, int b) { return a + b; });
  m["concat"] = Function::Of([](Variadic<std::string_view> parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += parts[i];
    return out;
  });
  m["fail"] = Function::Of([](std::string_view msg) -> Expected<std::string> { return vorn::Fail(std::string(msg)); });
  // Throws where "fail" returns an error, so a panic inside a called function is covered as well.
  m["boom"] = Function::Of([]() -> std::string { throw vorn::Panic("boom"); });
  // Copies the arguments into a list of its own, since the span merely views the caller's values.
  m["list"] = Function::Of([](std::span<const Value> xs) { return ValueList(xs.begin(), xs.end()); });
  m["seq"] = Function::Of([](std::int64_t n) {
    std::vector<std::int64_t> out;
    // Zero or a negative n gives an empty list.
    for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  });
  // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  m["toInt"] = Function::Of([](double f) { return static_cast<std::int64_t>(f); });
  m["half"] = Function::Of([](double x) { return x / 2; });
  // A null pointer that still has a type, unlike anyNil below, which returns a Value with nothing
  // in it.
  m["nilItem"] = Function::Of([]() { return std::shared_ptr<const Item>(); });
  m["mkItem"] = Function::Of([](std::string_view name) { return Item{std::string(name), 1, {}, 0}; });
  m["itemPtr"] = Function::Of(
      [](std::string_view name) { return std::make_shared<const Item>(Item{std::string(name), 4, {}, 0}); });
  m["anyNil"] = Function::Of([]() { return Value(); });
  m["nilFn"] = Function::Of([]() { return Function::Nil<std::int64_t(std::int64_t)>(); });
  // u8 and f32 hand their argument back, so what they show is its conversion to the narrow
  // parameter type.
  m["u8"] = Function::Of([](std::uint8_t n) { return n; });
  m["f32"] = Function::Of([](float f) { return f; });
  m["strs"] = Function::Of([](Variadic<std::string> xs) { return xs.ToVector(); });
  m["dict"] = Function::Of([](std::span<const Value> kv) -> Expected<ValueMap> {
    // Rejecting an odd count up front is what makes kv[i + 1] valid in the loop.
    if (kv.size() % 2 != 0) return vorn::Fail("dict requires key/value pairs");
    ValueMap out;
    for (std::size_t i = 0; i < kv.size(); i += 2) {
      if (kv[i].kind() != vorn::gotemplate::Kind::kString) {
        return vorn::Fail("dict key must be a string, got " + kv[i].TypeName());
      }
      // For a repeated key the last value wins: "a" 1 "a" 2 leaves a = 2.
      out.insert_or_assign(std::string(kv[i].AsString()), kv[i + 1]);
    }
    return out;
  });
  return m;
}

// JSON as Go's encoding/json decodes it into interface{}: numbers become float64.
Value FromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Whole numbers become doubles as well, so 3 reaches the template as a float, and integers
      // beyond 2^53 may be rounded.
      return Value::Float(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::String(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      ValueList list;
      for (const auto& e : j) list.push_back(FromJson(e));
      return Value::List(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      ValueMap map;
      for (auto it = j.begin(); it != j.end(); ++it) map.emplace(it.key(), FromJson(it.value()));
      return Value::Map(std::move(map));
    }
    default:
      return Value();
  }
}

// Both members can be filled at once: out keeps what was written before err occurred. An empty err
// means success.
struct Result {
  std::string out;
  std::optional<std::string> err;
};

std::string Format(const std::vector<Result>& results) {
  std::string s;
  for (const Result& r : results) {
    // Each part is preceded by its byte count, so "hi" without an error becomes "out 2\nhi\n".
    // ParseOracleOutput depends on this layout, and the result is compared with Go's text
    // directly.
    s += "out " + std::to_string(r.out.size()) + "\n" + r.out + "\n";
    if (r.err) s += "err " + std::to_string(r.err->size()) + "\n" + *r.err + "\n";
  }
  return s;
}

// Go's Execute leaves what it wrote before an error in the writer; our Writer form does the
// same, so the oracle compares partial output through it.
struct AppendWriter : vorn::gotemplate::Writer {
  explicit AppendWriter(std::string& s) : out(s) {}
  vorn::Status Write(std::string_view data) override {
    out.append(data);
    return vorn::Ok();
  }
  // Not owned: the string has to outlive the writer, as r.out does in Run.
  std::string& out;
};

Result Run(const vorn::gotemplate::Template& t, const std::string& exec, const Value& data) {
  Result r;
  AppendWriter writer(r.out);
  // An empty exec runs the template itself; otherwise the associated template of that name is run.
  vorn::Status st = exec.empty() ? t.Execute(writer, data) : t.ExecuteTemplate(writer, exec, data);
  if (!st) r.err = st.error().message();
  return r;
}

std::vector<Result> RunCase(const nlohmann::json& c, const Root& root) {
  using vorn::gotemplate::Template;
  Template t = Template::New("t");
  // Delimiters and functions are set before the Parse calls below, because they affect how a text
  // is read.
  if (c.contains("delims")) t.Delims(c["delims"][0].get<std::string>(), c["delims"][1].get<std::string>());
  if (c.value("funcs", false)) t.Funcs(FuncMap());
  if (c.contains("option")) {
    vorn::Status st = t.Option(c["option"].get<std::string>());
    // Go's Option panics on a bad option while this one returns a status, so the prefix makes the
    // two texts comparable.
    if (!st) return {Result{"", "panic: " + st.error().message()}};
  }
  std::vector<std::string> texts;
  if (c.contains("tmpl")) texts.push_back(c["tmpl"].get<std::string>());
  if (c.contains("parse")) {
    for (const auto& p : c["parse"]) texts.push_back(p.get<std::string>());
  }
  for (const std::string& text : texts) {
    // The texts go into the same template in order, "tmpl" first. The first one that fails ends
    // the case, with its error as the sole result.
    vorn::Status st = t.Parse(text);
    if (!st) return {Result{"", st.error().message()}};
  }
  Value data;
  const std::string fixture = c.value("fixture", "");
  if (fixture == "root") {
    data = Value::Borrow(root);
  } else if (fixture == "rootptr") {
    // Aliasing an empty shared_ptr gives a pointer that owns nothing: it will not delete root, so
    // root must stay alive while data is used.
    data = Value::Pointer(std::shared_ptr<const Root>(std::shared_ptr<const Root>(), &root));
  } else if (c.contains("data")) {
    data = FromJson(c["data"]);
  }
  const std::string exec = c.value("exec", "");
  if (c.contains("clone")) {
    // The extra texts are parsed into the clone alone. Running the original afterwards shows
    // whether it stayed unchanged; the order of the two results, clone first, is part of the
    // comparison.
    Template clone = t.Clone();
    for (const auto& p : c["clone"]) {
      vorn::Status st = clone.Parse(p.get<std::string>());
      if (!st) return {Result{"", st.error().message()}};
    }
    return {Run(clone, exec, data), Run(t, exec, data)};
  }
  return {Run(t, exec, data)};
}

// Splits the oracle's output into the block of each case.
std::map<std::string, std::string> ParseOracleOutput(const std::string& s) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Stops at anything that is not a case header; the cases lost that way show up in the test's
    // size check.
    if (s.compare(pos, 4, "=== ") != 0) break;
    const std::size_t nl = s.find('\n', pos);
    const std::string name = s.substr(pos + 4, nl - pos - 4);
    pos = nl + 1;
    std::string block;
    // Looks for "=== " just where a part would begin. Payloads are skipped by length, so the same
    // characters inside a template's output do no harm.
    while (pos < s.size() && s.compare(pos, 4, "=== ") != 0) {
      const std::size_t line_end = s.find('\n', pos);
      const std::string header = s.substr(pos, line_end - pos);
      const std::size_t space = header.find(' ');
      const std::size_t n = std::stoul(header.substr(space + 1));
      // Header, newline, n bytes, newline: "out 2\nhi\n" takes 5 + 1 + 2 + 1 = 9 bytes. The block
      // keeps its headers, so it has the same form as Format's result.
      block += s.substr(pos, line_end - pos + 1 + n + 1);
      pos = line_end + 1 + n + 1;
    }
    out[name] = block;
  }
  return out;
}

TEST(GoTemplateOracle, MatchesGoTextTemplate) {
  if (std::system("command -v go > /dev/null 2>&1") != 0) GTEST_SKIP() << "go is not installed";
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "oracle";
  const std::filesystem::path work = std::filesystem::path(VORN_BINARY_DIR) / "gotemplate_oracle";
  // Go's caches and home are kept under the build directory instead of the user's own. The
  // temporary directory has to exist beforehand, since go creates its work directory inside it.
  std::filesystem::create_directories(work / "gocache");
  std::filesystem::create_directories(work / "gopath");
  std::filesystem::create_directories(work / "home");
  std::filesystem::create_directories(work / "tmp");
  const std::filesystem::path out_file = work / "go_output.txt";
  // Module mode and the proxy are off, so nothing is downloaded, and the empty GOFLAGS overrides
  // flags from the environment. Just standard output goes to the file.
  const std::string cmd = "cd '" + dir.string() + "' && env GOCACHE='" + (work / "gocache").string() +
                          "' GOPATH='" + (work / "gopath").string() + "' HOME='" + (work / "home").string() +
                          "' GOTMPDIR='" + (work / "tmp").string() +
                          "' GO111MODULE=off GOPROXY=off GOFLAGS= go run main.go cases.json > '" +
                          out_file.string() + "'";
  const int rc = std::system(cmd.c_str());
  // system returns a wait status rather than an exit code, so it has to be unpacked before the
  // comparison with 0.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "running the Go oracle failed: " << cmd;

  const std::map<std::string, std::string> want = ParseOracleOutput(vorn::testing::ReadFile(out_file));
  const nlohmann::json cases = nlohmann::json::parse(vorn::testing::ReadFile(dir / "cases.json"));
  // A lower bound, so that an emptied or cut-down table cannot pass unnoticed.
  ASSERT_GE(cases.size(), 150u);
  // A repeated case name would overwrite its block in want and make the sizes differ.
  ASSERT_EQ(want.size(), cases.size());
  // Declared outside the loop because the cases' data borrows from it without owning it.
  const Root root = RootFixture();
  int mismatches = 0;
  for (const auto& c : cases) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name + ": " + c.dump());
    const auto it = want.find(name);
    ASSERT_NE(it, want.end());
    std::string expected = it->second;
    if (c.contains("deviation")) {
      // Where this engine deliberately differs from Go, the table gives its expected result.
      std::vector<Result> results;
      for (const auto& w : c["want"]) {
        // An entry is a pair of output and error, with null for no error.
        Result r{w[0].get<std::string>(), std::nullopt};
        if (!w[1].is_null()) r.err = w[1].get<std::string>();
        results.push_back(std::move(r));
      }
      expected = Format(results);
      // A deviation that matches Go's result fails the test, so outdated entries do not linger in
      // the table.
      EXPECT_NE(expected, it->second) << "Go now agrees; drop the deviation";
    }
    const std::string got = Format(RunCase(c, root));
    // Does not abort on failure, so the remaining cases still run and the final count covers the
    // whole table.
    EXPECT_EQ(got, expected);
    if (got != expected) ++mismatches;
  }
  std::printf("oracle: %zu cases, %d mismatches\n", cases.size(), mismatches);
}

}  // namespace oracle
