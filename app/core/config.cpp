/*
 * Fills a Config from defaults, environment variables and command-line options by walking one list
 * of declarations, DefConfig. For each option the decoder starts from the default, consults the
 * environment and gives a command-line option the last word. ReadConfig picks one of two decoders:
 * one backed by a flag set, or one without, which writes the targets while they are being
 * declared. Environment values that cannot be parsed are only remembered during the declarations,
 * so Parse has to run after them and its result has to be checked.
 */
#include "app/core/config.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/process_env.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::core {
namespace {

using namespace std::chrono_literals;

// Go's strings.Split at ",": "" is one empty item, nothing is trimmed.
std::vector<std::string> SplitComma(std::string_view text) {
  // The items are views into text; the return copies them into strings, so the result may outlive
  // the input.
  const std::vector<std::string_view> items = gosem::SplitString(text, ",");
  return {items.begin(), items.end()};
}

constexpr bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An option's description, made only for a decoder that declares options.
template <typename... T>
std::string Describe(const ArgsDecoder& decoder, fmt::format_string<T...> text, T&&... args) {
  return decoder.DeclaresOptions() ? fmt::format(text, std::forward<T>(args)...) : std::string();
}

// The placeholder domain of the defaults; the listen address's examples use the loopback name.
constexpr std::string_view kLoopbackHost = "localhost";
constexpr std::string_view kPlaceholderDomain = "example.com";

}  // namespace

ArgsDecoder::ArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet& set, EnvLookup env,
                         std::optional<std::vector<std::string>> args)
    : ArgsDecoder(std::move(prefix), &set, std::move(env), std::move(args)) {}

// The slot for the environment error is held through a shared pointer, so a copy of a decoder
// records into the same slot and Parse on either one sees the error.
ArgsDecoder::ArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet* set, EnvLookup env,
                         std::optional<std::vector<std::string>> args)
    : prefix_(std::move(prefix)), set_(set), env_(std::move(env)), args_(std::move(args)),
      env_error_(std::make_shared<std::optional<Error>>()) {}

// The null set marks this mode: each declaring method then assigns its target at once, and Parse
// has nothing left to do but report a remembered environment error.
ArgsDecoder ArgsDecoder::EnvironmentOnly(std::vector<std::string> prefix, EnvLookup env) {
  return ArgsDecoder(std::move(prefix), nullptr, std::move(env), std::vector<std::string>{});
}

// Walks the arguments by the same rules as Parse: element 0 is the program, "--" ends the options
// and a lone "-" is not one. A false answer therefore means Parse would keep nothing. A true
// answer may be mistaken, for instance over a flag that belongs to a command, and costs only the
// declarations. Keep the two loops in step.
bool ArgsDecoder::MayNameOptions(std::span<const std::string> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i].size() >= 2 && args[i][0] == '-') return true;
  }
  return false;
}

ArgsDecoder NewArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet& set) {
  return ArgsDecoder(std::move(prefix), set);
}

// The words "db", "main", "host" give "db.main.host". Unlike in EnvName, characters such as "-"
// and "_" stay as they are.
std::string ArgsDecoder::OptionName(std::span<const std::string_view> words) {
  std::string name = gosem::JoinStrings(words, ".");
  for (char& c : name) c = AsciiToLower(c);
  return name;
}

namespace {

// What each character becomes in an environment variable's name: letters in upper case,
// digits as they are, 0 for every other character (a run of them becomes one "_").
constexpr std::array<char, 256> kEnvNameChars = [] {
  std::array<char, 256> chars{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (IsAsciiAlnum(ch)) chars[static_cast<size_t>(c)] = AsciiToUpper(ch);
  }
  return chars;
}();

// EnvName into `name`, whose earlier content is dropped (its buffer is reused).
void FillEnvName(std::string& name, std::span<const std::string> prefix,
                 std::span<const std::string_view> words) {
  // The words joined by "_" (empty ones before the first non-empty one add nothing), read
  // character by character as they are joined: every run of other characters becomes one "_".
  size_t length = 0;
  // An upper bound: a word yields at most one character for each of its own plus one separator, so
  // the writes through out stay inside the buffer. For "APP", "dir", "shared_tmp" it is 4 + 4 + 11
  // = 19, and the result "APP_DIR_SHARED_TMP" takes 18; the last resize cuts the rest.
  for (const std::string& word : prefix) length += word.size() + 1;
  for (const std::string_view word : words) length += word.size() + 1;
  name.resize(length);
  char* const begin = name.data();
  char* out = begin;
  bool in_run = false;
  bool joined_any = false;
  const auto put = [&](char c) {
    // The cast matters where char is signed: a byte above 127 would otherwise become a negative
    // index.
    if (const char mapped = kEnvNameChars[static_cast<unsigned char>(c)]; mapped != 0) {
      *out++ = mapped;
      in_run = false;
    } else if (!in_run) {
      *out++ = '_';
      in_run = true;
    }
  };
  // in_run carries over from word to word, so a separator merges with a neighbouring one: "APP",
  // "", "host" gives "APP_HOST". An empty prefix adds no leading "_", so "" and "host" give
  // "HOST".
  const auto append = [&](std::string_view word) {
    if (joined_any) {
      put('_');
    } else if (word.empty()) {
      return;
    }
    joined_any = true;
    for (const char c : word) put(c);
  };
  for (const std::string& word : prefix) append(word);
  for (const std::string_view word : words) append(word);
  name.resize(static_cast<size_t>(out - begin));
}

}  // namespace

