/*
 * Checks the flattening of JSON into dotted variables against fixed tables, against inputs built
 * to strain the stack and the byte bound, and against a Go program. For the last, one shared case
 * list is written to a file, the oracle runs on it, and its records are read back in the same
 * order and compared with OursFor. The trim cases of that list test gosem::TrimSpace instead. The
 * final test covers the name predicates, of which flattening uses IsIdentifier.
 */
#include "app/terminal/flatten_json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/terminal/syntax/builtin_text.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"
#include "platform/base/no_destructor.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasValue;

TEST(FlattenJSON, Values) {
  struct Case {
    std::string json;
    // The whole map, not a selection. A container binds its own JSON besides its children, so the
    // first case gives eight names for four scalars and an empty one: cfg, cfg.db and cfg.db.hosts
    // are the containers. An empty container binds just itself.
    FlatVariables want;
  } cases[] = {
      {R"({"db":{"port":5432,"hosts":["a","b"]},"on":true,"x":null})",
       {{"cfg", R"({"db":{"hosts":["a","b"],"port":5432},"on":true,"x":null})"},
        {"cfg.db", R"({"hosts":["a","b"],"port":5432})"},
        {"cfg.db.hosts", R"(["a","b"])"},
        {"cfg.db.hosts.0", "a"},
        {"cfg.db.hosts.1", "b"},
        {"cfg.db.port", "5432"},
        {"cfg.on", "true"},
        {"cfg.x", ""}}},
      {"1.50", {{"cfg", "1.50"}}},
      {"-1e+3", {{"cfg", "-1e+3"}}},
      {"  \"bare\"\n", {{"cfg", "bare"}}},
      {"false", {{"cfg", "false"}}},
      {"null", {{"cfg", ""}}},
      {"[]", {{"cfg", "[]"}}},
      {"{}", {{"cfg", "{}"}}},
      {R"([[1,2.0],{}])",
       {{"cfg", R"([[1,2.0],{}])"},
        {"cfg.0", "[1,2.0]"},
        {"cfg.0.0", "1"},
        {"cfg.0.1", "2.0"},
        {"cfg.1", "{}"}}},
      // Compact JSON escapes <, > and & and sorts keys; of a repeated key the last counts.
      {R"({"b":"<a&b>","a":1,"a":2})",
       {{"cfg", R"({"a":2,"b":"\u003ca\u0026b\u003e"})"}, {"cfg.a", "2"}, {"cfg.b", "<a&b>"}}},
      {R"({"_k9":"\u00e9"})", {{"cfg", "{\"_k9\":\"\xc3\xa9\"}"}, {"cfg._k9", "\xc3\xa9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_THAT(FlattenJSON("cfg", c.json), HasValue(c.want));
  }
}

TEST(FlattenJSON, Errors) {
  struct Case {
    std::string json;
    // The name after "in" is the object that holds the bad key, with array positions included: in
    // the second case "9" sits in element 0 of cfg.a.b.
    std::string want;
  } cases[] = {
      {R"({"first-name":"x"})", R"(key "first-name" in cfg is not an identifier)"},
      {R"({"a":{"b":[{"9":1}]}})", R"(key "9" in cfg.a.b.0 is not an identifier)"},
      {R"({"":1})", R"(key "" in cfg is not an identifier)"},
      // The first bad name in key order is reported, after the earlier members' children.
      {R"({"b":{"x-y":1},"a":{"p q":1}})", R"(key "p q" in cfg.a is not an identifier)"},
      {"1 2", "invalid JSON: trailing data"},
      {"[1]]", "invalid JSON: trailing data"},
      {"{}x", "invalid JSON: trailing data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_THAT(FlattenJSON("cfg", c.json), ErrorIs(c.want));
  }
  // Input the reader itself refuses. Its wording is left open; the test asks only for the common
  // prefix and that the failure is not taken for trailing data.
  for (const std::string bad : {"", "[1,", "{\"a\":}", "tru"}) {
    SCOPED_TRACE(bad);
    const auto result = FlattenJSON("cfg", bad);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("invalid JSON: ")) << result.error().message();
    EXPECT_NE(result.error().message(), "invalid JSON: trailing data");
  }
}

TEST(FlattenJSON, DeepNestingDoesNotExhaustTheStack) {
  // Names and values both grow with the square of the depth: at 4000 they come to about 16 MB
  // each, 32 MB together and within the bound. Twice the depth would need four times as much and
  // fail with the size error instead.
  const std::size_t depth = 4000;
  std::string json(depth, '[');
  json.append(depth, ']');
  const auto flat = FlattenJSON("d", json);
  ASSERT_TRUE(flat) << flat.error().message();
  // One name for each array: d, d.0, d.0.0 and so on. The innermost array is empty and adds no
  // child.
  EXPECT_EQ(flat->size(), depth);
  EXPECT_EQ(flat->at("d"), json);
}

TEST(FlattenJSON, OutputIsBounded) {
  // Each of the 700 enclosing arrays binds a copy of the 100 KB string: 70 MB in all.
  const std::size_t depth = 700;
  // The string is 102,400 bytes, so 700 copies make 71,680,000 against a bound of 67,108,864. A
  // depth of 600 would stay within it, so the depth and the string's length must be changed
  // together.
  std::string json(depth, '[');
  json += '"' + std::string(100 * 1024, 'x') + '"';
  json.append(depth, ']');
  EXPECT_THAT(FlattenJSON("d", json),
              ErrorIs("flattened JSON exceeds " + std::to_string(kMaxFlattenedBytes) + " bytes"));
}

// Resident memory of this process, in bytes, from /proc/self/statm; 0 when unknown.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size_pages = 0, resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return 0;
  // The file counts in pages, so the second field is multiplied by the page size.
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(FlattenJSON, LongNamesAreBoundedBeforeTheyAreEmitted) {
  // 1500 nested objects under 1 KB keys: the dotted names alone would take over 1 GB (the
  // name at depth i is i KB long) before the innermost value is reached.
  const std::size_t depth = 1500;
  const std::string key(1024, 'k');
  std::string json;
  // A name at depth i has 1 + 1025 * i bytes. Counted as they are made, the names pass 64 MiB at
  // depth 362, long before the innermost value, and the walk stops there.
  for (std::size_t i = 0; i < depth; ++i) json += "{\"" + key + "\":";
  json += "1";
  json.append(depth, '}');

  // Taken after the input is built, so the input's own memory is not charged to the flattening.
  const std::size_t before = ResidentBytes();
  if (before == 0) GTEST_SKIP() << "no /proc/self/statm";
  std::atomic<bool> done = false;
  // Starting from the first reading keeps peak - before from wrapping below zero, as both are
  // unsigned. The sampler is the only writer, so its separate load and store lose no update.
  std::atomic<std::size_t> peak = before;
  std::jthread sampler([&] {
    while (!done) {
      const std::size_t now = ResidentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto flat = FlattenJSON("d", json);
  // Set before the join, since the sampler loops until it sees the flag. After the join, peak no
  // longer changes.
  done = true;
  sampler.join();
  EXPECT_THAT(flat,
              ErrorIs("flattened JSON exceeds " + std::to_string(kMaxFlattenedBytes) + " bytes"));
  // The limit is eight times the byte bound, which leaves room for the parsed value and the
  // allocator, and still less than half of what all the names would take.
  EXPECT_LT(peak - before, 512u * 1024 * 1024);
}

// Go as the oracle: testdata/builtins/main.go prints encoding/json's flattening (decoding
// with UseNumber, json.Marshal of the decoded values) and strings.TrimSpace for the same
// inputs, which are compared byte for byte with ours.
struct OracleCase {
  std::string kind;  // flatten or trim
  std::string input;
};

// Built on first use and shared by the writing and the reading loop of AgreesWithGo, which match
// records by position alone.
const std::vector<OracleCase>& OracleCases() {
  static const NoDestructor<std::vector<OracleCase>> cases({
      {"flatten", R"({"db":{"port":5432,"hosts":["a","b"]},"on":true,"x":null})"},
      {"flatten", R"({"z":1,"a":{"y":[1.50,-0,1E+2,12345678901234567890123]}})"},
      {"flatten", R"({"s":"<tag> & \"q\" \\ \u2028 \u2029 \u0001 \t"})"},
      {"flatten", "{\"bad\":\"\xff\xfe\",\"ok\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"},
      {"flatten", R"({"a":1,"a":{"b":2}})"},
      {"flatten", R"("\ud800 lone surrogate")"},
      {"flatten", R"([[],{},[{}],[[null]]])"},
      {"flatten", " \n\t 7 \r\n"},
      {"flatten", R"({"first-name":1})"},
      {"flatten", R"({"B":{"c d":1},"A":{"9":2}})"},
      {"flatten", "1 2"},
      {"flatten", "[1]]"},
      {"flatten", "{}x"},
      {"flatten", "nul"},
      {"flatten", ""},
      {"flatten", "[1,]"},
      {"flatten", "12x"},
      {"flatten", "01"},
      {"flatten", "truex"},
      {"flatten", "null1"},
      {"flatten", "\"a\"b"},
      {"flatten", "-"},
      {"flatten", "1.5.3"},
      {"flatten", "1e5e"},
      {"flatten", "[1]x"},
      {"flatten", "\xef\xbb\xbf{}"},
      {"flatten", "\v1"},
      {"flatten", "{} \v"},
      {"flatten", std::string("1\0", 2)},
      {"flatten", R"({"a":"\u0000\ud83d\ude00\ud83d"})"},
      // One level deeper than Go's decoder allows.
      {"flatten", std::string(10001, '[') + std::string(10001, ']')},
      {"trim", " \t\n\v\f\r x \r\n"},
      {"trim",
       "\xc2\x85\xc2\xa0x\xe1\x9a\x80\xe2\x80\x80\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe3\x80\x80"},
      {"trim", "\xe2\x80\x8b x \xef\xbb\xbf"},
      {"trim", "\xff x \xa0"},
      {"trim", "\xc2"},
      {"trim", ""},
  });
  return *cases;
}

// Puts our result in the oracle's form: one name=value line for each variable in the map's byte
// order, so " \n\t 7 \r\n" becomes "p=7" and a newline.
std::string OursFor(const OracleCase& c) {
  if (c.kind == "trim") return std::string(gosem::TrimSpace(c.input));
  const auto flat = FlattenJSON("p", c.input);
  if (!flat) {
    const std::string& message = flat.error().message();
    // The two JSON readers word their errors differently, so a reader's error is reduced to "*".
    // Trailing data and bad keys keep their exact text.
    if (message.starts_with("invalid JSON: ") && message != "invalid JSON: trailing data") {
      return "error: invalid JSON: *";
    }
    return "error: " + message;
  }
  std::string lines;
  for (const auto& [name, value] : *flat) lines += name + "=" + value + "\n";
  return lines;
}

TEST(FlattenJSON, AgreesWithGo) {
  const std::filesystem::path work = std::filesystem::path(VORN_BINARY_DIR) / "builtins-oracle";
  std::filesystem::create_directories(work);
  const std::filesystem::path input = work / "cases.txt";
  {
    // Each record states its length before its bytes, so inputs with newlines or a NUL survive: "1
    // 2" is written as "flatten 3", a newline, the three bytes and a newline. The block closes the
    // stream, which flushes the file before the oracle reads it.
    std::ofstream out(input, std::ios::binary);
    for (const OracleCase& c : OracleCases())
      out << c.kind << ' ' << c.input.size() << '\n' << c.input << '\n';
  }
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/builtins/main.go", work.string(), "builtins_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const Expected<std::string> run = gosem::oracle::RunOracleOutput(*binary, {input.string()});
  ASSERT_TRUE(run) << run.error().message();
  const std::string& output = *run;

  std::size_t pos = 0;
  for (const OracleCase& c : OracleCases()) {
    SCOPED_TRACE(c.kind + " " + ::testing::PrintToString(c.input));
    const std::size_t eol = output.find('\n', pos);
    ASSERT_NE(eol, std::string::npos) << "the oracle printed too few records";
    const std::size_t length = std::stoul(output.substr(pos, eol - pos));
    // Checked before the cut, because substr would quietly return a shorter text when the output
    // ends early. The last 1 is the newline after the record.
    ASSERT_LE(eol + 1 + length + 1, output.size());
    EXPECT_EQ(OursFor(c), output.substr(eol + 1, length));
    // Steps over the length line, the bytes and the closing newline. For "p=7" and its newline the
    // length is 4 and eol is 1, so the next record starts at 7.
    pos = eol + 1 + length + 1;
  }
  // Anything left over would be output that belongs to no case.
  EXPECT_EQ(pos, output.size());
}

// A script argument name may hold a dash after its first character, an identifier may not. Neither
// takes a dot, which flattening uses as its separator: a key "a.b" would otherwise give the same
// name as b inside a.
TEST(BuiltinText, Names) {
  struct Name {
    std::string name;
    bool identifier, argument;
  } names[] = {
      {"a", true, true},    {"_a9", true, true}, {"a-b", false, true},  {"9a", false, false},
      {"-a", false, false}, {"", false, false},  {"a.b", false, false}, {"a b", false, false},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(IsIdentifier(n.name), n.identifier);
    EXPECT_EQ(IsScriptArgumentName(n.name), n.argument);
  }
}

}  // namespace
}  // namespace vorn::terminal
