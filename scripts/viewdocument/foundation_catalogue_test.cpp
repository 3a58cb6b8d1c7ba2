/*
 * Compares the text of the two access catalogue builders with whole expected results, so a change
 * of one byte in the output shows up here. The shared catalogue is held against a golden file, the
 * role catalogue against a literal in the test. The role cases build their surfaces in memory
 * through two small helpers, which means that no model is read and the result rests on field types
 * and options alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripts/viewdocument/foundation_access.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

// The type is a parameter rather than fixed to "role", because the tests also need fields that
// carry options under another type and must be passed over.
FoundationField RoleField(std::string_view name, std::string_view type,
                          std::vector<std::string> options) {
  return FoundationField{
      .Options = std::move(options), .Name = std::string(name), .Type = std::string(type)};
}

// An empty vector stands for a side of the surface that offers nothing.
FoundationSurface WithFields(std::vector<FoundationField> list,
                             std::vector<FoundationField> persist) {
  FoundationSurface s;
  s.List = std::move(list);
  s.Persist = std::move(persist);
  return s;
}

TEST(FoundationCommonCatalogue, IsTheSharedTypesAndMessages) {
  // Kept so that the golden comparison and the repeated call below look at one and the same
  // result.
  const std::string& text = FoundationCommonCatalogue();
  ::vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation",
                                "common_catalogue.vorn", text);
  // A second call must give equal text: building the catalogue may not depend on how often it was
  // asked for.
  EXPECT_EQ(FoundationCommonCatalogue(), text);
}

TEST(FoundationRoleCatalogue, DeclaresEveryOfferedRoleOnceInByteOrder) {
  // Roles offered by fields of both lists and of two surfaces, some twice; a field of another
  // type offers nothing.
  const std::vector<FoundationSurface> surfaces = {
      WithFields({RoleField("role", "role", {"user", "admin"})},
                 {RoleField("role", "role", {"admin", "user"}),
                  RoleField("kind", "short_text", {"ignored"})}),
      WithFields({}, {RoleField("reviewer", "role", {"manager", "editor", "user"})}),
  };
  // Seven offers in the input (user, admin, admin, user, manager, editor, user) shrink to four
  // values, sorted as admin, editor, manager, user. The option "ignored" appears nowhere, as its
  // field is a short_text. The role editor has no label of its own here, so its bare name stands
  // in all four languages.
  EXPECT_EQ(FoundationRoleCatalogue(surfaces),
            "catalog:define --id=\"foundation\" --body=<<VORN_VIEW_\n"
            "type:enum:add --name=\"role\" --invalid-message-key=\"core.error.validation\" "
            "--values=<<VORN_VIEW\n"
            "add --value=\"admin\" --label-key=\"foundation.role_admin\"\n"
            "add --value=\"editor\" --label-key=\"foundation.role_editor\"\n"
            "add --value=\"manager\" --label-key=\"foundation.role_manager\"\n"
            "add --value=\"user\" --label-key=\"foundation.role_user\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n"
            "translations:define --languages=\"pl,en,de,zh\" --body=<<VORN_VIEW_\n"
            "message:add --key=\"foundation.role_admin\" --body=<<VORN_VIEW\n"
            "locale:add --language=\"en\" --text=\"Administrator\"\n"
            "locale:add --language=\"pl\" --text=\"Administrator\"\n"
            "locale:add --language=\"de\" --text=\"Administrator\"\n"
            "locale:add --language=\"zh\" --text=\"管理员\"\n"
            "\nVORN_VIEW\n"
            "message:add --key=\"foundation.role_editor\" --body=<<VORN_VIEW\n"
            "locale:add --language=\"en\" --text=\"editor\"\n"
            "locale:add --language=\"pl\" --text=\"editor\"\n"
            "locale:add --language=\"de\" --text=\"editor\"\n"
            "locale:add --language=\"zh\" --text=\"editor\"\n"
            "\nVORN_VIEW\n"
            "message:add --key=\"foundation.role_manager\" --body=<<VORN_VIEW\n"
            "locale:add --language=\"en\" --text=\"Manager\"\n"
            "locale:add --language=\"pl\" --text=\"Menedżer\"\n"
            "locale:add --language=\"de\" --text=\"Manager\"\n"
            "locale:add --language=\"zh\" --text=\"管理者\"\n"
            "\nVORN_VIEW\n"
            "message:add --key=\"foundation.role_user\" --body=<<VORN_VIEW\n"
            "locale:add --language=\"en\" --text=\"User\"\n"
            "locale:add --language=\"pl\" --text=\"Użytkownik\"\n"
            "locale:add --language=\"de\" --text=\"Benutzer\"\n"
            "locale:add --language=\"zh\" --text=\"用户\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n");
}

TEST(FoundationRoleCatalogue, NoRoleFieldNoCatalogue) {
  // Three ways to offer no role: no surface at all, options on a field that is not a role, and a
  // role field without options.
  const std::vector<FoundationSurface> cases[] = {
      {},
      {WithFields({RoleField("kind", "short_text", {"admin"})}, {})},
      {WithFields({RoleField("role", "role", {})}, {})},
  };
  for (const auto& surfaces : cases) {
    // Prints the number of surfaces: 0 for the first case, 1 for the other two.
    SCOPED_TRACE(surfaces.size());
    // The result is no text at all rather than an enum without values, so the caller can append it
    // unconditionally.
    EXPECT_EQ(FoundationRoleCatalogue(surfaces), "");
  }
}

}  // namespace
}  // namespace vorn::viewdocument
