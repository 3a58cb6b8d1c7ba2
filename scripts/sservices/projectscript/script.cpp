/*
 * Builds the three tables that turn project scripts, their arguments and their results into JSON
 * and back. Each accessor keeps its table in a function-local static, so the table is made on the
 * first call and later callers share the same read-only object. The order of the calls in a chain
 * is the order in which the members are written.
 */
#include "scripts/sservices/projectscript/script.h"

#include "platform/json/fields.h"

namespace vorn::projectscript {

const json::Record<ScriptArgument>& ScriptArgumentJson() {
  static const json::Record<ScriptArgument> table =
      json::Fields<ScriptArgument>("projectscript.ScriptArgument")
          .Text("name", &ScriptArgument::name)
          .Text("label", &ScriptArgument::label)
          .OptionalText("description", &ScriptArgument::description)
          .Text("type", &ScriptArgument::type)
          .Bool("required", &ScriptArgument::required, json::kOmitEmpty)
          .Text("default", &ScriptArgument::default_value, json::kOmitEmpty)
          .Int("min", &ScriptArgument::min, json::kOmitEmpty)
          .Int("max", &ScriptArgument::max, json::kOmitEmpty)
          .Int("min_length", &ScriptArgument::min_length, json::kOmitEmpty)
          .Int("max_length", &ScriptArgument::max_length, json::kOmitEmpty)
          .List("options", &ScriptArgument::options, json::kOmitEmpty);
  return table;
}

const json::Record<Script>& ScriptJson() {
  // The argument table is fetched while this one is being built, so it is complete before the
  // script table refers to it, whichever accessor a caller uses first.
  static const json::Record<Script> table =
      json::Fields<Script>("projectscript.Script")
          .List("arguments", &Script::arguments, ScriptArgumentJson(), json::kOmitEmpty)
          .Map("values", &Script::values, json::kOmitEmpty)
          .Text("id", &Script::id)
          .Text("label", &Script::label)
          .Text("path", &Script::path)
          .Text("execution", &Script::execution);
  return table;
}

const json::Record<Result>& ResultJson() {
  static const json::Record<Result> table = json::Fields<Result>("projectscript.Result")
                                                .Text("run_id", &Result::run_id)
                                                .Text("state", &Result::state);
  return table;
}

}  // namespace vorn::projectscript
