/*
 * Sends prompts to OpenAI or to an Ollama server and returns the generated text, pulling an Ollama
 * model first when the server lacks it. Requests go from plain structs through static JSON field
 * tables into a POST, and answers are read back through similar tables. Both Generate methods
 * check in the same order: transport, HTTP status, size bound, decoding, an error inside the body,
 * then blank text. A pull is streamed instead: the body sink feeds pieces to PullProgress, which
 * rebuilds lines and prints them, and End must follow the last piece.
 */
#include "scripts/scommands/translatec/markdown_clients.h"

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/no_destructor.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"

namespace vorn::translatec {

MarkdownModelClient::~MarkdownModelClient() = default;

namespace {

// --- OpenAI ---------------------------------------------------------------------------------

struct Reasoning {
  std::string Effort = "none";
};
struct TextFormat {
  std::string Type = "json_schema";
  std::string Name = "translation_review";
  bool Strict = true;
  json::Value Schema;
};
struct TextOptions {
  TextFormat Format;
};
// The defaults serve free-text prompts; Generate lowers the token bound and sets Text for
// structured ones.
struct ResponsesRequest {
  std::string Model;
  std::string Input;
  Reasoning Reason;
  int64_t MaxOutputTokens = 8192;
  bool Store = false;
  // While unset, the "text" key is left out of the request altogether, so the model answers in
  // free text.
  std::optional<TextOptions> Text;
};

struct ResponseError {
  std::string Message;
};
struct OutputContent {
  std::string Type;
  std::string Text;
};
struct OutputItem {
  std::vector<OutputContent> Content;
};
struct ResponsesAnswer {
  // A value here makes Generate fail even though the HTTP status was a success.
  std::optional<ResponseError> Error;
  std::vector<OutputItem> Output;
};

const json::Record<ResponsesRequest>& ResponsesRequestJson() {
  // The nested tables are static and declared first, because each outer table is built from them
  // on the first call.
  static const json::Record<Reasoning> reasoning =
      json::Fields<Reasoning>("translatec.reasoning").Text("effort", &Reasoning::Effort);
  static const json::Record<TextFormat> format = json::Fields<TextFormat>("translatec.textFormat")
                                                     .Text("type", &TextFormat::Type)
                                                     .Text("name", &TextFormat::Name)
                                                     .Bool("strict", &TextFormat::Strict)
                                                     .Any("schema", &TextFormat::Schema);
  static const json::Record<TextOptions> text =
      json::Fields<TextOptions>("translatec.textOptions")
          .Object("format", &TextOptions::Format, format);
  static const json::Record<ResponsesRequest> table =
      json::Fields<ResponsesRequest>("translatec.responsesRequest")
          .Text("model", &ResponsesRequest::Model)
          .Text("input", &ResponsesRequest::Input)
          .Object("reasoning", &ResponsesRequest::Reason, reasoning)
          .Int("max_output_tokens", &ResponsesRequest::MaxOutputTokens)
          .Bool("store", &ResponsesRequest::Store)
          .Object("text", &ResponsesRequest::Text, text, json::kOmitEmpty);
  return table;
}

const json::Record<ResponsesAnswer>& ResponsesAnswerJson() {
  static const json::Record<ResponseError> error =
      json::Fields<ResponseError>("translatec.responseError")
          .Text("message", &ResponseError::Message);
  static const json::Record<OutputContent> content =
      json::Fields<OutputContent>("translatec.outputContent")
          .Text("type", &OutputContent::Type)
          .Text("text", &OutputContent::Text);
  static const json::Record<OutputItem> item =
      json::Fields<OutputItem>("translatec.outputItem")
          .List("content", &OutputItem::Content, content);
  static const json::Record<ResponsesAnswer> table =
      json::Fields<ResponsesAnswer>("translatec.responsesAnswer")
          .Object("error", &ResponsesAnswer::Error, error)
          .List("output", &ResponsesAnswer::Output, item);
  return table;
}

// --- Ollama ---------------------------------------------------------------------------------

struct ShowRequest {
  std::string Model;
};
struct PullRequest {
  std::string Model;
  // Streaming makes Ollama send one JSON object per line, which is the form PullProgress parses.
  bool Stream = true;
};
struct GenerateOptions {
  double Temperature = 0.1;
  // Ollama counts prompt and generated tokens against this window: with 8192 of 16384 tokens
  // predicted, about 8192 are left for the prompt.
  int64_t NumCtx = 16384;
  int64_t NumPredict = 8192;
};
struct GenerateRequest {
  std::string Model;
  std::string Prompt;
  // With streaming off the server sends a single JSON object, which Generate decodes whole.
  bool Stream = false;
  bool Think = false;
  GenerateOptions Options;
  json::Value Format;
};
struct GenerateAnswer {
  std::string Response;
  std::string Error;
};
// One line of the pull stream. A non-empty Error wins, a Total above zero marks a layer download,
// and otherwise Status is the message.
struct PullReport {
  std::string Status;
  std::string Digest;
  int64_t Total = 0;
  int64_t Completed = 0;
  std::string Error;
};

const json::Record<ShowRequest>& ShowRequestJson() {
  static const json::Record<ShowRequest> table =
      json::Fields<ShowRequest>("translatec.showRequest").Text("model", &ShowRequest::Model);
  return table;
}

const json::Record<PullRequest>& PullRequestJson() {
  static const json::Record<PullRequest> table = json::Fields<PullRequest>("translatec.pullRequest")
                                                     .Text("model", &PullRequest::Model)
                                                     .Bool("stream", &PullRequest::Stream);
  return table;
}

const json::Record<GenerateRequest>& GenerateRequestJson() {
  static const json::Record<GenerateOptions> options =
      json::Fields<GenerateOptions>("translatec.generateOptions")
          .Number("temperature", &GenerateOptions::Temperature)
          .Int("num_ctx", &GenerateOptions::NumCtx)
          .Int("num_predict", &GenerateOptions::NumPredict);
  static const json::Record<GenerateRequest> table =
      json::Fields<GenerateRequest>("translatec.generateRequest")
          .Text("model", &GenerateRequest::Model)
          .Text("prompt", &GenerateRequest::Prompt)
          .Bool("stream", &GenerateRequest::Stream)
          .Bool("think", &GenerateRequest::Think)
          .Object("options", &GenerateRequest::Options, options)
          .Any("format", &GenerateRequest::Format, json::kOmitEmpty);
  return table;
}

const json::Record<GenerateAnswer>& GenerateAnswerJson() {
  static const json::Record<GenerateAnswer> table =
      json::Fields<GenerateAnswer>("translatec.generateAnswer")
          .Text("response", &GenerateAnswer::Response)
          .Text("error", &GenerateAnswer::Error);
  return table;
}

const json::Record<PullReport>& PullReportJson() {
  static const json::Record<PullReport> table = json::Fields<PullReport>("translatec.pullProgress")
                                                    .Text("status", &PullReport::Status)
                                                    .Text("digest", &PullReport::Digest)
                                                    .Int("total", &PullReport::Total)
                                                    .Int("completed", &PullReport::Completed)
                                                    .Text("error", &PullReport::Error);
  return table;
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The body is a separate argument because a streamed pull collects its error text in the sink,
// while other calls pass the response's own body.
Error StatusError(std::string_view prefix, const net::HttpResponse& response,
                  std::string_view body) {
  return Error(std::string(prefix) + " " + response.StatusLine() + ": " +
               std::string(gosem::TrimSpace(body)));
}

// The one limit bounds both connecting and the whole exchange, so a slow connection uses up time
// meant for the answer.
net::HttpRequest JsonPost(std::string url, std::string body, std::chrono::seconds limit) {
  return net::HttpRequest{.method = "POST",
                          .url = std::move(url),
                          .headers = {{"Content-Type", "application/json"}},
                          .body = std::move(body),
                          .max_body_bytes = kMaxMarkdownAnswerBytes,
                          .limits = {.exchange_limit = limit, .connect_limit = limit}};
}

// An answer cut at the bound would only fail to decode: say which bound it passed.
Error AnswerTooLarge(std::string_view service) {
  // Shifting right by 20 divides by 1048576, turning the byte bound into whole MiB.
  return Error(fmt::format("{} response exceeds {} MiB", service, kMaxMarkdownAnswerBytes >> 20),
               ErrorCode::kResourceExhausted);
}

// The longest pull line read (a longer one is an error, as Go's line scanner gives it).
constexpr size_t kMaxPullLineBytes = 1 << 20;
// The most of a failed pull's answer kept for its message.
constexpr size_t kMaxPullErrorBytes = 64 << 10;

}  // namespace

const json::Value& MarkdownReviewSchema() {
  // Built once on first use and never destroyed, so the returned reference stays valid even while
  // other statics are torn down at exit.
  static const NoDestructor<json::Value> schema([] {
    json::Value passed(json::Object{});
    passed.Add("type", "boolean");
    json::Value score(json::Object{});
    score.Add("type", "number");
    score.Add("minimum", 0);
    score.Add("maximum", 10);
    json::Value item(json::Object{});
    item.Add("type", "string");
    item.Add("maxLength", 300);
    json::Value issues(json::Object{});
    issues.Add("type", "array");
    issues.Add("maxItems", 8);
    issues.Add("items", std::move(item));
    json::Value properties(json::Object{});
    properties.Add("passed", std::move(passed));
    properties.Add("score", std::move(score));
    properties.Add("issues", std::move(issues));
    json::Value required(json::Array{});
    for (const char* name : {"passed", "score", "issues"}) required.Push(name);
    json::Value out(json::Object{});
    out.Add("type", "object");
    // OpenAI's strict mode wants extra properties forbidden and each property listed as required,
    // so a new property must go into both the required list and the properties object.
    out.Add("additionalProperties", false);
    out.Add("required", std::move(required));
    out.Add("properties", std::move(properties));
    return out;
  }());
  return *schema;
}

// Returns the first non-blank output text, trimmed.
Expected<std::string> OpenAIMarkdownClient::Generate(const Context& ctx, std::string_view model,
                                                     std::string_view prompt, bool structured) {
  ResponsesRequest body{.Model = std::string(model), .Input = std::string(prompt)};
  if (structured) {
    // A review is small: at most 8 issues of 300 characters, 2400 in all, so a quarter of the
    // default 8192 tokens is allowed.
    body.MaxOutputTokens = 2048;
    body.Text = TextOptions{.Format = TextFormat{.Schema = MarkdownReviewSchema()}};
  }
  // Trailing slashes are dropped so that a base ending in "/v1/" gives "/v1/responses" and not
  // "/v1//responses".
  std::string_view base = base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  net::HttpRequest request =
      JsonPost(std::string(base) + "/responses",
               json::WriteCompact(ResponsesRequestJson().Write(body)), kOpenAIMarkdownRequestLimit);
  request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + key_});
  Expected<net::HttpResponse> response = http_.Do(ctx, request);
  if (!response) return Fail(Error::Wrap("connect to OpenAI", response.error()));
  // Tested before truncation, so a failed request is reported by its status even if its body was
  // cut at the bound.
  if (!IsSuccess(response->status)) {
    return Fail(StatusError("OpenAI API", *response, response->body));
  }
  if (response->body_truncated) return Fail(AnswerTooLarge("OpenAI"));
  Expected<json::Value> value = json::Unmarshal(response->body);
  // Malformed JSON and JSON of the wrong shape are folded into one result, so both get the same
  // "decode" prefix below.
  Expected<ResponsesAnswer> answer =
      value ? ResponsesAnswerJson().Read(*value) : Expected<ResponsesAnswer>(std::unexpected(value.error()));
  if (!answer) return Fail(Error::Wrap("decode OpenAI response", answer.error()));
  if (answer->Error) return Fail("OpenAI: " + answer->Error->Message);
  // Output can also hold items without answer text, such as reasoning, hence the search by content
  // type. Later texts are ignored, and an answer with no usable text falls through to the
  // empty-response error.
  for (const OutputItem& item : answer->Output) {
    for (const OutputContent& content : item.Content) {
      const std::string_view text = gosem::TrimSpace(content.Text);
      if (content.Type == "output_text" && !text.empty()) return std::string(text);
    }
  }
  return Fail("OpenAI returned an empty response");
}

