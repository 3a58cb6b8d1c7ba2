/*
 * Turns one text into a chat completion request and the reply into a trimmed translation.
 * Translate fills a ChatRequest from the fixed system prompt and TranslationPrompt, the Record
 * tables turn it into JSON and the reply back into a ChatResponse, and a failing step returns
 * early with its Error. The tables are built on first use and shared by later calls; a call leaves
 * no other state behind.
 */
#include "scripts/scommon/translate/openai_provider.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/scommon/translate/prompt.h"

namespace vorn::translate {

namespace {

constexpr std::string_view kSystemPrompt =
    "You are a professional translation engine. Return only the translation. Preserve "
    "{{placeholder}} tokens exactly.";

struct ChatMessage {
  std::string Role;
  std::string Content;
};

// Exactly one of the sampling members is set.
struct ChatRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  // An unset optional is left out of the JSON, while a set 0 is still sent: having a value
  // decides, not the value itself.
  std::optional<std::string> ReasoningEffort;
  std::optional<int64_t> Temperature;
};

struct ChoiceMessage {
  std::string Content;
};
struct Choice {
  ChoiceMessage Message;
};
struct ChatResponse {
  std::vector<Choice> Choices;
};

// The function-local static is built once and lives until the program ends, so the returned
// reference stays valid.
const json::Record<ChatMessage>& ChatMessageJson() {
  static const json::Record<ChatMessage> table = json::Fields<ChatMessage>("translate.chatMessage")
                                                     .Text("role", &ChatMessage::Role)
                                                     .Text("content", &ChatMessage::Content);
  return table;
}

const json::Record<ChatRequest>& ChatRequestJson() {
  static const json::Record<ChatRequest> table =
      json::Fields<ChatRequest>("translate.chatRequest")
          .Text("model", &ChatRequest::Model)
          .List("messages", &ChatRequest::Messages, ChatMessageJson())
          .Text("reasoning_effort", &ChatRequest::ReasoningEffort, json::kOmitEmpty)
          .Int("temperature", &ChatRequest::Temperature, json::kOmitEmpty);
  return table;
}

// The labels show up in decoding errors: a "choices" that is an object is reported as
// "chatResponse.choices of type []translate.choice". Renaming one changes those messages.
const json::Record<ChatResponse>& ChatResponseJson() {
  static const json::Record<ChoiceMessage> message =
      json::Fields<ChoiceMessage>("translate.choiceMessage")
          .Text("content", &ChoiceMessage::Content);
  static const json::Record<Choice> choice =
      json::Fields<Choice>("translate.choice").Object("message", &Choice::Message, message);
  static const json::Record<ChatResponse> table =
      json::Fields<ChatResponse>("translate.chatResponse")
          .List("choices", &ChatResponse::Choices, choice);
  return table;
}

// The result is a view into the caller's string. "host/v1//" becomes "host/v1", so appending
// "/chat/completions" gives no double slash.
std::string_view WithoutTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

Expected<std::string> OpenAIProvider::Translate(const Context& ctx, std::string_view source,
                                                std::string_view target, std::string_view text,
                                                std::string_view context) {
  ChatRequest chat{
      .Model = model_,
      .Messages = {{.Role = "system", .Content = std::string(kSystemPrompt)},
                   {.Role = "user",
                    .Content = TranslationPrompt(source, target, context, "", text)}}};
  // Case is ignored here: "GPT-5.6-mini" gets reasoning effort "none", while "gpt-5.5" gets
  // temperature 0.
  if (gosem::ToLowerString(model_).starts_with("gpt-5.6")) {
    chat.ReasoningEffort = "none";
  } else {
    chat.Temperature = 0;
  }
  net::HttpRequest request{
      .method = "POST",
      .url = std::string(WithoutTrailingSlashes(base_url_)) + "/chat/completions",
      .headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}},
      .body = json::WriteCompact(ChatRequestJson().Write(chat)),
      .limits = {.exchange_limit = kOpenAIRequestLimit, .connect_limit = kOpenAIRequestLimit}};
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, client_.Do(ctx, request), "");
  // The status is checked before decoding, so an error body that is not JSON is still reported
  // with its text.
  if (response.status < 200 || response.status > 299) {
    return Fail("OpenAI API " + response.StatusLine() + ": " +
                std::string(gosem::TrimSpace(response.body)));
  }
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Unmarshal(response.body), "");
  VORN_ASSIGN_OR_RETURN(const ChatResponse answer, ChatResponseJson().Read(value), "");
  // The check for no choices must come first, since Choices[0] on an empty vector is undefined.
  if (answer.Choices.empty() || gosem::TrimSpace(answer.Choices[0].Message.Content).empty()) {
    return Fail("OpenAI returned no translation");
  }
  return std::string(gosem::TrimSpace(answer.Choices[0].Message.Content));
}

}  // namespace vorn::translate
