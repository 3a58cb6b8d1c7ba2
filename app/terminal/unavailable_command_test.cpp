#include "app/terminal/unavailable_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::W;

TEST(UnavailableCommand, ShowsItsRowAndFailsOnlyWhenRun) {
  // The rows cover help under the command's own name, help under doc_name, and a fixed text. The
  // last row sets doc_name too, so "ignored" turning up in the help would show the wrong
  // precedence.
  const struct {
    UnbuiltCommand row;
    std::string doc;
  } cases[] = {
      {{"deploy", "Build and deploy"}, "\nCommand: deploy\nDescription: Build and deploy\n\n"},
      {{.name = "re", .short_desc = "Regenerate", .doc_name = "rec"},
       "\nCommand: rec\nDescription: Regenerate\n\n"},
      {{"version:set", "Set the source version", "fixed help\n", "ignored"}, "fixed help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    const UnavailableCommand command(c.row);
    EXPECT_EQ(command.Doc(), c.doc);
    EXPECT_EQ(command.ShortDesc(), c.row.short_desc);
    // Starts non-empty to tell appending from overwriting.
    std::string line = "  ";
    command.AppendShortDesc(line);
    EXPECT_EQ(line, "  " + std::string(c.row.short_desc));
    // Any words are accepted, and nothing is declared that the environment could set.
    ArgDecoder decoder(ArgDecoderOptions{.set_name = std::string(c.row.name), .prefix = "VORN"});
    auto parsed = command.Parse(decoder, W({"--any=option", "positional", "--", "x"}));
    // Has to be an ASSERT, since the next statement dereferences the result.
    ASSERT_TRUE(parsed.has_value());
    const Status ran = (*parsed)->Run(Context::Background());
    EXPECT_THAT(ran, ErrorIs(std::string(c.row.name) + " is not available in this build"));
    EXPECT_THAT(ran, HasError(ErrorCode::kUnimplemented));
  }
}

}  // namespace
}  // namespace vorn::terminal
