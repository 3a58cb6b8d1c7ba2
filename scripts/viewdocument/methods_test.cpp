#include "scripts/viewdocument/methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/json/unmarshal.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

json::Value Json(std::string_view text) {
  Expected<json::Value> value = json::UnmarshalAny(text);
  EXPECT_THAT(value, IsOk()) << text;
  return value ? std::move(*value) : json::Value();
}

// A catalogue with one service svc whose read method m is published publicly.
PortableCatalogue WithService() {
  PortableCatalogue catalogue = NewPortableCatalogue();
  catalogue.Types.Put({.ID = "svc.m-input",
                       .Kind = "object",
                       .Fields = {{.Name = "id", .Type = "short_text", .Required = true}}});
  catalogue.Types.Put({.ID = "svc.m-alias", .Kind = "simple", .Base = "svc.m-input"});
  catalogue.Types.Put(
      {.ID = "svc.secret", .Kind = "object", .Fields = {{.Name = "p", .Type = "password"}}});
  protocol::MethodContainer container{.Name = "svc",
                                      .Kind = "service",
                                      .Doc = "S",
                                      .Implementation = {.Name = "impl",
                                                         .GoPackage = "example.com/svc",
                                                         .GoName = "Service",
                                                         .WebModule = "./svc",
                                                         .WebName = "svc",
                                                         .MockModule = "./svc.mock",
                                                         .MockName = "svcMock"}};
  container.Methods["m"] = protocol::MethodContract{
      .Name = "m",
      .Kind = "read",
      .Input = "svc.m-input",
      .Output = "short_text",
      .Errors = {"gone"},
      .Examples = {{.Name = "missing", .Input = Json(R"({"id":"a"})"), .Error = "gone"},
                   {.Name = "found", .Input = Json(R"({"id":"b"})"), .Output = Json("\"B\"")},
                   {.Name = "later", .Input = Json(R"({"id":"c"})"), .Output = Json("\"C\"")}},
      .Web = protocol::MethodWeb{.Access = "public", .Adapter = "json"}};
  catalogue.Services["svc"] = std::move(container);
  return catalogue;
}

protocol::MethodContract& Method(PortableCatalogue& catalogue) {
  return catalogue.Services.at("svc").Methods.at("m");
}

TEST(BindMethods, BindsAPublishedMethodAsAnOperation) {
  PortableCatalogue catalogue = WithService();
  ASSERT_THAT(BindMethods(catalogue), IsOk());
  ASSERT_TRUE(catalogue.Operations.contains("svc.m"));
  const PortableOperation& operation = catalogue.Operations.at("svc.m");
  EXPECT_EQ(operation.Access, "public");
  EXPECT_EQ(operation.Kind, "read");
  EXPECT_EQ(operation.InputType, "svc.m-input");
  EXPECT_EQ(operation.Result, "short_text");
  ASSERT_TRUE(operation.Input.has_value());
  EXPECT_THAT(*operation.Input,
              ElementsAre(Field{.Name = "id", .Type = "short_text", .Required = true}));
  EXPECT_TRUE(operation.HasSample);
  EXPECT_EQ(operation.Sample, Json("\"B\""));
  EXPECT_THAT(catalogue.Check(), IsOk());

  PortableCatalogue without_input = WithService();
  Method(without_input).Input.clear();
  Method(without_input).Examples.clear();
  Method(without_input).Web->Access.clear();
  Method(without_input).Web->Permission = "svc.read";
  without_input.Permissions["svc.read"] = std::vector<Field>{};
  ASSERT_THAT(BindMethods(without_input), IsOk());
  const PortableOperation& bare = without_input.Operations.at("svc.m");
  EXPECT_EQ(bare.Access, "authenticated");
  EXPECT_EQ(bare.Authorization, "svc.read");
  ASSERT_TRUE(bare.Input.has_value());
  EXPECT_TRUE(bare.Input->empty());
  EXPECT_FALSE(bare.HasSample);
}

