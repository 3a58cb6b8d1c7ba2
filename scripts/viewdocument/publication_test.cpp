/*
 * Tests how publish blocks are read and how a Publication is written as JSON. The helpers each
 * return complete lines ending in a newline, so a test builds a block by joining their results in
 * the order it wants to try. Rejected blocks are compared by their error text, accepted ones by
 * the fields read back.
 */
#include "scripts/viewdocument/publication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Names the route after the length of its path: /products gives r9 and /products/:id gives r13.
// Two paths of equal length in one block would therefore share a name. A path with a parameter
// also gets a context.
std::string Route(std::string_view path) {
  return "route:add --name=r" + std::to_string(path.size()) + " --path=" + std::string(path) +
         " --access=public" + (path.find(':') != std::string_view::npos ? " --context=shop" : "") +
         "\n";
}

// Numbers both names and paths from zero, so the routes of one call never repeat: a count of 2
// gives r0 at /p0 and r1 at /p1.
std::string Routes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "route:add --name=r" + std::to_string(i) + " --path=/p" + std::to_string(i) +
            " --access=public\n";
  }
  return text;
}

std::string Labels(std::string_view options) { return "labels:set " + std::string(options) + "\n"; }

// Success and presence are separate here: the outer Expected holds a value, while the optional
// inside it is empty.
TEST(ParsePublication, AnEmptyBlockPublishesNothing) {
  Expected<std::optional<Publication>> read = ParsePublication("");
  ASSERT_THAT(read, IsOk());
  EXPECT_FALSE(read->has_value());
}

TEST(ParsePublication, RejectsBadBlocks) {
  const std::string kNeeds = "publication needs routes and a concrete navigation target";
  const std::string kLabels = "invalid publication labels";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // Most label cases add one good route, so that the label is the only thing wrong. Sizes sit just
  // past the limit: nine routes against eight, 241 bytes against 240, and a key of one letter plus
  // 128 more. The case with a parameter puts a concrete route second, which shows that a later
  // route does not rescue the label.
  const std::vector<Case> cases = {
      {"only labels", Labels("--title-key=home.title"), kNeeds},
      {"nine routes", Routes(9), kNeeds},
      {"a navigation label before a parameter",
       Labels("--nav-label=Product") + Route("/products/:id") + Route("/products"), kNeeds},
      {"a second labels:set", Labels("--title-key=a") + Labels("--title-key=b") + Routes(1),
       kLabels},
      {"a navigation key without a label", Labels("--nav-key=nav.home") + Routes(1), kLabels},
      {"a title key of 129 characters", Labels("--title-key=a" + std::string(128, 'b')) + Routes(1),
       kLabels},
      {"a title key starting with a digit", Labels("--title-key=1home") + Routes(1), kLabels},
      {"a navigation key that is no key", Labels("--nav-key=-x --nav-label=X") + Routes(1),
       kLabels},
      {"a label of 241 bytes", Labels("--nav-label=" + std::string(241, 'x')) + Routes(1), kLabels},
      {"a route without access and name", "route:add --path=/products\n",
       R"(route "/products" requires explicit access)"},
      {"a doubled slash", "route:add --name=x --access=public --path=//x\n",
       R"(invalid publication path "//x")"},
      {"an unnamed search route below the built-in one", "route:add --path=/search/x\n",
       R"(route "/search/x" requires explicit access)"},
      {"another command", "page:add --path=/x\n",
       "command page:add is unavailable in this subterminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParsePublication(c.text), ErrorIs(c.want));
  }
}

TEST(ParsePublication, ReadsRoutesInOrderWithTheirDefaultAccessAndTheLabels) {
  const std::string text = Labels("--title-key=shop.title --nav-key=nav.shop --nav-label=" +
                                  std::string(240, 'x')) +
                           Route("/products") + Route("/products/:id") +
                           "route:add --path=/search\n";
  // The label is exactly 240 bytes, the longest accepted, and the parameter in the second route
  // does no harm because the first is concrete. The last route gives only a path, to show the
  // access filled in for it.
  Expected<std::optional<Publication>> read = ParsePublication(text);
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  const Publication& publication = **read;
  // Stops the test on a wrong count, since the lines below index up to the third route.
  ASSERT_EQ(publication.Routes.size(), 3u);
  EXPECT_EQ(publication.Routes[1].Context, "shop");
  EXPECT_EQ(publication.Routes[2].Access, "authenticated");
  EXPECT_EQ(publication.TitleKey, "shop.title");
  EXPECT_EQ(publication.NavKey, "nav.shop");
  EXPECT_EQ(publication.NavLabel.size(), 240u);

  // Eight routes are the most accepted, the counterpart of the nine rejected above.
  Expected<std::optional<Publication>> eight = ParsePublication(Routes(8));
  ASSERT_THAT(eight, IsOk());
  EXPECT_EQ((*eight)->Routes.size(), 8u);
  EXPECT_THAT(ParsePublication(Labels("--nav-label=Shop") + Routes(1)), IsOk());
}

// Compares the exact text, so the order of the members matters as well as their presence. The
// unset context and permission of the route are left out too.
TEST(Publication, JsonLeavesOutEmptyLabels) {
  Publication bare{.Routes = {{.Name = "home", .Path = "/", .Access = "public"}}};
  EXPECT_EQ(json::WriteCompact(ToJson(bare)),
            R"({"routes":[{"name":"home","path":"/","access":"public"}]})");
  Publication labelled = bare;
  labelled.TitleKey = "t";
  labelled.NavKey = "n";
  labelled.NavLabel = "L";
  EXPECT_EQ(json::WriteCompact(ToJson(labelled)),
            R"({"routes":[{"name":"home","path":"/","access":"public"}],)"
            R"("title_key":"t","nav_key":"n","nav_label":"L"})");
}

}  // namespace
}  // namespace vorn::viewdocument
