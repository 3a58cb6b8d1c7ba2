#pragma once
// The tool commands of a run in its sandbox: the writer that turns one script stream into
// script_output events (scriptOutput), and the module lists of a run's change set that every
// sandbox call is given.

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

/// The largest output of one script_output event, in bytes.
inline constexpr std::size_t kScriptOutputChunkBytes = 32'768;
/// How much script output the execution keeps (scriptTail).
inline constexpr std::size_t kScriptTailBytes = 32'000;
/// What replaces the output beyond a writer's ceiling, sent once.
inline constexpr std::string_view kPreparationTruncated = "\n[preparation output truncated]\n";

/// The writer of one stream ("stdout" or "stderr") of one script: written text is redacted and
/// sent as script_output events of at most 32,768 bytes with script_id, stream and output;
/// each chunk also goes to the run log and to the execution's scriptTail. Because a secret
/// may be split across two writes, the last (longest secret form - 1) bytes are held back
/// until the next write or flush. With a ceiling (`max_bytes` above 0) the output beyond it
/// is cut and kPreparationTruncated sent once in its place. The first send failure is kept and
/// ends sending. Writes are serialised; `ctx` and `e` must outlive the writer.
class scriptOutput final : public std::streambuf {
 public:
  scriptOutput(execution& e, const Context& ctx, std::string id, std::string stream,
               std::size_t max_bytes = 0);
  scriptOutput(const scriptOutput&) = delete;
  scriptOutput& operator=(const scriptOutput&) = delete;

  /// The stream to hand to a script run.
  std::ostream& writer() { return out_; }
  /// Sends everything still held; returns the kept send failure.
  [[nodiscard]] Status flush();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  void Write(std::string_view data);
  // Sends the held text that no secret can still straddle (all of it when `all`).
  void Release(bool all);
  // Sends redacted text, chunk by chunk.
  void Send(std::string_view text);

  execution* e_;
  const Context* ctx_;
  std::string id_;
  std::string stream_;
  std::size_t max_bytes_;

  std::mutex mu_;
  std::string held_;                  // guarded by mu_: raw text not yet sent
  std::size_t accepted_ = 0;          // guarded by mu_: raw bytes taken in
  bool cut_ = false;                  // guarded by mu_: the ceiling was reached
  std::optional<Error> failed_;       // guarded by mu_: the first send failure
  std::ostream out_{this};
};

/// The module aliases of a run's change set: managed are all repositories but "project", in
/// list order; writable are those of them not merged.
struct changeSetModules {
  std::vector<std::string> writable;
  std::vector<std::string> managed;
};
changeSetModules modulesOf(const Run& run);

/// A new random UUID in its text form (from `worker.Random`, else the system's source).
std::string newScriptID(const Worker& worker);

}  // namespace vorn::aiworker
