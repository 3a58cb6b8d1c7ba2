#pragma once
// OllamaProvider: machine translation through an Ollama server, which pulls a model it lacks.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "scripts/scommon/translate/sync.h"

namespace vorn::translate {

inline constexpr std::string_view kOllamaDefaultURL = "http://127.0.0.1:11434";
inline constexpr std::string_view kOllamaDefaultModel = "translategemma:27b";
/// One request, connecting included; it also bounds a model pull.
inline constexpr std::chrono::seconds kOllamaRequestLimit{7200};

/// Sends each text as one non-streamed generation ("POST BASE/api/generate"). `client` must
/// outlive the provider; one thread at a time.
class OllamaProvider final : public Provider {
 public:
  OllamaProvider(std::string base_url, std::string model, net::HttpClient& client)
      : base_url_(std::move(base_url)), model_(std::move(model)), client_(client) {}

  /// "ollama:" and the model.
  std::string Name() const override { return "ollama:" + model_; }
  /// The trimmed "response". Errors: Request's; "Ollama API REASON: BODY" for a status outside
  /// 2xx (the standard reason phrase, the body trimmed); "decode Ollama response: %w"; "Ollama:
  /// %s" with a non-empty "error" member; "Ollama returned no translation" for a blank answer.
  [[nodiscard]] Expected<std::string> Translate(const Context& ctx, std::string_view source,
                                                std::string_view target, std::string_view text,
                                                std::string_view context) override;
  /// Makes sure the server has the model: asks "/api/show", and on 404 pulls it (non-streamed,
  /// so the answer comes when the pull has ended). Errors: Request's for the show; "pull Ollama
  /// model %s: %w"; "Ollama pull REASON: BODY" (a pull status outside 2xx); "Ollama API
  /// REASON: BODY" for a show status other than 2xx and 404.
  [[nodiscard]] Status EnsureModel(const Context& ctx);

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };
  // One JSON request to BASE followed by `path`. No answer at all fails with "connect to
  // Ollama at BASE (start it with `ollama serve`): %w".
  [[nodiscard]] Expected<Answer> Request(const Context& ctx, std::string_view method,
                                         std::string_view path, std::string body);

  std::string base_url_;
  std::string model_;
  net::HttpClient& client_;
};

/// A provider for the server at `base_url` (white space trimmed, then every trailing "/";
/// kOllamaDefaultURL when nothing is left) and `model` (kOllamaDefaultModel when blank, else
/// kept as given).
OllamaProvider NewOllamaProvider(std::string_view base_url, std::string_view model,
                                 net::HttpClient& client);

}  // namespace vorn::translate
