// Compares the reader and writer with Go's encoding/json: testdata/oracle/main.go prints Go's
// results for the cases of testdata/oracle_cases.txt (and a few records built in Go), and each
// test here computes ours and compares them byte for byte.

#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/testing/oracle.h"
#include "platform/json/number.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::json {
namespace {

using ::vorn::testing::ReadFile;

struct Case {
  std::string kind;
  std::string name;
  std::string text;
};

// \x{HH} in a table line stands for the byte 0xHH.
std::string Unescape(std::string_view s) {
  std::string out;
  while (true) {
    const std::size_t i = s.find("\\x{");
    if (i == std::string_view::npos || i + 6 > s.size() || s[i + 5] != '}') {
      out.append(s);
      return out;
    }
    unsigned value = 0;
    const std::from_chars_result r = std::from_chars(s.data() + i + 3, s.data() + i + 5, value, 16);
    EXPECT_EQ(r.ptr, s.data() + i + 5) << "bad byte escape in " << s;
    out.append(s.substr(0, i));
    out.push_back(static_cast<char>(value));
    s.remove_prefix(i + 6);
  }
}

std::vector<Case> ReadTable() {
  const std::string table =
      ReadFile(std::filesystem::path(VORN_SOURCE_DIR) / "testdata/oracle_cases.txt");
  std::vector<Case> cases;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) {
      ADD_FAILURE() << "bad table line: " << line;
      continue;
    }
    cases.push_back(Case{line.substr(0, first), line.substr(first + 1, second - first - 1),
                         Unescape(std::string_view(line).substr(second + 1))});
  }
  return cases;
}

// Go's results keyed by "NAME FIELD".
using GoResults = std::map<std::string, std::string>;

// Runs the oracle with its caches under the test's binary directory, offline, and parses its
// "NAME FIELD LENGTH\n<bytes>\n" records. Fails the test (and returns nothing) when Go is
// missing or the program fails.
GoResults RunOracle() {
  const std::filesystem::path source = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      (source / "oracle/main.go").string(), std::string(VORN_BINARY_DIR) + "/go-oracle",
      "json_oracle");
  if (!binary) {
    ADD_FAILURE() << binary.error().message();
    return {};
  }
  const Expected<std::string> run =
      gosem::oracle::RunOracleOutput(*binary, {(source / "oracle_cases.txt").string()});
  if (!run) {
    ADD_FAILURE() << run.error().message();
    return {};
  }
  const std::string& output = *run;
  GoResults results;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t eol = output.find('\n', pos);
    std::istringstream header(output.substr(pos, eol - pos));
    std::string name, field;
    std::size_t length = 0;
    if (eol == std::string::npos || !(header >> name >> field >> length) ||
        eol + 1 + length + 1 > output.size()) {
      ADD_FAILURE() << "malformed oracle output at byte " << pos;
      return {};
    }
    results[name + " " + field] = output.substr(eol + 1, length);
    pos = eol + 1 + length + 1;
  }
  return results;
}

// Compares our result for one field of a case with Go's.
void ExpectSame(const GoResults& go, const std::string& name, const std::string& field,
                const std::string& ours) {
  SCOPED_TRACE("case " + name + ", " + field);
  const auto it = go.find(name + " " + field);
  if (it == go.end()) {
    ADD_FAILURE() << "Go printed no result";
    return;
  }
  EXPECT_EQ(ours, it->second);
}

// Every way the oracle writes a decoded document, written by us.
void ExpectSameWritings(const GoResults& go, const std::string& name, const Value& value) {
  ExpectSame(go, name, "compact", WriteCompact(value));
  ExpectSame(go, name, "indent", WriteIndented(value));
  ExpectSame(go, name, "indent_prefix", WriteIndented(value, "//", "\t"));
  ExpectSame(go, name, "indent_empty", WriteIndented(value, "", ""));
  WriteOptions raw{.html = HtmlEscaping::kRaw, .final_newline = true};
  ExpectSame(go, name, "encoder_raw", Write(value, raw));
  raw.layout = Layout::kIndented;
  raw.indent = "   ";
  ExpectSame(go, name, "encoder_raw_indent", Write(value, raw));
}

