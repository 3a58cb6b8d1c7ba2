#include "scripts/viewdocument/portable_dialog_focus.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::viewdocument {
namespace {

TEST(RemapPortableDialogFocusReference, RenamesOnlyTheFocusReferencesOfADialog) {
  const PortableRenameMap renames = {{"save", "p--save"}, {"panel", "p--panel"}};
  struct Case {
    std::string type;
    std::string property;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"core.dialog", "returnFocus", "\"save\"", "p--save"},
      {"core.dialog", "returnFocus", "save", "p--save"},
      {"core.dialog", "returnFocusDialog", "\"panel\"", "p--panel"},
      {"core.dialog", "returnFocus", "\"other\"", "\"other\""},
      {"core.dialog", "returnFocus", "\"p--save\"", "\"p--save\""},
      {"core.dialog", "returnFocus", "[\"save\"]", "[\"save\"]"},
      {"core.dialog", "initialFocus", "\"save\"", "\"save\""},
      {"core.dialog", "label", "save", "save"},
      {"core.text", "returnFocus", "\"save\"", "\"save\""},
      {"", "returnFocus", "save", "save"},
      {"core.Dialog", "returnFocus", "save", "save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.property + " " + c.value);
    EXPECT_EQ(RemapPortableDialogFocusReference(c.type, c.property, c.value, renames), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
