#pragma once
// The application configuration of generated applications and of the tool's start-up services:
// `Config`, read by `ReadConfig` from built-in defaults, `PREFIX_` environment variables and the
// options of the process's own command line that the configuration declares, and `ArgsDecoder`,
// the small decoder that declares those options.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_def.h"
#include "platform/base/error.h"
#include "platform/flagset/flagset.h"

namespace vorn::core {

/// One PostgreSQL connection's settings.
struct DB {
  std::string Host;
  std::string Username;
  std::string Password;
  std::string Name;
  int64_t Port = 0;

  friend bool operator==(const DB&, const DB&) = default;
};

/// Everything an application needs at start, fields in the order of their options.
struct Config {
  struct AppConfig {
    std::string Name;
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
  } App;
  struct LogsConfig {
    bool Dev = false;
    friend bool operator==(const LogsConfig&, const LogsConfig&) = default;
  } Logs;
  struct DBConfig {
    ::vorn::core::DB Main;
    friend bool operator==(const DBConfig&, const DBConfig&) = default;
  } DB;
  struct SMTPConfig {
    std::string Host;
    int64_t Port = 0;
    std::string Username;
    std::string Password;
    std::string From;
    friend bool operator==(const SMTPConfig&, const SMTPConfig&) = default;
  } SMTP;
  struct JWTConfig {
    std::string SecretKey;
    friend bool operator==(const JWTConfig&, const JWTConfig&) = default;
  } JWT;
  struct SessionConfig {
    std::chrono::nanoseconds Lifetime{0};
    friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
  } Session;
  struct ActionConfig {
    std::chrono::nanoseconds Timeout{0};
    friend bool operator==(const ActionConfig&, const ActionConfig&) = default;
  } Action;
  struct LangConfig {
    std::string Default;
    std::vector<std::string> List;
    friend bool operator==(const LangConfig&, const LangConfig&) = default;
  } Lang;
  struct CertConfig {
    std::string FullchainFile;
    std::string KeyFile;
    friend bool operator==(const CertConfig&, const CertConfig&) = default;
  } Cert;
  std::string Host;
  std::string Domain;
  std::string BaseURL;
  std::string TMPDir;
  std::string SharedTMP;
  std::string DataDir;
  std::string DistDir;
  struct EmailsConfig {
    std::vector<std::string> Emails;
    friend bool operator==(const EmailsConfig&, const EmailsConfig&) = default;
  };
  EmailsConfig Notifications;
  EmailsConfig Support;
  struct TrafficConfig {
    bool RequireConsent = false;
    std::string ConsentCookie;
    std::vector<std::string> TrustedProxyCIDRs;
    friend bool operator==(const TrafficConfig&, const TrafficConfig&) = default;
  } Traffic;
  struct AIConfig {
    struct OpenAIConfig {
      std::string APIKey;
      std::string Model;
      friend bool operator==(const OpenAIConfig&, const OpenAIConfig&) = default;
    } OpenAI;
    friend bool operator==(const AIConfig&, const AIConfig&) = default;
  } AI;
  bool Dev = false;

  friend bool operator==(const Config&, const Config&) = default;
};

/// Looks a variable up: its value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// Declares configuration options into an option set, each with an environment variable
/// named after the prefix words and the option's path. A small value: copies share the option
/// set, which must outlive them, and the record of the first environment value that could not
/// be read.
class ArgsDecoder {
 public:
  /// The path of an option: its words in order ({"db", "main", "host"}).
  using Words = std::vector<std::string_view>;
  /// A path as the declarations take it: a braced list of words or a Words, viewed for the
  /// call (a braced list lives until the call returns).
  class WordsView {
   public:
    WordsView(std::initializer_list<std::string_view> words)  // NOLINT: braced lists convert
        : words_(words.begin(), words.size()) {}
    WordsView(const Words& words) : words_(words) {}  // NOLINT: so do stored paths
    std::span<const std::string_view> span() const { return words_; }

   private:
    std::span<const std::string_view> words_;
  };

  /// A decoder over `set`. `env` looks variables up (nullptr: the process environment) and
  /// `args` are the arguments Parse reads, the program name first (nullopt: the process's own,
  /// see ProcessArgs in platform/base/process_env.h).
  ArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet& set, EnvLookup env = nullptr,
              std::optional<std::vector<std::string>> args = std::nullopt);
  /// A decoder that stores defaults and variables as above but declares no option, and whose
  /// Parse reads no argument: for argument lists in which nothing can name an option (see
  /// MayNameOptions), where parsing would keep nothing.
  static ArgsDecoder EnvironmentOnly(std::vector<std::string> prefix, EnvLookup env = nullptr);

