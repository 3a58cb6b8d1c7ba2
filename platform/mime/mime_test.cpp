/*
 * Checks the extension table against literal expectations and the sniffer against answers computed
 * by a Go program. SniffCases derives inputs from a data file and adds edge cases of its own. The
 * comparison test writes them escaped to a file, runs the Go program on it and matches the answers
 * to the inputs by position, so the order must stay the same.
 */
#include "platform/mime/mime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"

namespace vorn::mime {
namespace {

TEST(Mime, TypeByExtensionUsesTheFixedTable) {
  const struct {
    const char* ext;
    const char* want;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},  {".CSS", "text/css; charset=utf-8"},
      {".Html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},        {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},        {".avif", "image/avif"},
      {".jpg", "image/jpeg"},               {".jpeg", "image/jpeg"},
      {".xml", "text/xml; charset=utf-8"},  {".pdf", "application/pdf"},
      {".png", "image/png"},                {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".txt", ""},                         {"css", ""},
      {".mp4", ""},                         {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(TypeByExtension(c.ext), c.want);
  }
  EXPECT_EQ(ContentType(".css", "\x00"), "text/css; charset=utf-8");
  // The length is given because a string_view made from a bare literal would stop at the first
  // NUL.
  EXPECT_EQ(ContentType(".bin", std::string_view("\x00\x01", 2)), "application/octet-stream");
  EXPECT_EQ(ContentType("", "hello"), "text/plain; charset=utf-8");
}

// Every case of the table, and derived from its lines: each cut short at every length, each
// with its last byte changed, each behind white space, each byte alone, and the sniffing
// limit (a binary byte at 511 counts, one at 512 does not).
std::vector<std::string> SniffCases() {
  const auto table = gosem::oracle::ReadTable(std::string(VORN_SOURCE_DIR) +
                                              "/testdata/sniff_cases.txt");
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the early
  // return below then stops the use of a missing table.
  EXPECT_TRUE(table.has_value());
  std::vector<std::string> cases;
  if (!table) return cases;
  for (const auto& row : *table) {
    const std::string& data = row.fields.at(0);
    cases.push_back(data);
    // Cuts stop at 39 bytes: a 5-byte row gives lengths 0 to 4, a 100-byte row 0 to 39.
    for (size_t n = 0; n < data.size() && n < 40; ++n) cases.push_back(data.substr(0, n));
    if (!data.empty()) {
      std::string changed = data;
      // Flipping this bit changes the case of an ASCII letter ('l' to 'L') and turns '>' into the
      // control byte 0x1E.
      changed.back() = static_cast<char>(changed.back() ^ 0x20);
      cases.push_back(changed);
    }
    cases.push_back(" \t" + data);
  }
  for (int b = 0; b < 256; ++b) cases.push_back(std::string(1, static_cast<char>(b)));
  cases.push_back(std::string(511, 'a') + '\x01');
  cases.push_back(std::string(512, 'a') + '\x01');
  // The tag starts at byte 600, past the limit, so only spaces are looked at.
  cases.push_back(std::string(600, ' ') + "<html>");
  cases.push_back("");
  return cases;
}

TEST(Mime, DetectContentTypeAgreesWithGo) {
  const std::string dir = VORN_BINARY_DIR;
  const auto binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go", dir + "/oracle", "mime_oracle");
  ASSERT_TRUE(binary.has_value()) << binary.error().message();
  const std::vector<std::string> cases = SniffCases();
  const std::string file = dir + "/sniff_cases.generated";
  {
    // The block closes the stream, and so flushes it, before the Go program opens the file.
    std::ofstream out(file, std::ios::binary);
    for (const std::string& c : cases) out << gosem::oracle::Escape(c) << '\n';
  }
  const auto answers = gosem::oracle::RunOracle(*binary, {file});
  ASSERT_TRUE(answers.has_value()) << answers.error().message();
  // Fatal on a mismatch, as the loop indexes both lists with one counter.
  ASSERT_EQ(answers->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(gosem::oracle::Escape(cases[i]));
    EXPECT_EQ(DetectContentType(cases[i]), (*answers)[i]);
  }
}

}  // namespace
}  // namespace vorn::mime
