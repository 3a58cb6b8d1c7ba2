/*
 * Builds, entirely in memory, the sample project that the tests feed to the method source
 * generator. ShopProject wraps the catalogue from ShopCatalogue in the project-level values behind
 * the generated model constants. ShopCatalogue fills the type registry first, then two services
 * whose contracts start from Method and get their publication settings afterwards. Each call
 * returns a fresh value and no state is shared, so a test can erase types or rewrite fields
 * without affecting another test. The kept golden text and many literal strings in the tests
 * follow from these values, so an edit here usually has to be matched there.
 */
#pragma once
// A shop whose method contracts reach every form of the generated Go method source: a
// repository, a service named in several words, web upload, memory write, MCP-only,
// unpublished and input-less idempotent writes with result and completion hooks, an implemented
// type, an object with required, nullable and optional fields and a base chain ending in a json
// type.
// Shared by the tests of the generated method source.

#include <string>
#include <utility>

#include "app/methodtransport/protocol/protocol.h"
#include "app/typecontract/type.h"
#include "scripts/viewdocument/project.h"

namespace vorn::commands::method_go_fixture {

// Web, MCP, Transport and the authorization and idempotency flags stay at their defaults, so a
// contract from here is unpublished until the caller sets Web or MCP. An empty input means that
// the method takes none, as count and hidden do.
inline protocol::MethodContract Method(std::string kind, std::string input, std::string output,
                                       std::string doc) {
  return protocol::MethodContract{.Kind = std::move(kind),
                                  .Input = std::move(input),
                                  .Output = std::move(output),
                                  .Doc = std::move(doc)};
}

inline viewdocument::PortableCatalogue ShopCatalogue() {
  using typecontract::Field;
  using typecontract::Type;
  viewdocument::PortableCatalogue catalogue;
  catalogue.ContractSetID = "shop-contracts-1";
  // Elements of an initializer list are const, so the loop variable is a copy by value; that is
  // what lets Put take it by move.
  for (Type type : {
           Type{.ID = "shop.code", .Kind = "simple", .Base = "short_text"},
           Type{.ID = "shop.order",
           .Kind = "object",
           .Fields = {Field{.Name = "code", .Type = "shop.code", .Required = true},
                      Field{
                          .Name = "note", .Type = "short_text", .Required = true, .Nullable = true},
                      Field{.Name = "tags", .Type = "shop.tags"},
                      Field{.Name = "giftText", .Type = "short_text", .Nullable = true},
                      Field{.Name = "payload", .Type = "shop.payload", .Required = true}}},
           Type{.ID = "shop.query",
           .Kind = "object",
           .Fields = {Field{.Name = "code", .Type = "shop.code", .Required = true}}},
           Type{.ID = "shop.tags", .Kind = "list", .ElementType = "short_text"},
           Type{.ID = "shop.payload", .Kind = "simple", .Base = "shop.raw"},
           Type{.ID = "shop.raw", .Kind = "json"},
           Type{.ID = "shop.price",
           .Kind = "implemented",
           .Base = "number",
           .Implementation = typecontract::Implementation{.GoPackage = "example.test/shop/price",
                             .GoName = "Price"}},
           Type{.ID = "shop.receipt",
           .Kind = "object",
           .Fields = {Field{.Name = "id", .Type = "short_text", .Required = true},
                      Field{.Name = "total", .Type = "shop.price"}}},
           Type{.ID = "shop.file",
           .Kind = "object",
           .Fields = {Field{.Name = "name", .Type = "short_text", .Required = true}}},
       }) {
    catalogue.Types.Put(std::move(type));
  }

  // Model matters as much as Implementation: the import test clears Model alone, and the
  // repository's base package then vanishes from the generated source.
  protocol::MethodContainer orders{
      .Name = "orders",
      .Model = "order",
      .Doc = "Orders of the shop.\nKept by the order repository.",
      .Implementation = {.GoPackage = "example.test/shop/repo", .GoName = "OrderBase"}};
  protocol::MethodContract find = Method("read", "shop.query", "shop.order", "Finds one order.");
  find.Web = protocol::MethodWeb{.Access = "authenticated"};
  protocol::MethodContract place =
      Method("write", "shop.order", "shop.receipt", "Places an order.");
  // All three flags are set here and none on find, so one service covers both the guarded and the
  // plain path.
  place.Idempotency = true;
  place.ResultAuthorization = true;
  place.CompletionAuthorization = true;
  place.Web = protocol::MethodWeb{.Access = "authenticated"};
  // The map takes copies of the contracts, so every field must be set before this line; later
  // changes to find or place would not reach the catalogue.
  orders.Methods = {{"find", find}, {"place", place}};

  protocol::MethodContainer lines{.Name = "orderLines", .Doc = "Lines of an order."};
  protocol::MethodContract attach =
      Method("write", "shop.file", "shop.receipt", "Attaches a file.");
  attach.Web = protocol::MethodWeb{.Access = "authenticated"};
  attach.Transport = protocol::MethodTransport{.Kind = "upload", .Provider = "shop.files"};
  protocol::MethodContract draft = Method("write", "shop.order", "shop.receipt", "Keeps a draft.");
  draft.Web = protocol::MethodWeb{.Access = "authenticated", .Attempts = "memory"};
  // Without Web, this method gets its dispatch case through MCP alone.
  protocol::MethodContract suggest = Method("read", "shop.order", "shop.tags", "Suggests tags.");
  suggest.MCP = protocol::MethodMCP{.Name = "suggest_tags", .Scopes = {"orders:read"}};
  // The registry above has no "integer" entry, so this output must be resolved from the id itself.
  protocol::MethodContract count = Method("write", "", "integer", "Counts lines.\nAll of them.");
  count.Idempotency = true;
  count.ResultAuthorization = true;
  count.CompletionAuthorization = true;
  count.Web = protocol::MethodWeb{.Access = "authenticated"};
  // Neither Web nor MCP is set, so no dispatch case may appear for this method even though it
  // carries idempotency and result authorization.
  protocol::MethodContract hidden = Method("write", "", "shop.price", "Not published.");
  hidden.Idempotency = true;
  hidden.ResultAuthorization = true;
  lines.Methods = {{"attach", attach},
                   {"count", count},
                   {"hidden", hidden},
                   {"saveDraft", draft},
                   {"suggest", suggest}};

  // The generated order differs from the order written here: in byte order "orderLines" precedes
  // "orders", because 'L' sorts before 's'.
  catalogue.Services = {{"orders", orders}, {"orderLines", lines}};
  return catalogue;
}

inline viewdocument::Project ShopProject() {
  viewdocument::Project project;
  project.GoPrefix = "example.test/shop";
  project.MethodDeclarations = {"service:define --name=orders", "service:define --name=orderLines"};
  // The repeated name is deliberate input: the expected ModelNamesJSON holds "order" twice, so the
  // generator must not merge duplicates.
  project.ModelNames = {"order", "order"};
  project.LocalModelFingerprint = std::string(64, 'a');
  project.Types = {modeldocument::TypeDescription{.Name = "money", .Kind = "builtin"}};
  project.Runtime.emplace().Portable = ShopCatalogue();
  return project;
}

}  // namespace vorn::commands::method_go_fixture
