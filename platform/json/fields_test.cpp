/*
 * Tests the tables that map C++ structs to JSON members, for reading, writing, error texts and the
 * field names given to templates. Two tests build a Go program, run it over a file of cases and
 * compare its lines with the results computed here, so they need a working Go toolchain; the
 * others compare with literal texts. The shared tables are function-local statics that refer to
 * one another, while tests of a single rule build a small table in place. The comparisons go
 * through WriteCompact or an error message, so a difference shows up as text.
 */
#include "platform/json/fields.h"

#include <cstdint>
#include <limits>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/hex.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::json {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasError;

// The records of testdata/fields_oracle/main.go, with the same JSON members.
struct Inner {
  std::string Name;
  std::int64_t Count = 0;
};

// A std::vector may be declared with a still incomplete element type, which is what lets a Node
// hold its children by value. A std::optional<Node> member could not stand here.
struct Node {
  std::string Name;
  std::vector<Node> Kids;
};

// The optional members can tell an absent value from a zero or empty one; the plain members
// cannot.
struct Outer {
  std::string ID;
  std::string Label;
  std::optional<std::string> Note;
  std::int64_t Size = 0;
  // Holds only -128 to 127, so the same Int entry that serves the 64-bit members also meets
  // numbers that do not fit, such as 300.
  std::int8_t Small = 0;
  std::optional<std::int64_t> Count;
  double Ratio = 0;
  bool On = false;
  std::vector<std::string> Tags;
  std::vector<Inner> Items;
  std::map<std::string, Inner> ByName;
  std::map<std::string, std::string> Texts;
  std::optional<Inner> Main;
  Inner Fixed;
  Value Extra;
  std::optional<Node> Tree;
};

// Bound for templates from their tables, as a model record is.
void BindRecord(gotemplate::Binding<Inner>& b);
// The definitions further down call InnerFields and NodeFields and so must follow them; these
// declarations come first so that the overloads are visible where the tables are built.
void BindRecord(gotemplate::Binding<Node>& b);

const Record<Inner>& InnerFields() {
  // Built on the first call and then shared; the reference stays valid until static destruction,
  // so other tables may be built from it.
  static const Record<Inner> fields = Fields<Inner>("main.Inner")
                                 .Text("name", &Inner::Name)
                                 .Int("count", &Inner::Count, kOmitEmpty);
  return fields;
}

// Node holds itself: its table is reached through the function.
const Record<Node>& NodeFields() {
  // NodeFields is passed as a function, not called. Calling it here would enter the initialization
  // of this same static again while it is still running, which is undefined behavior.
  static const Record<Node> fields = Fields<Node>("main.Node")
                                 .Text("name", &Node::Name)
                                 .List("kids", &Node::Kids, NodeFields, kOmitEmpty);
  return fields;
}

void BindRecord(gotemplate::Binding<Inner>& b) {
  b.Name("main.Inner").Fields(InnerFields().GoFields());
}
void BindRecord(gotemplate::Binding<Node>& b) {
  b.Name("main.Node").Fields(NodeFields().GoFields());
}

const Record<Outer>& OuterFields() {
  // The order of the calls is the order in which members are written, so moving an entry changes
  // the output. Go("ID") applies to the entry just before it and sets the name templates see for
  // "id".
  static const Record<Outer> fields = Fields<Outer>("main.Outer")
                                 .Text("id", &Outer::ID)
                                 .Go("ID")
                                 .OptionalText("label", &Outer::Label)
                                 .Text("note", &Outer::Note, kOmitEmpty)
                                 .Int("size", &Outer::Size)
                                 .Int("small", &Outer::Small, kOmitEmpty)
                                 .Int("count", &Outer::Count, kOmitEmpty)
                                 .Number("ratio", &Outer::Ratio)
                                 .Bool("on", &Outer::On)
                                 .List("tags", &Outer::Tags, kOmitEmpty)
                                 .List("items", &Outer::Items, InnerFields(), kOmitEmpty)
                                 .Map("byName", &Outer::ByName, InnerFields(), kOmitEmpty)
                                 .Map("texts", &Outer::Texts, kOmitEmpty)
                                 .Object("main", &Outer::Main, InnerFields(), kOmitEmpty)
                                 .Object("fixed", &Outer::Fixed, InnerFields())
                                 .Any("extra", &Outer::Extra, kOmitEmpty)
                                 .Object("tree", &Outer::Tree, NodeFields, kOmitEmpty);
  return fields;
}

