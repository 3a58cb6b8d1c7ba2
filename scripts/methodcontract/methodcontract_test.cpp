/*
 * Checks Parse and Declaration against one table of definitions. A row with an error expects that
 * exact message from both functions; a row without one is parsed, written as compact JSON and
 * compared with literal text. The valid rows then make a round trip: Declaration writes the text,
 * the terminal parser reads it back into options, and a second Parse must give an equal container.
 * Further tests pin the exact text of some declarations and a value that does not come back
 * unchanged, a carriage return before a line feed.
 */
#include "scripts/methodcontract/methodcontract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::methodcontract {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// Rows fill the members by position, and those that expect an error stop after it, which leaves
// `method` and `json` empty. A member added anywhere but at the end would shift the strings of the
// rows into the wrong fields.
struct Case {
  // Goes to SCOPED_TRACE, so it is what identifies the row when an expectation inside the loop
  // fails.
  std::string name;
  // Passed to Parse as it stands, so it may also be a kind that does not exist, such as `services`
  // or the empty text.
  std::string kind;
  OptionMap options;
  // The exact message of a failing definition; empty for a valid one.
  std::string error;
  // For a valid definition, the compact JSON of the method named `method`, or of the whole
  // container when `method` is empty.
  std::string method;
  // Compared as a string, so the order of the keys counts, and so does whether a key is present: a
  // method without web:publish has no `web` key, yet `"idempotency":false` is spelled out. Example
  // values appear in their rewritten form: the input `{"b": 1.50, "a": [1e2, null]}` is expected
  // as `{"a":[100,null],"b":1.5}`, while `word` and `1e400` are expected as strings.
  std::string json;
};

// Name and doc are valid here, so an error comes from the body. Messages that quote the container,
// such as `duplicate method orders.get`, depend on the name `orders`.
OptionMap Service(std::string body) {
  return {{"name", "orders"}, {"doc", "Orders"}, {"body", std::move(body)}};
}

// A container body holding one method whose own body is `method_body`.
OptionMap WithMethod(std::string_view method_line, std::string_view method_body) {
  // The body option is added last, so a row can first append other options to the method line.
  // With kRead and `mcp:publish` the result is the kRead line ending in ` --body=<<M`, then
  // `mcp:publish`, then `M` alone on its line. A method body must therefore not contain a line
  // that is just `M`.
  return Service(std::string(method_line) + " --body=<<M\n" + std::string(method_body) + "\nM\n");
}

// A container body holding one implementation:use whose body is `lines`.
OptionMap ImplementationBody(std::string_view lines) {
  // The closing `B` is the last character of the text, without the line break that WithMethod
  // adds, so a heredoc that ends together with the input is covered as well. Rows with a single
  // binding quote it inline instead; this form is for bodies of several lines.
  return Service("implementation:use --name impl --body=<<B\n" + std::string(lines) + "\nB");
}

// Valid as it stands, so a row can append the option or body it wants to test. It declares no
// idempotency, and some rows rely on that: `--attempts memory` is accepted on this line and
// refused once ` --idempotency required` is appended.
constexpr std::string_view kWrite = "method:add --name place --kind write --output o --doc D";
// The read counterpart of kWrite. The method name doubles as the key that Compact looks up, so a
// valid row built on this line gives `get` as its `method`, and one built on kWrite gives `place`.
constexpr std::string_view kRead = "method:add --name get --kind read --output o --doc D";

// All seven keys are written with empty values when a definition declares no implementation. The
// fragment has no comma at either end, so a row has to supply the one before it and the one after
// it.
constexpr std::string_view kEmptyImplementation =
    R"("implementation":{"name":"","goPackage":"","goName":"","webModule":"","webName":"",)"
    R"("mockModule":"","mockName":""})";