// Go's syntax errors differ from ours in three deliberate ways: its offset counts the
// offending byte (ours points at it); for trailing data it names the character ("invalid
// character 'x' after top-level value") where we say "trailing data after top-level value";
// and for a text that ends inside a number, literal or escape it reports the space its scanner
// appends ("invalid character ' ' in numeric literal") where we say the input ended.
void ExpectSameError(const GoResults& go, const Case& c, std::string_view text) {
  SCOPED_TRACE("case " + c.name);
  const Expected<Value> parsed = Parse(text);
  ASSERT_FALSE(parsed.has_value()) << "parsed as " << WriteCompact(*parsed);
  const SyntaxError* error = parsed.error().As<SyntaxError>();
  ASSERT_NE(error, nullptr) << parsed.error().message();
  EXPECT_EQ(parsed.error().message(),
            error->reason() + " at offset " + std::to_string(error->offset()));
  const auto it = go.find(c.name + " error");
  ASSERT_NE(it, go.end()) << "Go printed no result";
  const std::string& go_text = it->second;
  const std::string go_reason = go_text.substr(0, go_text.rfind('\n'));
  const std::size_t go_offset = std::stoul(go_text.substr(go_text.rfind('\n') + 1));
  switch (error->kind()) {
    case SyntaxError::Kind::kTrailingData:
      EXPECT_THAT(go_reason, ::testing::EndsWith(" after top-level value"));
      EXPECT_EQ(error->reason(), "trailing data after top-level value");
      EXPECT_EQ(error->offset() + 1, go_offset);
      break;
    case SyntaxError::Kind::kTooDeep:
      EXPECT_THAT(go_reason, ::testing::EndsWith(" exceeded max depth"));
      EXPECT_EQ(error->offset() + 1, go_offset);
      break;
    default:
      if (error->reason() == "unexpected end of JSON input") {
        EXPECT_EQ(error->offset(), text.size());
        if (go_reason != error->reason()) {
          EXPECT_THAT(go_reason, ::testing::StartsWith("invalid character ' ' "));
        }
        EXPECT_EQ(go_offset, text.size());
      } else {
        EXPECT_EQ(error->reason(), go_reason);
        EXPECT_EQ(error->offset() + 1, go_offset);
      }
  }
}

class JsonOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = ReadTable();
    go_ = RunOracle();
    ASSERT_FALSE(go_.empty());
  }

  std::vector<Case> Cases(std::string_view kind) const {
    std::vector<Case> selected;
    for (const Case& c : cases_) {
      if (c.kind == kind) selected.push_back(c);
    }
    EXPECT_FALSE(selected.empty()) << "no cases of kind " << kind;
    return selected;
  }

  std::vector<Case> cases_;
  GoResults go_;
};

TEST_F(JsonOracle, DocumentsAreWrittenAsGoWritesThem) {
  for (const Case& c : Cases("doc")) {
    SCOPED_TRACE("case " + c.name);
    Expected<Value> parsed = Parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // The oracle decodes into interface{}, that is into Go maps.
    parsed->SortKeysDeep();
    ExpectSameWritings(go_, c.name, *parsed);
    // The document's own text as a raw value is written as Go writes a json.RawMessage.
    const Expected<Value> raw = Value::FromRawText(c.text);
    ASSERT_TRUE(raw) << raw.error().message();
    ExpectSameWritings(go_, c.name + "/raw", *raw);
  }
}

