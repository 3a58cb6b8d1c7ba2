#include "app/terminal/script_args.h"

#include <fmt/format.h>

#include <set>
#include <string_view>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/syntax/option_words.h"
#include "platform/gosem/strconv.h"

namespace vorn::terminal {
namespace {

constexpr std::string_view kShortDesc = "Reject script arguments other than the declared options";

bool Contains(std::span<const std::string> list, std::string_view name) {
  for (const std::string& item : list) {
    if (item == name) return true;
  }
  return false;
}

Status Violation(std::string message) {
  return Fail(std::move(message), ErrorCode::kInvalidArgument);
}

}  // namespace

Status CheckScriptArgs(std::span<const std::string> args, std::span<const std::string> flags,
                       std::span<const std::string> values) {
  std::set<std::string, std::less<>> seen;
  const OptionWordRules rules{.not_a_value_prefix = "-",
                              .takes_next = [&](std::string_view name) {
                                return !Contains(flags, name);
                              }};
  return ScanOptionWords(
      args, rules,
      [&](const OptionWord& option) -> Status {
        const std::string_view name = option.name;
        if (!seen.emplace(name).second) {
          return Violation(fmt::format("script argument --{} is repeated", name));
        }
        if (Contains(flags, name)) {
          if (option.inline_value)
            return Violation(fmt::format("script argument --{} does not take a value", name));
          return Ok();
        }
        if (!Contains(values, name))
          return Violation(fmt::format("unknown script argument --{}", name));
        if (!option.value || (option.inline_value && option.value->empty()))
          return Violation(fmt::format("script argument --{} requires a value", name));
        return Ok();
      },
      [](std::string_view word) {
        return Violation(fmt::format("unexpected script argument {}", gosem::Quote(word)));
      });
}

const OptionFields<ArgsAllowCommand>& ArgsAllowCommand::Fields() {
  using C = ArgsAllowCommand;
  static const auto* const fields =
      &(*new OptionFields<C>())
           .Option("Flags", &C::flags_, "flags", "options without values")
           .Option("Values", &C::values_, "values", "options requiring values");
  return *fields;
}

std::string ArgsAllowCommand::Doc() const {
  return fmt::format(
      "Command: args:allow\nDescription: {}\nUsage: args:allow [--flags=name,...] "
      "[--values=name,...]\nFlags take no value; values require --name=value or --name value. "
      "Positional, unknown and repeated arguments fail.\n",
      kShortDesc);
}

std::string ArgsAllowCommand::ShortDesc() const { return std::string(kShortDesc); }

Expected<std::unique_ptr<ParsedCommand>> ArgsAllowCommand::Parse(
    ArgDecoder& decoder, std::span<const std::string> args) const {
  auto parsed = std::make_unique<ArgsAllowCommand>(*this);
  Fields().Declare(decoder, *parsed);
  VORN_TRY(decoder.Parse(args), "");
  if (!decoder.Args().empty()) {
    return Fail("args:allow does not accept positional arguments", ErrorCode::kInvalidArgument);
  }
  for (const auto* list : {&parsed->flags_, &parsed->values_}) {
    for (const std::string& name : *list) {
      if (!IsScriptArgumentName(name)) {
        return Fail(fmt::format("invalid script argument name {}", gosem::Quote(name)),
                    ErrorCode::kInvalidArgument);
      }
    }
  }
  return parsed;
}

Status ArgsAllowCommand::Run(const Context& ctx) {
  const auto scope = ScopeOf(ctx);
  if (!scope) return Ok();
  return CheckScriptArgs(scope->args(), flags_, values_);
}

}  // namespace vorn::terminal
