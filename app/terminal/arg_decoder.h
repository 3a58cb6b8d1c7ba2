#pragma once
// ArgDecoder: declares and decodes one command's options, each named by a path of words, with
// a fallback in an environment variable formed from the terminal's prefix.
//
// The words remote, host give the option --remote.host and, with prefix VORN, the variable
// VORN_REMOTE_HOST. The environment value replaces the built-in default and the command line
// overrides both; a boolean taken from the environment can switch an option on, never off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/error.h"

namespace vorn::flagset {
class FlagSet;
}

namespace vorn::terminal {

/// Words of an option path, e.g. {"remote", "host"}.
using Words = std::span<const std::string_view>;

/// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The error of an option-parsing failure: the parser's own error as the cause and the text
/// the parser printed (reason line and usage listing) as the message.
struct FlagParseError : ErrorDetail {
  std::string output;
};

struct ArgDecoderOptions {
  /// Name of the option set, shown in the usage listing (the command name, or "list").
  std::string set_name = "list";
  /// The terminal's environment prefix ("VORN" for the tool's own terminal).
  std::string prefix;
  /// Where each option (lower-cased command-line name) was written in a script.
  std::map<std::string, SourceLocation> value_sources;
  /// True when environment variables must not be consulted.
  bool no_env = false;
  /// The environment to consult; the process environment when empty.
  EnvLookup env;
};

/// One per command invocation; never reused. Declaring the same option twice is a defect of
/// the command and raises vorn::Panic. Targets must outlive the decoder's Parse call.
class ArgDecoder {
 public:
  explicit ArgDecoder(ArgDecoderOptions options);
  ~ArgDecoder();
  ArgDecoder(ArgDecoder&&) noexcept;
  ArgDecoder& operator=(ArgDecoder&&) noexcept;

  // Each declaring operation sets the target to its starting value at once (the default, or
  // the environment's value) and registers the option with the parser.
  void StringVar(std::string* target, Words words, std::string def, std::string_view desc);
  /// As StringVar, but the usage listing (the text of every decoding error) never shows the
  /// default: for a secret such as an API key.
  void SecretStringVar(std::string* target, Words words, std::string def,
                       std::string_view desc);
  /// Environment and each command-line occurrence are split on "," and replace the list.
  void StringSliceVar(std::vector<std::string>* target, Words words,
                      std::vector<std::string> def, std::string_view desc);
  /// Environment value and each command-line occurrence are appended as one item.
  void StringListVar(std::vector<std::string>* target, Words words,
                     std::vector<std::string> def, std::string_view desc);
  /// The environment value must be a decimal integer, else vorn::Panic is raised.
  void IntVar(int64_t* target, Words words, int64_t def, std::string_view desc);
  void BoolVar(bool* target, Words words, bool def, std::string_view desc);
  /// The environment value must be a duration, else vorn::Panic is raised.
  void DurationVar(std::chrono::nanoseconds* target, Words words, std::chrono::nanoseconds def,
                   std::string_view desc);

  // Word lists are often literals: these forward to the span forms.
  void StringVar(std::string* t, std::initializer_list<std::string_view> w, std::string d,
                 std::string_view desc) {
    StringVar(t, Words(w.begin(), w.size()), std::move(d), desc);
  }
  void BoolVar(bool* t, std::initializer_list<std::string_view> w, bool d, std::string_view desc) {
    BoolVar(t, Words(w.begin(), w.size()), d, desc);
  }
  void IntVar(int64_t* t, std::initializer_list<std::string_view> w, int64_t d,
              std::string_view desc) {
    IntVar(t, Words(w.begin(), w.size()), d, desc);
  }
  void DurationVar(std::chrono::nanoseconds* t, std::initializer_list<std::string_view> w,
                   std::chrono::nanoseconds d, std::string_view desc) {
    DurationVar(t, Words(w.begin(), w.size()), d, desc);
  }
  void StringSliceVar(std::vector<std::string>* t, std::initializer_list<std::string_view> w,
                      std::vector<std::string> d, std::string_view desc) {
    StringSliceVar(t, Words(w.begin(), w.size()), std::move(d), desc);
  }
  void StringListVar(std::vector<std::string>* t, std::initializer_list<std::string_view> w,
                     std::vector<std::string> d, std::string_view desc) {
    StringListVar(t, Words(w.begin(), w.size()), std::move(d), desc);
  }

  /// Parses `args` against the declared options. On failure the error's message is the text
  /// the parser printed (with a FlagParseError detail), or the parser's error when it printed
  /// nothing.
  [[nodiscard]] Status Parse(std::span<const std::string> args);
  /// The positional arguments left after Parse.
  std::vector<std::string> Args() const;
  /// Where the option named by `words` was written on a script line, when known.
  std::optional<SourceLocation> ValueSource(Words words) const;
  std::optional<SourceLocation> ValueSource(std::initializer_list<std::string_view> w) const {
    return ValueSource(Words(w.begin(), w.size()));
  }
  /// Where each option was written on the script line (lower-cased command-line name), as the
  /// decoder was given them.
  const std::map<std::string, SourceLocation>& value_sources() const {
    return options_.value_sources;
  }

  /// The command-line name of an option path: words joined by "." in lower case.
  static std::string OptionName(Words words);
  /// The variable of an option path: prefix and words joined by "_" in upper case.
  static std::string EnvName(std::string_view prefix, Words words);

 private:
  std::optional<std::string> EnvValue(Words words) const;

  ArgDecoderOptions options_;
  std::unique_ptr<flagset::FlagSet> fs_;
};

/// A decoder for code that calls a command's Parse itself: option set "list", no option
/// sources, environment consulted.
ArgDecoder NewArgDecoder(std::string prefix);

}  // namespace vorn::terminal