std::string ArgsDecoder::EnvName(std::span<const std::string> prefix,
                                 std::span<const std::string_view> words) {
  std::string name;
  FillEnvName(name, prefix, words);
  return name;
}

// An empty variable counts as unset, so setting one to "" leaves the default in place instead of
// clearing it. Although const, the method rewrites the shared buffer env_name_ on each call, so
// one decoder must not be used from several threads at once.
std::optional<std::string> ArgsDecoder::EnvValue(WordsView words) const {
  FillEnvName(env_name_, prefix_, words.span());
  std::optional<std::string> value = env_ ? env_(env_name_) : LookupProcessEnv(env_name_);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The first error wins, so with several bad variables the one declared earliest is reported.
void ArgsDecoder::RecordEnvError(const Error& error) {
  if (!env_error_->has_value()) *env_error_ = error;
}

void ArgsDecoder::StringVar(std::string* target, WordsView words, std::string def,
                            std::string_view desc) {
  // The environment value takes the place of the default before the option is declared, which is
  // how a command-line option comes to override both.
  if (auto env = EnvValue(words)) def = std::move(*env);
  if (set_ == nullptr) {
    *target = std::move(def);
    return;
  }
  set_->StringVar(target, OptionName(words.span()), std::move(def), desc);
}

void ArgsDecoder::StringSliceVar(std::vector<std::string>* target, WordsView words,
                                 std::vector<std::string> def, std::string_view desc) {
  if (auto env = EnvValue(words)) def = SplitComma(*env);
  *target = std::move(def);
  // The target already has its value here in both modes, because the FuncValue below is given
  // callbacks but no default.
  if (set_ == nullptr) return;
  // The callbacks keep the raw target pointer, so the target must stay in place as long as the set
  // may use it. Each use of the option replaces the whole list: "a,b" followed by "c" leaves just
  // "c".
  set_->Var(std::make_unique<flagset::FuncValue>(
                [target](std::string_view text) {
                  *target = SplitComma(text);
                  return Ok();
                },
                flagset::FuncValue::Options{
                    .show = [target] { return gosem::JoinStrings(*target, ","); }}),
            OptionName(words.span()), desc);
}

void ArgsDecoder::IntVar(int64_t* target, WordsView words, int64_t def, std::string_view desc) {
  if (auto env = EnvValue(words)) {
    // Decimal only, as strconv.Atoi reads it.
    auto parsed = gosem::ParseInt(*env, 10, 64);
    if (parsed) {
      def = *parsed;
    } else {
      // ParseInt puts its own name at the head of the message; the swap makes the error read as
      // one from strconv.Atoi.
      std::string message = parsed.error().message();
      constexpr std::string_view kParseInt = "strconv.ParseInt";
      if (message.starts_with(kParseInt)) message.replace(0, kParseInt.size(), "strconv.Atoi");
      RecordEnvError(InvalidArgument(std::move(message)));
    }
  }
  if (set_ == nullptr) {
    *target = def;
    return;
  }
  set_->IntVar(target, OptionName(words.span()), def, desc);
}

void ArgsDecoder::BoolVar(bool* target, WordsView words, bool def, std::string_view desc) {
  if (auto env = EnvValue(words)) {
    const std::string lowered = AsciiLower(*env);
    if (lowered != "false" && lowered != "0") def = true;
  }
  if (set_ == nullptr) {
    *target = def;
    return;
  }
  set_->BoolVar(target, OptionName(words.span()), def, desc);
}

void ArgsDecoder::DurationVar(std::chrono::nanoseconds* target, WordsView words,
                              std::chrono::nanoseconds def, std::string_view desc) {
  if (auto env = EnvValue(words)) {
    auto parsed = gosem::ParseDuration(*env);
    if (parsed) {
      def = *parsed;
    } else {
      // def keeps its earlier value, but that value is not accepted silently: Parse returns the
      // recorded error.
      RecordEnvError(parsed.error());
    }
  }
  if (set_ == nullptr) {
    *target = def;
    return;
  }
  set_->DurationVar(target, OptionName(words.span()), def, desc);
}

Status ArgsDecoder::Parse() {
  // This comes before the options are looked at, so a malformed variable fails the parse even when
  // the command line gives a valid value for the same option.
  if (env_error_->has_value()) return Fail(**env_error_);
  if (set_ == nullptr) return Ok();
  const std::vector<std::string>& all = args_ ? *args_ : ProcessArgs();
  // The command line also carries words and flags that this set does not declare. Only declared
  // options and their values are copied here, so the others never reach the set's own Parse. For
  // "--db.main.port 5433 --dev run", kept becomes "--db.main.port", "5433", "--dev".
  std::vector<std::string> kept;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& arg = all[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    // Dashes and any "=value" are removed for the lookup only; the argument itself is kept as it
    // was written.
    std::string_view name(arg);
    while (name.starts_with('-')) name.remove_prefix(1);
    const size_t eq = name.find('=');
    const bool has_value = eq != std::string_view::npos;
    if (has_value) name = name.substr(0, eq);
    const flagset::Flag* flag = set_->Lookup(name);
    if (flag == nullptr) continue;
    kept.push_back(arg);
    // A boolean option never claims the next argument, so in "--dev run" the word "run" is left
    // alone. For other options the value is taken along whatever it looks like, even with a
    // leading "-", and the increment stops the loop from examining it again. An option at the very
    // end is kept without a value.
    if (!has_value && !flag->value().IsBool() && i + 1 < all.size()) kept.push_back(all[++i]);
  }
  // The option set's printed reason and usage listing are not wanted: the error carries the
  // reason.
  return set_->Parse(kept);
}

// Declares the five settings of one database below a common path, so another database needs only a
// different path and label. With the path "db", "main" the options run from "db.main.host" to
// "db.main.name".
void DBVar(ArgsDecoder& decoder, DB* target, ArgsDecoder::WordsView path, const DB& def,
           std::string_view label) {
  // Returns a fresh list each time; the temporary lives until the end of the declaring call, which
  // covers the view taken of it.
  auto at = [&path](std::string_view last) {
    ArgsDecoder::Words words(path.span().begin(), path.span().end());
    words.push_back(last);
    return words;
  };
  decoder.StringVar(&target->Host, at("host"), def.Host,
                    Describe(decoder, "the host of the {} database", label));
  decoder.IntVar(&target->Port, at("port"), def.Port,
                 Describe(decoder, "the port of the {} database", label));
  decoder.StringVar(&target->Password, at("pass"), def.Password,
                    Describe(decoder, "the password for the {} database", label));
  decoder.StringVar(&target->Username, at("user"), def.Username,
                    Describe(decoder, "the username for the {} database", label));
  decoder.StringVar(&target->Name, at("name"), def.Name,
                    Describe(decoder, "the name of the {} database", label));
}

// The words of each entry are a public interface: they form both the option and the variable.
// "traffic", "require-consent" gives the option "traffic.require-consent" and a variable ending in
// "TRAFFIC_REQUIRE_CONSENT", so changing a word renames both. With a flag set, the fields of c are
// also written later, during Parse, so c must stay valid and in place until then.
void DefConfig(ArgsDecoder& d, Config* c) {
  d.StringVar(&c->App.Name, {"app", "name"}, "VORN",
              "a project name shown in page titles and the interface");
  d.BoolVar(&c->Logs.Dev, {"logs", "dev"}, false, "logs dev messages");
  d.BoolVar(&c->Dev, {"dev"}, false, "set dev mode");
  DBVar(d, &c->DB.Main, {"db", "main"}, DB{.Host = std::string(kLoopbackHost), .Port = 5432},
        "main");
  d.StringVar(&c->Cert.FullchainFile, {"cert", "fullchain"}, "", "a server https cert file");
  d.StringVar(&c->Cert.KeyFile, {"cert", "key"}, "", "a server https cert file");
  d.StringVar(&c->Host, {"host"}, ":8080",
              Describe(d,
                       "an address to listen on: a port (:8080), a host name ({0}) or a host "
                       "with a port ({0}:8080)",
                       kLoopbackHost));
  d.StringVar(&c->Domain, {"domain"}, std::string(kPlaceholderDomain),
              Describe(d, "the site's domain, e.g. {}", kPlaceholderDomain));
  d.StringVar(&c->BaseURL, {"url", "base"}, fmt::format("https://{}", kPlaceholderDomain),
              Describe(d, "the public base URL of the site, e.g. https://{}", kPlaceholderDomain));
  d.StringVar(&c->SMTP.Host, {"smtp", "host"}, "", "a smtp server host name");
  d.IntVar(&c->SMTP.Port, {"smtp", "port"}, 465, "a smtp server port");
  d.StringVar(&c->SMTP.Username, {"smtp", "username"}, "", "a smtp server username");
  d.StringVar(&c->SMTP.Password, {"smtp", "password"}, "", "a smtp server password");
  d.StringVar(&c->SMTP.From, {"smtp", "from"}, "", "a sender email address");
  d.StringVar(&c->JWT.SecretKey, {"jwt", "secret"}, "", "a JWT secret key");
  // 168 hours is seven days; the action token below gets two.
  d.DurationVar(&c->Session.Lifetime, {"session", "lifetime"}, 168h,
                "a jwt session token time duration");
  d.DurationVar(&c->Action.Timeout, {"action", "timeout"}, 48h, "a jwt action token time duration");
  d.StringVar(&c->TMPDir, {"dir", "tmp"}, "./tmp", "a directory for temporary files");
  d.StringVar(&c->SharedTMP, {"dir", "shared_tmp"}, "./shared_tmp",
              "a shared directory for temporary files (it is used for galleries etc)");
  d.StringVar(&c->DataDir, {"dir", "data"}, "./data", "a directory to contains data files");
  d.StringVar(&c->DistDir, {"dir", "dist"}, "./dist",
              "a directory containing published release artifacts");
  d.StringVar(&c->Lang.Default, {"lang", "default"}, "en", "a default language");
  d.StringSliceVar(&c->Lang.List, {"lang", "list"}, {"pl", "en", "de"},
                   "supported languages codes");
  d.StringSliceVar(&c->Notifications.Emails, {"notification", "emails"}, {},
                   "emails to send info about changes");
  d.StringSliceVar(&c->Support.Emails, {"support", "emails"}, {}, "emails to send support questions");
  d.BoolVar(&c->Traffic.RequireConsent, {"traffic", "require-consent"}, true,
            "require an analytics consent cookie before recording traffic");
  d.StringVar(&c->Traffic.ConsentCookie, {"traffic", "consent-cookie"}, "vorn_consent_analytics",
              "cookie name containing analytics consent");
  d.StringSliceVar(&c->Traffic.TrustedProxyCIDRs, {"traffic", "trusted-proxy-cidrs"}, {},
                   "trusted proxy CIDR ranges used to resolve client IP");
  d.StringVar(&c->AI.OpenAI.APIKey, {"ai", "openai", "api-key"}, "",
              "an OpenAI API key used by the AI harness integration");
  d.StringVar(&c->AI.OpenAI.Model, {"ai", "openai", "model"}, "gpt-4o-mini",
              "an OpenAI chat model used by the AI harness integration");
}

Expected<Config> ReadConfig(const AppDef& app, ConfigSources sources) {
  const std::vector<std::string>& args = sources.args ? *sources.args : ProcessArgs();
  // Every variable the configuration reads is named under the one prefix: a single pass over
  // the process environment finds them all.
  std::optional<ProcessEnvSnapshot> process_env;
  // process_env is declared outside this block because the lookup captures it by reference and the
  // decoder calls it later, during DefConfig.
  if (!sources.env) {
    // The prefix goes through EnvName so that it has the form the looked-up names begin with:
    // "my-app" becomes "MY_APP".
    process_env.emplace(ArgsDecoder::EnvName(std::span(&app.Terminal.EnvPrefix, 1), {}));
    sources.env = [&process_env](std::string_view name) { return process_env->Lookup(name); };
  }
  // The argument list may be empty, and front() on an empty vector is undefined.
  flagset::FlagSet set(args.empty() ? std::string() : args.front());
  // Most command lines name no option at all; then parsing would keep nothing, and no option
  // is declared (every start reads the configuration).
  ArgsDecoder decoder =
      ArgsDecoder::MayNameOptions(args)
          ? ArgsDecoder({app.Terminal.EnvPrefix}, set, std::move(sources.env), args)
          : ArgsDecoder::EnvironmentOnly({app.Terminal.EnvPrefix}, std::move(sources.env));
  // The set holds pointers into this object from the declarations until Parse, so it must not be
  // moved or returned before Parse has succeeded.
  Config config;
  DefConfig(decoder, &config);
  VORN_TRY(decoder.Parse(), "");
  return config;
}

}  // namespace vorn::core
