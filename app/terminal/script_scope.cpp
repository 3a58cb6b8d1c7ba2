/*
 * Holds what a script may refer to while it runs (arguments, variables, environment) and turns the
 * placeholders in its lines into text. A scope travels in a Context, and a writer beside it is how
 * a running script's lines change it; clones share their parent's layers until one side writes.
 * ExpandScriptLine takes a line word by word: it leaves deferred words alone, splices whole-word
 * argument references, and expands other placeholders inside a word against the scope, counting
 * the produced bytes against a bound per word and per line. Environment lookups go through the
 * scope first, then an overlay or the process.
 */
#include "app/terminal/script_scope.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/syntax/option_words.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/gosem/strconv.h"

namespace vorn::terminal {
namespace {

// The two keys are set together: WithScope and WithRunningScript both write each of them, so a
// reader never pairs one script's scope with another's writer.
const ContextKey<std::shared_ptr<const ScriptScope>> kScriptScope{"script scope"};
const ContextKey<ScopeWriter*> kScopeWriter{"script scope writer"};

// The patterns of placeholders, argument splices and names. Compiled once on first use.
const RE2& PlaceholderPattern() {
  // Group 1 is the name. It may hold dots but must begin with a letter or underscore, so {{1x}}
  // and {{a-b}} are no placeholders and stay in the text.
  static const NoDestructor<RE2> re(R"(\{\{\s*([a-zA-Z_][a-zA-Z0-9_.]*)\s*\}\})");
  return *re;
}
const RE2& SplicePattern() {
  // Anchored at both ends, so it fits only when the word is nothing but the reference. Group 1 is
  // optional: {{args}} leaves it empty, {{args.tag}} gives tag.
  static const NoDestructor<RE2> re(R"(^\{\{\s*args(?:\.([a-zA-Z_][a-zA-Z0-9_]*))?\s*\}\}$)");
  return *re;
}

// The branch is picked when the program is built, so this names the target of the build.
constexpr std::string_view HostOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

constexpr std::string_view HostArch() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

Error ExpandedLineTooLong() {
  return Error(fmt::format("expanded line too long (over {} bytes)", kMaxExpandedLineBytes),
               ErrorCode::kResourceExhausted);
}

// The error of a word whose expansion would reach `bytes` bytes: past the bound of one word,
// else past the room its line had left.
Error ExpansionTooLarge(std::size_t bytes) {
  // Example: with 100 bytes of room left on the line, a word that would reach 150 bytes is within
  // the bound of one word, so the error is the line's.
  if (bytes > kMaxExpandedWordBytes) {
    return Error(fmt::format("expanded word too long (over {} bytes)", kMaxExpandedWordBytes),
                 ErrorCode::kResourceExhausted);
  }
  return ExpandedLineTooLong();
}

// Resolves one placeholder name. `text` is the whole placeholder as written; nullopt keeps
// it as written.
Expected<std::optional<std::string>> ResolvePlaceholder(const ScriptScope& scope,
                                                        std::string_view name, std::string_view text,
                                                        std::string_view whole_value) {
  // The host names are tested before script variables, so a variable of the same name cannot
  // replace them.
  if (name == "host.os") return std::string(HostOS());
  if (name == "host.arch") return std::string(HostArch());
  // ExpandWords splices a word that is only {{args}} before it gets here. What arrives is {{args}}
  // inside longer text, or in a single value given to ExpandScriptValue, where a list of words has
  // no place.
  if (name == "args") {
    return FailInvalid(
        "{{{{args}}}} expands to multiple tokens and cannot be embedded in a value: {}",
        gosem::Quote(whole_value));
  }
  std::string_view arg_name;
  if (name.starts_with("args.")) {
    arg_name = name.substr(5);
  } else if (name.starts_with("arg.")) {
    arg_name = name.substr(4);
  }
  if (name.starts_with("args.") || name.starts_with("arg.")) {
    // The placeholder pattern lets dots through and accepts "args." with nothing after it, so the
    // rest of the name still has to be checked.
    if (!IsIdentifier(arg_name)) {
      return FailInvalid("invalid script argument reference {}", gosem::Quote(text));
    }
    auto value = scope.argValue(arg_name);
    if (!value) {
      return FailInvalid("script argument {} was not provided", gosem::Quote(arg_name));
    }
    return std::optional<std::string>(std::move(*value));
  }
  if (name.starts_with("env.")) {
    const std::string_view env_name = name.substr(4);
    if (!IsIdentifier(env_name)) {
      return FailInvalid("invalid environment variable reference {}", gosem::Quote(text));
    }
    auto value = scope.lookupEnv(env_name);
    // An unset variable is an error here, unlike in ExpandEnvironment, which puts in an empty
    // string.
    if (!value) {
      return FailInvalid("environment variable {} is not set", gosem::Quote(env_name));
    }
    return std::optional<std::string>(std::move(*value));
  }
  const std::string* value = scope.value(name);
  // An empty optional makes the caller put the placeholder's own text back. A variable that is set
  // to "" is different: its placeholder disappears.
  if (value == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(*value);
}

// These names are one character long even without braces, so "$12" is read as $1 followed by a
// literal 2.
bool IsShellSpecial(char c) {
  switch (c) {
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsShellNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

ScriptScope::ScriptScope(std::vector<std::string> args, std::shared_ptr<EnvOverlay> isolated)
    : args_(std::move(args)), isolated_(std::move(isolated)) {
  // Both tables are derived from args_ once, here. No method changes args_ afterwards, so they
  // stay in step with it.
  ReadNamedArguments();
}

// One pass over the words: --name=value, --name value (when the next word does not begin with
// "-"; an empty next word is a value), or a bare --name with the empty value.
void ScriptScope::ReadNamedArguments() {
  IgnoreError(
      ScanOptionWords(
          args_, OptionWordRules{.not_a_value_prefix = "-"},
          [&](const OptionWord& option) -> Status {
            // Repeats add to named_ but overwrite arg_values_. For --tag a --tag=b, named_ holds
            // the three words --tag, a, --tag=b, while arg_values_ holds just b.
            auto& given = named_[std::string(option.name)];
            given.emplace_back(option.word);
            // An inline value is already part of the word; adding it again would make a splice
            // pass it twice.
            if (option.value && !option.inline_value) given.emplace_back(*option.value);
            // A bare --name is stored as "", so argValue can tell it from an argument that was
            // never given.
            arg_values_[std::string(option.name)] = std::string(option.value.value_or(""));
            return Ok();
          },
          [](std::string_view) { return Ok(); }),
      "reading named arguments never fails");
}

std::shared_ptr<ScriptScope> ScriptScope::Clone(std::vector<std::string> args) const {
  // The clone reads its own named arguments from the new args and starts with an empty layer.
  // Referring to this scope's layer raises that layer's use count, which is what tells Detach to
  // copy before the next write.
  auto clone = std::make_shared<ScriptScope>(std::move(args), isolated_);
  // An empty layer adds nothing: the clone refers to what lies below it.
  clone->layer_->parent = layer_->empty() ? layer_->parent : layer_;
  return clone;
}

std::optional<std::string> ScriptScope::argValue(std::string_view name) const {
  const auto it = arg_values_.find(name);
  if (it == arg_values_.end()) return std::nullopt;
  return it->second;
}

// The pointer stays good for the life of the scope, because named_ is filled only during
// construction.
const std::vector<std::string>* ScriptScope::named(std::string_view name) const {
  const auto it = named_.find(name);
  return it == named_.end() ? nullptr : &it->second;
}

const std::string* ScriptScope::value(std::string_view name) const {
  // Walks from the scope's own layer outwards, so the nearest assignment wins over those it was
  // cloned with.
  for (const Layer* layer = layer_.get(); layer != nullptr; layer = layer->parent.get()) {
    if (const auto it = layer->values.find(name); it != layer->values.end()) return &it->second;
  }
  return nullptr;
}

ScriptScope::Values ScriptScope::values() const {
  std::vector<const Layer*> layers;
  for (const Layer* layer = layer_.get(); layer != nullptr; layer = layer->parent.get()) {
    layers.push_back(layer);
  }
  Values merged;
  // Goes from the oldest layer to the newest so that later ones overwrite: x=1 below and x=2 on
  // top merge to x=2, the same answer as value() gives.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    for (const auto& [name, value] : (*it)->values) merged.insert_or_assign(name, value);
  }
  return merged;
}

// Scopes are changed by one thread at a time (the running line's), so the count of
// references cannot change under this check.
ScriptScope::Layer& ScriptScope::Detach() {
  // Example: a scope with x=1 is cloned, then sets x=2. The count is 2, so the scope moves to a
  // copy holding x=2 and the clone still reads 1 from the old layer. Only the scope's own layer is
  // copied; the layers below stay shared through parent. Pointers from value() may go stale here.
  if (layer_.use_count() > 1) layer_ = std::make_shared<Layer>(*layer_);
  return *layer_;
}

void ScriptScope::SetValue(std::string name, std::string value) {
  Detach().values.insert_or_assign(std::move(name), std::move(value));
}

// A layer's overrides come first and its hidden prefixes hide everything below it: the same
// answers as one merged table from which each hiding dropped the overrides it covered.
std::optional<std::string> ScriptScope::lookupEnv(std::string_view name) const {
  for (const Layer* layer = layer_.get(); layer != nullptr; layer = layer->parent.get()) {
    // Overrides are tested before the hidden prefixes of the same layer. With prefix CI_ hidden
    // and CI_JOB=7 given in one ApplyEnvironment call, CI_JOB is 7, while CI_NODE from a lower
    // layer or the process is reported as unset.
    if (const auto it = layer->env.find(name); it != layer->env.end()) return it->second;
    for (const std::string& prefix : layer->hidden) {
      if (name.starts_with(prefix)) return std::nullopt;
    }
  }
  // The overlay's answer is final: a name it lacks is not looked up in the process environment.
  if (isolated_) return isolated_->lookup(name);
  return LookupProcessEnv(name);
}

void ScriptScope::ApplyEnvironment(const std::map<std::string, std::string>& variables,
                                   std::span<const std::string> hidden_prefixes) {
  Layer& own = Detach();
  for (const std::string& prefix : hidden_prefixes) {
    // Older overrides in this layer must go, since lookupEnv would find them before it reaches the
    // prefix. Those in lower layers can stay, because the prefix stops the walk. An empty prefix
    // matches every name.
    std::erase_if(own.env, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    own.hidden.push_back(prefix);
  }
  // Must follow the loop above, or the erasing would also drop new variables that fall under a
  // hidden prefix.
  for (const auto& [name, value] : variables) own.env.insert_or_assign(name, value);
}

Status ScriptScope::Set(std::span<const std::string> words) {
  // The count is tested first, which makes the indexing after it valid. The value has to be a
  // single word already: set x = a b has five words and is refused.
  if (words.size() != 4 || words[0] != "set" || words[2] != "=") {
    return FailInvalid("set requires: set name = value");
  }
  if (!IsIdentifier(words[1])) {
    return FailInvalid("invalid variable name {}", gosem::Quote(words[1]));
  }
  SetValue(words[1], words[3]);
  return Ok();
}

ScopeWriter::ScopeWriter(std::shared_ptr<ScriptScope> scope)
    : scope_(std::move(scope)), owner_(std::this_thread::get_id()) {
  // Tests the member, because the parameter has been moved from by now.
  VORN_CHECK(scope_ != nullptr, "a scope writer needs a scope");
}

void ScopeWriter::CheckThread() const {
  // Detach relies on the layer's use count not changing under it, which holds only while one
  // thread changes the scope.
  if (std::this_thread::get_id() != owner_) throw Panic("script scope written from another thread");
}

void ScopeWriter::SetValue(std::string name, std::string value) {
  CheckThread();
  scope_->SetValue(std::move(name), std::move(value));
}

Status ScopeWriter::Set(std::span<const std::string> words) {
  CheckThread();
  return scope_->Set(words);
}

std::shared_ptr<const ScriptScope> ScopeOf(const Context& ctx) {
  // Null has two sources: the context has no such key, or it holds a null pointer that WithScope
  // was given.
  const auto* scope = ctx.Value(kScriptScope);
  return scope ? *scope : nullptr;
}

ScopeWriter* ScopeWriterOf(const Context& ctx) {
  ScopeWriter* const* writer = ctx.Value(kScopeWriter);
  return writer ? *writer : nullptr;
}

Context WithScope(const Context& ctx, std::shared_ptr<const ScriptScope> scope) {
  // The writer is overwritten with null rather than left alone; otherwise the one in ctx would
  // still be found and would write to a different scope than the one read.
  return ctx.WithValue(kScriptScope, std::move(scope)).WithValue(kScopeWriter, static_cast<ScopeWriter*>(nullptr));
}

Context WithRunningScript(const Context& ctx, ScopeWriter& writer) {
  // The context shares ownership of the scope but keeps only the address of the writer. Both lead
  // to the same object, so a value set through the writer is seen by the next read through
  // ScopeOf.
  return ctx.WithValue(kScriptScope, std::shared_ptr<const ScriptScope>(writer.scope()))
      .WithValue(kScopeWriter, &writer);
}

std::shared_ptr<ScriptScope> ScopeFrom(const Context& ctx, std::vector<std::string> args) {
  // A clone keeps the overlay of the scope it comes from; the context's overlay matters only for a
  // scope that starts from nothing.
  if (auto scope = ScopeOf(ctx)) return scope->Clone(std::move(args));
  return std::make_shared<ScriptScope>(std::move(args), UntrustedEnv(ctx));
}

std::optional<std::string> LookupEnv(const Context& ctx, std::string_view name) {
  // The scope's "unset" is final. Falling through to the process here would reveal names that the
  // scope hides.
  if (auto scope = ScopeOf(ctx)) return scope->lookupEnv(name);
  if (auto overlay = UntrustedEnv(ctx)) return overlay->lookup(name);
  return LookupProcessEnv(name);
}

std::string ExpandEnvironment(const Context& ctx, std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t dollar = s.find('$', i);
    // A "$" that ends the text is kept as it is. This test also guarantees that rest has a first
    // character to look at.
    if (dollar == std::string_view::npos || dollar + 1 >= s.size()) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, dollar - i));
    const std::string_view rest = s.substr(dollar + 1);
    std::string_view name;
    size_t width = 0;  // characters after the "$" that the reference takes
    if (rest[0] == '{') {
      if (rest.size() > 2 && IsShellSpecial(rest[1]) && rest[2] == '}') {
        name = rest.substr(1, 1);
        width = 3;
      } else {
        const size_t close = rest.find('}');
        if (close == std::string_view::npos) {
          // Only the "{" is skipped and the text after it is read on as usual, so "${HOME" without
          // a closing brace gives "HOME".
          width = 1;  // malformed: drop the "${"
        } else {
          // For "a${X}b", rest is "{X}b" and close is 2, so the name is X, width is 3, and reading
          // goes on at b. Any text up to the brace counts as the name; its characters are not
          // checked.
          name = rest.substr(1, close - 1);
          width = close + 1;  // "${}" has an empty name and is dropped too
        }
      }
    } else if (IsShellSpecial(rest[0])) {
      name = rest.substr(0, 1);
      width = 1;
    } else {
      while (width < rest.size() && IsShellNameChar(rest[width])) ++width;
      name = rest.substr(0, width);
    }
    if (!name.empty()) {
      // The value goes straight to the output and is not scanned again, so a "$" inside it stays.
      out.append(LookupEnv(ctx, name).value_or(""));
    } else if (width == 0) {
      out.push_back('$');  // "$" followed by something that names nothing is kept
    }
    // Moves past at least the "$" even when width is 0, so the loop always ends.
    i = dollar + 1 + width;
  }
  return out;
}

Context WithScriptEnvironment(const Context& ctx,
                              const std::map<std::string, std::string>& variables,
                              std::span<const std::string> hidden_prefixes) {
  const auto running = ScopeOf(ctx);
  auto scope = running ? running->Clone(running->args())
                       : std::make_shared<ScriptScope>(std::vector<std::string>{}, UntrustedEnv(ctx));
  // The new scope is not in any context yet, so it can be changed directly, without a writer.
  scope->ApplyEnvironment(variables, hidden_prefixes);
  // The resulting context has no writer: its scope can be read through it but not changed.
  return WithScope(ctx, std::move(scope));
}

// Expands the placeholders of one value into at most `limit` bytes; the size is checked
// before each piece is appended, so an oversized result is never built. `limit` is the room
// left on the line when that is less than kMaxExpandedWordBytes.
static Expected<std::string> ExpandPlaceholders(const ScriptScope& scope, std::string_view value,
                                                std::size_t limit) {
  std::string out;
  out.reserve(std::min(value.size(), limit));
  re2::StringPiece input(value.data(), value.size());
  re2::StringPiece match[2];
  size_t pos = 0;
  // The search resumes in value, never in what was inserted, so a variable whose value contains
  // {{x}} does not set off another replacement in this pass.
  while (pos <= value.size() &&
         PlaceholderPattern().Match(input, pos, value.size(), RE2::UNANCHORED, match, 2)) {
    // The match points into value's own bytes, so the difference of the two addresses is its
    // offset.
    const size_t start = static_cast<size_t>(match[0].data() - value.data());
    const std::string_view text(match[0].data(), match[0].size());
    const std::string_view name(match[1].data(), match[1].size());
    VORN_ASSIGN_OR_RETURN(const auto replacement,
                          ResolvePlaceholder(scope, name, text, value), "");
    const std::string_view before = value.substr(pos, start - pos);
    const std::string_view inserted = replacement ? std::string_view(*replacement) : text;
    const std::size_t grown = before.size() + inserted.size();
    // out never grows past limit, so the subtraction cannot wrap. Example: limit 10, out 6, 2
    // bytes before the placeholder and 3 inserted make 5, more than the 4 left, and the error is
    // told 11.
    if (grown > limit - out.size()) return Fail(ExpansionTooLarge(out.size() + grown));
    out.append(before);
    out.append(inserted);
    pos = start + text.size();
  }
  if (pos < value.size()) {
    const std::string_view rest = value.substr(pos);
    // The text after the last placeholder counts too, as does a placeholder that was left as
    // written.
    if (rest.size() > limit - out.size()) return Fail(ExpansionTooLarge(out.size() + rest.size()));
    out.append(rest);
  }
  return out;
}

Expected<std::string> ExpandScriptValue(const Context& /*ctx*/, const ScriptScope& scope,
                                        std::string_view value) {
  if (value.find("{{") == std::string_view::npos) return std::string(value);
  return ExpandPlaceholders(scope, value, kMaxExpandedWordBytes);
}

// Tells whether the word carries a deferred option itself. With names do and on: it accepts --do,
// --do=x and --on:fail.
static bool IsDeferredWord(std::string_view word, std::span<const std::string> deferred) {
  for (const std::string& name : deferred) {
    if (!word.starts_with("--")) return false;
    const std::string_view after = word.substr(2);
    if (after == name) return true;
    // The character after the name must be "=", so --done is not taken for the option do.
    if (after.starts_with(name) && after.size() > name.size() && after[name.size()] == '=') {
      return true;
    }
    if (name.ends_with(':') && after.starts_with(name)) return true;
  }
  return false;
}

// Only the exact name announces that the next word is its value; --do=x already holds its own.
static bool IsDeferredOptionName(std::string_view word, std::span<const std::string> deferred) {
  if (!word.starts_with("--")) return false;
  for (const std::string& name : deferred) {
    if (word.substr(2) == name) return true;
  }
  return false;
}

// The expansion of a line's words. Words that stay as written are copied from a span of
// const words and moved from a span of mutable ones.
template <class Word>
static Expected<std::vector<std::string>> ExpandWords(const ScriptScope& scope,
                                                      std::span<Word> words,
                                                      std::span<const std::string> deferred) {
  std::vector<std::string> out;
  out.reserve(words.size());
  // Bytes produced by expansion so far on this line; words kept as written do not count.
  std::size_t expanded_bytes = 0;
  const auto add_expanded = [&](std::size_t bytes) -> Status {
    // expanded_bytes never exceeds the bound, so the subtraction cannot wrap; comparing this way
    // also avoids an overflowing sum.
    if (bytes > kMaxExpandedLineBytes - expanded_bytes) return Fail(ExpandedLineTooLong());
    expanded_bytes += bytes;
    return Ok();
  };
  const auto splice = [&](const std::vector<std::string>& given) -> Status {
    std::size_t bytes = 0;
    for (const std::string& word : given) bytes += word.size();
    // The whole splice is counted before a single word is inserted. The words go in as given, with
    // no expansion of placeholders inside them.
    VORN_TRY(add_expanded(bytes), "");
    out.insert(out.end(), given.begin(), given.end());
    return Ok();
  };
  bool after_deferred_name = false;  // whether the previous word, as written, names a block
  for (size_t i = 0; i < words.size(); ++i) {
    Word& word = words[i];
    // Uses the flag left by the previous word, so it must come before the flag is updated. Both
    // lines read the word and therefore have to precede the move below.
    const bool deferred_value = after_deferred_name || IsDeferredWord(word, deferred);
    after_deferred_name = IsDeferredOptionName(word, deferred);
    if (deferred_value || word.find("{{") == std::string::npos) {
      if constexpr (std::is_const_v<Word>) {
        out.push_back(word);
      } else {
        out.push_back(std::move(word));
      }
      continue;
    }
    std::string name;
    if (RE2::FullMatch(word, SplicePattern(), &name)) {
      if (name.empty()) {
        // With no arguments this adds no word at all, rather than an empty one.
        VORN_TRY(splice(scope.args()), "");
        continue;
      }
      // A whole word brings in every word that gave the argument, while an embedded reference gets
      // only the last value. After --tag a --tag=b, {{args.tag}} becomes three words and
      // x{{args.tag}} becomes xb.
      const std::vector<std::string>* given = scope.named(name);
      if (given == nullptr) {
        return FailInvalid("script argument {} was not provided", gosem::Quote(name));
      }
      VORN_TRY(splice(*given), "");
      continue;
    }
    // Catches references such as {{args.a-b}}, which neither pattern matches and which would
    // otherwise pass through unnoticed. The 7 is the length of "{{args." and the 9 adds the
    // closing "}}".
    if (word.starts_with("{{args.") && word.ends_with("}}") && word.size() >= 9) {
      const std::string_view middle = std::string_view(word).substr(7, word.size() - 9);
      // A "{{" in the middle means several placeholders in one word, as in {{args.a}}-{{args.b}};
      // those are left to ExpandPlaceholders.
      if (middle.find("{{") == std::string_view::npos && !IsIdentifier(middle)) {
        return FailInvalid("invalid script argument reference {}", gosem::Quote(word));
      }
    }
    // Room is also limited by what earlier words used, so the total below stays within the line's
    // bound without another check.
    const std::size_t room =
        std::min(kMaxExpandedWordBytes, kMaxExpandedLineBytes - expanded_bytes);
    VORN_ASSIGN_OR_RETURN(std::string expanded, ExpandPlaceholders(scope, word, room), "");
    // The whole result counts, even when every placeholder in it was unknown and nothing was
    // replaced.
    expanded_bytes += expanded.size();
    out.push_back(std::move(expanded));
  }
  return out;
}

Expected<std::vector<std::string>> ExpandScriptLine(const Context& /*ctx*/,
                                                    const ScriptScope& scope,
                                                    std::span<const std::string> words,
                                                    std::span<const std::string> deferred) {
  return ExpandWords(scope, words, deferred);
}

Expected<std::vector<std::string>> ExpandScriptLine(const Context& /*ctx*/,
                                                    const ScriptScope& scope,
                                                    std::vector<std::string>&& words,
                                                    std::span<const std::string> deferred) {
  // Words are moved out one by one, so after a failure part way the caller's vector may already
  // have lost some of its contents.
  return ExpandWords(scope, std::span<std::string>(words), deferred);
}

}  // namespace vorn::terminal
