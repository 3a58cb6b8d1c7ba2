#pragma once
// CommandBase: the one way to write a command. A command type is a plain options struct, the
// description of its options (OptionFields), an optional validation step and a Run; the base
// owns the rest of the Command interface: the decoding, the rule for positional arguments, the
// option sources and the help text made from the option descriptions.
//
//   struct GreetOptions {
//     std::string name;
//     int64_t times = 1;
//     bool shout = false;
//   };
//
//   class GreetCommand : public CommandBase<GreetCommand, GreetOptions> {
//    public:
//     static constexpr CommandInfo kInfo{.name = "greet", .short_desc = "Say hello"};
//     static OptionFields<GreetOptions> DescribeOptions() {
//       return OptionFields<GreetOptions>()
//           .Option("Name", &GreetOptions::name, "name", "who to greet")
//           .Option("Times", &GreetOptions::times, "times", "how often")
//           .Option("Shout", &GreetOptions::shout, "shout", "in capitals");
//     }
//     Status Run(const Context& ctx) override;
//
//    protected:
//     Status Validate() override;  // optional
//   };
//
// Collaborators (runners, clocks, prompts) are members of the command type set by its
// constructor at registration; Parse works on a copy of the registered value, so they carry
// over. A command whose help is a fixed text overrides Doc. A command whose options depend on
// what its line writes or on its collaborators (a statement whose options are the variables
// of a type the line names) declares those in BeforeDecode.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/command.h"
#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/no_destructor.h"

namespace vorn::terminal {

/// What a command does with the words that do not belong to its options.
enum class PositionalArgs {
  /// Refused after decoding: "NAME does not accept positional arguments" (kInvalidArgument).
  kNone,
  /// Options first, then positional arguments, which the command reads with args().
  kSome,
  /// Nothing is decoded: every word is a positional argument and no option is declared.
  kAll,
};

/// The options of a command that has none.
struct NoOptions {};

/// The fixed facts of a command type.
struct CommandInfo {
  std::string_view name;        // the name the command is registered under
  std::string_view short_desc;  // the line of the command list
  PositionalArgs positional = PositionalArgs::kNone;
};

/// The base of a command type `Derived` whose options are an `Options` value. `Derived`
/// provides `static constexpr CommandInfo kInfo`, `Run`, and, when it has options, `static
/// OptionFields<Options> DescribeOptions()`; it may override `Validate` and `Doc`. `Derived`
/// must be copyable: Parse decodes into a copy of the registered value.
template <class Derived, class Options>
class CommandBase : public Command, public ParsedCommand {
 public:
  /// GenerateDoc over the option descriptions.
  std::string Doc() const override {
    return GenerateDoc(Fields().record(), Derived::kInfo.name, Derived::kInfo.short_desc);
  }
  /// The help of a command that lists none of its options (its name and description only),
  /// for a Doc override whose fixed text is that.
  static std::string DocWithoutOptions() {
    return GenerateDoc(DocRecord{}, Derived::kInfo.name, Derived::kInfo.short_desc);
  }
  std::string ShortDesc() const override { return std::string(Derived::kInfo.short_desc); }
  void AppendShortDesc(std::string& out) const override { out += Derived::kInfo.short_desc; }

  /// Copies the registered value, lets PrepareDefaults complete the copy's options, declares
  /// the options on them (their defaults are those values; keyed options for the keys `args`
  /// write), then those of BeforeDecode, decodes `args`, applies the positional-argument rule,
  /// keeps where each option was written, checks the required options, then validates.
  /// BeforeDecode's error is returned as it is; then the decoder's, through WrapDecodeError;
  /// then the positional-argument error; then the first missing required option's; then
  /// Validate's.
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const final {
    auto parsed = std::make_unique<Derived>(static_cast<const Derived&>(*this));
    CommandBase& base = *parsed;
    if constexpr (Derived::kInfo.positional == PositionalArgs::kAll) {
      base.args_.assign(args.begin(), args.end());
      // A command that reads its words itself still asks where they were written.
      base.sources_ = decoder.value_sources();
    } else {
      // The words as the command arranges them (most commands keep them as they are).
      VORN_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> arranged,
                            base.ArrangeWords(args), "");
      if (arranged) args = *arranged;
      const WrittenOptions written(args);
      base.PrepareDefaults();
      Fields().Declare(decoder, base.options_, written);
      VORN_TRY(base.BeforeDecode(decoder, written), "");
      if (Status decoded = decoder.Parse(args); !decoded) {
        return Fail(base.WrapDecodeError(std::move(decoded).error()));
      }
      base.args_ = decoder.Args();
      if (Derived::kInfo.positional == PositionalArgs::kNone && !base.args_.empty()) {
        return Fail(PositionalArgsRefused(Derived::kInfo.name));
      }
      base.sources_ = decoder.value_sources();
      VORN_TRY(Fields().Check(base.options_), "");
    }
    VORN_TRY(base.Validate(), "");
    return parsed;
  }

  /// The option descriptions of the command type, made once from DescribeOptions and then
  /// only read.
  static const OptionFields<Options>& Fields() {
    // Never destroyed: commands may be used until the process exits.
    static const NoDestructor<OptionFields<Options>> fields(Derived::DescribeOptions());
    return *fields;
  }
  /// No options; a command type with options hides this.
  static OptionFields<Options> DescribeOptions() { return OptionFields<Options>(); }

 protected:
  CommandBase() = default;
  /// A registered value whose options start from `defaults` instead of Options{}.
  explicit CommandBase(Options defaults) : options_(std::move(defaults)) {}

  /// Sets defaults that are read when a line is parsed (environment variables the command
  /// names itself) on the parsed copy's options, before they are declared: the decoder's own
  /// variables and the command line still win over them.
  virtual void PrepareDefaults() {}
  /// Checks (and may complete) the decoded options of the parsed copy; its error fails Parse.
  [[nodiscard]] virtual Status Validate() { return Ok(); }
  /// What the parsed copy does with its line before it is decoded: declare the options that
  /// DescribeOptions cannot (those that depend on what the line writes or on the
  /// collaborators), note which options the line writes. `written` holds the line's options
  /// and lives only for the call. Its error fails Parse before anything is decoded.
  [[nodiscard]] virtual Status BeforeDecode(ArgDecoder&, const WrittenOptions&) {
    return Ok();
  }
  /// The words of the line in the order they are decoded, for a command whose options may
  /// follow its positional arguments; nullopt keeps them as written (the default). Its error
  /// fails Parse before anything else is done.
  [[nodiscard]] virtual Expected<std::optional<std::vector<std::string>>> ArrangeWords(
      std::span<const std::string>) const {
    return std::optional<std::vector<std::string>>();
  }
  /// The error Parse returns when decoding fails, given the decoder's; the options decoded
  /// before the failing word are set. As it is unless overridden.
  [[nodiscard]] virtual Error WrapDecodeError(Error error) const { return error; }

  Options& options() { return options_; }
  const Options& options() const { return options_; }
  /// The positional arguments (empty under PositionalArgs::kNone).
  const std::vector<std::string>& args() const { return args_; }
  /// Where option `option` (its lower-cased command-line name) was written on the script line;
  /// an invalid location when it was not written on one. Under PositionalArgs::kAll the
  /// words that look like options ("--name" or "--name=value") count as written options.
  SourceLocation OptionSource(std::string_view option) const {
    const auto it = sources_.find(std::string(option));
    return it == sources_.end() ? SourceLocation{} : it->second;
  }

 private:
  Options options_{};
  std::vector<std::string> args_;
  std::map<std::string, SourceLocation> sources_;
};

}  // namespace vorn::terminal
