#include "scripts/scommon/translate/ollama_provider.h"

#include <cstdint>
#include <utility>

#include "platform/gosem/strings.h"
#include "platform/http/serve_content.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/scommon/translate/prompt.h"

namespace vorn::translate {

namespace {

constexpr std::string_view kInstructions =
    "Return only the translation. Preserve every {{placeholder}} token exactly.\n";

struct ModelRequest {
  std::string Model;
};
struct PullRequest {
  std::string Model;
  bool Stream = false;
};
struct GenerateOptions {
  double Temperature = 0.1;
  int64_t NumCtx = 4096;
  int64_t NumPredict = 1024;
};
struct GenerateRequest {
  std::string Model;
  std::string Prompt;
  bool Stream = false;
  bool Think = false;
  GenerateOptions Options;
};
struct GenerateResponse {
  std::string Response;
  std::string Error;
};

const json::Record<ModelRequest>& ModelRequestJson() {
  static const json::Record<ModelRequest> table =
      json::Fields<ModelRequest>("translate.modelRequest").Text("model", &ModelRequest::Model);
  return table;
}

const json::Record<PullRequest>& PullRequestJson() {
  static const json::Record<PullRequest> table = json::Fields<PullRequest>("translate.pullRequest")
                                                     .Text("model", &PullRequest::Model)
                                                     .Bool("stream", &PullRequest::Stream);
  return table;
}

const json::Record<GenerateRequest>& GenerateRequestJson() {
  static const json::Record<GenerateOptions> options =
      json::Fields<GenerateOptions>("translate.generateOptions")
          .Number("temperature", &GenerateOptions::Temperature)
          .Int("num_ctx", &GenerateOptions::NumCtx)
          .Int("num_predict", &GenerateOptions::NumPredict);
  static const json::Record<GenerateRequest> table =
      json::Fields<GenerateRequest>("translate.generateRequest")
          .Text("model", &GenerateRequest::Model)
          .Text("prompt", &GenerateRequest::Prompt)
          .Bool("stream", &GenerateRequest::Stream)
          .Bool("think", &GenerateRequest::Think)
          .Object("options", &GenerateRequest::Options, options);
  return table;
}

const json::Record<GenerateResponse>& GenerateResponseJson() {
  static const json::Record<GenerateResponse> table =
      json::Fields<GenerateResponse>("translate.generateResponse")
          .Text("response", &GenerateResponse::Response)
          .Text("error", &GenerateResponse::Error);
  return table;
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// "PREFIX REASON: BODY" with the standard reason phrase of `status` and the body trimmed.
Error StatusError(std::string_view prefix, int status, std::string_view body) {
  std::string message(prefix);
  message += ' ';
  message += http::StatusText(status);
  message += ": ";
  message += gosem::TrimSpace(body);
  return Error(std::move(message));
}

}  // namespace

Expected<OllamaProvider::Answer> OllamaProvider::Request(const Context& ctx,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string body) {
  const net::HttpRequest request{
      .method = std::string(method),
      .url = base_url_ + std::string(path),
      .headers = {{"Content-Type", "application/json"}},
      .body = std::move(body),
      .limits = {.exchange_limit = kOllamaRequestLimit, .connect_limit = kOllamaRequestLimit}};
  Expected<net::HttpResponse> response = client_.Do(ctx, request);
  if (!response) {
    return Fail(Error::Wrap("connect to Ollama at " + base_url_ + " (start it with `ollama serve`)",
                            response.error()));
  }
  return Answer{.status = response->status, .body = std::move(response->body)};
}

Status OllamaProvider::EnsureModel(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(
      const Answer show,
      Request(ctx, "POST", "/api/show",
              json::WriteCompact(ModelRequestJson().Write(ModelRequest{.Model = model_}))),
      "");
  if (IsSuccess(show.status)) return Ok();
  if (show.status != 404) return Fail(StatusError("Ollama API", show.status, show.body));
  VORN_ASSIGN_OR_RETURN(
      const Answer pull,
      Request(ctx, "POST", "/api/pull",
              json::WriteCompact(PullRequestJson().Write(PullRequest{.Model = model_}))),
      "pull Ollama model " + model_);
  if (!IsSuccess(pull.status)) {
    return Fail(StatusError("Ollama pull", pull.status, pull.body));
  }
  return Ok();
}

Expected<std::string> OllamaProvider::Translate(const Context& ctx, std::string_view source,
                                                std::string_view target, std::string_view text,
                                                std::string_view context) {
  const GenerateRequest generate{
      .Model = model_, .Prompt = TranslationPrompt(source, target, context, kInstructions, text)};
  VORN_ASSIGN_OR_RETURN(const json::Value body, GenerateRequestJson().TryWrite(generate), "");
  VORN_ASSIGN_OR_RETURN(const Answer answer,
                        Request(ctx, "POST", "/api/generate", json::WriteCompact(body)), "");
  if (!IsSuccess(answer.status)) return Fail(StatusError("Ollama API", answer.status, answer.body));
  Expected<json::Value> value = json::Unmarshal(answer.body);
  if (!value) return Fail(Error::Wrap("decode Ollama response", value.error()));
  Expected<GenerateResponse> decoded = GenerateResponseJson().Read(*value);
  if (!decoded) return Fail(Error::Wrap("decode Ollama response", decoded.error()));
  if (!decoded->Error.empty()) return Fail("Ollama: " + decoded->Error);
  const std::string_view response = gosem::TrimSpace(decoded->Response);
  if (response.empty()) return Fail("Ollama returned no translation");
  return std::string(response);
}

OllamaProvider NewOllamaProvider(std::string_view base_url, std::string_view model,
                                 net::HttpClient& client) {
  std::string_view url = gosem::TrimSpace(base_url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string chosen_url = url.empty() ? std::string(kOllamaDefaultURL) : std::string(url);
  std::string chosen_model =
      gosem::TrimSpace(model).empty() ? std::string(kOllamaDefaultModel) : std::string(model);
  return OllamaProvider(std::move(chosen_url), std::move(chosen_model), client);
}

}  // namespace vorn::translate
