/*
 * Pins down the dotted identifier rule, the order and wording of the transport checks, and the
 * exact JSON of the records. Most tests walk a table of cases and put the case into the trace, so
 * a failure tells which one broke. Whole containers are compared with golden files in indented
 * form, one with every member set and one with none; the smaller records are compared inline as
 * compact text. A change to a field table therefore shows up here as changed text.
 */
#include "app/methodtransport/protocol/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::protocol {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// VORN_SOURCE_DIR is a macro the build has to define; the golden files are found from it and not
// from the working directory.
const std::filesystem::path kTestdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";

// The rejected texts each break the rule in their own way: an empty segment at the start, middle
// or end, a digit or underscore first, a space, a letter outside ASCII. "files\n" guards the
// meaning of "$", which in some regex dialects also matches before a final line feed.
TEST(DottedIdentifier, Matches) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"a", true},
      {"Files", true},
      {"files.s3-eu_1", true},
      {"a.b.c", true},
      {"", false},
      {"1files", false},
      {"files..s3", false},
      {"files.", false},
      {".files", false},
      {"files.3d", false},
      {"files s3", false},
      {"files\n", false},
      {"_files", false},
      {"fil\xc3\xa9s", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDottedIdentifier(c.text), c.want);
  }
}

// Calls the function from eight threads at once, each needing both a match and a mismatch to come
// out right.
TEST(DottedIdentifier, SharedAcrossThreads) {
  std::vector<std::jthread> threads;
  // Elements are int and not bool because std::vector<bool> packs its elements into shared bits,
  // and threads writing neighbours would then race. With int each thread writes an object of its
  // own and needs no lock.
  std::vector<int> results(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&results, i] {
      results[i] = IsDottedIdentifier("a.b") && !IsDottedIdentifier("a..b") ? 1 : 0;
    });
  }
  // Destroying a std::jthread joins it, so all results are written before they are read. Without
  // this line the check below would race with the threads.
  threads.clear();
  EXPECT_THAT(results, ::testing::Each(1));
}

// Several cases fix the order of the rules: the subscription with neither provider nor event must
// report the provider, and the json transport with an event must fail on the event although its
// provider is malformed. The quoted kinds show that quotes and line feeds come out escaped in the
// message.
TEST(MethodTransport, Check) {
  const struct {
    std::string name;
    MethodTransport transport;
    std::string error;  // empty when valid
  } cases[] = {
      {"json ignores its provider", {"json", "not dotted", ""}, ""},
      {"json with an event", {"json", "not dotted", "files.ready"},
       "only subscription transport requires an event type"},
      {"subscription", {"subscription", "events.bus", "files.ready"}, ""},
      {"subscription without event", {"subscription", "events.bus", ""},
       "only subscription transport requires an event type"},
      {"subscription with a bad event", {"subscription", "events.bus", "files..ready"},
       "only subscription transport requires an event type"},
      {"subscription checks the provider first", {"subscription", "", ""},
       "transport requires a registered provider"},
      {"upload without provider", {"upload", "", ""}, "transport requires a registered provider"},
      {"upload", {"upload", "files.s3-eu1", ""}, ""},
      {"upload with two dots", {"upload", "files..s3", ""},
       "transport requires a registered provider"},
      {"upload with a digit first", {"upload", "3files", ""},
       "transport requires a registered provider"},
      {"upload with an event", {"upload", "files.s3", "files.ready"},
       "only subscription transport requires an event type"},
      {"download", {"download", "files", ""}, ""},
      {"empty kind", {"", "files", ""}, R"(invalid method transport "")"},
      {"kind in another case", {"JSON", "", ""}, R"(invalid method transport "JSON")"},
      {"kind quoted as Go does", {"a\"b\n", "", ""}, R"(invalid method transport "a\"b\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept to show that checking changes nothing in the record.
    const MethodTransport before = c.transport;
    const Status got = c.transport.Check();
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
      // Message and code are checked apart, since callers may branch on the code alone.
      EXPECT_EQ(got.error().code(), ErrorCode::kInvalidArgument);
    }
    EXPECT_EQ(c.transport, before);
  }
}