// Several rows break two rules at once, to pin which one is reported. `--idempotency optional
// --result-authorization required` must give the authorization message, and `--name Bad
// --idempotency optional` the one about the strategy, so the order is authorization, strategy,
// name. For mcp:publish it is the profile, then the booleans, then membership-write. Moving a
// check inside Parse changes the message for such definitions and fails these rows, even though
// the same definitions are still refused.
std::vector<Case> Cases() {
  // Made a std::string because the rows join it to raw literals with `+`, which does not work
  // between a literal and a std::string_view.
  const std::string empty_impl(kEmptyImplementation);
  // Some rows separate an option that is empty from one that is absent: `--body=` counts as a body
  // and so lacks its go:bind, and `--profile=` is an invalid profile, while leaving the profile
  // out is fine. The body limit is tried on both sides of each bound: 65535 and 12582913 fail,
  // 65536 and +12582912 pass. Text that is not a plain decimal number, such as `65536B` or
  // `0x10000`, and a number beyond 64 bits must give that same range message.
  return {
      // The container.
      {"empty repository", "repository", {{"name", "orders"}, {"doc", "Orders"}, {"body", ""}},
       "", "",
       R"({"name":"orders","kind":"repository","doc":"Orders",)" + empty_impl +
           R"(,"methods":{}})"},
      {"missing options read as empty", "service", {{"name", "orders"}, {"doc", " x "}}, "", "",
       R"({"name":"orders","kind":"service","doc":" x ",)" + empty_impl + R"(,"methods":{}})"},
      {"plural kind", "services", Service(""), "invalid contract kind"},
      {"empty kind", "", Service(""), "invalid contract kind"},
      {"capital name", "service", {{"name", "Orders"}, {"doc", "Orders"}},
       "service requires a camelCase name and documentation"},
      {"name with a hyphen", "repository", {{"name", "my-orders"}, {"doc", "Orders"}},
       "repository requires a camelCase name and documentation"},
      {"blank doc", "service", {{"name", "orders"}, {"doc", "  "}},
       "service requires a camelCase name and documentation"},
      {"doc of Unicode white space", "service", {{"name", "orders"}, {"doc", "\t\u3000\n"}},
       "service requires a camelCase name and documentation"},
      {"service with a model", "service", {{"name", "orders"}, {"doc", "O"}, {"model", "Order"}},
       "only repositories can bind a model"},
      {"repository with a model", "repository",
       {{"name", "orders"}, {"doc", "O"}, {"model", "Order"}}, "", "",
       R"({"name":"orders","kind":"repository","model":"Order","doc":"O",)" + empty_impl +
           R"(,"methods":{}})"},
      {"dependencies kept in order with repeats", "service",
       Service("dependency:use --name b\ndependency:use --name a\ndependency:use --name b\n"
               "dependency:use --name=\"not a name\""),
       "", "",
       R"({"name":"orders","kind":"service","doc":"Orders",)"
       R"("dependencies":["b","a","b","not a name"],)" +
           empty_impl + R"(,"methods":{}})"},
      {"unknown body command", "service", Service("method:remove --name x"),
       "command method:remove is unavailable in this subterminal"},
      {"positional word in the body", "service", Service("dependency:use payments"),
       "dependency:use: unknown argument payments"},
      {"body syntax error", "service", Service("dependency:use --name \"x"),
       "parse command on line 1: unterminated quoted string"},

      // Implementations.
      {"flat implementation", "service",
       Service("implementation:use --name impl --go-package p --go-name G --mock-name M"), "",
       "",
       R"({"name":"orders","kind":"service","doc":"Orders","implementation":{"name":"impl",)"
       R"("goPackage":"p","goName":"G","webModule":"","webName":"","mockModule":"",)"
       R"("mockName":"M"},"methods":{}})"},
      {"body and flat bindings", "service",
       Service("implementation:use --name impl --go-package p --body 'go:bind --package p "
               "--name G'"),
       "implementation cannot mix body and flat bindings"},
      {"empty body and an empty flat binding", "service",
       Service("implementation:use --name impl --body= --web-name="),
       "implementation cannot mix body and flat bindings"},
      {"body without go:bind", "service",
       Service("implementation:use --name impl --body 'web:bind --module m --name W'"),
       "implementation requires go:bind"},
      {"empty body", "service", Service("implementation:use --name impl --body="),
       "implementation requires go:bind"},
      {"go:bind without name", "service",
       Service("implementation:use --name impl --body 'go:bind --package p'"),
       "go:bind requires package and name"},
      {"mock:bind without module", "service",
       ImplementationBody("go:bind --package p --name G\nmock:bind --name M"),
       "mock:bind requires module and name"},
      {"two go:bind lines", "service",
       ImplementationBody("go:bind --package p --name G\ngo:bind --package q --name H"),
       "duplicate implementation binding go:bind"},
      {"unknown binding option", "service",
       Service("implementation:use --name impl --body 'go:bind --module p --name G'"),
       "go:bind: unknown argument --module"},
      {"implementation body", "service",
       ImplementationBody("mock:bind --module mm --name M\ngo:bind --package p --name G\n"
                          "web:bind --module wm --name W"),
       "", "",
       R"({"name":"orders","kind":"service","doc":"Orders","implementation":{"name":"impl",)"
       R"("goPackage":"p","goName":"G","webModule":"wm","webName":"W","mockModule":"mm",)"
       R"("mockName":"M"},"methods":{}})"},
      {"second implementation", "service",
       Service("implementation:use --name a --go-package p\nimplementation:use --name b"),
       "duplicate implementation for orders"},
      {"an unnamed implementation does not count", "service",
       Service("implementation:use --go-package p\nimplementation:use --name b --go-name G"), "",
       "",
       R"({"name":"orders","kind":"service","doc":"Orders","implementation":{"name":"b",)"
       R"("goPackage":"","goName":"G","webModule":"","webName":"","mockModule":"",)"
       R"("mockName":""},"methods":{}})"},

      // Methods.
      {"read method", "service",
       Service("method:add --name getOrder --kind read --input i --output o --doc 'Gets \"it\"'"),
       "", "getOrder",
       R"({"name":"getOrder","kind":"read","input":"i","output":"o","doc":"Gets \"it\"",)"
       R"("idempotency":false})"},
      {"idempotent write with authorizations", "service",
       Service("method:add --name place --kind write --output o --doc D --idempotency required "
               "--result-authorization required --completion-authorization required"),
       "", "place",
       R"({"name":"place","kind":"write","output":"o","doc":"D","idempotency":true,)"
       R"("resultAuthorization":true,"completionAuthorization":true})"},
      {"result authorization on a read", "service",
       Service(std::string(kRead) + " --idempotency required --result-authorization required"),
       "result authorization requires an explicitly declared idempotent write"},
      {"result authorization yes", "service",
       Service(std::string(kWrite) + " --idempotency required --result-authorization yes"),
       "result authorization requires an explicitly declared idempotent write"},
      {"result authorization without idempotency", "service",
       Service(std::string(kWrite) + " --result-authorization required"),
       "result authorization requires an explicitly declared idempotent write"},
      {"completion authorization on a read", "service",
       Service(std::string(kRead) + " --completion-authorization required"),
       "completion authorization requires an explicitly declared idempotent write"},
      {"completion authorization true", "service",
       Service(std::string(kWrite) + " --idempotency required --completion-authorization"),
       "completion authorization requires an explicitly declared idempotent write"},
      {"authorization is checked before the strategy", "service",
       Service(std::string(kWrite) + " --idempotency optional --result-authorization required"),
       "result authorization requires an explicitly declared idempotent write"},
      {"optional idempotency", "service", Service(std::string(kWrite) + " --idempotency optional"),
       "unsupported idempotency strategy"},
      {"the strategy is checked before the name", "service",
       Service("method:add --name Bad --idempotency optional"),
       "unsupported idempotency strategy"},
      {"capital method name", "service",
       Service("method:add --name GetOrder --kind read --output o --doc D"),
       "invalid method orders.GetOrder"},
      {"blank method doc", "service", Service("method:add --name get --kind read --doc ' '"),
       "invalid method orders.get"},
      {"unknown method kind", "service", Service("method:add --name get --kind delete --doc D"),
       "invalid method orders.get"},
      {"empty method name", "service", Service("method:add --kind read --doc D"),
       "invalid method orders."},
      {"second method of a name", "service",
       Service(std::string(kRead) + "\n" + std::string(kRead)), "duplicate method orders.get"},
      {"methods written by key", "service",
       Service("method:add --name zeta --kind read --output o --doc D\n"
               "method:add --name alpha --kind write --output o --doc D"),
       "", "",
       R"({"name":"orders","kind":"service","doc":"Orders",)" + empty_impl +
           R"(,"methods":{"alpha":{"name":"alpha","kind":"write","output":"o","doc":"D",)"
           R"("idempotency":false},"zeta":{"name":"zeta","kind":"read","output":"o",)"
           R"("doc":"D","idempotency":false}}})"},
      {"unknown method body command", "service", WithMethod(kRead, "go:bind --package p"),
       "command go:bind is unavailable in this subterminal"},

      // Errors and examples.
      {"errors kept in order with repeats", "service",
       WithMethod(kRead, "error:add --code b\nerror:add --code a\nerror:add --code b"), "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("errors":["b","a","b"]})"},
      {"example literals", "service",
       WithMethod(kRead,
                  "example:add --name obj --input-value '{\"b\": 1.50, \"a\": [1e2, null]}' "
                  "--output-value word --error e\n"
                  "example:add --name empty\n"
                  "example:add --name scalars --input-value 7 --output-value '\"text\"'\n"
                  "example:add --name huge --input-value 1e400 --output-value ' true '"),
       "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("examples":[{"name":"obj","input":{"a":[100,null],"b":1.5},"output":"word",)"
       R"("error":"e"},{"name":"empty","input":"","output":""},)"
       R"({"name":"scalars","input":7,"output":"text"},)"
       R"({"name":"huge","input":"1e400","output":true}]})"},

      // Web publication.
      {"default access", "service", WithMethod(kRead, "web:publish --adapter json"), "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("web":{"access":"authenticated","permission":"","adapter":"json"}})"},
      {"public with a permission", "service",
       WithMethod(kRead, "web:publish --access public --permission orders.read"),
       "Web access must be public or authenticated; public methods cannot require a session "
       "permission"},
      {"unknown access", "service", WithMethod(kRead, "web:publish --access admin"),
       "Web access must be public or authenticated; public methods cannot require a session "
       "permission"},
      {"second Web publication", "service",
       WithMethod(kRead, "web:publish --access public\nweb:publish --access public"),
       "duplicate Web publication"},
      {"unknown attempts", "service", WithMethod(kWrite, "web:publish --attempts sometimes"),
       "unsupported Web attempt policy"},
      {"smallest body limit", "service", WithMethod(kRead, "web:publish --max-body-bytes 65536"),
       "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("web":{"access":"authenticated","permission":"","adapter":"","maxBodyBytes":65536}})"},
      {"largest body limit with a sign", "service",
       WithMethod(kRead,
                  "web:publish --access public --resolve r --attempts durable "
                  "--max-body-bytes +12582912"),
       "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("web":{"access":"public","permission":"","adapter":"","resolve":"r",)"
       R"("attempts":"durable","maxBodyBytes":12582912}})"},
      {"body limit too small", "service", WithMethod(kRead, "web:publish --max-body-bytes 65535"),
       "Web JSON body limit must be between 65536 and 12582912 bytes"},
      {"body limit too large", "service",
       WithMethod(kRead, "web:publish --max-body-bytes 12582913"),
       "Web JSON body limit must be between 65536 and 12582912 bytes"},
      {"body limit with a unit", "service",
       WithMethod(kRead, "web:publish --max-body-bytes 65536B"),
       "Web JSON body limit must be between 65536 and 12582912 bytes"},
      {"body limit in hexadecimal", "service",
       WithMethod(kRead, "web:publish --max-body-bytes 0x10000"),
       "Web JSON body limit must be between 65536 and 12582912 bytes"},
      {"body limit beyond 64 bits", "service",
       WithMethod(kRead, "web:publish --max-body-bytes 99999999999999999999"),
       "Web JSON body limit must be between 65536 and 12582912 bytes"},
      {"memory attempts on a plain write", "service",
       WithMethod(kWrite, "web:publish --attempts memory"), "", "place",
       R"({"name":"place","kind":"write","output":"o","doc":"D","idempotency":false,)"
       R"("web":{"access":"authenticated","permission":"","adapter":"","attempts":"memory"}})"},
      {"memory attempts with MCP", "service",
       WithMethod(kWrite, "web:publish --attempts memory\nmcp:publish --name t"),
       "memory attempts require a Web-only non-idempotent write without a receipt resolver"},
      {"memory attempts with a resolver", "service",
       WithMethod(kWrite, "web:publish --attempts memory --resolve r"),
       "memory attempts require a Web-only non-idempotent write without a receipt resolver"},
      {"memory attempts on a read", "service", WithMethod(kRead, "web:publish --attempts memory"),
       "memory attempts require a Web-only non-idempotent write without a receipt resolver"},
      {"memory attempts on an idempotent write", "service",
       WithMethod(std::string(kWrite) + " --idempotency required",
                  "web:publish --attempts memory"),
       "memory attempts require a Web-only non-idempotent write without a receipt resolver"},

      // MCP publication.
      {"MCP lists", "service",
       WithMethod(kRead,
                  "mcp:publish --name tool --profile shop.orders --scopes ' a  b\t\u00a0c ' "
                  "--content-paths x --secret false --repeatable-read true --critical"),
       "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("mcp":{"name":"tool","profile":"shop.orders","scopes":["a","b","c"],)"
       R"("critical":true,"repeatableRead":true,"secret":false,"contentPaths":["x"]}})"},
      {"MCP without options", "service", WithMethod(kRead, "mcp:publish"), "", "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("mcp":{"name":"","scopes":[],"critical":false,"secret":false}})"},
      {"empty profile", "service", WithMethod(kRead, "mcp:publish --profile="),
       "invalid MCP profile"},
      {"undotted profile", "service", WithMethod(kRead, "mcp:publish --profile shop..orders"),
       "invalid MCP profile"},
      {"critical yes", "service", WithMethod(kRead, "mcp:publish --critical yes"),
       "invalid MCP boolean"},
      {"secret TRUE", "service", WithMethod(kRead, "mcp:publish --secret TRUE"),
       "invalid MCP boolean"},
      {"the profile is checked before the booleans", "service",
       WithMethod(kRead, "mcp:publish --critical yes --profile 1x"), "invalid MCP profile"},
      {"membership-write yes", "service", WithMethod(kWrite, "mcp:publish --membership-write yes"),
       "invalid membership-write boolean"},
      {"the booleans are checked before membership-write", "service",
       WithMethod(kWrite, "mcp:publish --membership-write yes --repeatable-read 1"),
       "invalid MCP boolean"},
      {"membership-write without a binding", "service",
       WithMethod(kWrite, "mcp:publish --membership-write true --projects ' '"),
       "membership-write requires a resource-bound write with native authorization"},
      {"membership-write on a read", "service",
       WithMethod(kRead, "mcp:publish --membership-write true --groups g"),
       "membership-write requires a resource-bound write with native authorization"},
      {"membership-write with a group", "service",
       WithMethod(kWrite, "mcp:publish --membership-write true --groups g"), "", "place",
       R"({"name":"place","kind":"write","output":"o","doc":"D","idempotency":false,)"
       R"("mcp":{"name":"","scopes":[],"groups":["g"],"critical":false,)"
       R"("membershipWrite":true,"secret":false}})"},
      {"repeatable-read on a write", "service",
       WithMethod(kWrite, "mcp:publish --repeatable-read true"),
       "repeatable-read applies only to read methods"},
      {"second MCP publication", "service", WithMethod(kRead, "mcp:publish\nmcp:publish"),
       "duplicate MCP publication"},

      // Transports.
      {"subscription", "service",
       WithMethod(kRead, "transport:use --kind subscription --provider events --event a.b"), "",
       "get",
       R"({"name":"get","kind":"read","output":"o","doc":"D","idempotency":false,)"
       R"("transport":{"kind":"subscription","provider":"events","event":"a.b"}})"},
      {"invalid transport", "service", WithMethod(kRead, "transport:use --kind stream"),
       R"(invalid method transport "stream")"},
      {"upload without provider", "service", WithMethod(kWrite, "transport:use --kind upload"),
       "transport requires a registered provider"},
      {"second transport", "service",
       WithMethod(kRead, "transport:use --kind json\ntransport:use --kind json"),
       "duplicate method transport"},
  };
}

