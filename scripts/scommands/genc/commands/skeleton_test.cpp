/*
 * Checks that each embedded source ending in .tmpl parses, and that a missing skeleton, a record
 * without the needed field and an unknown part raise Panic with a message that tells them apart.
 * The first test reads the embedded files directly, while the second goes through the rendering
 * functions.
 */
#include "scripts/scommands/genc/commands/skeleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/static/embedded_files.h"
#include "platform/gotemplate/binding.h"
#include "platform/gotemplate/template.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;

struct Named {
  std::string Name;
};

void BindRecord(gotemplate::Binding<Named>& b) {
  b.Name("commands.Named").Field("Name", &Named::Name);
}

TEST(Skeleton, EveryTemplateParses) {
  for (const staticfiles::EmbeddedFile& file : staticfiles::sources::EmbeddedFiles()) {
    // Plain sources that are copied without rendering are embedded here too and need not be valid
    // templates.
    if (!file.path.ends_with(".tmpl")) continue;
    SCOPED_TRACE(file.path);
    gotemplate::Template t = gotemplate::Template::New(std::string(file.path));
    EXPECT_TRUE(t.Parse(file.data).has_value());
  }
}

TEST(Skeleton, DefectsRaise) {
  const Named data{.Name = "x"};
  const gotemplate::Value value = gotemplate::Value::Borrow(data);
  struct Case {
    std::string name, part, message;
  } cases[] = {
      {"go/none.tmpl", "", "static: no source skeleton go/none.tmpl"},
      // The record lacks the skeleton's fields.
      {"go/scalar.go.tmpl", "", "can't evaluate field Package"},
      {"go/nested_crud_api.go.tmpl", "nosuch", "no template \"nosuch\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.part);
    try {
      if (c.part.empty()) {
        RenderSkeleton(c.name, value);
      } else {
        RenderSkeleton(c.name, value, c.part);
      }
      // Reached only when rendering returned normally; it records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no panic";
    } catch (const Panic& panic) {
      EXPECT_THAT(panic.message(), HasSubstr(c.message));
    }
  }
  EXPECT_THAT(SkeletonText("ts/value-editor.component.ts"), HasSubstr("ValueEditorComponent"));
}

}  // namespace
}  // namespace vorn::commands