TEST(BindMethods, ReportsEachRuleOfTheBinding) {
  struct Case {
    std::string name;
    std::function<void(PortableCatalogue&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"unknown dependency",
       [](PortableCatalogue& c) { c.Services.at("svc").Dependencies = {"other"}; },
       "unknown dependency other"},
      {"dependency cycle",
       [](PortableCatalogue& c) { c.Services.at("svc").Dependencies = {"svc"}; },
       "service dependency cycle at svc"},
      {"implementation without a Go name",
       [](PortableCatalogue& c) { c.Services.at("svc").Implementation.GoName = "service"; },
       "missing registered implementation for svc"},
      {"transport",
       [](PortableCatalogue& c) {
         Method(c).Transport = protocol::MethodTransport{.Kind = "download", .Provider = "files"};
       },
       "svc.m: missing compatible live/mock transport provider files"},
      {"unknown output", [](PortableCatalogue& c) { Method(c).Output = "nope"; },
       "svc.m: unknown output nope"},
      {"input of a scalar type", [](PortableCatalogue& c) { Method(c).Input = "short_text"; },
       "svc.m: input must be an object type"},
      {"unknown input", [](PortableCatalogue& c) { Method(c).Input = "nope"; },
       "svc.m: input must be an object type"},
      {"secret example", [](PortableCatalogue& c) { Method(c).Input = "svc.secret"; },
       "svc.m: credential inputs and outputs cannot be stored in method examples"},
      {"unnamed example", [](PortableCatalogue& c) { Method(c).Examples[0].Name.clear(); },
       "svc.m: unnamed example"},
      {"invalid example input",
       [](PortableCatalogue& c) { Method(c).Examples[0].Input = Json("{}"); },
       "svc.m: invalid example input"},
      {"invalid example output",
       [](PortableCatalogue& c) { Method(c).Examples[1].Output = Json("1"); },
       "svc.m: invalid example output"},
      {"undeclared example error",
       [](PortableCatalogue& c) { Method(c).Examples[0].Error = "late"; },
       "svc.m: undeclared example error"},
      {"repeatable read of a write",
       [](PortableCatalogue& c) {
         Method(c).Kind = "write";
         Method(c).MCP = protocol::MethodMCP{.Name = "m", .Scopes = {"s"}, .RepeatableRead = true};
       },
       "svc.m: repeatable-read applies only to read methods"},
      {"published write without idempotency",
       [](PortableCatalogue& c) {
         Method(c).Kind = "write";
         Method(c).MCP = protocol::MethodMCP{.Name = "m", .Scopes = {"s"}};
       },
       "svc.m: published writes require idempotency"},
      {"MCP without scopes",
       [](PortableCatalogue& c) { Method(c).MCP = protocol::MethodMCP{.Name = "m"}; },
       "svc.m: invalid MCP publication"},
      {"secret input of a durable write",
       [](PortableCatalogue& c) {
         Method(c).Kind = "write";
         Method(c).Input = "svc.secret";
         Method(c).Examples.clear();
       },
       "svc.m: secret inputs cannot enter a durable attempt journal"},
      {"secret output of a durable write",
       [](PortableCatalogue& c) {
         Method(c).Kind = "write";
         Method(c).Output = "password";
         Method(c).Examples.clear();
       },
       "svc.m: secret outputs cannot enter a durable receipt"},
      {"public with a permission",
       [](PortableCatalogue& c) { Method(c).Web->Permission = "svc.read"; },
       "svc.m: invalid Web access"},
      {"guest access", [](PortableCatalogue& c) { Method(c).Web->Access = "guest"; },
       "svc.m: invalid Web access"},
      {"no adapter", [](PortableCatalogue& c) { Method(c).Web->Adapter.clear(); },
       "svc.m: missing live/mock implementation"},
      {"no mock",
       [](PortableCatalogue& c) { c.Services.at("svc").Implementation.MockName.clear(); },
       "svc.m: missing live/mock implementation"},
      {"unknown permission", [](PortableCatalogue& c) { Method(c).Web->Access = "authenticated"; },
       "svc.m: unknown permission"},
      {"durable write without resolution",
       [](PortableCatalogue& c) {
         Method(c).Kind = "write";
         Method(c).Idempotency = true;
       },
       "svc.m: write requires idempotency and resolution"},
      {"collision",
       [](PortableCatalogue& c) { c.Operations["svc.m"] = PortableOperation{.Kind = "read"}; },
       "method/operation collision svc.m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortableCatalogue catalogue = WithService();
    c.change(catalogue);
    EXPECT_THAT(BindMethods(catalogue), ErrorIs(c.error));
  }
}

TEST(BindMethods, KeepsTheOperationsBoundBeforeAFailure) {
  PortableCatalogue catalogue = WithService();
  protocol::MethodContract second = Method(catalogue);
  second.Name = "n";
  second.Output = "nope";
  catalogue.Services.at("svc").Methods["n"] = second;
  EXPECT_THAT(BindMethods(catalogue), ErrorIs("svc.n: unknown output nope"));
  EXPECT_TRUE(catalogue.Operations.contains("svc.m"));
}

TEST(ParseMethodContainer, RegistersEachContainerOnce) {
  PortableCatalogue catalogue = NewPortableCatalogue();
  const std::map<std::string, std::string, std::less<>> options = {
      {"name", "svc"}, {"doc", "Service"}, {"body", ""}};
  ASSERT_THAT(ParseMethodContainer(catalogue, "service", options), IsOk());
  EXPECT_EQ(catalogue.Services.at("svc").Kind, "service");
  EXPECT_THAT(ParseMethodContainer(catalogue, "repository", options),
              ErrorIs("duplicate method container svc"));
  EXPECT_THAT(ParseMethodContainer(catalogue, "services", options),
              ErrorIs("invalid contract kind"));
  PortableCatalogue repositories = NewPortableCatalogue();
  ASSERT_THAT(ParseMethodContainer(repositories, "repository",
                                   {{"name", "products"}, {"doc", "P"}, {"model", "Product"}}),
              IsOk());
  EXPECT_THAT(ValidateRepositoryModelNames(repositories, {"Product"}), IsOk());
  EXPECT_THAT(ValidateRepositoryModelNames(repositories, {"Order"}),
              ErrorIs("repository products: unknown model Product"));
}

TEST(MethodDeclarations, WritesTheContainersOfTheModelDocuments) {
  modeldocument::Document first{
      .Declarations = {{.Command = "entity:add", .Options = {{"name", "Product"}}},
                       {.Command = "repository:define",
                        .Options = {{"name", "products"}, {"doc", "P"}, {"model", "Product"}}}}};
  modeldocument::Document second{
      .Declarations = {{.Command = "service:define", .Options = {{"name", "svc"}, {"doc", "S"}}},
                       {.Command = "service:defined", .Options = {{"name", "x"}}}}};
  const Expected<std::vector<std::string>> texts = MethodDeclarations({first, second});
  ASSERT_THAT(texts, IsOk());
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_TRUE((*texts)[0].starts_with("repository:define")) << (*texts)[0];
  EXPECT_TRUE((*texts)[1].starts_with("service:define")) << (*texts)[1];
  EXPECT_TRUE((*texts)[1].ends_with("\n"));
  modeldocument::Document bad{
      .Declarations = {{.Command = "service:define", .Options = {{"name", "Svc"}, {"doc", "S"}}}}};
  EXPECT_THAT(MethodDeclarations({first, bad}),
              ErrorIs("service requires a camelCase name and documentation"));

  PortableCatalogue catalogue = NewPortableCatalogue();
  ASSERT_THAT(ParseMethodContainer(catalogue, "repository",
                                   {{"name", "products"}, {"doc", "P"}, {"model", "Product"}}),
              IsOk());
  EXPECT_THAT(ValidateRepositoryModels(catalogue, {first}), IsOk());
  EXPECT_THAT(ValidateRepositoryModels(catalogue, {second}),
              ErrorIs("repository products: unknown model Product"));
}

TEST(ValidateMethodTransport, ChecksKindEventAndProvider) {
  PortableCatalogue catalogue = NewPortableCatalogue();
  catalogue.Transports["files"] = {.Kind = "upload",
                                   .WebModule = "w",
                                   .WebName = "upload",
                                   .MockModule = "m",
                                   .MockName = "upload"};
  EXPECT_THAT(ValidateMethodTransport("json", "", "", catalogue), IsOk());
  EXPECT_THAT(ValidateMethodTransport("upload", "files", "", catalogue), IsOk());
  EXPECT_THAT(ValidateMethodTransport("download", "files", "", catalogue),
              ErrorIs("missing compatible live/mock transport provider files"));
  EXPECT_THAT(ValidateMethodTransport("subscription", "files", "shop.changed", catalogue),
              ErrorIs("unknown subscription event type shop.changed"));
  EXPECT_FALSE(ValidateMethodTransport("fax", "", "", catalogue).has_value());
}

}  // namespace
}  // namespace vorn::viewdocument