// Asks the server about the model first and returns silently if it is there; only a missing model
// is pulled, with progress written to out_.
Status OllamaMarkdownClient::EnsureModel(const Context& ctx, std::string_view model) {
  const std::string connect = "connect to Ollama at " + base_url_;
  Expected<net::HttpResponse> show = http_.Do(
      ctx, JsonPost(base_url_ + "/api/show",
                    json::WriteCompact(ShowRequestJson().Write(ShowRequest{std::string(model)})),
                    kOllamaMarkdownRequestLimit));
  if (!show) return Fail(Error::Wrap(connect, show.error()));
  if (IsSuccess(show->status)) return Ok();
  // Ollama answers 404 for a model it does not have. Any other failure status ends here without
  // starting a pull.
  if (show->status != 404) return Fail(StatusError("Ollama API", *show, show->body));

  out_ << "Ollama model " << model << " is not installed. Pulling it now\u2026\n" << std::flush;
  PullProgress progress(out_);
  // Tells a connection that broke midway from a pull that failed before any body arrived; the two
  // get different messages.
  bool streamed = false;
  // Keeps the error raised by PullProgress itself, so that it can be returned without the
  // transport prefixes added further down.
  std::optional<Error> stream_error;
  std::string refusal;
  net::HttpRequest pull = JsonPost(
      base_url_ + "/api/pull",
      json::WriteCompact(PullRequestJson().Write(PullRequest{.Model = std::string(model)})),
      kOllamaMarkdownRequestLimit);
  pull.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    streamed = true;
    if (!IsSuccess(head.status)) {
      // The inner min keeps the unsigned subtraction from wrapping. With 65000 bytes held, 536
      // more are taken to reach 65536; once full, nothing is added but the body is still read to
      // its end.
      refusal.append(piece.substr(0, kMaxPullErrorBytes - std::min(refusal.size(), kMaxPullErrorBytes)));
      return Ok();
    }
    Status fed = progress.Feed(ctx, piece);
    if (!fed) stream_error = fed.error();
    return fed;
  };
  Expected<net::HttpResponse> pulled = http_.Do(ctx, pull);
  // Must come before the check of pulled: a sink failure also ends the exchange, and would
  // otherwise be reported as a read problem.
  if (stream_error) return Fail(*stream_error);
  if (!pulled) {
    if (streamed) return Fail(Error::Wrap("read Ollama pull progress", pulled.error()));
    return Fail(Error::Wrap("pull Ollama model " + std::string(model), pulled.error()));
  }
  if (!IsSuccess(pulled->status)) return Fail(StatusError("Ollama pull", *pulled, refusal));
  // Handles a last line without a newline and ends an open progress line, so the ready message
  // starts on a line of its own.
  VORN_TRY(progress.End(ctx), "");
  out_ << "Ollama model " << model << " is ready.\n" << std::flush;
  return Ok();
}