std::string Compact(const protocol::MethodContainer& container, std::string_view method) {
  if (method.empty()) return json::WriteCompact(protocol::ToJson(container));
  const auto it = container.Methods.find(method);
  // A missing method becomes a text that matches no expected JSON, so the comparison fails and
  // prints the name that was looked up, and the end iterator is not dereferenced.
  if (it == container.Methods.end()) return "no method " + std::string(method);
  return json::WriteCompact(protocol::ToJson(it->second));
}

// Failing rows go through both functions here. Valid rows are only parsed; their trip through
// Declaration is left to RoundTripsEveryValidCase, which walks the same table.
TEST(MethodContractParse, Cases) {
  // The vector returned by Cases lives until the loop ends, so the reference to its row stays
  // valid throughout the body.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Expected<protocol::MethodContainer> got = Parse(Context::Background(), c.kind, c.options);
    if (!c.error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.error));
      // EXPECT_THAT lets the test go on after a mismatch, so `got` may hold a container at this
      // point, and then there is no error to read.
      if (!got) {
        // The code is checked apart from the message, and for reading errors too, such as an
        // unknown command, whose texts do not come from errors.h.
        EXPECT_EQ(got.error().code(), ErrorCode::kInvalidArgument);
      }
      // Declaration runs Parse before it writes anything, so a definition that Parse refuses must
      // give the same message here and no text.
      EXPECT_THAT(Declaration(Context::Background(), c.kind, c.options), ErrorIs(c.error));
      // Without this the row would run into the ASSERT_TRUE below, which demands a container.
      continue;
    }
    // The dereference below needs a value, hence ASSERT. It leaves the whole test, so the rows
    // after the first valid one that fails to parse are not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(Compact(*got, c.method), c.json);
  }
}

