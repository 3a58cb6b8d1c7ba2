/*
 * Tests MultipartWriter over an in-memory sink: the boundary it draws, its refusal to change that
 * boundary late, and a table of cases answered by a Go program that the test builds and runs. For
 * each case both sides are brought to one line of escaped text, so bodies, content types and
 * errors all compare as strings.
 */
#include "platform/http/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::http {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Joins all chunks into one string and never reports a failure.
class StringSink final : public ByteWriter {
 public:
  Status Write(std::string_view chunk) override {
    text += chunk;
    return Ok();
  }
  std::string text;
};

TEST(MultipartWriter, DrawsAFreshBoundaryOfSixtyHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    StringSink sink;
    MultipartWriter writer(sink);
    EXPECT_THAT(writer.Boundary(), ::testing::MatchesRegex("[0-9a-f]{60}"));
    EXPECT_EQ(writer.FormDataContentType(), "multipart/form-data; boundary=" + writer.Boundary());
    seen.insert(writer.Boundary());
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(MultipartWriter, RefusesANewBoundaryOnceAPartIsWritten) {
  StringSink sink;
  MultipartWriter writer(sink);
  // Starting the part already writes the boundary line, so no body bytes are needed for the
  // refusal.
  ASSERT_THAT(writer.CreateFormField("a"), IsOk());
  EXPECT_THAT(writer.SetBoundary("late"), ErrorIs("mime: SetBoundary called after write"));
}

// Every case of testdata/multipart_cases.txt, as Go 1.19's mime/multipart writes it.
TEST(MultipartWriter, MatchesGo) {
  const std::string dir = VORN_SOURCE_DIR;
  const std::string cases_path = dir + "/testdata/multipart_cases.txt";
  const Expected<std::string> binary =
      gosem::oracle::BuildOracle(dir + "/testdata/multipart_oracle.go",
                                 std::string(VORN_BINARY_DIR) + "/oracle", "multipart_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const auto table = gosem::oracle::ReadTable(cases_path);
  ASSERT_TRUE(table) << table.error().message();
  const auto answers = gosem::oracle::RunOracle(*binary, {cases_path});
  ASSERT_TRUE(answers) << answers.error().message();
  // Answers are paired with cases by index, so the counts must agree first.
  ASSERT_EQ(answers->size(), table->size());
  for (std::size_t i = 0; i < table->size(); ++i) {
    const gosem::oracle::TableCase& c = (*table)[i];
    StringSink sink;
    MultipartWriter writer(sink);
    std::string got;
    if (Status set = writer.SetBoundary(c.fields.at(0)); !set) {
      got = "error\t" + gosem::oracle::Escape(set.error().message());
    } else {
      // Field 0 is the boundary; then come groups of four: kind, field name, file name, body. With
      // nine fields, f takes 1 and 5. The file name is read for "file" groups only.
      for (std::size_t f = 1; f + 4 <= c.fields.size(); f += 4) {
        Expected<ByteWriter*> part = c.fields[f] == "file"
                                         ? writer.CreateFormFile(c.fields[f + 1], c.fields[f + 2])
                                         : writer.CreateFormField(c.fields[f + 1]);
        ASSERT_THAT(part, IsOk());
        ASSERT_THAT((*part)->Write(c.fields[f + 3]), IsOk());
      }
      ASSERT_THAT(writer.Close(), IsOk());
      got = gosem::oracle::Escape(sink.text) + "\t" +
            gosem::oracle::Escape(writer.FormDataContentType());
    }
    EXPECT_EQ(got, (*answers)[i]) << "line " << c.line << ": " << c.text;
  }
}

}  // namespace
}  // namespace vorn::http
