// ParseDeclarations over small documents, and the method container statements of the model
// terminal: the replay's allow-list, its wrapping, option order, and the stored method texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/modeldocument/document.h"
#include "scripts/sservices/smodel/provider.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Builds a document directly from declarations, without any model text, so these tests exercise
// the replay and not the document parser. The other fields keep their defaults.
modeldocument::Document Doc(std::vector<modeldocument::Declaration> declarations) {
  modeldocument::Document document;
  document.Declarations = std::move(declarations);
  return document;
}

modeldocument::Declaration Decl(std::string command, modeldocument::OptionMap options) {
  modeldocument::Declaration declaration;
  declaration.Command = std::move(command);
  declaration.Options = std::move(options);
  return declaration;
}

TEST(ParseDeclarationsTest, NoDocumentsGiveTheDefaults) {
  Expected<appdef::Model> model = ParseDeclarations(Context::Background(), {});
  ASSERT_THAT(model, IsOk());
  EXPECT_EQ(model->Terminal.EnvPrefix, "SMODEL");
  EXPECT_EQ(model->OutDir, "vornapp");
  EXPECT_EQ(model->DefaultLanguage, "en");
  // ElementsAre checks the order as well: "pl" comes first although the default language is "en".
  EXPECT_THAT(model->SupportedLanguages, ElementsAre("pl", "en", "de", "uk", "it", "es", "lt"));
  // The application has no default name or version. They stay empty until an app declaration sets
  // them.
  EXPECT_EQ(model->AppDef.Name, "");
  EXPECT_EQ(model->AppDef.Version, "");
}

