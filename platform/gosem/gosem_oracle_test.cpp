// Compares every function of the package with Go 1.19's standard library: the Go program under
// testdata/oracle answers the cases of testdata/cases.txt (and sweeps all of Unicode), and
// each answer must match ours byte for byte.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gosem/duration.h"
#include "platform/gosem/format.h"
#include "platform/gosem/path.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/gosem/url.h"
#include "platform/gosem/utf8.h"
#include "testing/files.h"

namespace vorn::gosem {
namespace {

// Checks the package from two sides: the Go oracle answers every case of the table in one run, and
// Answer sends the same fields to our functions and prints what they give in the oracle's layout.
// ExpectCasesMatchGo pairs the two lists by position, so both must hold the same cases in the same
// order. Each table test names the operations it covers and the remaining cases are passed over.
// Errors are turned into text as well, so messages are compared like values. The last two tests do
// without the table: one walks all code points, the other compares generator output with a source
// file.
const std::string kCasesPath = std::string(VORN_SOURCE_DIR) + "/testdata/cases.txt";

// A failed build is recorded here and reported as an empty string, because the ASSERT macros work
// only in functions returning void. Callers must test for the empty result before running
// anything.
std::string OracleBinary() {
  const Expected<std::string> binary =
      oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
                          std::string(VORN_BINARY_DIR) + "/oracle", "gosem_oracle");
  if (!binary) {
    ADD_FAILURE() << binary.error().message();
    return "";
  }
  return *binary;
}

// The status of from_chars is ignored: text that is not a number, or does not fit an int, leaves
// the initial 0, and reading stops at the first character that is not a digit.
int ToInt(const std::string& s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A float operand as the oracle reads it: a literal, or bits:HEX for an exact bit pattern.
double Operand(const std::string& s) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (s.rfind("bits:", 0) == 0) {
    uint64_t bits = 0;
    // The digits start after the five characters of the prefix and carry no 0x, which from_chars
    // would not accept. For example, bits:3ff0000000000000 is 1.0, and bits:8000000000000000 is
    // negative zero.
    std::from_chars(s.data() + 5, s.data() + s.size(), bits, 16);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double v = 0;
  // A literal outside the range of double leaves v at 0, so extreme values need the bits: form.
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Callers name T explicitly, since it cannot be deduced from a lambda passed as a function
// pointer. A failure becomes its message behind "error: ", so our wording has to equal the
// oracle's too.
template <class T>
std::string Result(const Expected<T>& r, std::string (*format)(const T&)) {
  if (!r) return "error: " + r.error().message();
  return format(*r);
}

// Compares floats by representation, so that a difference in the last bit or in the sign of zero
// counts. The sixteen digits are zero-padded, and Operand can read the result back.
std::string FloatBits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "bits:%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

std::string Hex(uint64_t v) { return FormatUint(v, 16); }

// A parsed URL in the oracle's layout: every field, then Hostname() and Port().
std::string UrlLine(const Url& u) {
  // "nil" tells a URL without user information from one with an empty user name, and password_set
  // tells an empty password from an absent one.
  const std::string user = u.user ? Quote(u.user->username) + ":" + Quote(u.user->password) +
                                        ":" + FormatBool(u.user->password_set)
                                  : "nil";
  // Text fields are quoted so that a space or an equals sign inside a value cannot be taken for
  // the start of the next field.
  return "scheme=" + Quote(u.scheme) + " opaque=" + Quote(u.opaque) + " user=" + user +
         " host=" + Quote(u.host) + " hostname=" + Quote(u.Hostname()) + " port=" +
         Quote(u.Port()) + " path=" + Quote(u.path) + " rawpath=" + Quote(u.raw_path) +
         " omithost=" + FormatBool(u.omit_host) + " forcequery=" + FormatBool(u.force_query) +
         " query=" + Quote(u.raw_query) + " fragment=" + Quote(u.fragment) +
         " rawfragment=" + Quote(u.raw_fragment);
}

// A parsed time in the oracle's layout: the instant, the offset and both writers' texts.
std::string TimeLine(const Time& t) {
  return "unix=" + FormatInt(t.unix_seconds) + " nanos=" + FormatInt(t.nanos) +
         " offset=" + FormatInt(t.offset_seconds) + " text=" + FormatRfc3339(t) +
         " date=" + FormatDate(t);
}

// Unix seconds need the wider type: 4294967296 does not fit a 32-bit int, where ToInt would leave
// 0. Unreadable text gives 0 here as well.
int64_t ToInt64(const std::string& s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Our answer to one table case, in the text the oracle prints for it.
std::string Answer(const std::vector<std::string>& f) {
  // The operation comes first and its operands follow from f[1]. They are indexed without a check,
  // so a table line must carry as many as its branch reads.
  const std::string& op = f[0];
  // The operands alone, for operations that take a list of varying length.
  const std::vector<std::string> rest(f.begin() + 1, f.end());
  if (op == "quote") return Quote(f[1]);
  if (op == "quoterune") {
    // Code points are written in hexadecimal. An unsigned type also holds ffffffff, the bits of
    // Go's rune -1, which a signed 32-bit read would reject as out of range.
    uint32_t r = 0;
    std::from_chars(f[1].data(), f[1].data() + f[1].size(), r, 16);
    return QuoteRune(r);
  }
  if (op == "quoteascii") return QuoteToASCII(f[1]);
  if (op == "quoteruneascii") {
    uint32_t r = 0;
    std::from_chars(f[1].data(), f[1].data() + f[1].size(), r, 16);
    return QuoteRuneToASCII(r);
  }
  if (op == "canbackquote") return FormatBool(CanBackquote(f[1]));
  if (op == "unquote") {
    return Result<std::string>(Unquote(f[1]), [](const std::string& s) { return s; });
  }
  if (op == "unquotechar") {
    // The second operand is the quote character. When it is empty, index 0 reads the string's
    // terminator, so the quote passed is the zero character.
    return Result<UnquotedChar>(UnquoteChar(f[1], f[2][0]), [](const UnquotedChar& c) {
      return Hex(c.value) + " " + FormatBool(c.multibyte) + " " + std::string(c.tail);
    });
  }
  if (op == "parseint") {
    return Result<int64_t>(ParseInt(f[1], ToInt(f[2]), ToInt(f[3])),
                           [](const int64_t& v) { return FormatInt(v); });
  }
  if (op == "parseuint") {
    return Result<uint64_t>(ParseUint(f[1], ToInt(f[2]), ToInt(f[3])),
                            [](const uint64_t& v) { return FormatUint(v); });
  }
  if (op == "parsebool") {
    return Result<bool>(ParseBool(f[1]), [](const bool& v) { return FormatBool(v); });
  }
  if (op == "parsefloat") {
    return Result<double>(ParseFloat(f[1], ToInt(f[2])),
                          [](const double& v) { return FloatBits(v); });
  }
  // The operands after the number are the format letter, the precision and the bit size.
  if (op == "formatfloat") return FormatFloat(Operand(f[1]), f[2][0], ToInt(f[3]), ToInt(f[4]));
  if (op == "formatv") return FormatV(Operand(f[1]));
  // The cast rounds the operand to float and lets FormatV see that type. Widened back to double,
  // 0.1 would be 0.10000000149011612 and show those digits.
  if (op == "formatv32") return FormatV(static_cast<float>(Operand(f[1])));
  if (op == "formatvlist") return FormatV(rest);
  if (op == "formatvmap") {
    std::map<std::string, std::string> m;
    // Operands are taken as key and value in turn. A repeated key keeps its last value, as
    // assignment to a Go map does, and a key left without a value is dropped.
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) m.insert_or_assign(rest[i], rest[i + 1]);
    return FormatV(m);
  }
  if (op == "parseduration") {
    return Result<std::chrono::nanoseconds>(
        ParseDuration(f[1]), [](const std::chrono::nanoseconds& d) { return FormatInt(d.count()); });
  }
  if (op == "formatduration") {
    int64_t n = 0;
    std::from_chars(f[1].data(), f[1].data() + f[1].size(), n);
    return FormatDuration(std::chrono::nanoseconds(n));
  }
  if (op == "clean") return Clean(f[1]);
  if (op == "join") return Join(rest);
  if (op == "rel") {
    return Result<std::string>(Rel(f[1], f[2]), [](const std::string& s) { return s; });
  }
  if (op == "base") return Base(f[1]);
  if (op == "dir") return Dir(f[1]);
  if (op == "ext") return Ext(f[1]);
  if (op == "isabs") return FormatBool(IsAbs(f[1]));
  if (op == "split") {
    const SplitPath s = Split(f[1]);
    // The bar marks where the path was cut: "a/b" gives "a/|b", and "b" gives "|b".
    return s.dir + "|" + s.file;
  }
  if (op == "decoderune") {
    const DecodedRune d = DecodeRune(f[1]);
    return Hex(d.rune) + "/" + FormatInt(d.size);
  }
  if (op == "decodeall") {
    std::string out;
    // Each round drops the bytes just decoded, so the loop relies on a size of at least 1 for
    // non-empty input; Go gives a bad byte the replacement character with width 1. The bytes 61 ff
    // thus print "61/1 fffd/1 valid=false count=2".
    for (std::string_view s = f[1]; !s.empty();) {
      const DecodedRune d = DecodeRune(s);
      if (!out.empty()) out.push_back(' ');
      out += Hex(d.rune) + "/" + FormatInt(d.size);
      s.remove_prefix(static_cast<std::size_t>(d.size));
    }
    return out + " valid=" + FormatBool(ValidString(f[1])) +
           " count=" + FormatUint(RuneCount(f[1]));
  }
  if (op == "decodelast") {
    const DecodedRune d = DecodeLastRune(f[1]);
    return Hex(d.rune) + "/" + FormatInt(d.size);
  }
  if (op == "trimspace") return std::string(TrimSpace(f[1]));
  if (op == "stringssplit") {
    const std::vector<std::string_view> pieces = SplitString(f[1], f[2]);
    // The count and the brackets make empty pieces visible: "a,,b" split at "," prints
    // "3[a][][b]".
    std::string out = std::to_string(pieces.size());
    for (std::string_view p : pieces) out.append("[").append(p).append("]");
    return out;
  }
  if (op == "stringsjoin") {
    // The separator is the first operand, so the pieces start one further on: the operands ",",
    // "a" and "b" give "a,b".
    return JoinStrings(std::span<const std::string>(rest.begin() + 1, rest.end()), f[1]);
  }
  if (op == "parseurl") return Result<Url>(ParseUrl(f[1]), UrlLine);
  if (op == "parserequesturi") return Result<Url>(ParseRequestUri(f[1]), UrlLine);
  if (op == "urlredacted") {
    return Result<Url>(ParseUrl(f[1]),
                       [](const Url& u) { return u.String() + " " + u.Redacted(); });
  }
  if (op == "queryescape") return QueryEscape(f[1]);
  if (op == "pathescape") return PathEscape(f[1]);
  if (op == "parserfc3339") return Result<Time>(ParseRfc3339(f[1]), TimeLine);
  if (op == "parsedate") return Result<Time>(ParseDate(f[1]), TimeLine);
  if (op == "formatrfc3339") {
    // Braces reject a narrowing conversion from int64_t, hence the two casts.
    const Time t{ToInt64(f[1]), static_cast<int32_t>(ToInt64(f[2])),
                 static_cast<int32_t>(ToInt64(f[3]))};
    return FormatRfc3339(t) + " " + FormatDate(t);
  }
  if (op == "stringsfields") {
    const std::vector<std::string_view> pieces = Fields(f[1]);
    std::string out = std::to_string(pieces.size());
    for (std::string_view p : pieces) out.append("[").append(p).append("]");
    return out;
  }
  if (op == "tolower") return ToLowerString(f[1]);
  if (op == "toupper") return ToUpperString(f[1]);
  if (op == "match") {
    return Result<bool>(Match(f[1], f[2]), [](const bool& b) { return FormatBool(b); });
  }
  if (op == "encoderune") {
    // Only values past the last code point are replaced below. A surrogate such as d800 reaches
    // EncodeRune unchanged, so its own treatment of it is compared.
    uint64_t r = 0;
    std::from_chars(f[1].data(), f[1].data() + f[1].size(), r, 16);
    std::string out;
    // Go's rune is an int32: ffffffff is -1, which is invalid like any value past U+10FFFF.
    EncodeRune(out, r > kMaxRune ? kMaxRune + 1 : static_cast<char32_t>(r));
    return out;
  }
  // Reached when a test lists an operation that has no branch above; the text then enters the
  // comparison like any other answer.
  return "unknown operation " + op;
}

// Runs the oracle over the whole table and compares the cases whose operation is in `ops`.
void ExpectCasesMatchGo(const std::vector<std::string>& ops) {
  const Expected<std::vector<oracle::TableCase>> table = oracle::ReadTable(kCasesPath);
  ASSERT_TRUE(table) << table.error().message();
  const std::string binary = OracleBinary();
  ASSERT_FALSE(binary.empty());
  const Expected<std::vector<std::string>> go = oracle::RunOracle(binary, {"cases", kCasesPath});
  ASSERT_TRUE(go) << go.error().message();
  // The loop indexes both lists with the same i, so unequal sizes must stop the test here.
  ASSERT_EQ(go->size(), table->size()) << "the oracle answered a different number of cases";

  int compared = 0;
  for (std::size_t i = 0; i < table->size(); ++i) {
    const oracle::TableCase& c = (*table)[i];
    // Skipped cases still advance i, which keeps each remaining case beside its own answer.
    if (std::find(ops.begin(), ops.end(), c.fields[0]) == ops.end()) continue;
    SCOPED_TRACE("cases.txt:" + std::to_string(c.line) + ": " + c.text);
    // Only our side is escaped here; the oracle's line is compared as received.
    EXPECT_EQ(oracle::Escape(Answer(c.fields)), (*go)[i]);
    ++compared;
  }
  // Without this check, a test whose operation names match nothing in the table would pass without
  // comparing anything.
  EXPECT_GT(compared, 0) << "no case in the table for these operations";
}

TEST(GosemOracle, QuoteMatchesGo) {
  ExpectCasesMatchGo({"quote", "quoterune", "quoteascii", "quoteruneascii", "canbackquote"});
}

TEST(GosemOracle, UnquoteMatchesGo) { ExpectCasesMatchGo({"unquote", "unquotechar"}); }

TEST(GosemOracle, IntegerAndBoolParsingMatchesGo) {
  ExpectCasesMatchGo({"parseint", "parseuint", "parsebool"});
}

TEST(GosemOracle, FloatParsingMatchesGo) { ExpectCasesMatchGo({"parsefloat"}); }

TEST(GosemOracle, FloatFormattingMatchesGo) { ExpectCasesMatchGo({"formatfloat"}); }

TEST(GosemOracle, FormatVMatchesGo) {
  ExpectCasesMatchGo({"formatv", "formatv32", "formatvlist", "formatvmap"});
}

TEST(GosemOracle, DurationsMatchGo) { ExpectCasesMatchGo({"parseduration", "formatduration"}); }

TEST(GosemOracle, PathsMatchGo) {
  ExpectCasesMatchGo({"clean", "join", "rel", "base", "dir", "ext", "isabs", "split"});
}

TEST(GosemOracle, StringsMatchGo) {
  ExpectCasesMatchGo(
      {"trimspace", "stringssplit", "stringsjoin", "stringsfields", "tolower", "toupper"});
}

TEST(GosemOracle, Utf8MatchesGo) {
  ExpectCasesMatchGo({"decoderune", "decodeall", "decodelast", "encoderune"});
}

TEST(GosemOracle, UrlsMatchGo) {
  ExpectCasesMatchGo(
      {"parseurl", "parserequesturi", "urlredacted", "queryescape", "pathescape"});
}

TEST(GosemOracle, PatternMatchingMatchesGo) { ExpectCasesMatchGo({"match"}); }

TEST(GosemOracle, Rfc3339TimesMatchGo) {
  // The last operation builds its Time from plain numbers, so the writers are also tried on values
  // that no parser produced.
  ExpectCasesMatchGo({"parserfc3339", "parsedate", "formatrfc3339"});
}

// Our line for one code point, in the oracle's "unicode" layout.
std::string UnicodeLine(char32_t r) {
  std::string classes;
  // Each class has a fixed place, filled by its letter or a dash, so a line shows which class
  // differs. The line for "A" begins "41 aL---U-PG 41 61".
  const auto flag = [&classes](bool b, char c) { classes.push_back(b ? c : '-'); };
  flag(CategoryOf(r) != UnicodeCategory::kCn, 'a');
  flag(IsLetter(r), 'L');
  flag(IsDigit(r), 'D');
  flag(IsNumber(r), 'N');
  flag(IsSpace(r), 'S');
  flag(IsUpper(r), 'U');
  flag(IsLower(r), 'l');
  flag(IsPrint(r), 'P');
  flag(IsGraphic(r), 'G');
  std::string one;
  // Quote takes a string, so the code point is encoded first. Surrogates have no UTF-8 form of
  // their own, so for them the last column also depends on what EncodeRune writes instead.
  EncodeRune(one, r);
  return Hex(r) + " " + classes + " " + Hex(ToUpper(r)) + " " + Hex(ToLower(r)) + " " +
         oracle::Escape(Quote(one));
}

// Every code point's classes, case mappings and quoting against Go: all of them must agree,
// those that later Unicode versions assigned included.
TEST(GosemOracle, UnicodeClassesMatchGoForEveryCodePoint) {
  const std::string binary = OracleBinary();
  ASSERT_FALSE(binary.empty());
  const Expected<std::vector<std::string>> go = oracle::RunOracle(binary, {"unicode"});
  ASSERT_TRUE(go) << go.error().message();
  // One line for each value from 0 to kMaxRune, hence the added 1; line r then belongs to code
  // point r.
  ASSERT_EQ(go->size(), static_cast<std::size_t>(kMaxRune) + 1);

  int mismatches = 0;
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    const std::string& want = (*go)[r];
    const std::string got = UnicodeLine(r);
    if (got == want) continue;
    // Only the first 50 differences are printed, since one wrong table range could produce
    // thousands. The counter keeps running, and the check after the loop shows the total.
    if (++mismatches <= 50) ADD_FAILURE() << "code point " << Hex(r) << ": want " << want << ", got " << got;
  }
  EXPECT_EQ(mismatches, 0);
}

// The checked-in tables are what the generator makes from the Go installed here.
TEST(GosemOracle, UnicodeTablesAreGeneratedFromGo) {
  const Expected<std::string> generator =
      oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/unicodegen/main.go",
                          std::string(VORN_BINARY_DIR) + "/oracle", "gosem_unicodegen");
  ASSERT_TRUE(generator) << generator.error().message();
  const Expected<std::string> generated = oracle::RunOracleOutput(*generator, {});
  ASSERT_TRUE(generated) << generated.error().message();
  const std::string checked_in =
      vorn::testing::ReadFile(std::string(VORN_SOURCE_DIR) + "/unicode_tables.cpp");
  // An empty text is taken as a failed read, so that it is not reported as an outdated table.
  ASSERT_FALSE(checked_in.empty()) << "cannot read unicode_tables.cpp";
  // Comparing inside EXPECT_TRUE keeps a failure from printing both complete files, as EXPECT_EQ
  // would.
  EXPECT_TRUE(*generated == checked_in)
      << "unicode_tables.cpp is out of date: run testdata/unicodegen (see its main.go)";
}

}  // namespace
}  // namespace vorn::gosem
