/*
 * Drives TabWriter through an in-memory sink and checks both the aligned text and the moment at
 * which it is written. Two tests carry their expected text as literals; the last one reads its
 * inputs from a case table and takes the expected text from a Go program that the oracle helpers
 * build and run. Aligned writes a list of chunks, flushes and returns the whole text, so the tests
 * built on it see only the final result; the timing is checked on a sink directly.
 */
#include "platform/gosem/tabwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using vorn::testing::IsOk;

class StringSink final : public ByteWriter {
 public:
  Status Write(std::string_view chunk) override {
    text += chunk;
    ++writes;
    return Ok();
  }
  std::string text;
  int writes = 0;
};

std::string Aligned(int minwidth, int tabwidth, int padding, char padchar,
                    const std::vector<std::string>& chunks) {
  // Declared before the writer, which keeps a pointer to it, so that it is also destroyed after
  // the writer.
  StringSink sink;
  TabWriter writer(sink, minwidth, tabwidth, padding, padchar);
  for (const std::string& chunk : chunks) EXPECT_THAT(writer.Write(chunk), IsOk());
  EXPECT_THAT(writer.Flush(), IsOk());
  return sink.text;
}

TEST(TabWriter, PadsEachColumnBlockToItsWidestCell) {
  // The first column is 7 + 2 = 9 wide ("TASK ID" plus padding), so "t1" gets 7 spaces; the second
  // is 9 + 2 = 11.
  EXPECT_EQ(Aligned(0, 4, 2, ' ',
                    {"TASK ID\tCOLUMN ID\tTITLE\n", "t1\tc1\tFirst\n", "t22\tc1\tSecond\n"}),
            "TASK ID  COLUMN ID  TITLE\n"
            "t1       c1         First\n"
            "t22      c1         Second\n");
  // A line without the column ends the block: the next block has its own widths.
  EXPECT_EQ(Aligned(0, 4, 2, ' ', {"a\tb\n", "aaaa\tb\n", "one cell\n", "x\tb\n"}),
            "a     b\naaaa  b\none cell\nx  b\n");
}

TEST(TabWriter, WritesOnlyWhenALineOfOneCellEndsABlock) {
  StringSink sink;
  TabWriter writer(sink, 0, 4, 2, ' ');
  ASSERT_THAT(writer.Write("a\tb\n"), IsOk());
  // A following line could still widen the column, so nothing may come out yet.
  EXPECT_EQ(sink.text, "");
  ASSERT_THAT(writer.Write("plain\n"), IsOk());
  EXPECT_EQ(sink.text, "a  b\nplain\n");
  ASSERT_THAT(writer.Write("x\ty"), IsOk());
  ASSERT_THAT(writer.Flush(), IsOk());
  EXPECT_EQ(sink.text, "a  b\nplain\nx  y");
}

// Every case of testdata/tabwriter_cases.txt, as Go 1.19's text/tabwriter writes it.
TEST(TabWriter, MatchesGo) {
  const std::string dir = VORN_SOURCE_DIR;
  const std::string cases_path = dir + "/testdata/tabwriter_cases.txt";
  const Expected<std::string> binary =
      oracle::BuildOracle(dir + "/testdata/tabwriter_oracle/main.go",
                          std::string(VORN_BINARY_DIR) + "/oracle", "tabwriter_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const Expected<std::vector<oracle::TableCase>> table = oracle::ReadTable(cases_path);
  ASSERT_TRUE(table) << table.error().message();
  const Expected<std::vector<std::string>> answers = oracle::RunOracle(*binary, {cases_path});
  ASSERT_TRUE(answers) << answers.error().message();
  // Answers are paired with cases by index below, so a missing or extra output line must stop the
  // test here.
  ASSERT_EQ(answers->size(), table->size());
  for (std::size_t i = 0; i < table->size(); ++i) {
    const oracle::TableCase& c = (*table)[i];
    ASSERT_GE(c.fields.size(), 4u) << "line " << c.line;
    // The first four fields are the constructor's arguments; each further field is a separate
    // Write, so a case can split its text anywhere.
    const std::vector<std::string> chunks(c.fields.begin() + 4, c.fields.end());
    const std::string got = Aligned(std::stoi(c.fields[0]), std::stoi(c.fields[1]),
                                    std::stoi(c.fields[2]), c.fields[3].at(0), chunks);
    EXPECT_EQ(oracle::Escape(got), (*answers)[i]) << "line " << c.line << ": " << c.text;
  }
}

}  // namespace
}  // namespace vorn::gosem