// What the oracle prints for one way of decoding: the error or the record written again.
std::string Result(const Value& document, bool strict) {
  // Both modes use the same table and differ only in the entry point. Writing the record again
  // makes a member that was dropped or changed in reading visible as a difference in text.
  const Expected<Outer> outer =
      strict ? OuterFields().ReadStrict(document) : OuterFields().Read(document);
  if (!outer) return "error: " + outer.error().message();
  // Writing can fail too, and gets the same prefix as a failed read, so the message alone tells
  // the two apart.
  const Expected<Value> written = OuterFields().TryWrite(*outer);
  if (!written) return "error: " + written.error().message();
  return WriteCompact(*written);
}

TEST(JsonFields, ReadsAndWritesAsGoDoes) {
  const std::filesystem::path source = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      (source / "fields_oracle/main.go").string(), std::string(VORN_BINARY_DIR) + "/go-oracle",
      "fields_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const Expected<std::vector<gosem::oracle::TableCase>> table =
      gosem::oracle::ReadTable((source / "fields_cases.txt").string());
  ASSERT_TRUE(table) << table.error().message();
  const Expected<std::vector<std::string>> lines =
      gosem::oracle::RunOracle(*binary, {(source / "fields_cases.txt").string()});
  ASSERT_TRUE(lines) << lines.error().message();
  std::map<std::string, std::string> go;
  for (const std::string& line : *lines) {
    // One check below covers both tabs: if the first is missing, first is npos, first + 1 wraps to
    // 0, and the second search runs from the start and finds nothing either.
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    // The key keeps the first tab: a line of name, tab, strict, tab, {} is stored as
    // "name\tstrict" with the value {}. Only the first two tabs split the line, so later ones stay
    // in the value.
    go[line.substr(0, second)] = gosem::oracle::Unescape(line.substr(second + 1));
  }
  // Go prints a lenient and a strict line for each case, so 10 cases need 20 keys. A case name
  // used twice would collapse in the map and fail here.
  ASSERT_EQ(go.size(), 2 * table->size());
  for (const gosem::oracle::TableCase& c : *table) {
    ASSERT_EQ(c.fields.size(), 2u) << c.text;
    SCOPED_TRACE(c.fields[0] + ": " + c.fields[1]);
    // The cases must be well-formed JSON; the errors compared below come from reading the record,
    // not from parsing.
    const Expected<Value> document = Parse(c.fields[1]);
    ASSERT_TRUE(document) << document.error().message();
    // For a key Go did not print, operator[] yields an empty string, which then fails the
    // comparison instead of being skipped.
    EXPECT_EQ(Result(*document, false), go[c.fields[0] + "\tlenient"]);
    EXPECT_EQ(Result(*document, true), go[c.fields[0] + "\tstrict"]);
  }
}

// The record of the oracle's delivery mode: raw JSON, base64 bytes and a time.
struct Delivery {
  RawMessage Payload;
  Bytes Signature;
  std::optional<RawMessage> Extra;
  // That is 719162 days of 86400 seconds before 1970. A record whose At is not set is therefore
  // written as 0001-01-01T00:00:00Z.
  gosem::Time At{.unix_seconds = -62135596800};  // Go's zero time.Time
};

const Record<Delivery>& DeliveryFields() {
  static const Record<Delivery> fields = Fields<Delivery>("main.Delivery")
                                             .Raw("payload", &Delivery::Payload)
                                             .Bytes("signature", &Delivery::Signature)
                                             .Raw("extra", &Delivery::Extra, kOmitEmpty)
                                             .Time("at", &Delivery::At);
  return fields;
}