// Uses EXPECT_TRUE because the fatal ASSERT macros return without a value and so cannot stand in a
// function that returns one. Text that does not parse is recorded as a failure and yields a
// default value, so the test runs on without reading an empty result.
json::Value Parsed(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Gives every optional member of the container and of its write method a value that is not empty,
// since an empty one would be dropped and go untested. Repeated errors and dependencies show that
// duplicates are kept, the doc text carries characters that JSON writers may escape, and the
// example input has its keys out of order and numbers in unusual spellings. A member added to a
// record should be set here too.
MethodContainer FullContainer() {
  MethodContract write{
      .Name = "placeOrder",
      .Kind = "write",
      .Input = "shop.order-input",
      .Output = "shop.order",
      .Doc = "Places an <order> & \"pays\"",
      .Idempotency = true,
      .ResultAuthorization = true,
      .CompletionAuthorization = true,
      .Errors = {"out_of_stock", "out_of_stock"},
      .Examples = {MethodExample{.Name = "ok",
                                 .Input = Parsed(R"({"z":1.50,"a":[1e3,null,"x"]})"),
                                 .Output = json::Value("done"),
                                 .Error = "out_of_stock"}},
      .Web = MethodWeb{.Access = "authenticated",
                       .Permission = "orders.write",
                       .Adapter = "json",
                       .Resolve = "receipt",
                       .Attempts = "durable",
                       .MaxBodyBytes = 12582912},
      .MCP = MethodMCP{.Name = "place_order",
                       .Profile = "shop.orders",
                       .Scopes = {"orders:write", "orders:read"},
                       .Projects = {"p1"},
                       .Groups = {"g1", "g2"},
                       .Critical = true,
                       .RepeatableRead = true,
                       .MembershipWrite = true,
                       .Secret = true,
                       .ContentPaths = {"items", "notes"}},
      .Transport = MethodTransport{.Kind = "subscription",
                                   .Provider = "events.bus",
                                   .Event = "orders.placed"},
  };
  // Sets no optional member, so the same golden file also shows a method with all of them left
  // out.
  MethodContract read{.Name = "getOrder", .Kind = "read", .Output = "shop.order", .Doc = "Gets"};
  MethodContainer container{
      .Name = "orders",
      .Kind = "repository",
      .Model = "Order",
      .Doc = "Orders of the shop",
      .Dependencies = {"payments", "payments"},
      .Implementation = {.Name = "impl",
                         .GoPackage = "example.com/shop/orders",
                         .GoName = "Repository",
                         .WebModule = "@shop/orders",
                         .WebName = "ordersClient",
                         .MockModule = "@shop/orders/mock",
                         .MockName = "ordersMock"},
  };
  // Inserted out of order: the methods are written by key.
  container.Methods.emplace(write.Name, write);
  container.Methods.emplace(read.Name, read);
  return container;
}

// The line feed is added because the golden file ends with one and the writer's text does not.
TEST(MethodJson, ContainerWithEveryMember) {
  ::vorn::testing::ExpectGolden(kTestdata, "container_full.json",
                                json::WriteIndented(ToJson(FullContainer())) + "\n");
}

// A default container still has to write its implementation and an empty methods object, besides
// its plain texts.
TEST(MethodJson, ContainerWithNoOptionalMember) {
  ::vorn::testing::ExpectGolden(kTestdata, "container_empty.json",
                                json::WriteIndented(ToJson(MethodContainer{})) + "\n");
}

// Covers what is written when a record is empty and the edges of "empty": a limit of -1 is kept,
// an example's "" differs from one never set, and 1e400, too large for a float64, keeps its text.
// That input also lists "b" before "a" and expects them sorted.
TEST(MethodJson, Records) {
  const struct {
    std::string name;
    json::Value got;
    std::string want;
  } cases[] = {
      {"method without optional members", ToJson(MethodContract{}),
       R"({"name":"","kind":"","output":"","doc":"","idempotency":false})"},
      {"web", ToJson(MethodWeb{}), R"({"access":"","permission":"","adapter":""})"},
      {"web with a negative limit", ToJson(MethodWeb{.MaxBodyBytes = -1}),
       R"({"access":"","permission":"","adapter":"","maxBodyBytes":-1})"},
      {"mcp", ToJson(MethodMCP{}), R"({"name":"","scopes":[],"critical":false,"secret":false})"},
      {"transport", ToJson(MethodTransport{}), R"({"kind":""})"},
      {"example never set", ToJson(MethodExample{}),
       R"({"name":"","input":null,"output":null})"},
      {"example with empty texts",
       ToJson(MethodExample{.Input = json::Value(""), .Output = json::Value("")}),
       R"({"name":"","input":"","output":""})"},
      {"example beyond float64",
       ToJson(MethodExample{.Input = Parsed(R"({"b":1e400,"a":2.0})")}),
       R"({"name":"","input":{"a":2.0,"b":1e400},"output":null})"},
      {"route", ToJson(PublishedRoute{}), R"({"path":"","access":""})"},
      {"full route",
       ToJson(PublishedRoute{"home", "start", "/", "public", "authenticated", "site.read"}),
       R"({"aliasOf":"home","name":"start","path":"/","context":"public",)"
       R"("access":"authenticated","permission":"site.read"})"},
      {"registration",
       ToJson(RouteRegistration{.Route = {.Name = "start", .Path = "/", .Access = "public"},
                                .Owner = "views.home"}),
       R"({"name":"start","path":"/","access":"public","owner":"views.home"})"},
      {"registration without owner", ToJson(RouteRegistration{}),
       R"({"path":"","access":"","owner":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the compact text, not the values, makes the order of the members part of the
    // check.
    EXPECT_EQ(json::WriteCompact(c.got), c.want);
  }
}

}  // namespace
}  // namespace vorn::protocol