// The six bindings can be given as flat options or as three commands in a body, and both forms
// have to fill the same fields: `--go-package p` equals `go:bind --package p`. The values all
// differ, so two bindings that were swapped would show.
TEST(MethodContractParse, BodyBindingsEqualFlatBindings) {
  const Expected<protocol::MethodContainer> flat =
      Parse(Context::Background(), "service",
            Service("implementation:use --name impl --go-package p --go-name G "
                    "--web-module wm --web-name W --mock-module mm --mock-name M"));
  const Expected<protocol::MethodContainer> body =
      Parse(Context::Background(), "service",
            Service("implementation:use --name impl --body=<<B\n"
                    "go:bind --package p --name G\n"
                    "web:bind --module wm --name W\n"
                    "mock:bind --module mm --name M\nB"));
  ASSERT_TRUE(flat.has_value()) << flat.error().message();
  ASSERT_TRUE(body.has_value()) << body.error().message();
  // Comparing the whole struct also covers the implementation's name and catches a value that
  // lands in the wrong field in one form only, for instance a web:bind module stored as the mock
  // module.
  EXPECT_EQ(body->Implementation, flat->Implementation);
}

// The options Declaration writes, as read back from its text: every word after the command is
// --name=value.
OptionMap ReadBack(std::string_view text, std::string_view kind) {
  // The terminal's own parser undoes the quoting and the heredocs, so the check does not rest on a
  // second reading of the syntax written for this test.
  const Expected<std::vector<terminal::DeclarationSyntax>> lines =
      terminal::ParseDeclarationsString(text, "model.vorn", 1);
  EXPECT_TRUE(lines.has_value()) << (lines ? "" : lines.error().message());
  // ASSERT macros need a function that returns void, so this helper returns no options instead.
  // The caller's comparison then fails, because Written holds at least name, doc and body. Text
  // that splits into two declarations ends here too, which catches a multi-line value spilling out
  // of its heredoc.
  if (!lines || lines->size() != 1) return {};
  const std::vector<std::string>& words = lines->front().Arguments;
  EXPECT_EQ(words.front(), std::string(kind) + ":define");
  OptionMap options;
  // Word 0 is the command checked above, so the options start at 1.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    EXPECT_TRUE(word.starts_with("--")) << word;
    // The first equals sign ends the option name, and later ones belong to the value. In
    // `--body=dependency:use --name=x` it stands at index 6, so the name is the four characters
    // from index 2, `body`, and the value is `dependency:use --name=x`.
    const std::size_t eq = word.find('=');
    EXPECT_NE(eq, std::string_view::npos) << word;
    options.emplace(std::string(word.substr(2, eq - 2)), std::string(word.substr(eq + 1)));
  }
  return options;
}

