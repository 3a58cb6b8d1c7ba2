/*
 * Runs a script block once for each element of a JSON array, with the element bound to variables
 * for that run. Run first has PrepareIterations turn the whole array into variable maps, so a bad
 * element at the end fails the command before any block has started. Only then does it go through
 * the maps in array order, stopping at the first failure. An empty array runs nothing and
 * succeeds.
 */
#include "app/terminal/flow_for.h"

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/errors.h"
#include "app/terminal/flatten_json.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace vorn::terminal {
namespace {

// One element of --items, prepared.
struct Iteration {
  std::map<std::string, std::string> variables;
  std::string display;  // how a failure names the element
};

// Every element of `items` checked and prepared. The prepared variables of all elements
// together are held to the bound of one flattening, so that many elements, each within the
// bound, cannot exhaust memory either.
Expected<std::vector<Iteration>> PrepareIterations(const std::string& variable,
                                                   const std::string& items) {
  auto array = json::Parse(items);
  if (!array || !array->is_array()) {
    return FailInvalid("--items must be a JSON array");
  }
  std::vector<Iteration> iterations;
  std::size_t prepared_bytes = 0;
  for (json::Value& element : *array->IfArray()) {
    if (const std::optional<std::string_view> text = element.IfString()) {
      iterations.push_back(Iteration{{{variable, std::string(*text)}}, std::string(*text)});
    } else if (!element.is_object() && !element.is_array()) {
      return FailInvalid("--items must contain only strings, objects or arrays");
    } else {
      // Flattening consumes the element, which is fine because the parsed array is local and each
      // element is visited once.
      auto variables = FlattenJSONValue(variable, std::move(element));
      if (!variables) return Fail(Error::Wrap("--items", variables.error()));
      // With --var=x, {"name":"api"} is reported as api. An object whose name is absent or empty,
      // or an array, is reported by the text stored under x itself.
      const auto named = variables->find(variable + ".name");
      std::string display = named != variables->end() && !named->second.empty()
                                ? named->second
                                : (*variables)[variable];
      iterations.push_back(Iteration{std::move(*variables), std::move(display)});
    }
    // Names count as well as values: x bound to "abc" adds 1 + 3 = 4 bytes.
    for (const auto& [name, value] : iterations.back().variables) {
      prepared_bytes += name.size() + value.size();
    }
    // Testing after each element stops the work early, so at most one element's variables are held
    // beyond the bound. A total equal to the bound passes.
    if (prepared_bytes > kMaxFlattenedBytes)
      return Fail(Error::Wrap("--items", FlattenedJSONTooLarge()));
  }
  return iterations;
}

}  // namespace

OptionFields<FlowForOptions> FlowForCommand::DescribeOptions() {
  using O = FlowForOptions;
  return OptionFields<O>()
      .Option("variable", &O::variable, "var", "iteration variable")
      .Option("items", &O::items, "items", "JSON array of strings or objects")
      .Option("body", &O::body, "body", "nested Vorn script")
      .Required(Missing::kBlank);
}

std::string FlowForCommand::Doc() const {
  return FlowCommandDoc(kInfo.name, kInfo.short_desc,
                        "--var=name --items='[\"one\",\"two\"]' --body=SCRIPT\n"
                        "  Strings bind {{name}}; objects and arrays are flattened like data:load "
                        "({{name.key}}, {{name}} is their JSON)");
}

Status FlowForCommand::Validate() {
  const FlowForOptions& o = options();
  if (!IsIdentifier(o.variable) || o.variable == "host") {
    return FailInvalid("--var must be a non-reserved identifier");
  }
  return Ok();
}

Status FlowForCommand::Run(const Context& ctx) {
  FlowForOptions& o = options();
  VORN_ASSIGN_OR_RETURN(const std::vector<Iteration> iterations,
                        PrepareIterations(o.variable, o.items), "");
  for (std::size_t i = 0; i < iterations.size(); ++i) {
    VORN_TRY(ctx.Check(), "");
    const bool last = i + 1 == iterations.size();
    // Earlier iterations copy the body because later ones still need it. The last one moves it
    // out, so the options no longer hold a usable script afterwards.
    const Status result =
        RunBlock(ctx, "body", last ? std::move(o.body) : o.body, iterations[i].variables);
    if (!result) {
      // Elements are numbered from 1: with --var=x, a failure on the second of ["a","b"] reads
      // iteration 2 (x="b").
      return Fail(Wrapf(result.error(), "iteration {} ({}={})", i + 1, o.variable,
                        gosem::Quote(iterations[i].display)));
    }
  }
  return Ok();
}

}  // namespace vorn::terminal