Expected<std::string> OllamaMarkdownClient::Generate(const Context& ctx, std::string_view model,
                                                     std::string_view prompt, bool structured) {
  GenerateRequest body{.Model = std::string(model), .Prompt = std::string(prompt)};
  if (structured) {
    // The same lower bound as the OpenAI client sets for structured answers.
    body.Options.NumPredict = 2048;
    body.Format = MarkdownReviewSchema();
  }
  VORN_ASSIGN_OR_RETURN(const json::Value written, GenerateRequestJson().TryWrite(body), "");
  Expected<net::HttpResponse> response =
      http_.Do(ctx, JsonPost(base_url_ + "/api/generate", json::WriteCompact(written),
                             kOllamaMarkdownRequestLimit));
  if (!response) return Fail(Error::Wrap("connect to Ollama at " + base_url_, response.error()));
  if (!IsSuccess(response->status)) {
    return Fail(StatusError("Ollama API", *response, response->body));
  }
  if (response->body_truncated) return Fail(AnswerTooLarge("Ollama"));
  Expected<json::Value> value = json::Unmarshal(response->body);
  Expected<GenerateAnswer> answer =
      value ? GenerateAnswerJson().Read(*value) : Expected<GenerateAnswer>(std::unexpected(value.error()));
  if (!answer) return Fail(Error::Wrap("decode Ollama response", answer.error()));
  if (!answer->Error.empty()) return Fail("Ollama: " + answer->Error);
  // Trimming only tests for blankness here. The text is returned with its white space intact,
  // unlike the OpenAI client's.
  if (gosem::TrimSpace(answer->Response).empty()) return Fail("Ollama returned an empty response");
  return std::move(answer->Response);
}

