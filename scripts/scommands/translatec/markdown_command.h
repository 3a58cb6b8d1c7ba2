#pragma once
// translate:markdown: translates one Markdown file chunk by chunk with a language model, has
// every part reviewed against a fixed rubric (optionally smoothed and adjudicated), and writes
// the output only when every part passes.

#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/translatec/markdown_clients.h"

namespace vorn::translatec {

struct MarkdownOptions {
  std::string Provider;
  std::string APIKey;
  std::string OllamaURL;
  std::string SourceLanguage;
  std::string TargetLanguage;
  std::string Input;
  std::string Output;
  std::string Model;
  std::string ReviewModel;
  bool Correct = false;
  bool SkipExisting = false;
  std::vector<std::string> LinkMappings;
  std::string LinkMapFile;
};

/// What translate:markdown works with; every reference must outlive the command.
struct MarkdownServices {
  /// The client of the model back-ends built at parse (when none is injected).
  net::HttpClient& http;
  /// The OpenAI API base URL (translate::kOpenAIBaseURL outside tests).
  std::string openai_base_url;
  /// Where the provider, key and Ollama address defaults are read when a line is parsed.
  const outside::Environment& env;
  /// Progress lines.
  std::ostream& out;
};

/// A review's or an adjudication's answer.
struct ReviewVerdict {
  bool passed = false;
  double score = 0;
  std::vector<std::string> issues;

  /// Passed and scored at least 8.
  bool Passing() const { return passed && score >= 8; }
};

/// translate:markdown --source-lang=S --target-lang=T --input=F --output=F [--provider=P]
/// [--model=M] [--review-model=M] [--correct] [--skip-existing] [--link-map=a=b,...]
/// [--link-map-file=F] [--api-key=K] [--ollama-url=U]. Parse fails, in this order, with
/// "translate:markdown requires --source-lang and --target-lang", "translate:markdown
/// requires --input and --output", "translate:markdown --provider must be openai or ollama",
/// "translate:markdown requires VORN_OPENAI_API_KEY or --api-key for the OpenAI provider". The
/// API key's default is never listed. Run's errors are listed in the .cpp beside each step;
/// after any of them the output file is as it was.
class MarkdownCommand : public terminal::CommandBase<MarkdownCommand, MarkdownOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "translate:markdown",
      .short_desc = "Translate, review, and optionally correct a Markdown file with OpenAI or Ollama"};
  static terminal::OptionFields<MarkdownOptions> DescribeOptions();

  /// `client`, when given, serves every run instead of the one built from the options.
  explicit MarkdownCommand(MarkdownServices services,
                           std::shared_ptr<MarkdownModelClient> client = nullptr)
      : services_(std::make_shared<const MarkdownServices>(std::move(services))),
        client_(std::move(client)) {}

  /// The name and the description only: the options belong to each run.
  std::string Doc() const override { return DocWithoutOptions(); }
  Status Run(const Context& ctx) override;

 protected:
  void PrepareDefaults() override;
  Status Validate() override;

 private:
  std::shared_ptr<const MarkdownServices> services_;
  std::shared_ptr<MarkdownModelClient> client_;
};

/// The review prompt's verdict (RequestStructuredReview).
[[nodiscard]] Expected<ReviewVerdict> ReviewMarkdown(const Context& ctx,
                                                     MarkdownModelClient& client,
                                                     std::string_view model,
                                                     std::string_view source_language,
                                                     std::string_view target_language,
                                                     std::string_view source,
                                                     std::string_view translation,
                                                     std::ostream& out);
/// The adjudication prompt's verdict over the issues found so far.
[[nodiscard]] Expected<ReviewVerdict> AdjudicateMarkdown(
    const Context& ctx, MarkdownModelClient& client, std::string_view model,
    std::string_view source_language, std::string_view target_language, std::string_view source,
    std::string_view translation, std::span<const std::string> issues, std::ostream& out);
/// At most two structured answers: the first undecodable one prints the retry line. Errors:
/// the client's unchanged; "quality model returned invalid JSON after retry: %w"; "quality
/// model response is missing required passed, score, or issues fields: %s"; "quality model
/// returned an invalid score %.1f".
[[nodiscard]] Expected<ReviewVerdict> RequestStructuredReview(const Context& ctx,
                                                              MarkdownModelClient& client,
                                                              std::string_view model,
                                                              std::string_view prompt,
                                                              std::ostream& out);

std::string MarkdownTranslationPrompt(std::string_view source_language,
                                      std::string_view target_language,
                                      std::string_view chunk);
std::string MarkdownReviewPrompt(std::string_view source_language,
                                 std::string_view target_language,
                                 std::string_view source, std::string_view translation);
std::string CorrectionPrompt(std::string_view source_language, std::string_view target_language,
                             std::string_view chunk, std::string_view translation,
                             std::span<const std::string> issues);
std::string AdjudicationPrompt(std::string_view source_language,
                               std::string_view target_language, std::string_view source,
                               std::string_view translation, std::span<const std::string> issues);

/// Whether an issue names a defect that publication cannot accept (missing, untranslated,
/// broken Markdown or links, changed meaning, …).
bool HasBlockingReviewIssues(std::span<const std::string> issues);

}  // namespace vorn::translatec