// Raw members read byte for byte and bytes as base64, and the record written again byte for
// byte, against encoding/json.
TEST(JsonFields, RawAndBytesMembersMatchGo) {
  const std::filesystem::path source = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      (source / "fields_oracle/main.go").string(), std::string(VORN_BINARY_DIR) + "/go-oracle",
      "fields_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const std::string table_path = (source / "delivery_cases.txt").string();
  const Expected<std::vector<gosem::oracle::TableCase>> table =
      gosem::oracle::ReadTable(table_path);
  ASSERT_TRUE(table) << table.error().message();
  // The leading "delivery" argument selects the oracle's other mode; the test above passes only
  // the path of the table.
  const Expected<std::vector<std::string>> lines =
      gosem::oracle::RunOracle(*binary, {"delivery", table_path});
  ASSERT_TRUE(lines) << lines.error().message();
  std::map<std::string, std::string> go;
  for (const std::string& line : *lines) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    go[line.substr(0, second)] = gosem::oracle::Unescape(line.substr(second + 1));
  }
  // Three lines for each case: payload, signature and marshal. The count holds for cases that fail
  // to read as well, so Go must print three lines for those too.
  ASSERT_EQ(go.size(), 3 * table->size());
  for (const gosem::oracle::TableCase& c : *table) {
    ASSERT_EQ(c.fields.size(), 2u) << c.text;
    const std::string& name = c.fields[0];
    SCOPED_TRACE(name + ": " + c.fields[1]);
    // Reads from the text itself, because a payload must keep its spacing. Going through Parse
    // first would compact it, as the next test shows.
    const Expected<Delivery> read = DeliveryFields().ReadText(c.fields[1]);
    if (!read) {
      // Go reports a failed read in the payload line, so the other two lines are not compared for
      // such a case.
      EXPECT_EQ("error: " + read.error().message(), go[name + "\tpayload"]);
      continue;
    }
    EXPECT_EQ(read->Payload.text, go[name + "\tpayload"]);
    EXPECT_EQ(gosem::HexEncode(read->Signature.data), go[name + "\tsignature"]);
    const Expected<Value> written = DeliveryFields().TryWrite(*read);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(WriteCompact(*written), go[name + "\tmarshal"]);
  }
}

TEST(JsonFields, RawMembersReadFromAValueAreCompact) {
  const Expected<Value> document = Parse(R"({"payload": { "a" : [1.50, "x"] }, "extra": null})");
  ASSERT_TRUE(document);
  const Expected<Delivery> read = DeliveryFields().Read(*document);
  ASSERT_TRUE(read) << read.error().message();
  // The spaces are gone because a parsed Value does not keep them, but the number keeps its
  // literal: 1.50 does not become 1.5.
  EXPECT_EQ(read->Payload.text, R"({"a":[1.50,"x"]})");
  EXPECT_FALSE(read->Extra.has_value());
  // An empty message is Go's nil one; a text that is not JSON cannot be written.
  Delivery empty;
  EXPECT_THAT(DeliveryFields().TryWrite(empty),
              ::vorn::testing::HasValue(::testing::ResultOf(
                  [](const Value& v) { return WriteCompact(v); },
                  R"({"payload":null,"signature":null,"at":"0001-01-01T00:00:00Z"})")));
  // Set directly, without going through the reader, so the broken text can only be caught when the
  // record is written.
  empty.Payload.text = "{\"a\":";
  EXPECT_THAT(DeliveryFields().TryWrite(empty),
              ::vorn::testing::ErrorIs(
                  "json: error calling MarshalJSON for type json.RawMessage: unexpected end of "
                  "JSON input"));
}

// Has one member for each kind of emptiness: empty text, list and map, an unset optional, a struct
// of zero values and the number 0.
struct Shown {
  std::string Text;
  std::vector<std::string> List;
  std::map<std::string, std::int64_t> Counts;
  std::optional<Inner> Maybe;
  Inner Zero;
  double Ratio = 0;
};