// Compact, SplitObject and SplitArray against json.Compact, the encoder's json.RawMessage and
// Go's decoding into map[string]json.RawMessage and []json.RawMessage.
TEST_F(JsonOracle, RawTextIsKeptAsGoKeepsIt) {
  for (const Case& c : Cases("doc")) {
    SCOPED_TRACE("case " + c.name);
    const Expected<std::string> compact = Compact(c.text);
    ASSERT_TRUE(compact.has_value()) << compact.error().message();
    ExpectSame(go_, c.name, "raw_compact", *compact);
    const Expected<std::string> html = Compact(c.text, HtmlEscaping::kEscape);
    ASSERT_TRUE(html.has_value()) << html.error().message();
    ExpectSame(go_, c.name, "raw_compact_html", *html);
    std::string members;
    const auto line = [&members](std::string_view key, std::string_view value) {
      members += std::to_string(key.size()) + ":" + std::string(key) + " " +
                 std::to_string(value.size()) + ":" + std::string(value) + "\n";
    };
    if (const Expected<std::vector<RawMember>> object = SplitObject(c.text); object) {
      // A Go map: keys sorted, the last of a repeated key kept.
      std::map<std::string, std::string_view> sorted;
      for (const RawMember& member : *object) sorted.insert_or_assign(member.key, member.value);
      for (const auto& [key, value] : sorted) line(key, value);
    } else if (const Expected<std::vector<std::string_view>> array = SplitArray(c.text); array) {
      for (const std::string_view element : *array) line("", element);
    } else {
      members = "error: " + array.error().message();
    }
    ExpectSame(go_, c.name, "raw_members", members);
  }
}

TEST_F(JsonOracle, SyntaxErrorsMatchGo) {
  for (const Case& c : Cases("bad")) {
    ExpectSameError(go_, c, c.text);
    // The raw operations refuse the same text with the reader's error.
    const Expected<Value> parsed = Parse(c.text);
    const std::string error = parsed ? "" : parsed.error().message();
    EXPECT_THAT(Compact(c.text), ::vorn::testing::ErrorIs(error)) << c.name;
    EXPECT_THAT(SplitObject(c.text), ::vorn::testing::ErrorIs(error)) << c.name;
    EXPECT_THAT(SplitArray(c.text), ::vorn::testing::ErrorIs(error)) << c.name;
  }
}

// Unmarshal words every syntax error as json.Unmarshal prints it, without the offset.
TEST_F(JsonOracle, UnmarshalErrorsAreGosTexts) {
  for (const Case& c : Cases("bad")) {
    SCOPED_TRACE("case " + c.name);
    const auto it = go_.find(c.name + " error");
    ASSERT_NE(it, go_.end()) << "Go printed no result";
    const Expected<Value> got = Unmarshal(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), it->second.substr(0, it->second.rfind('\n')));
  }
}

TEST_F(JsonOracle, UnmarshalAnyDecodesAsGoDoes) {
  for (const Case& c : Cases("any")) {
    SCOPED_TRACE("case " + c.name);
    const Expected<Value> got = UnmarshalAny(c.text);
    if (const auto error = go_.find(c.name + " any_error"); error != go_.end()) {
      ASSERT_FALSE(got.has_value()) << WriteCompact(*got);
      EXPECT_EQ(got.error().message(), error->second);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const auto written = go_.find(c.name + " any");
    ASSERT_NE(written, go_.end()) << "Go printed no result";
    EXPECT_EQ(WriteCompact(*got), written->second);
  }
}

TEST_F(JsonOracle, DepthLimitMatchesGo) {
  for (const Case& c : Cases("deep")) {
    SCOPED_TRACE("case " + c.name);
    const std::size_t n = std::stoul(c.text);
    const std::string text = std::string(n, '[') + std::string(n, ']');
    if (go_.contains(c.name + " error")) {
      ExpectSameError(go_, c, text);
      continue;
    }
    const Expected<Value> parsed = Parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ExpectSame(go_, c.name, "compact", WriteCompact(*parsed));
  }
}

TEST_F(JsonOracle, FloatsAreWrittenAsGoWritesThem) {
  for (const Case& c : Cases("float")) {
    double value = 0;
    const std::from_chars_result r =
        std::from_chars(c.text.data(), c.text.data() + c.text.size(), value);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == c.text.data() + c.text.size()) << c.text;
    const Expected<std::string> text = FormatFloat(value);
    ExpectSame(go_, c.name, "marshal", text ? *text : "error: " + text.error().message());
    // A number value made from the double has the same text.
    const Expected<Value> number = Value::FromDouble(value);
    ASSERT_EQ(number.has_value(), text.has_value());
    if (number) ExpectSame(go_, c.name, "marshal", WriteCompact(*number));
  }
}