// What Declaration keeps of a definition's options: name, doc and body always, model when set.
OptionMap Written(const OptionMap& options) {
  OptionMap written;
  for (const std::string_view name : {"name", "doc", "body", "model"}) {
    const auto it = options.find(name);
    // A missing key turns into the empty text, as it does in Declaration, which writes `--body=""`
    // for a definition without a body.
    const std::string value = it == options.end() ? "" : it->second;
    // Only the model may be left out. Options with a name, a doc and an empty model thus give
    // three entries: name, doc and an empty body.
    if (name != "model" || !value.empty()) written.emplace(std::string(name), value);
  }
  return written;
}

// Compares twice: the options read back with the ones Declaration should have written, and the
// container parsed from them with the container of the original options. An ASSERT that fails
// leaves only this helper, so a caller's loop goes on with its next row.
void ExpectRoundTrip(const std::string& kind, const OptionMap& options) {
  const Expected<std::string> text = Declaration(Context::Background(), kind, options);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_TRUE(text->ends_with("\n")) << *text;
  const OptionMap back = ReadBack(*text, kind);
  // The comparison is with Written(options) and not with `options` themselves, since a missing
  // body comes back as an empty one and an empty model does not come back at all.
  EXPECT_EQ(back, Written(options)) << *text;
  const Expected<protocol::MethodContainer> first = Parse(Context::Background(), kind, options);
  // Parses the options that went through the text, not the original ones, so a value damaged in
  // writing or reading would show as a parse error or an unequal container.
  const Expected<protocol::MethodContainer> again = Parse(Context::Background(), kind, back);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *first);
}