TEST(JsonFields, EmptyRulesChooseWhatIsWritten) {
  struct Case {
    std::string_view name;
    Empty empty;
    std::string_view want;
  };
  // "zero" appears in each row because a plain struct is not empty in itself: InnerFields still
  // writes its blank name, while its count of 0 is left out by its own rule. Even the blank rule
  // keeps it, since the object has a member.
  const Case cases[] = {
      {"write", Empty::kWrite,
       R"({"text":"","list":[],"counts":{},"maybe":null,"zero":{"name":""},"ratio":0})"},
      {"omit", Empty::kOmit, R"({"zero":{"name":""}})"},
      {"null", Empty::kNull,
       R"({"text":null,"list":null,"counts":null,"maybe":null,"zero":{"name":""},"ratio":null})"},
      {"omit blank", Empty::kOmitBlank, R"({"zero":{"name":""}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule is fixed when an entry is added, so each case builds its own table instead of
    // sharing a static one.
    const auto fields = Fields<Shown>("test.Shown")
                            .Text("text", &Shown::Text, c.empty)
                            .List("list", &Shown::List, c.empty)
                            .Map("counts", &Shown::Counts, c.empty)
                            .Object("maybe", &Shown::Maybe, InnerFields(), c.empty)
                            .Object("zero", &Shown::Zero, InnerFields(), c.empty)
                            .Number("ratio", &Shown::Ratio, c.empty);
    const Expected<Value> written = fields.TryWrite(Shown{});
    ASSERT_TRUE(written);
    EXPECT_EQ(WriteCompact(*written), c.want);
  }
  // A record whose members are all left out is blank too.
  const auto blank = Fields<Shown>("test.Shown")
                         .Object("zero", &Shown::Zero,
                                 Fields<Inner>("test.Inner")
                                     .Text("name", &Inner::Name, Empty::kOmitBlank),
                                 Empty::kOmitBlank);
  // The inner name is blank and left out, which leaves the object for "zero" without members, so
  // it is left out in turn. In the last row above the name was written and the object stayed.
  EXPECT_EQ(WriteCompact(blank.Write(Shown{})), "{}");
}

TEST(JsonFields, WritesMembersInTableOrderAndMapsInKeyOrder) {
  Shown shown;
  shown.Text = "<t>";
  shown.List = {"b", "a"};
  // Keys are ordered by byte, so the capital comes first: B (0x42), then a (0x61), then b (0x62).
  shown.Counts = {{"b", 2}, {"a", 1}, {"B", 3}};
  shown.Maybe = Inner{"m", 4};
  // The order differs on purpose from that of the struct, where Text comes first, so the result
  // shows that the table decides.
  const auto fields = Fields<Shown>("test.Shown")
                          .Map("counts", &Shown::Counts)
                          .Object("maybe", &Shown::Maybe, InnerFields())
                          .List("list", &Shown::List)
                          .Text("text", &Shown::Text)
                          .Computed("size", [](const Shown& s) { return s.List.size(); });
  // The list keeps its own order, b before a; only the map is sorted. The angle brackets are
  // written as escapes, and size is 2 because it is computed from the list.
  EXPECT_EQ(WriteCompact(fields.Write(shown)),
            R"({"counts":{"B":3,"a":1,"b":2},"maybe":{"name":"m","count":4},)"
            R"("list":["b","a"],"text":"\u003ct\u003e","size":2})");
}

TEST(JsonFields, NumbersThatGoCannotWriteFail) {
  Shown shown;
  // JSON has no form for infinity, so the write has to return an error.
  shown.Ratio = std::numeric_limits<double>::infinity();
  const auto fields = Fields<Shown>("test.Shown").Number("ratio", &Shown::Ratio);
  EXPECT_THAT(fields.TryWrite(shown), ErrorContains("json: unsupported value: +Inf"));
}

struct Stamped {
  gosem::Time At;
};

// Instants as Go's time.Time writes and reads them: RFC 3339 in the instant's own offset with
// the fraction trimmed; null keeps what was there; years Go cannot write fail.
TEST(JsonFields, TimesAreWrittenAndReadAsGoTimeText) {
  // Errors name the struct without its package part: "test.Stamped" turns up as Stamped.at in the
  // last read case.
  const auto fields = Fields<Stamped>("test.Stamped").Time("at", &Stamped::At);
  // A time member makes the whole table fallible, since some instants have no text.
  EXPECT_TRUE(fields.fallible());
  struct WriteCase {
    gosem::Time at;
    std::string_view want;  // empty: fails
  };
  // Each time is given as Unix seconds, nanoseconds and offset in seconds. In the third row 7200
  // shifts 01:00 UTC to 03:00+02:00, and 1 nanosecond needs nine digits where 500000000 is trimmed
  // to .5.
  const WriteCase writes[] = {
      {{-62135596800, 0, 0}, R"({"at":"0001-01-01T00:00:00Z"})"},
      {{1774746000, 500000000, 0}, R"({"at":"2026-03-29T01:00:00.5Z"})"},
      {{1774746000, 1, 7200}, R"({"at":"2026-03-29T03:00:00.000000001+02:00"})"},
      {{253402300800, 0, 0}, ""},  // 10000-01-01
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.want);
    const Expected<Value> written = fields.TryWrite(Stamped{c.at});
    if (c.want.empty()) {
      EXPECT_THAT(written, ErrorContains("Time.MarshalJSON: year outside of range [0,9999]"));
      continue;
    }
    ASSERT_TRUE(written);
    EXPECT_EQ(WriteCompact(*written), c.want);
    const Expected<Stamped> back = fields.Read(*written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->At, c.at);
  }
  struct ReadCase {
    std::string_view json;
    std::string_view want;  // the instant read, or the error's text
  };
  // A null and a missing member both leave the preset instant alone. "AT" still finds "at", as
  // member names match without regard to case. A time without an offset is refused, and so is a
  // number.
  const ReadCase reads[] = {
      {R"({"at":null})", "2000-01-01T00:00:00Z"},
      {R"({})", "2000-01-01T00:00:00Z"},
      {R"({"AT":"2026-11-01T10:00:00.75+02:00"})", "2026-11-01T10:00:00.75+02:00"},
      {R"({"at":"2026-11-01T10:00:00"})", "parsing time \"2026-11-01T10:00:00\""},
      {R"({"at":5})",
       "json: cannot unmarshal number into Go struct field Stamped.at of type time.Time"},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.json);
    // Starts from an instant that none of the inputs contain, so a member left untouched can be
    // told from one that was read or reset.
    Stamped stamped{*gosem::ParseRfc3339("2000-01-01T00:00:00Z")};
    const Status read = fields.ReadInto(*Parse(c.json), stamped);
    // No flag says which outcome is expected: an unexpected success compares an instant with error
    // text, and an unexpected failure looks for the instant in the message, so both fail.
    if (read) {
      EXPECT_EQ(gosem::FormatRfc3339(stamped.At), c.want);
    } else {
      EXPECT_THAT(read, ErrorContains(std::string(c.want)));
    }
  }
}

