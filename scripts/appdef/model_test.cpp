/*
 * Checks type look-up on a model and the view that templates get of it. Look-up results are
 * compared as pointers, so a test tells a model's own type from a built-in one of the same name.
 * One sample model, put together from the built-in structures and roles, serves both the
 * field-by-field rendering and the rendering from several threads at once.
 */
#include "scripts/appdef/model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/appdef/builtins.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::appdef {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using ::vorn::testing::IsOk;

// The extension marks the type as the project's own: its GoName, Custom, is what the template test
// prints.
gentypes::Type ProjectType(std::string_view name) {
  return gentypes::Type{.Name = gencomm::NameFromUnderscore(name),
                        .Extension = std::make_shared<gentypes::TypeExtension>(
                            gentypes::TypeExtension{.GoName = "Custom"})};
}

TEST(ModelLookupType, ModelTypeThenKeyThenSnakeName) {
  Model model;
  model.Types.emplace("email", ProjectType("email"));
  model.Types.emplace("money_amount", ProjectType("money_amount"));
  // These addresses hold for the whole test, as std::map keeps its nodes in place.
  const gentypes::Type* model_email = &model.Types.at("email");
  const gentypes::Type* model_money = &model.Types.at("money_amount");
  // ID matches a key and id a snake name, both giving the same built-in type. Email fits neither
  // spelling, so it finds nothing. The entry money finds the built-in type although money_amount
  // begins with it: there is no prefix matching.
  const struct {
    std::string name;
    const gentypes::Type* want;
  } cases[] = {
      {"id", &Builtin(BuiltinType::kID)},
      {"ID", &Builtin(BuiltinType::kID)},
      {"created_at", &Builtin(BuiltinType::kCreatedAt)},
      {"email", model_email},
      {"money_amount", model_money},
      {"money", &Builtin(BuiltinType::kMoney)},
      {"Email", nullptr},
      {"Money_amount", nullptr},
      {"unknown", nullptr},
      {"", nullptr},
  };
  const Model& read_only = model;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_only.LookupType(c.name), c.want);
  }
  // Without a model type of that name the built-in one answers.
  EXPECT_EQ(Model{}.LookupType("email"), &Builtin(BuiltinType::kEmail));
}

TEST(ModelLookupType, ModelTypeNamedLikeTheIdentifierHidesIt) {
  Model model;
  // Only the spelling id is taken over. ID is not a key of Types, so it goes on to the built-in
  // types.
  model.Types.emplace("id", ProjectType("id"));
  EXPECT_EQ(model.LookupType("id"), &model.Types.at("id"));
  EXPECT_EQ(model.LookupType("ID"), &Builtin(BuiltinType::kID));
}

using ::vorn::gotemplate::testing::Render;

// The three prefixes differ (SHOP, example.com/shop, SHOPCLI), so mixed-up fields would show in
// the output. The module maps stay empty, which the template test expects as 0 0 0.
Model SampleModel() {
  Model m;
  m.MethodDeclarations = {"func A()", "func B()"};
  m.Types.emplace("email", ProjectType("email"));
  m.AppDef = core::AppDef{.Name = "shop", .Version = "1.2.0", .Terminal = {.EnvPrefix = "SHOP"}};
  m.OutDir = "out/app";
  m.GO.Prefix = "example.com/shop";
  m.Terminal.EnvPrefix = "SHOPCLI";
  m.DefaultLanguage = "en";
  m.SupportedLanguages = {"en", "pl"};
  m.Entities = {UserEntity(), ContentEntity()};
  m.BaseEntities = {UnnamedEntity()};
  m.Roles.All.assign(BuiltinRoles().begin(), BuiltinRoles().end());
  return m;
}

TEST(ModelTemplate, ReadsFieldsByTheirGoNames) {
  const Model m = SampleModel();
  // The counts follow from the built-in tables: three base properties alone for the unnamed
  // entity, four more for the user (7), two more for content (5).
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({{printf "%T" .}})", "appdef.Model"},
      {"{{range .MethodDeclarations}}{{.}};{{end}}", "func A();func B();"},
      {"{{range $k, $v := .Types}}{{$k}}={{$v.Extension.GoName}}{{end}}", "email=Custom"},
      {"{{.AppDef.Name}} {{.AppDef.Version}} {{.AppDef.Terminal.EnvPrefix}}", "shop 1.2.0 SHOP"},
      {R"({{printf "%T" .AppDef}})", "core.AppDef"},
      {"{{.OutDir}} {{.GO.Prefix}} {{.Terminal.EnvPrefix}}", "out/app example.com/shop SHOPCLI"},
      {R"({{printf "%T %T" .GO .Terminal}})", "scommon.GODef scommon.TerminalDef"},
      {"{{.DefaultLanguage}} {{.SupportedLanguages}}", "en [en pl]"},
      {"{{range .Entities}}{{.Name.PascalCase}}:{{len .Properties}} {{end}}", "User:7 Content:5 "},
      {"{{with index .BaseEntities 0}}{{.Name.SnakeCase}}:{{len "
       ".Properties}}{{end}}",
       "unnamedentity:3"},
      {"{{range .Roles.All}}{{.Name.SnakeCase}}:{{.Flags.Super}} {{end}}",
       "super_admin:true user:false "},
      {"{{len .ModuleDefs}} {{len .AppModuleDefs}} {{len .AppModules}}", "0 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(m));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ModelTemplate, ThreadsRenderOneModelAlike) {
  const auto model = std::make_shared<const Model>(SampleModel());
  gotemplate::Template t = gotemplate::Template::New("t");
  ASSERT_THAT(t.Parse("{{range .Entities}}{{.Name.PascalCase}}({{range .Properties}}"
                      "{{.Name.SnakeCase}}:{{.Type.Name.SnakeCase}},{{end}}"
                      "{{range $k, $r := "
                      ".Relations}}{{$k}}->{{$r.To.Name.PascalCase}}{{end}}) "
                      "{{end}}{{.AppDef.Name}}"),
              IsOk());
  // Sized before the threads start: each thread writes only the elements at its own index, so no
  // element is shared and the vectors do not reallocate.
  std::vector<std::string> outs(4);
  std::vector<Status> results(outs.size());
  {
    // The jthread destructors join at the end of this block, so the checks below read finished
    // results.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outs.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back(
          [&, i] { results[i] = t.Execute(outs[i], gotemplate::Value::Borrow(*model)); });
    }
  }
  for (std::size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(results[i], IsOk());
    EXPECT_EQ(outs[i],
              "User(created_at:created_at,email:email,id:id,modified_at:modified_at,"
              "name:username,password:password,role:role,) "
              "Content(created_at:created_at,id:id,modified_at:modified_at,name:nice_"
              "name,"
              "title:nice_name,owner->User) shop");
  }
}

}  // namespace
}  // namespace vorn::appdef
