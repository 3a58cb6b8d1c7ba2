/*
 * Each declaring method registers an option under its dotted name, leaving the default in the
 * target, and then lets a non-empty environment variable change that target. Parse must come after
 * the declarations, which is also why command-line values are applied last; Args is read after
 * Parse. Malformed environment integers and durations raise Panic at declaration, whereas bad
 * arguments come back from Parse as a Status that carries the parser's printed text.
 */
#include "app/terminal/arg_decoder.h"

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/process_env.h"
#include "platform/flagset/flagset.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::terminal {
namespace {

// A comma-separated option value as its items: Go's strings.Split, so "" is one empty item.
std::vector<std::string> SplitComma(std::string_view text) {
  // The items are views into text, so the return copies them into strings that own their
  // characters.
  const std::vector<std::string_view> items = gosem::SplitString(text, ",");
  return {items.begin(), items.end()};
}

}  // namespace

// The name is read from options_ because options has been moved from by then; this needs options_
// to stay declared before fs_ in the class.
ArgDecoder::ArgDecoder(ArgDecoderOptions options)
    : options_(std::move(options)), fs_(std::make_unique<flagset::FlagSet>(options_.set_name)) {}

// Defaulted here because the header only forward-declares FlagSet, and unique_ptr needs the
// complete type to delete it.
ArgDecoder::~ArgDecoder() = default;
ArgDecoder::ArgDecoder(ArgDecoder&&) noexcept = default;
ArgDecoder& ArgDecoder::operator=(ArgDecoder&&) noexcept = default;

std::string ArgDecoder::OptionName(Words words) {
  return AsciiLower(gosem::JoinStrings(words, "."));
}

std::string ArgDecoder::EnvName(std::string_view prefix, Words words) {
  std::string name(prefix);
  // The separator precedes each word, so an empty prefix still gives a leading underscore, as in
  // _REMOTE_HOST.
  for (const std::string_view word : words) name.append("_").append(word);
  return AsciiUpper(name);
}

// A non-empty variable of the option, unless the environment must not be consulted.
std::optional<std::string> ArgDecoder::EnvValue(Words words) const {
  if (options_.no_env) return std::nullopt;
  const std::string name = EnvName(options_.prefix, words);
  auto value = options_.env ? options_.env(name) : LookupProcessEnv(name);
  // An empty variable counts as unset, so it cannot blank out a default.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void ArgDecoder::StringVar(std::string* target, Words words, std::string def,
                           std::string_view desc) {
  fs_->StringVar(target, OptionName(words), std::move(def), desc);
  // Assigned after the registration, which puts the default in the target; in the other order the
  // environment's value would be lost.
  if (auto env = EnvValue(words)) *target = std::move(*env);
}

void ArgDecoder::SecretStringVar(std::string* target, Words words, std::string def,
                                 std::string_view desc) {
  fs_->SecretStringVar(target, OptionName(words), std::move(def), desc);
  if (auto env = EnvValue(words)) *target = std::move(*env);
}

void ArgDecoder::StringSliceVar(std::vector<std::string>* target, Words words,
                                std::vector<std::string> def, std::string_view desc) {
  *target = std::move(def);
  // The callbacks keep the raw target pointer. Each occurrence replaces the list, so a,b followed
  // by c leaves only c.
  fs_->Var(std::make_unique<flagset::FuncValue>(
               [target](std::string_view text) {
                 *target = SplitComma(text);
                 return Ok();
               },
               flagset::FuncValue::Options{
                   .show = [target] { return gosem::JoinStrings(*target, ","); }}),
           OptionName(words), desc);
  if (auto env = EnvValue(words)) *target = SplitComma(*env);
}

void ArgDecoder::StringListVar(std::vector<std::string>* target, Words words,
                               std::vector<std::string> def, std::string_view desc) {
  *target = std::move(def);
  fs_->Var(std::make_unique<flagset::FuncValue>(
               [target](std::string_view text) {
                 target->emplace_back(text);
                 return Ok();
               },
               flagset::FuncValue::Options{
                   .show = [target] { return gosem::JoinStrings(*target, ","); }}),
           OptionName(words), desc);
  // Added whole, without splitting: default x, variable a,b and argument c give three items, x
  // then "a,b" then c.
  if (auto env = EnvValue(words)) target->push_back(std::move(*env));
}

void ArgDecoder::IntVar(int64_t* target, Words words, int64_t def, std::string_view desc) {
  fs_->IntVar(target, OptionName(words), def, desc);
  if (auto env = EnvValue(words)) {
    // Decimal only, as strconv.Atoi reads it; a malformed value is a raised failure.
    auto parsed = gosem::ParseInt(*env, 10, 64);
    if (!parsed) {
      std::string message = parsed.error().message();
      constexpr std::string_view kParseInt = "strconv.ParseInt";
      // Only a leading name is swapped, so the rest of the parser's message stays as it was.
      if (message.starts_with(kParseInt)) message.replace(0, kParseInt.size(), "strconv.Atoi");
      throw Panic(InvalidArgument(std::move(message)));
    }
    *target = *parsed;
  }
}

void ArgDecoder::BoolVar(bool* target, Words words, bool def, std::string_view desc) {
  fs_->BoolVar(target, OptionName(words), def, desc);
  if (auto env = EnvValue(words)) {
    const std::string lowered = AsciiLower(*env);
    // Other values switch the option on, while "false" in any letter case or "0" leaves def as it
    // is, even when def is true.
    if (lowered != "false" && lowered != "0") *target = true;
  }
}

void ArgDecoder::DurationVar(std::chrono::nanoseconds* target, Words words,
                             std::chrono::nanoseconds def, std::string_view desc) {
  fs_->DurationVar(target, OptionName(words), def, desc);
  if (auto env = EnvValue(words)) {
    auto parsed = gosem::ParseDuration(*env);
    if (!parsed) throw Panic(parsed.error());
    *target = *parsed;
  }
}

Status ArgDecoder::Parse(std::span<const std::string> args) {
  const Status result = fs_->Parse(args);
  if (result) return Ok();
  std::string output = fs_->output();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // With nothing printed there is no better text to offer, so the parser's error goes back as it
  // is.
  if (output.empty()) return result;
  auto detail = std::make_shared<FlagParseError>();
  // Copied before the text is moved into the message, so both hold the same trimmed output.
  detail->output = output;
  return Fail(Error::WithDetail(std::move(output), ErrorCode::kInvalidArgument, std::move(detail),
                                &result.error()));
}

std::vector<std::string> ArgDecoder::Args() const { return fs_->Args(); }

std::optional<SourceLocation> ArgDecoder::ValueSource(Words words) const {
  const auto it = options_.value_sources.find(OptionName(words));
  if (it == options_.value_sources.end()) return std::nullopt;
  return it->second;
}

ArgDecoder NewArgDecoder(std::string prefix) {
  // value_sources stays empty, so ValueSource gives nullopt, and with no env function set the
  // process environment is read.
  return ArgDecoder(ArgDecoderOptions{.set_name = "list", .prefix = std::move(prefix)});
}

}  // namespace vorn::terminal