TEST_F(JsonOracle, Float32sAreWrittenAsGoWritesThem) {
  for (const Case& c : Cases("float32")) {
    float value = 0;
    const std::from_chars_result r =
        std::from_chars(c.text.data(), c.text.data() + c.text.size(), value);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == c.text.data() + c.text.size()) << c.text;
    const Expected<std::string> text = FormatFloat32(value);
    ExpectSame(go_, c.name, "marshal", text ? *text : "error: " + text.error().message());
  }
}

TEST_F(JsonOracle, NumberReadsMatchGoNumber) {
  for (const Case& c : Cases("number")) {
    SCOPED_TRACE("case " + c.name);
    const Expected<Value> number = Value::FromNumberLiteral(c.text);
    ASSERT_TRUE(number.has_value()) << number.error().message();
    const Expected<double> d = number->AsDouble();
    std::string float_text = "error";
    if (d) {
      const Expected<std::string> formatted = FormatFloat(*d);
      ASSERT_TRUE(formatted.has_value());
      float_text = *formatted;
    }
    ExpectSame(go_, c.name, "float64", float_text);
    const Expected<std::int64_t> i = number->AsInt64();
    ExpectSame(go_, c.name, "int64", i ? FormatInt(*i) : "error");
  }
}

TEST_F(JsonOracle, RecordsKeepFieldOrderAndMapsSortKeys) {
  // The same values as the Go records in the oracle: fields in declared order, maps through
  // FromMap.
  const auto inner = [](std::string zeta, int alpha) {
    return Value(Object{{"zeta", Value(std::move(zeta))}, {"alpha", Value(alpha)}});
  };
  std::map<std::string, Value> attrs{{"b", Value(1)},          {"a", Value(Array{})},
                                     {"B", Value("x")},        {"\xc3\xa9", Value(true)},
                                     {"aa", Value()},          {"", Value(Object{})},
                                     {"\u2028", Value("sep")}, {std::string("a\0", 2), Value(2)}};
  Object record;
  record.push_back({"name", Value("vorn <core> & co\u2028")});
  record.push_back({"count", Value(std::numeric_limits<std::int64_t>::min())});
  record.push_back({"size", Value(std::numeric_limits<std::uint64_t>::max())});
  record.push_back({"ratio", *Value::FromDouble(0.1)});
  record.push_back({"small", *Value::FromDouble(1e-9)});
  record.push_back({"tags", Value::FromList(std::vector<std::string>{"b", "a"})});
  record.push_back({"empty", Value(Array{})});
  record.push_back({"missing", Value()});
  record.push_back({"attrs", Value::FromMap(attrs)});
  record.push_back({"noAttrs", Value::FromMap(std::map<std::string, Value>{})});
  record.push_back({"inner", inner("z", 1)});
  record.push_back({"list", Value(Array{inner("1", 2), inner("3", 4)})});
  record.push_back({"enabled", Value(true)});
  record.push_back({"raw", *Value::FromNumberLiteral("1.50e+3")});
  const Expected<Value> text = Value::FromRawText(
      " { \"k\" : [ 1.50 , {} , [ ] , \"\\u0041\\/<&>\u2028\" ] ,\n\t\"e\" : { \"x\" : { \"y\" : -0 } } "
      "} ");
  ASSERT_TRUE(text) << text.error().message();
  record.push_back({"text", *text});
  ExpectSameWritings(go_, "record", Value(std::move(record)));

  const std::map<std::string, int> numbers{{"10", 1}, {"9", 2}, {"-1", 3}, {"1e2", 4}};
  ExpectSameWritings(go_, "map_int_keys_as_text", Value::FromMap(numbers));
}

}  // namespace
}  // namespace vorn::json
