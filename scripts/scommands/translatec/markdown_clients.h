#pragma once
// The model back-ends of the Markdown translator: MarkdownModelClient over the OpenAI
// Responses API and over an Ollama server (which pulls a missing model with visible progress),
// both able to ask for a structured review that follows MarkdownReviewSchema.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"

namespace vorn::translatec {

/// One request, its whole body included.
inline constexpr std::chrono::seconds kOpenAIMarkdownRequestLimit{600};
inline constexpr std::chrono::seconds kOllamaMarkdownRequestLimit{7200};
/// The most of one answer that is read; a longer one fails Generate.
inline constexpr size_t kMaxMarkdownAnswerBytes = 8 << 20;

/// Every model call of the Markdown translator. Used by one thread at a time.
class MarkdownModelClient {
 public:
  virtual ~MarkdownModelClient();
  /// That `model` can answer (an Ollama server pulls it when missing).
  [[nodiscard]] virtual Status EnsureModel(const Context& ctx, std::string_view model) = 0;
  /// The model's answer to `prompt`; with `structured`, a JSON review following
  /// MarkdownReviewSchema.
  [[nodiscard]] virtual Expected<std::string> Generate(const Context& ctx, std::string_view model,
                                                       std::string_view prompt,
                                                       bool structured) = 0;
};

/// The JSON Schema of a review: "passed", "score" (0 to 10) and "issues" (at most 8 texts of
/// at most 300 characters), all required, nothing else. Built once.
const json::Value& MarkdownReviewSchema();

/// The OpenAI Responses API ("POST BASE/responses", the key as a bearer token, never shown).
/// EnsureModel sends nothing. Generate errors: "connect to OpenAI: %w" (no answer); "OpenAI
/// API STATUS: BODY"; "OpenAI response exceeds 8 MiB" (kMaxMarkdownAnswerBytes); "decode
/// OpenAI response: %w"; "OpenAI: %s" (the answer's error); "OpenAI returned an empty
/// response". `http` must outlive the client.
class OpenAIMarkdownClient final : public MarkdownModelClient {
 public:
  OpenAIMarkdownClient(std::string base_url, std::string key, net::HttpClient& http)
      : base_url_(std::move(base_url)), key_(std::move(key)), http_(http) {}
  [[nodiscard]] Status EnsureModel(const Context&, std::string_view) override { return Ok(); }
  [[nodiscard]] Expected<std::string> Generate(const Context& ctx, std::string_view model,
                                               std::string_view prompt, bool structured) override;

 private:
  std::string base_url_;
  std::string key_;
  net::HttpClient& http_;
};

/// An Ollama server at `base_url` (no trailing "/"). EnsureModel asks "/api/show" and on 404
/// pulls the model as a stream, its progress printed on `out`. Errors: "connect to Ollama at
/// %s: %w"; "pull Ollama model %s: %w"; "Ollama pull STATUS: BODY"; "Ollama API STATUS:
/// BODY"; the progress errors (PullProgress). Generate returns the answer as received (not
/// trimmed); errors: "connect to Ollama at %s: %w"; "Ollama response exceeds 8 MiB"
/// (kMaxMarkdownAnswerBytes); "decode Ollama response: %w"; "Ollama: %s"; "Ollama returned an
/// empty response"; "Ollama API STATUS: BODY". `http` and `out` must outlive the client.
class OllamaMarkdownClient final : public MarkdownModelClient {
 public:
  OllamaMarkdownClient(std::string base_url, net::HttpClient& http, std::ostream& out)
      : base_url_(std::move(base_url)), http_(http), out_(out) {}
  [[nodiscard]] Status EnsureModel(const Context& ctx, std::string_view model) override;
  [[nodiscard]] Expected<std::string> Generate(const Context& ctx, std::string_view model,
                                               std::string_view prompt, bool structured) override;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  net::HttpClient& http_;
  std::ostream& out_;
};

/// The renderer of an Ollama pull stream: one JSON object per line (at most 1 MiB), download
/// reports as one "\rDownloading LAYER: NN% (DONE / TOTAL)" line per layer, other statuses on
/// lines of their own with "…", "success" silent. Feed it the stream in pieces, then End.
/// Errors: the context's when it is done before a line; "decode Ollama pull progress: %w";
/// "Ollama pull: %s" (a reported error); "read Ollama pull progress: bufio.Scanner: token too
/// long" (a longer line).
class PullProgress {
 public:
  explicit PullProgress(std::ostream& out) : out_(out) {}
  [[nodiscard]] Status Feed(const Context& ctx, std::string_view piece);
  /// The last line when the stream did not end with a line feed, then the open progress line
  /// ended.
  [[nodiscard]] Status End(const Context& ctx);

 private:
  [[nodiscard]] Status Line(const Context& ctx, std::string_view line);

  std::ostream& out_;
  std::string pending_;
  std::string layer_;
  int last_percent_ = -1;
  bool open_ = false;
};

/// PullProgress over a whole stream.
[[nodiscard]] Status PrintPullProgress(const Context& ctx, std::string_view stream,
                                       std::ostream& out);

/// "N B" below 1024, else "%.1f UNIT" in the largest of KiB, MiB, GiB and TiB not above it.
std::string FormatBytes(int64_t bytes);

}  // namespace vorn::translatec
