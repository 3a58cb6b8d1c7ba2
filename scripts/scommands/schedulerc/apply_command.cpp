/*
 * Loads the persisted scheduler state, applies a definition to it at the current time and writes
 * the result back. A missing file counts as an empty state, while a damaged one stops the command.
 * The write comes last, so a failure in any earlier step leaves the file as it was.
 */
#include "scripts/scommands/schedulerc/apply_command.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/terminal/working_dir.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/scheduler/state.h"

namespace vorn::schedulerc {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The state the file `text` holds, read over the empty state as Go's strict decoder reads one
// value from a stream.
Expected<scheduler::State> DecodeState(std::string_view text) {
  // Members absent from the JSON keep the values of a new state.
  scheduler::State state = scheduler::NewState();
  const Expected<json::ParsedPrefix> first = json::ParseFirst(text);
  if (!first) {
    return Fail(Error::WithCause("invalid persisted scheduler state: " + first.error().message(),
                                 first.error(), ErrorCode::kInvalidArgument));
  }
  if (Status read = scheduler::StateJson().ReadIntoStrict(first->value, state); !read) {
    return Fail(Error::WithCause("invalid persisted scheduler state: " + read.error().message(),
                                 read.error(), ErrorCode::kInvalidArgument));
  }
  // Parsing stops after the first value: "{}\n" leaves a newline and passes, "{} {}" leaves a
  // second value and is refused.
  const std::string_view rest = text.substr(first->end);
  if (!std::all_of(rest.begin(), rest.end(), IsJsonSpace)) {
    return FailInvalid("invalid trailing scheduler state data");
  }
  if (state.Schema != 1) return FailInvalid("unsupported scheduler state schema");
  return state;
}

}  // namespace

gosem::Time NowOf(const clock::Clock& clock) {
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            clock.Now().time_since_epoch())
                            .count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t rest = nanos % 1'000'000'000;
  // Division truncates toward zero, so instants before the epoch need a borrow: -1 ns gives 0 and
  // -1, then -1 s and 999999999 ns.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return gosem::Time{seconds, static_cast<int32_t>(rest), 0};
}

Status ApplyCommand::Validate() {
  if (!args().empty()) return FailInvalid("apply accepts no arguments");
  return Ok();
}

Status ApplyCommand::Run(const Context& ctx) {
  scheduler::State state = scheduler::NewState();
  Expected<std::string> text = terminal::ReadFileWithin(ctx, kStatePath, kMaxStateBytes);
  if (text) {
    VORN_ASSIGN_OR_RETURN(state, DecodeState(*text), "");
  } else if (text.error().code() != ErrorCode::kNotFound) {
    return Fail(text.error());
  }
  VORN_TRY(state.Apply(definition_, NowOf(*clock_)), "");
  VORN_ASSIGN_OR_RETURN(const json::Value written, scheduler::StateJson().TryWrite(state), "");
  return terminal::WriteFileWithin(ctx, kStatePath, json::WriteIndented(written) + "\n", 0600);
}

}  // namespace vorn::schedulerc
