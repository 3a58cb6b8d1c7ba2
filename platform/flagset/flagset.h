#pragma once
// A command-line option parser with the behaviour and messages of Go's flag package in
// ContinueOnError mode: options are declared on a FlagSet, Parse decodes an argument list, and
// everything the parser prints (the reason for a failure and the usage listing) is captured
// in output() instead of going to a terminal.
//
// Typical use:
//
//   flagset::FlagSet fs("gen");
//   std::string out_dir;
//   int64_t jobs = 0;
//   fs.StringVar(&out_dir, "out", "build", "output `directory`");
//   fs.IntVar(&jobs, "jobs", 4, "parallel jobs");
//   if (Status s = fs.Parse(args); !s) { /* s.error().message(), fs.output() */ }
//   for (const std::string& positional : fs.Args()) { ... }
//
// Command-line syntax (Go's): -name or --name; -name=value, or -name value for non-boolean
// options; a boolean option alone means true and takes a value only after "=" (-v=false).
// Parsing stops at the first argument that does not start with "-", at a lone "-", and after
// "--" (which is consumed); the rest are positional arguments. Each occurrence of a repeated
// option is applied in order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::flagset {

/// The value behind one option: it decodes each occurrence's text and shows its current value.
/// Implement it for option kinds the ready ones below do not cover.
class Value {
 public:
  virtual ~Value();

  /// Applies one occurrence. The error's message ends the parser's reason line, e.g.
  /// `invalid value "x" for flag -count: parse error`.
  [[nodiscard]] virtual Status Set(std::string_view text) = 0;
  /// The current value as text. Read once when the option is declared: that is the default
  /// the usage listing shows.
  virtual std::string String() const = 0;
  /// True for on/off options: the name alone means Set("true") and a value is taken only
  /// after "=".
  virtual bool IsBool() const { return false; }
  /// The word after the option name in the usage listing: "string", "int", "duration",
  /// "value" …; empty for boolean options. A word in back quotes in the usage text wins.
  virtual std::string TypeName() const = 0;
  /// What String() gives for this kind's zero value; a default equal to it is not listed.
  virtual std::string ZeroString() const { return ""; }
  /// True when the listed default is shown quoted ((default "x")), as for text options.
  virtual bool QuotesDefault() const { return false; }
};

/// Text option bound to *target. Default listed quoted; zero is "".
class StringValue final : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  [[nodiscard]] Status Set(std::string_view text) override;
  std::string String() const override { return *target_; }
  std::string TypeName() const override { return "string"; }
  bool QuotesDefault() const override { return true; }

 private:
  std::string* target_;  // owned by the declaring code, outlives the FlagSet's use
};

/// 64-bit integer option in Go's integer syntax with base prefixes (0x, 0b, 0o, leading 0)
/// and "_" separators. A bad value fails with "parse error" or "value out of range".
class IntValue final : public Value {
 public:
  explicit IntValue(int64_t* target) : target_(target) {}
  [[nodiscard]] Status Set(std::string_view text) override;
  std::string String() const override;
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* target_;
};

/// Boolean option: 1 0 t f T F true false TRUE FALSE True False; else "parse error".
class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  [[nodiscard]] Status Set(std::string_view text) override;
  std::string String() const override { return *target_ ? "true" : "false"; }
  bool IsBool() const override { return true; }
  std::string TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* target_;
};

/// Duration option in Go's syntax ("90s", "1h30m"); else "parse error". Shown as Go prints
/// durations ("1m30s"); zero is "0s".
class DurationValue final : public Value {
 public:
  explicit DurationValue(std::chrono::nanoseconds* target) : target_(target) {}
  [[nodiscard]] Status Set(std::string_view text) override;
  std::string String() const override;
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  std::chrono::nanoseconds* target_;
};

/// An option made of callbacks, for lists, slices and other kinds built by the caller.
class FuncValue final : public Value {
 public:
  struct Options {
    /// Shows the current value; without it String() is "".
    std::function<std::string()> show;
    /// The usage listing's type word.
    std::string type_name = "value";
    /// See Value::IsBool; a boolean option should also have an empty type_name.
    bool is_bool = false;
    /// See Value::ZeroString.
    std::string zero;
  };

  FuncValue(std::function<Status(std::string_view)> set, Options options)
      : set_(std::move(set)), options_(std::move(options)) {}
  [[nodiscard]] Status Set(std::string_view text) override { return set_(text); }
  std::string String() const override { return options_.show ? options_.show() : ""; }
  bool IsBool() const override { return options_.is_bool; }
  std::string TypeName() const override { return options_.type_name; }
  std::string ZeroString() const override { return options_.zero; }

