// Compares the Markdown import with a conversion written with Go's regexp, strings, bufio and
// encoding/json (testdata/markdown_oracle/main.go) over the cases of
// testdata/markdown_cases.txt: the patterns, the escapes of the JSON writer and the order of
// members must agree byte for byte.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/gosem/testing/oracle.h"

namespace vorn::types {
namespace {

namespace oracle = gosem::oracle;

// The oracle's lookup: URLs under https://video.example/ are videos.
std::optional<VideoEmbed> Lookup(std::string_view url) {
  if (!url.starts_with("https://video.example/")) return std::nullopt;
  VideoEmbed embed{.Source = std::string(url)};
  if (url.ends_with("/full")) embed.Video = "https://video.example/v.mp4";
  return embed;
}

TEST(MarkdownOracle, ConversionsAgreeWithGo) {
  const std::filesystem::path source = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  const std::string table = (source / "markdown_cases.txt").string();
  const Expected<std::vector<oracle::TableCase>> cases = oracle::ReadTable(table);
  ASSERT_TRUE(cases.has_value()) << cases.error().message();
  const Expected<std::string> binary = oracle::BuildOracle(
      (source / "markdown_oracle/main.go").string(), std::string(VORN_BINARY_DIR) + "/go-oracle",
      "markdown_oracle");
  ASSERT_TRUE(binary.has_value()) << binary.error().message();
  const Expected<std::vector<std::string>> go = oracle::RunOracle(*binary, {table});
  ASSERT_TRUE(go.has_value()) << go.error().message();
  ASSERT_EQ(go->size(), cases->size());

  const clock::FakeClock clock(clock::Clock::WallTime(std::chrono::milliseconds(1'700'000'000'250)));
  for (std::size_t i = 0; i < cases->size(); ++i) {
    const oracle::TableCase& c = (*cases)[i];
    SCOPED_TRACE(c.text);
    ASSERT_EQ(c.fields.size(), 2u);
    const Expected<std::string> ours = ParseMarkdownContent(c.fields[1], clock, Lookup);
    EXPECT_EQ(oracle::Escape(ours ? *ours : "error: " + ours.error().message()), (*go)[i]);
  }
}

}  // namespace
}  // namespace vorn::types