  /// Whether any argument after the program name, up to one of exactly "--", is an option
  /// word that Parse would look up (two characters or more, starting with "-").
  static bool MayNameOptions(std::span<const std::string> args);
  /// False for an EnvironmentOnly decoder, whose declarations need no descriptions.
  bool DeclaresOptions() const { return set_ != nullptr; }

  /// The option name of a path: the words joined by dots, lower case ("app.name").
  static std::string OptionName(std::span<const std::string_view> words);
  /// The variable of a path: prefix and path words joined by "_", every run of characters other
  /// than ASCII letters and digits made one "_", upper case (VORN_TRAFFIC_REQUIRE_CONSENT).
  static std::string EnvName(std::span<const std::string> prefix,
                             std::span<const std::string_view> words);

  // Each stores the default, or the variable's value when it is set and not empty, into
  // *target at once and declares the option with that value as its default. The target is
  // owned by the caller and must outlive Parse. A variable that cannot be read (an integer not
  // in decimal, a malformed duration) leaves the default and makes Parse fail with the
  // parser's message.

  /// Text: a non-empty variable replaces the default.
  void StringVar(std::string* target, WordsView words, std::string def, std::string_view desc);
  /// List: the variable, and the option's value on the command line, split at every comma (no
  /// trimming, empty pieces kept) replace the list.
  void StringSliceVar(std::vector<std::string>* target, WordsView words,
                      std::vector<std::string> def,
                      std::string_view desc);
  /// Integer: the variable in decimal ("strconv.Atoi: parsing \"x\": invalid syntax").
  void IntVar(int64_t* target, WordsView words, int64_t def, std::string_view desc);
  /// Boolean: a variable other than "", "false" and "0" (any case) switches it on; nothing in
  /// the environment switches it off.
  void BoolVar(bool* target, WordsView words, bool def, std::string_view desc);
  /// Duration in Go's syntax ("90s", "1h30m"; `time: invalid duration "x"`).
  void DurationVar(std::chrono::nanoseconds* target, WordsView words, std::chrono::nanoseconds def,
                   std::string_view desc);

  /// Fails with the first environment value that could not be read; otherwise reads the
  /// arguments after the program name up to one of exactly "--", keeps the options the set
  /// declares (with the next argument as the value of a non-boolean option written without
  /// "="), skips everything else, and parses what it kept. The option parser's reason is the
  /// message ("invalid value \"x\" for flag -smtp.port: parse error", "flag needs an argument:
  /// -smtp.port"), code kInvalidArgument; its usage listing is discarded.
  [[nodiscard]] Status Parse();

 private:
  ArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet* set, EnvLookup env,
              std::optional<std::vector<std::string>> args);

  std::optional<std::string> EnvValue(WordsView words) const;
  void RecordEnvError(const Error& error);

  std::vector<std::string> prefix_;
  flagset::FlagSet* set_;  // owned by the caller, outlives the decoder; null: declare nothing
  EnvLookup env_;
  std::optional<std::vector<std::string>> args_;
  // Shared by copies, so that a copy's declarations report through the original's Parse.
  std::shared_ptr<std::optional<Error>> env_error_;
  mutable std::string env_name_;  // EnvValue's buffer, reused from one variable to the next
};

/// Builds a decoder over the prefix words and the option set, reading the process environment
/// and arguments.
ArgsDecoder NewArgsDecoder(std::vector<std::string> prefix, flagset::FlagSet& set);

/// Declares the five options of one database under `path` (host, port, pass, user, name, in
/// this order); `label` fills the descriptions ("the host of the main database").
void DBVar(ArgsDecoder& decoder, DB* target, ArgsDecoder::WordsView path, const DB& def,
           std::string_view label);

/// Declares every option of the configuration into the decoder, storing the defaults (and the
/// environment's values) into *target at once; *target must outlive the decoder's Parse.
void DefConfig(ArgsDecoder& decoder, Config* target);

/// Where ReadConfig takes its input from: nullopt or nullptr means the process's own.
struct ConfigSources {
  /// The arguments, the program name first.
  std::optional<std::vector<std::string>> args;
  EnvLookup env;
};

/// The configuration of `app` (only its EnvPrefix is used) from the defaults, the environment
/// and the arguments; on a value that cannot be read, the parser's message and no
/// configuration.
[[nodiscard]] Expected<Config> ReadConfig(const AppDef& app, ConfigSources sources = {});

}  // namespace vorn::core