TEST(JsonFields, ComputedMembersAreWrittenOnly) {
  const auto fields =
      Fields<Inner>("test.Inner")
          .Computed("upper", [](const Inner& i) { return i.Name + "!"; })
          .Text("name", &Inner::Name);
  // The input's "upper" is accepted and ignored; the write below computes it afresh from the name
  // and gives "n!", not "x".
  const Expected<Inner> read = fields.Read(*Parse(R"({"upper":"x","name":"n"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Name, "n");
  EXPECT_EQ(WriteCompact(fields.Write(*read)), R"({"upper":"n!","name":"n"})");
}

TEST(JsonFields, GivesTemplatesTheGoNamesOfStoredMembers) {
  std::vector<std::string> names;
  for (const gotemplate::FieldInfo& field : OuterFields().GoFields()) names.push_back(field.name);
  // 13 of the 16 entries are listed. Note, Count and Extra are missing, being optional scalars and
  // a free-form Value, while the optional records Main and Tree are present.
  EXPECT_THAT(names, ElementsAre("ID", "Label", "Size", "Small", "Ratio", "On",
                                 "Tags", "Items", "ByName", "Texts", "Main", "Fixed", "Tree"));
}

TEST(JsonFields, ErrorTextsAreGos) {
  EXPECT_EQ(CannotUnmarshal("array", "typecontract.Type").message(),
            "json: cannot unmarshal array into Go value of type typecontract.Type");
  // With a struct and a path the text speaks of a struct field and joins the two with a dot; the
  // shorter call above speaks of a Go value.
  EXPECT_EQ(CannotUnmarshal("number", "string", "Field", "fields.name").message(),
            "json: cannot unmarshal number into Go struct field Field.fields.name of type string");
  EXPECT_EQ(UnknownField("a\"b").message(), R"(json: unknown field "a\"b")");
  EXPECT_THAT(InnerFields().Read(*Parse(R"({"name":1})")), HasError(ErrorCode::kInvalidArgument));
}

TEST(JsonFields, DecodedAnyIsGosViewOfADocument) {
  // The result is what Go maps and float64 numbers would give: keys sorted, the last of the
  // repeated "d" kept, 1.50 written as 1.5 and 1e3 as 1000.
  EXPECT_EQ(WriteCompact(*DecodedAny(*Parse(R"({"b":1.50,"a":[1e3,{"d":1,"c":2,"d":3}]})"))),
            R"({"a":[1000,{"c":2,"d":3}],"b":1.5})");
  // Numbers pass through a double here, and 1e999 is beyond its largest value of about 1.8e308.
  EXPECT_THAT(DecodedAny(*Parse("[1e999]")), HasError(ErrorCode::kOutOfRange));
  // CanonicalAny sorts the keys but keeps number literals as they stand, so 1.0 keeps its zero and
  // 1e999 is no error.
  EXPECT_EQ(WriteCompact(CanonicalAny(*Parse(R"({"b":1e999,"a":1.0})"))),
            R"({"a":1.0,"b":1e999})");
}

}  // namespace
}  // namespace vorn::json
