/*
 * Decides whether a script declaration is acceptable and turns an invocation into its argument
 * words. Small predicates for names, text, paths and values are combined by ValidArgument and
 * ValidateScriptArguments, which both public functions go through. Validate checks the declaration
 * alone, while Argv has NormalizeScriptValues pick one value per argument and then formats the
 * result. The predicates only answer yes or no; the functions that return a Status or Expected
 * choose the error. Nothing is kept between calls.
 */
#include "scripts/sservices/projectscript/validate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "scripts/sservices/projectscript/errors.h"

namespace vorn::projectscript {
namespace {

// One leading letter and up to 47 further characters.
constexpr std::size_t kMaxNameBytes = 48;
// This label is measured in bytes, the label of an argument in characters: 160 times "ü" is 320
// bytes, too long here but allowed for an argument.
constexpr std::size_t kMaxScriptLabelBytes = 160;
constexpr std::size_t kMaxArgumentLabelCharacters = 160;
constexpr std::size_t kMaxDescriptionCharacters = 1024;
constexpr std::size_t kMaxPathBytes = 255;
constexpr std::size_t kMaxOptions = 32;

// ^[a-z][a-z0-9_-]{0,47}$: ids and argument names.
bool ValidName(std::string_view s) {
  // The empty test must come first, because s[0] is read in the same condition.
  if (s.empty() || s.size() > kMaxNameBytes || s[0] < 'a' || s[0] > 'z') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// C0, DEL and C1.
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The empty string counts as blank too, so callers need no separate test for it.
bool IsBlank(std::string_view s) { return gosem::TrimSpace(s).empty(); }

// The text rule: valid UTF-8, at most `limit` characters, no control character.
bool ScriptText(std::string_view s, std::size_t limit) {
  std::size_t characters = 0;
  while (!s.empty()) {
    const gosem::DecodedRune d = gosem::DecodeRune(s);
    // An invalid byte decodes as the error rune with size 1. A U+FFFD that is really in the text
    // takes three bytes and is accepted.
    if (d.size == 1 && d.rune == gosem::kRuneError) return false;
    // The character is counted before the comparison, so exactly `limit` characters pass. The
    // empty string passes as well; callers that need content test for that themselves.
    if (IsControl(d.rune) || ++characters > limit) return false;
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return true;
}

// A script label is bounded in bytes and need not be valid UTF-8: a byte that does not decode
// stands for U+FFFD, which is no control character.
bool ValidScriptLabel(std::string_view s) {
  if (s.size() > kMaxScriptLabelBytes || IsBlank(s)) return false;
  while (!s.empty()) {
    const gosem::DecodedRune d = gosem::DecodeRune(s);
    if (IsControl(d.rune)) return false;
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return true;
}

// A path is clean when cleaning changes nothing: "herd/../fix.vorn" would become "fix.vorn" and is
// refused, not rewritten.
bool IsClean(std::string_view path) { return gosem::Clean(path) == path; }

// "@<module>/<remainder>". A remainder that is ".." or starts with "/" passes here; the whole
// path is then not clean, which the path rule refuses.
bool ValidModulePath(std::string_view path) {
  // Drops the "@", which the caller has already found; an empty path must not get here.
  const std::string_view rest = path.substr(1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view remainder = rest.substr(slash + 1);
  // The name part follows the rule for ids, so "@Tools/fix.vorn" and "@/fix.vorn" fail. The
  // remainder is tested for empty before its first character is read.
  return ValidName(rest.substr(0, slash)) && !remainder.empty() && remainder[0] != '@' &&
         !remainder.starts_with("../") && IsClean(remainder);
}

// The path rule, for project-relative and module script paths alike.
bool ValidScriptPath(std::string_view path) {
  // The length is given because the second character is NUL; without it the view would end after
  // the backslash.
  static constexpr std::string_view kForbidden("\\\0\r\n{}$", 7);
  // In a clean relative path ".." can stand only at the front, so testing the start is enough.
  // ".git/" has its slash and lets ".gitignore.vorn" through, while ".vorn-stage" has none and
  // also refuses ".vorn-stagey.vorn".
  return !path.empty() && path.size() <= kMaxPathBytes && path[0] != '/' && IsClean(path) &&
         path != ".." && !path.starts_with("../") && !path.starts_with("-") &&
         !path.starts_with(".git/") && !path.starts_with(".vorn-stage") &&
         path.find_first_of(kForbidden) == std::string_view::npos && path.ends_with(".vorn");
}

// ^-?(0|[1-9][0-9]*)$
bool IsIntegerLiteral(std::string_view s) {
  // Only one sign is removed: "-" leaves nothing and fails, "--1" fails at the second sign, and
  // "-0" passes.
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool WithinIntegerRange(std::int64_t n) {
  return n >= -kMaxIntegerMagnitude && n <= kMaxIntegerMagnitude;
}

// The value rule.
bool ValidValue(const ScriptArgument& argument, std::string_view value) {
  // Applies to all types, and runs first so that the character count below works on valid UTF-8.
  if (!ScriptText(value, static_cast<std::size_t>(kMaxValueCharacters))) return false;
  if (argument.type == "string") {
    // Lengths are compared in characters: "äöü" is 6 bytes but satisfies a max_length of 3.
    const auto characters = static_cast<std::int64_t>(gosem::RuneCount(value));
    return (!argument.min_length || characters >= *argument.min_length) &&
           (!argument.max_length || characters <= *argument.max_length);
  }
  if (argument.type == "integer") {
    // Go's integer parsing accepts "+1" and "007", so the stricter written form is tested before
    // the number is parsed.
    if (!IsIntegerLiteral(value)) return false;
    const Expected<std::int64_t> n = gosem::ParseInt(value, 10, 64);
    // A number too large for int64, such as 99999999999999999999, gives an error in `n`, which is
    // tested before `n` is read.
    return n && WithinIntegerRange(*n) && (!argument.min || *n >= *argument.min) &&
           (!argument.max || *n <= *argument.max);
  }
  if (argument.type == "boolean") return value == "true" || value == "false";
  if (argument.type == "choice") {
    return std::find(argument.options.begin(), argument.options.end(), value) !=
           argument.options.end();
  }
  // Not reached from this file's callers, since ValidArgument refuses other types before a value
  // is looked at.
  return false;
}

bool ValidOptions(const std::vector<std::string>& options) {
  if (options.empty() || options.size() > kMaxOptions) return false;
  for (auto it = options.begin(); it != options.end(); ++it) {
    // The search covers only the options before this one and returns `it` when none is equal. In
    // {"x", "y", "x"} the third finds the first and the list is refused.
    if (it->empty() || !ScriptText(*it, static_cast<std::size_t>(kMaxValueCharacters)) ||
        std::find(options.begin(), it, *it) != it) {
      return false;
    }
  }
  return true;
}

// One argument declaration; `earlier` holds the arguments declared before it.
bool ValidArgument(const ScriptArgument& a, std::span<const ScriptArgument> earlier) {
  if (!ValidName(a.name) ||
      std::any_of(earlier.begin(), earlier.end(),
                  [&](const ScriptArgument& e) { return e.name == a.name; })) {
    return false;
  }
  if (IsBlank(a.label) || !ScriptText(a.label, kMaxArgumentLabelCharacters)) return false;
  if (!ScriptText(a.description, kMaxDescriptionCharacters)) return false;
  const bool is_string = a.type == "string";
  const bool is_integer = a.type == "integer";
  const bool is_choice = a.type == "choice";
  if (!is_string && !is_integer && !is_choice && a.type != "boolean") return false;
  // Bounds belong to one type each. Presence is what counts, so even a `min` of 0 on a string is
  // refused.
  if (!is_integer && (a.min || a.max)) return false;
  if (!is_string && (a.min_length || a.max_length)) return false;
  if (!is_choice && !a.options.empty()) return false;
  // Equal bounds are allowed and leave a single value.
  if ((a.min && !WithinIntegerRange(*a.min)) || (a.max && !WithinIntegerRange(*a.max)) ||
      (a.min && a.max && *a.max < *a.min)) {
    return false;
  }
  const auto valid_length = [](std::int64_t n) { return n >= 0 && n <= kMaxValueCharacters; };
  if ((a.min_length && !valid_length(*a.min_length)) ||
      (a.max_length && !valid_length(*a.max_length)) ||
      (a.min_length && a.max_length && *a.max_length < *a.min_length)) {
    return false;
  }
  // Must precede the default, which for a choice is looked up in these options.
  if (is_choice && !ValidOptions(a.options)) return false;
  if (a.default_value) {
    const std::string& value = *a.default_value;
    // An empty default is refused although the JSON can carry one, because an empty value means
    // "no value" in an invocation. A default of " " is fine for an optional string but not for a
    // required one.
    if (value.empty() || (a.required && IsBlank(value)) || !ValidValue(a, value)) return false;
  }
  return true;
}

Status ValidateScriptArguments(std::span<const ScriptArgument> arguments) {
  if (arguments.size() > kMaxArguments) return Fail(ErrInvalidProjectScriptArguments());
  std::size_t default_bytes = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Passing the arguments before `i` makes a repeated name fail at its second use.
    if (!ValidArgument(arguments[i], arguments.first(i))) {
      return Fail(ErrInvalidProjectScriptArguments());
    }
    if (arguments[i].default_value) default_bytes += arguments[i].default_value->size();
  }
  // Exactly 16384 bytes still pass. The sum cannot overflow, with at most 32 defaults of at most
  // 4096 characters.
  if (default_bytes > kMaxTotalValueBytes) return Fail(ErrInvalidProjectScriptArguments());
  return Ok();
}

// One effective value; both views point into the script.
struct EffectiveValue {
  std::string_view name;
  std::string_view value;
};

// The effective values of an invocation, in declaration order.
Expected<std::vector<EffectiveValue>> NormalizeScriptValues(const Script& script) {
  // Argv may be called without Validate, so the declarations are checked again here. The id,
  // label, path and execution are not.
  VORN_TRY(ValidateScriptArguments(script.arguments), "");
  // Names are unique by now, so more values than arguments means that some value has no argument.
  if (script.values.size() > script.arguments.size()) {
    return Fail(ErrInvalidProjectScriptArguments());
  }
  std::vector<EffectiveValue> effective;
  std::size_t total_bytes = 0;
  for (const ScriptArgument& argument : script.arguments) {
    std::optional<std::string_view> value;
    const auto entry = script.values.find(argument.name);
    // An empty entry is treated as missing, so an invocation cannot replace a default by "".
    if (entry != script.values.end() && !entry->second.empty()) {
      value = entry->second;
    } else if (argument.default_value) {
      value = *argument.default_value;
    }
    if (!value) {
      if (argument.required) return Fail(ErrInvalidProjectScriptArguments());
      continue;
    }
    if ((argument.required && IsBlank(*value)) || !ValidValue(argument, *value)) {
      return Fail(ErrInvalidProjectScriptArguments());
    }
    effective.push_back(EffectiveValue{argument.name, *value});
    total_bytes += value->size();
  }
  if (total_bytes > kMaxTotalValueBytes) return Fail(ErrInvalidProjectScriptArguments());
  // The count above does not catch a wrong name when fewer values than arguments are given, so
  // each name is looked up.
  for (const auto& [name, value] : script.values) {
    const bool declared =
        std::any_of(script.arguments.begin(), script.arguments.end(),
                    [&name = name](const ScriptArgument& a) { return a.name == name; });
    if (!declared) return Fail(ErrInvalidProjectScriptArguments());
  }
  return effective;
}

}  // namespace

Status Validate(const Script& script) {
  // Runs before the other rules, so a path of "@x" is reported as a module error even when the id
  // is also invalid.
  if (script.path.starts_with('@') && !ValidModulePath(script.path)) {
    return Fail(ErrInvalidModuleScript());
  }
  // Module paths go through the general path rule too, which is where "@tools/x.sh" fails.
  if (!ValidName(script.id) || !ValidScriptLabel(script.label) || !ValidScriptPath(script.path) ||
      (script.execution != "once" && script.execution != "all")) {
    return Fail(ErrInvalidProjectScript());
  }
  return ValidateScriptArguments(script.arguments);
}

Expected<std::vector<std::string>> Argv(const Script& script) {
  // The views in `effective` point into `script`, which the caller keeps alive for the whole call.
  VORN_ASSIGN_OR_RETURN(const std::vector<EffectiveValue> effective,
                        NormalizeScriptValues(script), "");
  std::vector<std::string> words;
  words.reserve(effective.size());
  for (const EffectiveValue& v : effective) {
    std::string word;
    // The 3 is for "--" and "=".
    word.reserve(v.name.size() + v.value.size() + 3);
    // Each word is one element of the list, so a value with spaces or "=" is appended without
    // quoting.
    word.append("--").append(v.name).append("=").append(v.value);
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace vorn::projectscript
