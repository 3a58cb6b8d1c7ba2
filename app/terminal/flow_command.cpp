/*
 * Implements a condition, a loop over a JSON array, a bounded retry and a block with a changed
 * environment in one class. The constructor turns the registered name into a kind, and the kind
 * picks the option table, help text, checks and run method. Parse fills a copy of the registered
 * command, notes where its blocks were written and validates it, so the run methods rely on those
 * checks. They pass block texts through RunBlock to the terminal. Running moves the texts out of
 * the object, so a parsed command serves one Run.
 */
#include "app/terminal/flow_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/flatten_json.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/terminal.h"
#include "app/terminal/working_dir.h"
#include "platform/base/errno_error.h"
#include "platform/dotenv/dotenv.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace vorn::terminal {
namespace {

constexpr std::string_view kBodyDesc = "nested Vorn script";

// Appended to the help of all four kinds. It starts with a newline because the usage texts end
// without one.
constexpr std::string_view kDocClosing =
    "\nflow:if needs --then, --else or both. SCRIPT may be supplied as a heredoc. Blocks inherit "
    "parent values and isolate changes.\n";

// Validate reports bad options through this, and so does RunFor for --items, whose JSON is looked
// at only when the command runs.
std::unexpected<Error> Invalid(std::string message) {
  return Fail(std::move(message), ErrorCode::kInvalidArgument);
}

// Exact, case-sensitive match. Test treats whatever its comparisons leave over as env-set, so a
// name added here needs its own branch there.
bool IsKnownTest(std::string_view test) {
  return test == "eq" || test == "ne" || test == "exists" || test == "env-set" || test == "arg-set";
}

// An --env-prefix is a name prefix: an identifier, optionally followed by one underscore.
bool IsEnvPrefix(std::string_view prefix) {
  if (prefix.empty()) return false;
  // APP_ is checked as APP and APP__ as APP_. A lone _ leaves an empty string, which is no
  // identifier.
  if (prefix.ends_with('_')) prefix.remove_suffix(1);
  return IsIdentifier(prefix);
}

// Plain text match without regard to word boundaries: the prefix A selects both A1 and APP_X. An
// empty list selects nothing.
bool HasAnyPrefix(std::string_view name, std::span<const std::string> prefixes) {
  for (const std::string& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

FlowCommand::FlowCommand(Terminal& terminal, std::string name)
    : terminal_(&terminal), name_(std::move(name)) {
  if (name_ == "flow:if") {
    kind_ = Kind::kIf;
  } else if (name_ == "flow:for") {
    kind_ = Kind::kFor;
  } else if (name_ == "flow:retry") {
    kind_ = Kind::kRetry;
  } else if (name_ == "run:scope") {
    kind_ = Kind::kScope;
  } else {
    throw Panic(fmt::format("unknown flow command {}", name_));
  }
}

// The tables hold member pointers, not addresses, so one table can fill whichever command Declare
// is given. All four are built on the first call and never deleted, so no destructor runs at exit
// while a command may still use them.
const OptionFields<FlowCommand>& FlowCommand::Fields(Kind kind) {
  using C = FlowCommand;
  // The string after the member pointer is the option as typed: env_name_ is filled by --name and
  // otherwise_ by --else.
  static const auto* const if_fields =
      &(*new OptionFields<C>())
           .Option("test", &C::test_, "test", "eq, ne, exists, env-set or arg-set")
           .Option("left", &C::left_, "left", "left comparison value")
           .Option("right", &C::right_, "right", "right comparison value")
           .Option("path", &C::path_, "path", "project-relative path for exists")
           .Option("envName", &C::env_name_, "name",
                   "environment name for env-set or script argument for arg-set")
           .Option("then", &C::then_, "then", "script executed when true")
           .Option("otherwise", &C::otherwise_, "else", "script executed when false");
  static const auto* const for_fields =
      &(*new OptionFields<C>())
           .Option("variable", &C::variable_, "var", "iteration variable")
           .Option("items", &C::items_, "items", "JSON array of strings or objects")
           .Option("body", &C::body_, "body", kBodyDesc);
  static const auto* const retry_fields =
      &(*new OptionFields<C>())
           .Option("attempts", &C::attempts_, "attempts", "maximum attempts, required")
           .Option("delay", &C::delay_, "delay", "delay between attempts")
           .Option("body", &C::body_, "body", kBodyDesc);
  static const auto* const scope_fields =
      &(*new OptionFields<C>())
           .Option("env", &C::env_, "env", "repeatable NAME=value override", ListMode::kRepeatable)
           .Option("envFile", &C::env_file_, "env-file", "project-relative dotenv file")
           .Option("envPrefixes", &C::env_prefixes_, "env-prefix",
                   "repeatable name prefix selected from --env-file", ListMode::kRepeatable)
           .Option("body", &C::body_, "body", kBodyDesc);
  switch (kind) {
    case Kind::kIf:
      return *if_fields;
    case Kind::kFor:
      return *for_fields;
    case Kind::kRetry:
      return *retry_fields;
    // Leaves the switch so that the function ends in a return. With no default label, compilers
    // can warn about a Kind added without a case.
    case Kind::kScope:
      break;
  }
  return *scope_fields;
}

std::string FlowCommand::ShortDesc() const {
  switch (kind_) {
    case Kind::kIf:
      return "Run one conditional script block";
    case Kind::kFor:
      return "Run a block for each item of a JSON array";
    case Kind::kRetry:
      return "Retry a failing block a bounded number of times";
    case Kind::kScope:
      break;
  }
  return "Run a block with isolated environment overrides";
}

std::string FlowCommand::Doc() const {
  std::string_view usage;
  switch (kind_) {
    case Kind::kIf:
      usage =
          "--test=eq|ne --left=value --right=value [--then=SCRIPT] [--else=SCRIPT]\n"
          "  --test=exists --path=PATH [--then=SCRIPT] [--else=SCRIPT]\n"
          "  --test=env-set --name=NAME [--then=SCRIPT] [--else=SCRIPT]\n"
          "  --test=arg-set --name=SCRIPT_ARG [--then=SCRIPT] [--else=SCRIPT]";
      break;
    case Kind::kFor:
      usage =
          "--var=name --items='[\"one\",\"two\"]' --body=SCRIPT\n"
          "  Strings bind {{name}}; objects and arrays are flattened like data:load "
          "({{name.key}}, {{name}} is their JSON)";
      break;
    case Kind::kRetry:
      usage = "--attempts=N [--delay=1s] --body=SCRIPT";
      break;
    case Kind::kScope:
      usage =
          "[--env-file=PATH --env-prefix=PREFIX ...] [--env=NAME=value ...] --body=SCRIPT\n"
          "  --env-file reads only entries whose names start with a listed --env-prefix and "
          "hides\n"
          "  inherited variables with those prefixes inside the block; --env wins";
      break;
  }
  // usage goes in as an argument, not as part of the format string, so its doubled braces, as in
  // {{name}}, are printed unchanged.
  return fmt::format("Command: {}\nDescription: {}\nUsage: {} {}{}", name_, ShortDesc(), name_,
                     usage, kDocClosing);
}

Expected<std::unique_ptr<ParsedCommand>> FlowCommand::Parse(
    ArgDecoder& decoder, std::span<const std::string> args) const {
  // The registered command stays untouched and lends the copy its name, kind and terminal. Each
  // line read needs its own copy because Run consumes the block texts.
  auto parsed = std::make_unique<FlowCommand>(*this);
  parsed->sources_.clear();
  // Must come before the decoder sees the words. Options of another kind stay undeclared, so
  // decoding fails on them.
  Fields(kind_).Declare(decoder, *parsed);
  VORN_TRY(decoder.Parse(args), "");
  // The keys must match the option names the run methods give to RunBlock. An option without a
  // known source gets no entry.
  for (const char* option : {"then", "else", "body"}) {
    if (auto where = decoder.ValueSource({option})) parsed->sources_[option] = *where;
  }
  VORN_TRY(parsed->Validate(decoder.Args()), "");
  return parsed;
}

// Reports the first failure only: flow:retry with --attempts=0 and no body complains about the
// body. The contents of --items and of the env file are judged later, at run time.
Status FlowCommand::Validate(std::span<const std::string> positional) const {
  if (!positional.empty())
    return Invalid(fmt::format("{} does not accept positional arguments", name_));
  if (kind_ == Kind::kIf) {
    if (!IsKnownTest(test_)) return Invalid(fmt::format("unknown --test {}", gosem::Quote(test_)));
    // Only the option that the chosen test reads is checked. --left and --right may be empty,
    // since an empty value can be compared.
    if (test_ == "exists" && path_.empty()) return Invalid("--path is required");
    if (test_ == "arg-set" && !IsScriptArgumentName(env_name_)) {
      return Invalid("--name must be a script argument name");
    }
    if (test_ == "env-set" && !IsIdentifier(env_name_)) {
      return Invalid("--name must be an environment identifier");
    }
    // Blank text counts as missing only when both sides are blank. A blank block beside a real one
    // passes.
    if (gosem::TrimSpace(then_).empty() && gosem::TrimSpace(otherwise_).empty()) {
      return Invalid("--then or --else is required");
    }
    return Ok();
  }
  if (gosem::TrimSpace(body_).empty()) return Invalid("--body is required");
  // The name becomes the root of keys such as item.name, so a.b is refused. host is an identifier
  // but is still turned away.
  if (kind_ == Kind::kFor && (!IsIdentifier(variable_) || variable_ == "host")) {
    return Invalid("--var must be a non-reserved identifier");
  }
  // attempts_ defaults to 0, so a missing --attempts fails here too. RunRetry needs at least one
  // attempt, or it would read the error of a successful Status.
  if (kind_ == Kind::kRetry && (attempts_ < 1 || delay_.count() < 0)) {
    return Invalid("--attempts must be positive and --delay nonnegative");
  }
  if (kind_ == Kind::kScope) {
    // Unequal emptiness means that one of the two was given alone; both or neither pass.
    if (env_file_.empty() != env_prefixes_.empty()) {
      return Invalid("--env-file and --env-prefix must be used together");
    }
    for (const std::string& prefix : env_prefixes_) {
      if (!IsEnvPrefix(prefix)) return Invalid("--env-prefix must be an environment name prefix");
    }
    for (const std::string& entry : env_) {
      // Only the first = splits, so A==b gives A the value =b, while =x fails on its empty name.
      // RunScope splits again without checking.
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos || !IsIdentifier(std::string_view(entry).substr(0, eq))) {
        return Invalid("--env must be NAME=value");
      }
    }
  }
  return Ok();
}

Status FlowCommand::Run(const Context& ctx) {
  switch (kind_) {
    case Kind::kIf:
      return RunIf(ctx);
    case Kind::kFor:
      return RunFor(ctx);
    case Kind::kRetry:
      return RunRetry(ctx);
    case Kind::kScope:
      break;
  }
  return RunScope(ctx);
}

// text is taken by value so that the caller decides between a copy and a move. A block with no
// recorded source runs with a default location.
Status FlowCommand::RunBlock(const Context& ctx, const std::string& option, std::string text,
                             const std::map<std::string, std::string>& variables) const {
  const auto it = sources_.find(option);
  const SourceLocation location = it == sources_.end() ? SourceLocation{} : it->second;
  return terminal_->RunScriptBlock(ctx, std::move(text), location, variables);
}

// Only exists can bring back an error, for example for a path outside the working directory; the
// other tests answer yes or no.
Expected<bool> FlowCommand::Test(const Context& ctx) const {
  // Compared as text, so 1 and 1.0 differ.
  if (test_ == "eq") return left_ == right_;
  if (test_ == "ne") return left_ != right_;
  if (test_ == "exists") return ExistsWithin(ctx, path_);
  if (test_ == "arg-set") {
    const auto scope = ScopeOf(ctx);
    // Without a script scope the argument counts as not set, not as an error.
    return scope != nullptr && scope->argValue(env_name_).has_value();
  }
  // A variable set to the empty string counts as set. The lookup goes through ctx, so overrides of
  // an enclosing run:scope are seen.
  return LookupEnv(ctx, env_name_).has_value();  // env-set
}

Status FlowCommand::RunIf(const Context& ctx) {
  // A test that fails returns here, so its error is not taken for false and neither block runs.
  VORN_ASSIGN_OR_RETURN(const bool holds, Test(ctx), "");
  std::string& block = holds ? then_ : otherwise_;
  // The chosen side may not have been given: eq on two equal values with only --else succeeds
  // without running anything.
  if (block.empty()) return Ok();
  return RunBlock(ctx, holds ? "then" : "else", std::move(block), {});
}

Status FlowCommand::RunFor(const Context& ctx) {
  // Broken JSON and valid JSON of another type get the same message; the parser's own error is
  // dropped.
  auto items = json::Parse(items_);
  if (!items || !items->is_array()) return Invalid("--items must be a JSON array");
  // Every element is checked and prepared before the first block runs.
  struct Iteration {
    std::map<std::string, std::string> variables;
    // Label for the error message of a failed iteration; the block does not see it.
    std::string display;
  };
  std::vector<Iteration> iterations;
  // The prepared variables of all elements together are held to the bound of one flattening,
  // so that many elements, each within the bound, cannot exhaust memory either.
  std::size_t prepared_bytes = 0;
  // Adds to a running total, so it must be called once per element. Names count too: it bound to
  // abc adds 2 + 3 = 5 bytes.
  const auto within_bound = [&](const std::map<std::string, std::string>& variables) {
    for (const auto& [name, value] : variables) prepared_bytes += name.size() + value.size();
    return prepared_bytes <= kMaxFlattenedBytes;
  };
  const auto too_large = [] {
    return Fail(Error::Wrap(
        "--items", Error(fmt::format("flattened JSON exceeds {} bytes", kMaxFlattenedBytes),
                         ErrorCode::kResourceExhausted)));
  };
  for (json::Value& element : *items->IfArray()) {
    if (const std::optional<std::string_view> text = element.IfString()) {
      // A string binds the variable alone, with no keys below it, so {{item.name}} stays
      // unreplaced in the block.
      iterations.push_back(Iteration{{{variable_, std::string(*text)}}, std::string(*text)});
      if (!within_bound(iterations.back().variables)) return too_large();
      continue;
    }
    if (!element.is_object() && !element.is_array()) {
      return Invalid("--items must contain only strings, objects or arrays");
    }
    // Gives dotted names and their text: for item, {"name":"n1","port":1} yields item.name = n1,
    // item.port = 1 and item as the JSON. The element is moved from and not read again.
    auto variables = FlattenJSONValue(variable_, std::move(element));
    if (!variables) return Fail(Error::Wrap("--items", variables.error()));
    // A nonempty name key labels the element; otherwise its whole JSON does. The label is copied
    // before the map is moved below.
    const auto named = variables->find(variable_ + ".name");
    std::string display = named != variables->end() && !named->second.empty()
                              ? named->second
                              : (*variables)[variable_];
    iterations.push_back(Iteration{std::move(*variables), std::move(display)});
    if (!within_bound(iterations.back().variables)) return too_large();
  }
  for (std::size_t i = 0; i < iterations.size(); ++i) {
    // A cancel noticed here is returned bare, without the iteration text that a block's error
    // gets.
    VORN_TRY(ctx.Check(), "");
    // The last run takes body_ by move, which saves a copy and leaves nothing to use after the
    // loop. An empty array runs no block and succeeds.
    const bool last = i + 1 == iterations.size();
    const Status result =
        RunBlock(ctx, "body", last ? std::move(body_) : body_, iterations[i].variables);
    if (!result) {
      return Fail(Error::WithCause(
          fmt::format("iteration {} ({}={}): {}", i + 1, variable_,
                      gosem::Quote(iterations[i].display), result.error().message()),
          result.error()));
    }
  }
  return Ok();
}

Status FlowCommand::RunRetry(const Context& ctx) {
  // Overwritten by the first attempt, which Validate guarantees. The code after the loop is
  // reached only when the last attempt failed.
  Status last = Ok();
  for (int64_t attempt = 1; attempt <= attempts_; ++attempt) {
    VORN_TRY(ctx.Check(), "");
    last = RunBlock(ctx, "body", attempt == attempts_ ? std::move(body_) : body_, {});
    if (last) return Ok();
    // No wait follows the final attempt: three failing attempts with a delay of 30ms wait twice,
    // 60ms in all.
    if (attempt < attempts_ && delay_.count() > 0) {
      VORN_TRY(ctx.Sleep(delay_), "");
    }
  }
  return Fail(Error::WithCause(
      fmt::format("failed after {} attempts: {}", attempts_, last.error().message()),
      last.error()));
}

Status FlowCommand::RunScope(const Context& ctx) {
  std::map<std::string, std::string> overrides;
  if (!env_file_.empty()) {
    // Read as ReadFileWithin reads, through the working directory's handle, but bounded in
    // size as every env file is.
    auto working = OpenWorkingRoot(ctx, env_file_);
    if (!working) return Fail(Error::Wrap("--env-file", working.error()));
    auto entries = dotenv::Read(working->root, working->rel, env_file_);
    if (!entries) return Fail(Error::Wrap("--env-file", entries.error()));
    for (dotenv::Entry& entry : *entries) {
      // References between entries are already resolved here, so a later --env for one name does
      // not change a value built from it. Entries without a listed prefix are dropped.
      if (HasAnyPrefix(entry.key, env_prefixes_)) {
        overrides.insert_or_assign(std::move(entry.key), std::move(entry.value));
      }
    }
  }
  // Applied after the file so that --env wins, and of two entries for one name the later wins.
  // Validate has made sure that each entry has an =.
  for (const std::string& entry : env_) {
    const std::size_t eq = entry.find('=');
    overrides.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // The prefixes go along so that inherited variables carrying them are hidden even when the file
  // does not set them. ctx itself is unchanged.
  const Context scoped = WithScriptEnvironment(ctx, overrides, env_prefixes_);
  return RunBlock(scoped, "body", std::move(body_), {});
}

}  // namespace vorn::terminal
