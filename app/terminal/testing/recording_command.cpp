/*
 * Decodes command words into a plain Values struct and hands it to a callback, so a test can see
 * what was parsed. Parse binds the fields of Fields() to a working copy, lets the decoder fill it
 * and moves it into a ParsedRecording, whose Run makes the call.
 */
#include "app/terminal/testing/recording_command.h"

#include "platform/base/no_destructor.h"

namespace vorn::terminal::testing {
namespace {

class ParsedRecording : public ParsedCommand {
 public:
  ParsedRecording(RecordingCommand::Values values, RecordingCommand::RunFn run)
      : values_(std::move(values)), run_(std::move(run)) {}
  // An empty callback counts as success; calling an empty std::function would throw.
  Status Run(const Context& ctx) override { return run_ ? run_(ctx, values_) : Ok(); }

 private:
  RecordingCommand::Values values_;
  RecordingCommand::RunFn run_;
};

}  // namespace

const OptionFields<RecordingCommand::Values>& RecordingCommand::Fields() {
  using V = Values;
  static const NoDestructor<OptionFields<V>> fields(
      OptionFields<V>()
          .Option("Name", &V::Name, "name", "the name")
          .Option("Verbose", &V::Verbose, "verbose", "talk more")
          .Option("Count", &V::Count, "count", "how many")
          .Option("Item", &V::Item, "item", "one item", ListMode::kRepeatable));
  return *fields;
}

std::string RecordingCommand::Doc() const { return GenerateDoc(Fields().record(), "record", desc); }

Expected<std::unique_ptr<ParsedCommand>> RecordingCommand::Parse(
    ArgDecoder& decoder, std::span<const std::string> args) const {
  // Works on a copy, so options given in one call never become defaults of the next.
  Values values = defaults;
  Fields().Declare(decoder, values);
  VORN_TRY(decoder.Parse(args), "");
  values.Args = decoder.Args();
  // The callback is copied, so the parsed command does not depend on this object's lifetime.
  return std::make_unique<ParsedRecording>(std::move(values), run);
}

std::shared_ptr<RecordingCommand> FailingCommand() {
  return std::make_shared<RecordingCommand>(
      [](const Context&, const RecordingCommand::Values& v) { return Status(Fail(v.Name)); });
}

}  // namespace vorn::terminal::testing
