/*
 * Plays a console from a queue of scripted answers and keeps a transcript of prompts and reads. A
 * session has no script of its own but points back at the console that opened it, so sessions
 * share one queue, one transcript and one mutex, and the console must outlive them. A read takes
 * the lock anew for each step, so the steps of sessions on different threads can interleave.
 */
#include "platform/console/testing/fake_console.h"

#include <utility>

namespace vorn::console::testing {

// Stays outside an unnamed namespace, since the friend declaration in FakeConsole names the class
// of this namespace.
class FakeSession final : public Session {
 public:
  explicit FakeSession(FakeConsole& console) : console_(&console) {}
  ~FakeSession() override { IgnoreError(Close(), "a session closed as it goes reports to nobody"); }

  Status Write(std::string_view text) override {
    const std::scoped_lock lock(console_->mu_);
    // The error is copied and stays set, so writes go on failing until FailWrites clears it; a
    // failed write records nothing.
    if (console_->write_error_) return Fail(*console_->write_error_);
    console_->transcript_.append(text);
    return Ok();
  }

  Expected<crypto::SecretBytes> ReadSecretLine(const Context& ctx,
                                               std::string_view prompt) override {
    // The prompt goes first, so a failed write leaves the answer in the queue.
    VORN_TRY(Write(prompt), "");
    VORN_ASSIGN_OR_RETURN(std::string typed, Next(ctx), "");
    const std::size_t end = typed.find('\n');
    // An answer of "" and a script that has run out both arrive here as empty text and read as the
    // end of input.
    if (end == std::string::npos && typed.empty()) return Fail("EOF", ErrorCode::kOutOfRange);
    Record("[secret]");
    // Without a line break `end` is npos and the whole text is kept; "s3cret\n" is cut at 6.
    crypto::SecretBytes line(std::string_view(typed).substr(0, end));
    return line;
  }

  Expected<std::string> ReadLine(const Context& ctx) override {
    VORN_ASSIGN_OR_RETURN(std::string typed, Next(ctx), "");
    Record(typed);
    return typed;
  }

  Status Close() override {
    if (closed_) return Ok();
    closed_ = true;
    const std::scoped_lock lock(console_->mu_);
    --console_->open_sessions_;
    return Ok();
  }

 private:
  Expected<std::string> Next(const Context& ctx) {
    // Checked before the queue is touched, so a cancelled read uses up no answer.
    VORN_TRY(ctx.Check(), "");
    const std::scoped_lock lock(console_->mu_);
    if (console_->answers_.empty()) return std::string();
    ScriptedAnswer next = std::move(console_->answers_.front());
    console_->answers_.pop_front();
    // The answer is already off the queue, so a scripted error fails one read only.
    if (next.error) return Fail(*next.error);
    return std::move(next.text);
  }

  void Record(std::string_view line) {
    const std::scoped_lock lock(console_->mu_);
    console_->transcript_.append(line);
    if (line.empty() || line.back() != '\n') console_->transcript_.push_back('\n');
  }

  FakeConsole* console_;
  bool closed_ = false;
};

void FakeConsole::FailOpen(std::optional<Error> error) {
  const std::scoped_lock lock(mu_);
  open_error_ = std::move(error);
}

void FakeConsole::FailWrites(std::optional<Error> error) {
  const std::scoped_lock lock(mu_);
  write_error_ = std::move(error);
}

void FakeConsole::Answer(std::string text) {
  const std::scoped_lock lock(mu_);
  answers_.push_back({.text = std::move(text), .error = std::nullopt});
}

void FakeConsole::AnswerError(Error error) {
  const std::scoped_lock lock(mu_);
  answers_.push_back({.text = {}, .error = std::move(error)});
}

Expected<std::unique_ptr<Session>> FakeConsole::Open() {
  const std::scoped_lock lock(mu_);
  // A refused open counts in neither opens_ nor open_sessions_.
  if (open_error_) return Fail(*open_error_);
  ++opens_;
  ++open_sessions_;
  return std::make_unique<FakeSession>(*this);
}

std::string FakeConsole::transcript() const {
  const std::scoped_lock lock(mu_);
  return transcript_;
}

int FakeConsole::opens() const {
  const std::scoped_lock lock(mu_);
  return opens_;
}

int FakeConsole::open_sessions() const {
  const std::scoped_lock lock(mu_);
  return open_sessions_;
}

std::size_t FakeConsole::unread() const {
  const std::scoped_lock lock(mu_);
  return answers_.size();
}

}  // namespace vorn::console::testing
