/*
 * Evaluates one test and runs the script block chosen by its result. Validate rejects unknown
 * tests and missing operands, and Test relies on that when it treats whatever is left after its
 * comparisons as env-set. Run turns the answer into a branch, and an error from the test itself
 * runs neither branch.
 */
#include "app/terminal/flow_if.h"

#include <string_view>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/errors.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::terminal {
namespace {

bool IsKnownTest(std::string_view test) {
  return test == "eq" || test == "ne" || test == "exists" || test == "env-set" || test == "arg-set";
}

}  // namespace

OptionFields<FlowIfOptions> FlowIfCommand::DescribeOptions() {
  using O = FlowIfOptions;
  // No option is marked required here, since which ones are needed depends on --test; Validate
  // checks them per test.
  return OptionFields<O>()
      .Option("test", &O::test, "test", "eq, ne, exists, env-set or arg-set")
      .Option("left", &O::left, "left", "left comparison value")
      .Option("right", &O::right, "right", "right comparison value")
      .Option("path", &O::path, "path", "project-relative path for exists")
      .Option("envName", &O::env_name, "name",
              "environment name for env-set or script argument for arg-set")
      .Option("then", &O::then, "then", "script executed when true")
      .Option("otherwise", &O::otherwise, "else", "script executed when false");
}

std::string FlowIfCommand::Doc() const {
  return FlowCommandDoc(kInfo.name, kInfo.short_desc,
                        "--test=eq|ne --left=value --right=value [--then=SCRIPT] [--else=SCRIPT]\n"
                        "  --test=exists --path=PATH [--then=SCRIPT] [--else=SCRIPT]\n"
                        "  --test=env-set --name=NAME [--then=SCRIPT] [--else=SCRIPT]\n"
                        "  --test=arg-set --name=SCRIPT_ARG [--then=SCRIPT] [--else=SCRIPT]");
}

Status FlowIfCommand::Validate() {
  const FlowIfOptions& o = options();
  if (!IsKnownTest(o.test)) {
    return FailInvalid("unknown --test {}", gosem::Quote(o.test));
  }
  if (o.test == "exists" && o.path.empty()) return Fail(OptionRequired("path"));
  if (o.test == "arg-set" && !IsScriptArgumentName(o.env_name)) {
    return FailInvalid("--name must be a script argument name");
  }
  if (o.test == "env-set" && !IsIdentifier(o.env_name)) {
    return FailInvalid("--name must be an environment identifier");
  }
  // One branch with text is enough, so --else alone is valid and does nothing when the test holds.
  if (gosem::TrimSpace(o.then).empty() && gosem::TrimSpace(o.otherwise).empty()) {
    return FailInvalid("--then or --else is required");
  }
  return Ok();
}

Expected<bool> FlowIfCommand::Test(const Context& ctx) const {
  const FlowIfOptions& o = options();
  // Validate does not ask for --left or --right. An omitted one stays empty, so eq with neither
  // given holds.
  if (o.test == "eq") return o.left == o.right;
  if (o.test == "ne") return o.left != o.right;
  if (o.test == "exists") return ExistsWithin(ctx, o.path);
  if (o.test == "arg-set") {
    // Without a script scope in the context there are no named arguments, and the test is false
    // rather than an error.
    const auto scope = ScopeOf(ctx);
    return scope != nullptr && scope->argValue(o.env_name).has_value();
  }
  return LookupEnv(ctx, o.env_name).has_value();  // env-set
}

Status FlowIfCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const bool holds, Test(ctx), "");
  // A reference, so that the move below takes the text out of the options instead of copying it.
  std::string& block = holds ? options().then : options().otherwise;
  // Validate guarantees only one branch, so the chosen one may be empty; that counts as success.
  if (block.empty()) return Ok();
  return RunBlock(ctx, holds ? "then" : "else", std::move(block));
}

}  // namespace vorn::terminal