// Pieces may break anywhere, even inside a JSON string; pending_ carries the unfinished line from
// one call to the next. The first failing line ends the call and the rest of the piece is dropped.
Status PullProgress::Feed(const Context& ctx, std::string_view piece) {
  while (!piece.empty()) {
    const size_t newline = piece.find('\n');
    const std::string_view part = piece.substr(0, newline);
    // Checked before appending, so pending_ stays below the bound: a line of 1048575 bytes passes
    // and one of 1048576 fails, however it was split into pieces.
    if (pending_.size() + part.size() >= kMaxPullLineBytes) {
      return Fail(Error("read Ollama pull progress: bufio.Scanner: token too long",
                        ErrorCode::kResourceExhausted));
    }
    pending_.append(part);
    // Without a newline the whole piece was appended above, and the line waits for the next call.
    if (newline == std::string_view::npos) return Ok();
    piece.remove_prefix(newline + 1);
    std::string line = std::move(pending_);
    // A moved-from string has unspecified contents, so it is cleared explicitly before the next
    // line is collected.
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    VORN_TRY(Line(ctx, line), "");
  }
  return Ok();
}

// Call once the stream has ended. A further call after success prints nothing, since pending_ is
// empty and open_ is false by then.
Status PullProgress::End(const Context& ctx) {
  if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    if (line.back() == '\r') line.pop_back();
    VORN_TRY(Line(ctx, line), "");
  }
  if (open_) {
    out_ << '\n' << std::flush;
    open_ = false;
  }
  return Ok();
}

