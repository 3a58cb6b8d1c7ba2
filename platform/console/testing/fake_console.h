#pragma once
// FakeConsole: a console that answers from a script of lines and records what was written,
// for tests of prompts.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/console/console.h"

namespace vorn::console::testing {

/// One scripted answer: `text` is what the person types (a line end included when the line
/// is ended, so "y\n" for an answered question); `error` fails the read instead. An empty
/// script reads as the end of the input.
struct ScriptedAnswer {
  std::string text;
  std::optional<Error> error;
};

class FakeConsole final : public Console {
 public:
  /// Every later Open fails with `error` (nullopt: opens succeed again).
  void FailOpen(std::optional<Error> error);
  /// Writes to an open session fail with `error` from now on.
  void FailWrites(std::optional<Error> error);
  /// Queues an answer for the next read of any session.
  void Answer(std::string text);
  void AnswerError(Error error);

  [[nodiscard]] Expected<std::unique_ptr<Session>> Open() override;

  /// What the sessions were given to write, in order, and the lines they read: "[secret]" for
  /// a line read without echo, the line itself for one read with echo.
  std::string transcript() const;
  int opens() const;
  /// Sessions opened and not closed yet.
  int open_sessions() const;
  /// Answers not read yet.
  std::size_t unread() const;

 private:
  friend class FakeSession;
  mutable std::mutex mu_;
  std::deque<ScriptedAnswer> answers_;  // guarded by mu_
  std::optional<Error> open_error_;     // guarded by mu_
  std::optional<Error> write_error_;    // guarded by mu_
  std::string transcript_;              // guarded by mu_
  int opens_ = 0;                       // guarded by mu_
  int open_sessions_ = 0;               // guarded by mu_
};

}  // namespace vorn::console::testing