// Reuses the table, so a new valid row is covered here without further work. Such a row must not
// hold a carriage return directly before a line feed in an option, because the round trip expects
// values to come back unchanged.
TEST(MethodContractDeclaration, RoundTripsEveryValidCase) {
  int valid = 0;
  for (const Case& c : Cases()) {
    if (!c.error.empty()) continue;
    SCOPED_TRACE(c.name);
    ++valid;
    ExpectRoundTrip(c.kind, c.options);
  }
  // Without a lower bound the loop would also pass when it checked nothing, for example if the
  // error text were filled in for every row by mistake.
  EXPECT_GE(valid, 20);
}

// Pins the exact text, which a round trip cannot do: a different quoting that reads back to the
// same value would pass there.
TEST(MethodContractDeclaration, Texts) {
  const struct {
    std::string name, kind;
    OptionMap options;
    // The whole text, final line feed included. In the row whose body holds the marker,
    // VORN_METHOD occurs in the body and so does VORN_METHOD_, as part of VORN_METHOD_x, so the
    // marker grows twice and VORN_METHOD__ is used. A heredoc adds its own line feed before the
    // terminator: the body `dependency:use` with a line feed at its end is therefore followed by
    // an empty line.
    std::string want;
  } cases[] = {
      {"one line", "service", {{"name", "orders"}, {"doc", "Orders"}},
       "service:define --name=\"orders\" --doc=\"Orders\" --body=\"\"\n"},
      {"quotes and backslashes", "service",
       {{"name", "orders"}, {"doc", R"(say "hi" \ \\n)"}, {"body", "dependency:use --name x"}},
       R"(service:define --name="orders" --doc="say \"hi\" \\ \\\\n" )"
       R"(--body="dependency:use --name x")"
       "\n"},
      {"an empty model is not written", "repository",
       {{"name", "orders"}, {"doc", "O"}, {"model", ""}},
       "repository:define --name=\"orders\" --doc=\"O\" --body=\"\"\n"},
      {"model after a heredoc", "repository",
       {{"name", "orders"}, {"doc", "O"}, {"model", "Order"}, {"body", "dependency:use\n"}},
       "repository:define --name=\"orders\" --doc=\"O\" --body=<<VORN_METHOD\n"
       "dependency:use\n\nVORN_METHOD --model=\"Order\"\n"},
      {"a body holding the marker", "service",
       {{"name", "orders"},
        {"doc", "O"},
        {"body", "method:add --name get --kind read --doc D --body=<<VORN_METHOD\n"
                 "error:add --code VORN_METHOD_x\nVORN_METHOD"}},
       "service:define --name=\"orders\" --doc=\"O\" --body=<<VORN_METHOD__\n"
       "method:add --name get --kind read --doc D --body=<<VORN_METHOD\n"
       "error:add --code VORN_METHOD_x\nVORN_METHOD\nVORN_METHOD__\n"},
      {"a multi-line doc", "service", {{"name", "orders"}, {"doc", "Line one\n  \"two\"\\"}},
       "service:define --name=\"orders\" --doc=<<VORN_METHOD\nLine one\n  \"two\"\\\n"
       "VORN_METHOD --body=\"\"\n"},
      {"a lone carriage return", "service", {{"name", "orders"}, {"doc", "a\rb"}},
       "service:define --name=\"orders\" --doc=<<VORN_METHOD\na\rb\nVORN_METHOD --body=\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Declaration(Context::Background(), c.kind, c.options), HasValue(c.want));
    // The exact text alone could pin a form that the parser does not accept, so each text is also
    // read back and parsed again.
    ExpectRoundTrip(c.kind, c.options);
  }
}

// ExpectRoundTrip does not fit here, as it would compare with the original doc. The two pairs of
// carriage return and line feed come back as two plain line feeds, whereas the lone carriage
// return of `a\rb` in the test above survives.
TEST(MethodContractDeclaration, CarriageReturnBeforeLineFeedIsDropped) {
  const OptionMap options{{"name", "orders"}, {"doc", "one\r\ntwo\r\n"}};
  const Expected<std::string> text = Declaration(Context::Background(), "service", options);
  ASSERT_TRUE(text.has_value());
  // If the text could not be read back, the map is empty and `at` throws, which also fails the
  // test.
  EXPECT_EQ(ReadBack(*text, "service").at("doc"), "one\ntwo\n");
}

// The doc is left out altogether here, while the table's rows for a bad doc pass one of white
// space only. Both have to end in the same message.
TEST(MethodContractDeclaration, FailsAsParseDoes) {
  EXPECT_THAT(Declaration(Context::Background(), "service", {{"name", "orders"}}),
              ErrorIs("service requires a camelCase name and documentation"));
}

}  // namespace
}  // namespace vorn::methodcontract