// Handles one complete line in a fixed order: error, layer download, then plain status. Blank
// lines are not skipped; they go to the decoder like the rest.
Status PullProgress::Line(const Context& ctx, std::string_view line) {
  // Checked for every line, so a cancelled context stops the pull between two reports.
  VORN_TRY(ctx.Check(), "");
  Expected<json::Value> value = json::Unmarshal(line);
  Expected<PullReport> report =
      value ? PullReportJson().Read(*value) : Expected<PullReport>(std::unexpected(value.error()));
  if (!report) return Fail(Error::Wrap("decode Ollama pull progress", report.error()));
  // A download line is left without a newline so that it can be redrawn; it has to be ended before
  // other text is printed.
  const auto close_line = [&] {
    if (open_) out_ << '\n';
    open_ = false;
  };
  if (!report->Error.empty()) {
    close_line();
    out_ << std::flush;
    return Fail("Ollama pull: " + report->Error);
  }
  if (report->Total > 0) {
    // Another digest means another layer: the finished line stays on screen, and resetting to -1
    // lets the new layer show its 0%.
    if (report->Digest != layer_) {
      close_line();
      last_percent_ = -1;
      layer_ = report->Digest;
    }
    // Working in double avoids integer overflow when multiplying large byte counts by 100. The
    // cast truncates, so 999 of 1000 bytes shows 99% and 100% appears only once the count is
    // complete.
    const int percent = static_cast<int>(static_cast<double>(report->Completed) * 100.0 /
                                         static_cast<double>(report->Total));
    // Many reports can fall within one percentage point; redrawing only on a change keeps the
    // output short.
    if (percent == last_percent_) return Ok();
    std::string_view label = layer_;
    // Drops the seven characters of "sha256:" and keeps twelve of the rest:
    // "sha256:0123456789abcdef" becomes "0123456789ab". An empty label is shown as "model".
    if (label.size() > 6 && label.starts_with("sha256:")) label.remove_prefix(7);
    label = label.substr(0, 12);
    // The carriage return moves back to the start of the line, so each report overwrites the
    // previous one.
    out_ << fmt::format("\rDownloading {}: {:3d}% ({} / {})", label.empty() ? "model" : label,
                        percent, FormatBytes(report->Completed), FormatBytes(report->Total))
         << std::flush;
    open_ = true;
    last_percent_ = percent;
    return Ok();
  }
  // "success" is not printed, as EnsureModel writes its own closing message.
  if (gosem::TrimSpace(report->Status).empty() || report->Status == "success") return Ok();
  close_line();
  out_ << report->Status << "\u2026\n" << std::flush;
  return Ok();
}

// Takes the whole stream as one piece, through the same Feed and End steps as a live pull.
Status PrintPullProgress(const Context& ctx, std::string_view stream, std::ostream& out) {
  PullProgress progress(out);
  VORN_TRY(progress.Feed(ctx, stream), "");
  return progress.End(ctx);
}

// Below 1024, negative counts included, the number is printed exactly; above that with one
// decimal, so 1536 gives "1.5 KiB".
std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double unit = 1024;
  size_t chosen = 0;
  // unit is the size of kUnits[chosen], and the two advance together: 1048576 takes one step and
  // gives "1.0 MiB". The first condition stops at TiB, so larger counts just show a larger number.
  while (chosen + 1 < std::size(kUnits) && static_cast<double>(bytes) >= unit * 1024) {
    unit *= 1024;
    ++chosen;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / unit, kUnits[chosen]);
}

}  // namespace vorn::translatec
