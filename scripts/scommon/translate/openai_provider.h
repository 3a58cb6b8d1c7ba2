#pragma once
// OpenAIProvider: machine translation through the OpenAI chat completions API.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "scripts/scommon/translate/sync.h"

namespace vorn::translate {

/// The API's base URL. A setting of the build: no option or variable changes it.
inline constexpr std::string_view kOpenAIBaseURL = "https://api.openai.com/v1";
/// The model when none is chosen.
inline constexpr std::string_view kOpenAIDefaultModel = "gpt-4o-mini";
/// One request, connecting included.
inline constexpr std::chrono::seconds kOpenAIRequestLimit{300};

/// Sends each text as one chat completion ("POST BASE/chat/completions" with the key as a
/// bearer token). The key is never part of a message. `client` must outlive the provider; one
/// thread at a time.
class OpenAIProvider final : public Provider {
 public:
  OpenAIProvider(std::string key, std::string model, std::string base_url,
                 net::HttpClient& client)
      : key_(std::move(key)),
        model_(std::move(model)),
        base_url_(std::move(base_url)),
        client_(client) {}

  /// "openai:" and the model.
  std::string Name() const override { return "openai:" + model_; }
  /// The first choice's content, trimmed. Errors: the client's unchanged (no answer at all);
  /// the answer's decoding error unchanged; "OpenAI returned no translation" (no choice, or a
  /// blank first content); "OpenAI API STATUS: BODY" for a status outside 2xx (the status as
  /// received, the body trimmed).
  [[nodiscard]] Expected<std::string> Translate(const Context& ctx, std::string_view source,
                                                std::string_view target, std::string_view text,
                                                std::string_view context) override;

 private:
  std::string key_;
  std::string model_;
  std::string base_url_;
  net::HttpClient& client_;
};

}  // namespace vorn::translate