 private:
  std::function<Status(std::string_view)> set_;
  Options options_;
};

/// One declared option.
class Flag {
 public:
  Flag(std::string name, std::string usage, std::unique_ptr<Value> value)
      : name_(std::move(name)), usage_(std::move(usage)), value_(std::move(value)),
        default_(value_->String()) {}

  const std::string& name() const { return name_; }
  const std::string& usage() const { return usage_; }
  Value& value() const { return *value_; }
  /// The value's text when the option was declared.
  const std::string& default_value() const { return default_; }

 private:
  std::string name_;
  std::string usage_;
  std::unique_ptr<Value> value_;
  std::string default_;
};

/// The error Parse returns for -h, -help or --help when no such option is declared; the
/// output then holds only the usage listing. Compare with Error::Is.
const Error& HelpRequested();

/// A set of options for one command. Not thread-safe; one Parse per set is the normal use.
class FlagSet {
 public:
  /// `name` appears in the usage heading "Usage of NAME:" ("Usage:" when empty) and in the
  /// redefinition message.
  explicit FlagSet(std::string name);
  FlagSet(FlagSet&&) noexcept;
  FlagSet& operator=(FlagSet&&) noexcept;
  ~FlagSet();

  /// Declares an option. Throws vorn::Panic (after printing the same text to output()) when
  /// `name` is already declared ("NAME flag redefined: x"), begins with "-" or contains "=".
  void Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  // Each sets *target to `def` at once and declares the option on it. Targets are owned by
  // the caller and must outlive every later Parse, Set and listing of this set.
  void StringVar(std::string* target, std::string_view name, std::string def,
                 std::string_view usage);
  /// A text option whose default the usage listing never shows (a secret taken from the
  /// environment, say): listed as if its default were "".
  void SecretStringVar(std::string* target, std::string_view name, std::string def,
                       std::string_view usage);
  void IntVar(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void BoolVar(bool* target, std::string_view name, bool def, std::string_view usage);
  void DurationVar(std::chrono::nanoseconds* target, std::string_view name,
                   std::chrono::nanoseconds def, std::string_view usage);
  /// An option whose every occurrence calls `set` (Go's flag.Func); type word "value".
  void Func(std::string_view name, std::string_view usage,
            std::function<Status(std::string_view)> set);

  /// Decodes `args` (without the command name). On failure returns the reason (for -h/-help
  /// with no such option, HelpRequested()) with code kInvalidArgument, and output() has the
  /// reason line followed by the usage listing. The reasons are Go's:
  ///   flag provided but not defined: -x
  ///   flag needs an argument: -x
  ///   invalid value "v" for flag -x: <Set's message>
  ///   invalid boolean value "v" for -x: <Set's message>
  ///   bad flag syntax: ---x
  /// Options before the failing one keep what they were set to; the failing option's target
  /// is left as it was (Go overwrites it with its zero value). Args() then holds the
  /// arguments after the failing one.
  [[nodiscard]] Status Parse(std::span<const std::string> args);

  /// The arguments left after Parse: the positional arguments on success.
  const std::vector<std::string>& Args() const { return args_; }
  /// The declared option called `name`, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  /// Sets an option as if given on the command line; kNotFound "no such flag -x" when it is
  /// not declared, else the value's own error.
  [[nodiscard]] Status Set(std::string_view name, std::string_view value);
  /// True when the option was set by Parse or Set.
  bool IsSet(std::string_view name) const;
  bool Parsed() const { return parsed_; }
  const std::string& name() const { return name_; }

  /// Everything printed so far: reason lines, usage listings, panic messages.
  const std::string& output() const { return output_; }
  /// Appends the usage heading and listing to output(), as a failed Parse does.
  void PrintUsage();
  /// The listing alone: per option in name order "  -name type" and its usage on the next
  /// line after "    \t" (on the same line after "\t" for a one-letter boolean), then
  /// (default "x") for text or (default x) otherwise when the default is not the zero value.
  std::string Defaults() const;

 private:
  // Parses the option at args_[next_]; false when option parsing is over.
  [[nodiscard]] Expected<bool> ParseOne();
  // Prints the reason line and the usage listing, and returns the reason.
  [[nodiscard]] Error Failure(Error reason);
  [[noreturn]] void Raise(std::string message);

  std::string name_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
  std::size_t next_ = 0;  // during Parse, the first argument not yet consumed
  std::string output_;
  bool parsed_ = false;
};

}  // namespace vorn::flagset