TEST(ParseDeclarationsTest, Refusals) {
  // `want` is only the beginning of the message. In the service:define case with a model option it
  // stops after "catalog: ", which leaves the wording of the cause open.
  const struct {
    std::vector<modeldocument::Declaration> declarations;
    std::string want;
  } cases[] = {
      {{Decl("include:model", {{"path", "*.vorn"}})},
       "unexpanded or unsupported model declaration \"include:model\""},
      {{Decl("run:script", {{"path", "x.vorn"}})},
       "unexpanded or unsupported model declaration \"run:script\""},
      {{Decl("flow:if", {})}, "unexpanded or unsupported model declaration \"flow:if\""},
      {{Decl("entity:add", {{"name", "post"}, {"label", "nosuch"}, {"properties", "id:id"}})},
       "model declaration entity:add post: label field \"nosuch\" not found in post structure"},
      {{Decl("role:add", {})}, "model declaration role:add : role name cannot be empty"},
      {{Decl("service:define",
             {{"name", "catalog"}, {"doc", "D"}, {"model", "product"}, {"body", ""}})},
       "model declaration service:define catalog: "},
      {{Decl("service:define", {{"name", "Catalog"}, {"doc", "D"}})},
       "model declaration service:define Catalog: service requires a camelCase name and "
       "documentation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The declarations of a case form a single document. The name in the message is the
    // declaration's own name option, so role:add without one reads "role:add : ".
    const std::vector<modeldocument::Document> documents = {Doc(c.declarations)};
    Expected<appdef::Model> model = ParseDeclarations(Context::Background(), documents);
    // Must end the test when a model comes back, because error() may be read only if there is no
    // value.
    ASSERT_FALSE(model.has_value());
    EXPECT_THAT(model.error().message(), ::testing::StartsWith(c.want));
  }
}

TEST(ParseDeclarationsTest, ReplaysInOrderAcrossDocuments) {
  // Options come in byte order of their keys; a later entity:add of one name replaces the
  // earlier entity.
  const std::vector<modeldocument::Document> documents = {
      Doc({Decl("role:add", {{"super", "true"}, {"name", "admin"}}),
           Decl("entity:add", {{"properties", "id:id,title:web_title"}, {"name", "post"}})}),
      Doc({Decl("entity:add", {{"name", "post"}, {"label", "body"},
                               {"properties", "id:id,body:short_text"}}),
           Decl("app", {{"name", "blog"}, {"go-prefix", "example.com/blog"},
                        {"terminal-prefix", "BLOG"}})})};
  // Both documents are replayed into one model. The role comes from the first, the application
  // settings from the second, and post is declared in both.
  Expected<appdef::Model> model = ParseDeclarations(Context::Background(), documents);
  ASSERT_THAT(model, IsOk());
  ASSERT_EQ(model->Roles.All.size(), 1u);
  EXPECT_TRUE(model->Roles.All[0].Flags.Super);
  ASSERT_EQ(model->Entities.size(), 1u);
  // The field body exists only in the second declaration of post, so this label also proves which
  // of the two was kept.
  EXPECT_EQ(model->Entities[0].Label, "body");
  EXPECT_EQ(model->AppDef.Name, "blog");
  // The declared prefix takes the place of the default "SMODEL".
  EXPECT_EQ(model->Terminal.EnvPrefix, "BLOG");
}

TEST(MethodStatementsTest, StoredTexts) {
  Provider provider;
  // The terminal runs its statements against this provider, so their effect is read from
  // provider.Model() afterwards.
  const std::unique_ptr<terminal::Terminal> term = provider.Terminal();
  ASSERT_THAT(term->RunCommandsStringAt(terminal::testing::RealDiskContext(), R"(
service:define --name=catalog --doc="Product catalogue" --body=<<END
method:add --name list --kind read --output product_list --doc "Lists products"
method:add --name count --kind read --output total --doc Counts
END
repository:define --name=orders --doc=Orders --model=order --body="method:add --name get --kind read --output order --doc Gets"
service:define --name=catalog --doc=Again --body="method:add --name get --kind read --output o --doc D"
)",
                                        {"m.vorn", 1}),
              IsOk());
  // The stored text is written anew and not copied from the input. Values are quoted, and the
  // options come as name, doc, body, model, although the repository statement gave model before
  // body. A body of several lines becomes a here-document with the marker VORN_METHOD in place of
  // END, while a body of one line stays in quotes. The second catalog is appended and does not
  // replace the first, unlike a repeated entity:add.
  EXPECT_THAT(
      provider.Model().MethodDeclarations,
      ElementsAre("service:define --name=\"catalog\" --doc=\"Product catalogue\" --body=<<VORN_METHOD\n"
                  "method:add --name list --kind read --output product_list --doc \"Lists products\"\n"
                  "method:add --name count --kind read --output total --doc Counts\n"
                  "VORN_METHOD\n",
                  "repository:define --name=\"orders\" --doc=\"Orders\" --body=\"method:add --name get "
                  "--kind read --output order --doc Gets\" --model=\"order\"\n",
                  "service:define --name=\"catalog\" --doc=\"Again\" --body=\"method:add --name get "
                  "--kind read --output o --doc D\"\n"));
  // Only repository:define takes a model. The location starts from the name and line passed in, so
  // the message begins with "m.vorn:1".
  EXPECT_THAT(term->RunCommandsStringAt(terminal::testing::RealDiskContext(),
                                        "service:define --name=a --doc=D --model=x", {"m.vorn", 1}),
              ::vorn::testing::ErrorContains("m.vorn:1: flag provided but not defined: -model"));
  // A doc made of a single space counts as missing.
  EXPECT_THAT(term->RunCommandsStringAt(terminal::testing::RealDiskContext(),
                                        "service:define --name=a --doc=\" \"", {"m.vorn", 1}),
              ErrorIs("m.vorn:1: service requires a camelCase name and documentation"));
  // Still the three declarations of the first script: the two refused statements added nothing.
  EXPECT_EQ(provider.Model().MethodDeclarations.size(), 3u);
}

TEST(MethodStatementsTest, Help) {
  Provider provider;
  const std::unique_ptr<terminal::Terminal> term = provider.Terminal();
  const auto repository = term->FindCommand("repository:define");
  // Ends the test if the command is not registered, since the next check dereferences the pointer.
  ASSERT_NE(repository, nullptr);
  EXPECT_EQ(repository->Doc(),
            "\nCommand: repository:define\nDescription: Declare typed service/repository methods\n\n");
  // Both commands share one description, although each is registered under its own name.
  EXPECT_EQ(term->FindCommand("service:define")->ShortDesc(),
            "Declare typed service/repository methods");
}

}  // namespace
}  // namespace vorn::smodel
