/*
 * Follows a block editor provider from its option text to the generated form: parsing the
 * declaration, retyping the fields, declaring a writer's states and building the edit node. The
 * field, state and node tests share one constant provider, so its catalogue and service names
 * recur in the expected text. States are compared as exact strings, which fixes their names, order
 * and escaping, while the longer edit node is compared with a golden file under the source
 * directory. The tests change no shared state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripts/viewdocument/foundation_access.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

const FoundationBlockEditor kEditor{.Catalogue = "blocks", .Service = "editor"};

// Name and ModelName get the same text, so these tests cannot tell which of the two the code
// reads. Designated initialisers must follow the order in which the struct declares its members.
FoundationField Field(std::string_view name, std::string_view type, bool required = false) {
  return FoundationField{.Name = std::string(name),
                         .ModelName = std::string(name),
                         .Type = std::string(type),
                         .Required = required};
}

TEST(FoundationBlockEditor, ReadsOneProvider) {
  // Empty text is a success that holds no provider, not an error. Text with only a comment is
  // refused in the next test.
  EXPECT_THAT(ParseFoundationBlockEditor(""), HasValue(::testing::Eq(std::nullopt)));
  const Expected<std::optional<FoundationBlockEditor>> editor =
      ParseFoundationBlockEditor("editor:use --catalogue=blocks --service=editor");
  // There are two layers to check, the Expected and the optional inside it. The assertion stops
  // the test before the reads below reach into an empty one.
  ASSERT_THAT(editor, HasValue(::testing::Ne(std::nullopt)));
  EXPECT_EQ((*editor)->Catalogue, "blocks");
  EXPECT_EQ((*editor)->Service, "editor");
}

TEST(FoundationBlockEditor, RefusesBadProviders) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string one = "block-editor requires one editor:use declaration";
  const std::string rule = "block-editor requires a catalogue and service";
  // The cases cover no declaration and two declarations, then a space in the catalogue, an
  // underscore in the service and a missing service, which share one message. The last two expect
  // the declaration parser's own messages, passed on unchanged.
  const std::vector<Case> cases = {
      {"# nothing\n", one},
      {"editor:use --catalogue=a --service=b\neditor:use --catalogue=a --service=b\n", one},
      {"editor:use --catalogue=\"my blocks\" --service=editor", rule},
      {"editor:use --catalogue=blocks --service=block_editor", rule},
      {"editor:use --catalogue=blocks", rule},
      {"editor:use --catalogue=blocks --service=editor --extra=1",
       "editor:use: unknown argument --extra=1"},
      {"media:use --catalogue=blocks --service=editor",
       "command media:use is unavailable in this subterminal"},
  };
  for (const Case& c : cases) {
    // Adds the option text to a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseFoundationBlockEditor(c.text), ErrorIs(c.message));
  }
}

TEST(FoundationBlockEditor, FieldsOfBlockContent) {
  // One required and one optional block field, plus a field of another type that must pass through
  // untouched.
  const std::vector<FoundationField> fields = BlockEditorFields(
      kEditor, std::vector{Field("body", "block_content", true), Field("intro", "block_content"),
                           Field("title", "short_text")});
  // An assertion and not an expectation, because the indexing below would run past the end of a
  // shorter result.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].PortableType, "blocks.body");
  EXPECT_FALSE(fields[0].Nullable);
  EXPECT_EQ(fields[1].PortableType, "blocks.body");
  EXPECT_TRUE(fields[1].Nullable);
  EXPECT_EQ(fields[2].PortableType, "");
  // The title is optional and yet not nullable, which shows that the nullable rule is applied to
  // block content alone.
  EXPECT_FALSE(fields[2].Nullable);
}

TEST(FoundationBlockEditor, WriterStates) {
  FoundationWriter writer{.Name = "writer0",
                          .Fields = {Field("title", "short_text"), Field("body", "block_content")}};
  // The title adds nothing, and the body gives four states, upload before search. The quotes in
  // the initial values are escaped twice, once for the command's option and once for the C++
  // literal.
  EXPECT_EQ(BlockEditorState(kEditor, writer),
            "state:add --name=\"writer0bodyUploadRequest\" --type=\"short_text\" "
            "--initial-value=\"\\\"\\\"\"\n"
            "state:add --name=\"writer0bodyUploadResult\" --type=\"blocks.upload-reply\" "
            "--initial-value=\"{\\\"request\\\":\\\"\\\",\\\"value\\\":\\\"\\\","
            "\\\"failed\\\":false}\"\n"
            "state:add --name=\"writer0bodySearchRequest\" --type=\"short_text\" "
            "--initial-value=\"\\\"\\\"\"\n"
            "state:add --name=\"writer0bodySearchResult\" --type=\"blocks.search-reply\" "
            "--initial-value=\"{\\\"request\\\":\\\"\\\",\\\"value\\\":[],"
            "\\\"failed\\\":false}\"\n");
  // Drops the body, which is last in the list, leaving a writer with no block content and
  // therefore no states.
  writer.Fields.pop_back();
  EXPECT_EQ(BlockEditorState(kEditor, writer), "");
}

// The upload invocation ends with its form lock; a failed search stores an empty list.
TEST(FoundationBlockEditor, EditNode) {
  ::vorn::testing::ExpectGolden(
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "block_editor",
      "field.vorn",
      BlockEditorField(kEditor, "body", "state.writer0Draft.body", "foundation.post.body",
                       "writer0body"));
}

}  // namespace
}  // namespace vorn::viewdocument
