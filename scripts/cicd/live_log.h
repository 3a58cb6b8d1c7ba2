#pragma once
// What the CI server may see of a job's output: the bounded buffer every command's output
// goes to (boundedLog), the job's live log that progress snapshots are taken from (liveLog,
// found in a job's context under progressKey), the writer that feeds both (commandLog) and
// the redaction of secrets (redact).

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/limited_buffer.h"

namespace vorn::cicd {

/// The most bytes one command's output, and one stage's live output, keeps: 128 KiB.
inline constexpr std::size_t kLogLimitBytes = 131072;

/// `text` with every non-empty secret hidden: each maximal run of bytes that occurrences
/// cover (overlapping or touching ones, of one secret or several) becomes one "[REDACTED]",
/// then invalid UTF-8 and NUL bytes are dropped, and the result is redacted once more, so
/// that a secret split by a dropped byte does not come out whole.
std::string redact(std::string_view text, std::span<const std::string> secrets);

/// The first kLogLimitBytes bytes written to it; later bytes are dropped and marked. Writes
/// never fail. Not for concurrent use.
class boundedLog final : public ByteWriter {
 public:
  boundedLog() : buffer_(kLogLimitBytes) {}
  /// Keeps what still fits of `chunk`; always succeeds.
  [[nodiscard]] Status Write(std::string_view chunk) override { return buffer_.Write(chunk); }
  const std::string& data() const { return buffer_.data(); }
  /// True once some written byte was dropped.
  bool truncated() const { return buffer_.dropped(); }

 private:
  process::LimitedBuffer buffer_;
};

/// One snapshot of a job's live output.
struct logProgress {
  /// "testing" or "deploying".
  std::string stage;
  std::string log;

  friend bool operator==(const logProgress&, const logProgress&) = default;
};

/// A job's live output, written by its commands and read by its heartbeat. Every operation
/// takes the log's mutex, so it may be shared between threads.
class liveLog final : public ByteWriter {
 public:
  /// Starts a stage: empties the raw output, replaces the secrets by `secrets` and sets
  /// whether output is recorded at all (`safe_only`: it is not).
  void reset(std::string stage, bool safe_only, std::vector<std::string> secrets);
  /// Adds a secret to keep out of snapshots; an empty or known one is ignored.
  void addSecret(std::string_view secret);
  /// Records `chunk` (dropped in safe-only mode); always reports success.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// The stage and its output as the server may see it: in safe-only mode "Infrastructure
  /// STAGE in progress"; otherwise the output redacted, with any end that could be the
  /// beginning of a secret still being written cut off, and "\n[truncated]" after it when
  /// the output overflowed.
  logProgress snapshot() const;

 private:
  mutable std::mutex mu_;
  std::string stage_;                 // guarded by mu_
  boundedLog raw_;                    // guarded by mu_
  std::vector<std::string> secrets_;  // guarded by mu_
  bool safe_only_ = false;            // guarded by mu_
};

/// The key under which a job's context carries its live log (not owned: the job keeps it
/// for as long as the context is used).
extern const ContextKey<liveLog*> progressKey;

/// Where a command's output goes: `bounded` itself, or, when `ctx` carries a live log, a
/// writer that writes each chunk to `bounded` and then to the live log, after `secret` was
/// added to the live log's secrets. The writer refers to `bounded` and must not outlive it.
class commandLog final : public ByteWriter {
 public:
  commandLog(const Context& ctx, boundedLog& bounded, std::string_view secret);
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  boundedLog* bounded_;
  liveLog* live_;  // null without a live log
};

}  // namespace vorn::cicd
