/*
 * Translates one Markdown file with a language model and writes the result only after every part
 * has passed a quality review. The defaults come from the environment, validation completes the
 * options and creates the model client, and the run depends on that client, so these steps must
 * happen in this order. The run swaps literals for tokens, splits the text into parts, translates
 * all parts, then reviews and if asked corrects each one, and last joins them, restores the
 * literals and checks the whole. Reviews and adjudications share one request function that turns
 * the model's JSON into a verdict. The prompts and the verdict thresholds use the same 0 to 10
 * scale and have to be changed together.
 */
#include "scripts/scommands/translatec/markdown_command.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/data_load.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strings.h"
#include "platform/json/record.h"
#include "platform/json/unmarshal.h"
#include "scripts/scommands/translatec/confined.h"
#include "scripts/scommands/translatec/markdown_text.h"
#include "scripts/scommon/translate/ollama_provider.h"

namespace vorn::translatec {

namespace {

// The size limit handed to SplitMarkdownChunks. It is applied after literals have become tokens,
// so a part can be longer once its literals are back.
constexpr size_t kChunkBytes = 3500;
// Used for two separate limits: the translation attempts for a part, and the smoothing passes over
// a part that failed its review.
constexpr int kAttempts = 3;
constexpr std::string_view kDefaultOpenAIModel = "gpt-5.6-terra";
constexpr std::string_view kDefaultOllamaReviewModel = "mistral-small:24b";

// An unset variable and an empty one both give "", so callers need just one emptiness test to fall
// through to the next source.
std::string Env(const outside::Environment& env, std::string_view name) {
  std::optional<std::string> value = env.Lookup(name);
  return value ? std::move(*value) : std::string();
}

// The views may point at temporary strings, such as the fmt::format results in the prompts. Those
// live until the end of the full expression that makes the call, and the returned string owns its
// text.
std::string Lines(std::initializer_list<std::string_view> lines) {
  return gosem::JoinStrings(lines, "\n");
}

std::string JoinIssues(std::span<const std::string> issues) {
  return gosem::JoinStrings(issues, "\n- ");
}

// A verdict member: absent or null is missing; a value of the wrong kind is Go's decoding
// error for a *bool, *float64 or []string field.
Error WrongKind(const json::Value& value, std::string_view go_type, std::string_view field) {
  return json::CannotUnmarshal(json::KindName(value.kind()), go_type, "reviewVerdict", field);
}

// The optionals keep a missing member apart from false, 0 or an empty list, which are valid
// answers. RequestStructuredReview refuses a verdict with any of the three missing.
struct DecodedVerdict {
  std::optional<bool> passed;
  std::optional<double> score;
  std::optional<std::vector<std::string>> issues;
};

// An error from here and a missing member lead to different outcomes: the caller asks the model
// again after an error, but fails at once on a verdict that decoded with gaps. A root of null
// decodes to a verdict with all three missing, while a root of any other kind than object is an
// error. When two members match the same field, the later one wins, and a later null clears an
// earlier value.
Expected<DecodedVerdict> DecodeVerdict(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value root, json::Unmarshal(text), "");
  const json::Object* members = root.IfObject();
  if (members == nullptr && !root.is_null()) {
    return Fail(json::CannotUnmarshal(json::KindName(root.kind()), "translatec.reviewVerdict"));
  }
  DecodedVerdict verdict;
  if (members == nullptr) return verdict;
  for (const json::Member& member : *members) {
    const json::Value& value = member.value;
    if (json::KeyMatchesFold(member.key, "passed")) {
      if (value.is_null()) {
        verdict.passed.reset();
      } else if (const std::optional<bool> b = value.IfBool()) {
        verdict.passed = *b;
      } else {
        return Fail(WrongKind(value, "bool", "passed"));
      }
    } else if (json::KeyMatchesFold(member.key, "score")) {
      if (value.is_null()) {
        verdict.score.reset();
      } else if (value.is_number()) {
        // A number that AsDouble cannot convert fails the whole decoding, so it counts as an
        // undecodable answer and not as a missing score.
        VORN_ASSIGN_OR_RETURN(verdict.score, value.AsDouble(), "");
      } else {
        return Fail(WrongKind(value, "float64", "score"));
      }
    } else if (json::KeyMatchesFold(member.key, "issues")) {
      if (value.is_null()) {
        verdict.issues.reset();
        continue;
      }
      const json::Array* items = value.IfArray();
      if (items == nullptr) return Fail(WrongKind(value, "[]string", "issues"));
      // Collected in a fresh list and moved in at the end, so a repeated member replaces the
      // earlier issues instead of adding to them. A null item becomes an empty text.
      std::vector<std::string> issues;
      for (const json::Value& item : *items) {
        const std::optional<std::string_view> text_item = item.IfString();
        if (!text_item && !item.is_null()) return Fail(WrongKind(item, "string", "issues"));
        issues.emplace_back(text_item.value_or(std::string_view()));
      }
      verdict.issues = std::move(issues);
    }
  }
  return verdict;
}

// One part of the document: its protected chunk, its translation (with tokens) and, once
// validated, the restored pair the reviewer sees.
struct Part {
  std::string chunk;
  std::string translation;
  // What the reviewer reads, while the final document is assembled from `translation`. Whoever
  // changes one must renew the other, or the verdict would be about a text that is not written.
  MarkdownPair pair;
};

// An adjudication's decision over `verdict`: a passing one replaces it, raised to 8 when
// below; otherwise its issues, when it names any, replace the verdict's. True when it passed.
bool TakeDecision(ReviewVerdict& verdict, ReviewVerdict decision) {
  if (decision.passed) {
    // A decision that passes with a score of 5 is stored with 8, so the flag and the score agree
    // when Run next asks Passing().
    decision.score = std::max(decision.score, 8.0);
    verdict = std::move(decision);
    return true;
  }
  // The review's flag and score stay as they were. A review score of 6.5 therefore still counts in
  // Run's later test for at least 6, even if the adjudicator gave 3. A refusal that names no
  // issues leaves the review's own list in place.
  if (!decision.issues.empty()) verdict.issues = std::move(decision.issues);
  return false;
}

}  // namespace

// Some help texts mention defaults, but none is set here: PrepareDefaults reads the key, the URL
// and the provider from the environment, and Validate supplies the fallback URL and the models.
terminal::OptionFields<MarkdownOptions> MarkdownCommand::DescribeOptions() {
  return terminal::OptionFields<MarkdownOptions>()
      .Option("Provider", &MarkdownOptions::Provider, "provider",
              "translation provider: openai or ollama")
      .Option("APIKey", &MarkdownOptions::APIKey, "api-key",
              "OpenAI API key (defaults to VORN_OPENAI_API_KEY)")
      .Secret()
      .Option("OllamaURL", &MarkdownOptions::OllamaURL, "ollama-url",
              "Ollama server URL (defaults to VORN_OLLAMA_URL or http://127.0.0.1:11434)")
      .Option("SourceLanguage", &MarkdownOptions::SourceLanguage, "source-lang",
              "source language name or code")
      .Option("TargetLanguage", &MarkdownOptions::TargetLanguage, "target-lang",
              "target language name or code")
      .Option("Input", &MarkdownOptions::Input, "input", "source Markdown file")
      .Option("Output", &MarkdownOptions::Output, "output", "destination Markdown file")
      .Option("Model", &MarkdownOptions::Model, "model", "provider model used for translation")
      .Option("ReviewModel", &MarkdownOptions::ReviewModel, "review-model",
              "provider model used for quality review and correction")
      .Option("Correct", &MarkdownOptions::Correct, "correct",
              "smooth the translated language and review it again")
      .Option("SkipExisting", &MarkdownOptions::SkipExisting, "skip-existing",
              "skip translation when the destination file already exists")
      .Option("LinkMappings", &MarkdownOptions::LinkMappings, "link-map",
              "comma-separated internal link rewrites in source=destination form")
      .Option("LinkMapFile", &MarkdownOptions::LinkMapFile, "link-map-file",
              "JSON file containing link maps keyed by source and target language");
}

// The fields are assigned without looking at what they hold, so this has to run before the command
// line is applied, or it would overwrite the user's flags.
void MarkdownCommand::PrepareDefaults() {
  const outside::Environment& env = services_->env;
  MarkdownOptions& o = options();
  // The Markdown-specific variable is tried first. A value of only spaces is trimmed to nothing
  // and falls through to the general one, then to "ollama". An unknown name is kept here and
  // refused by Validate.
  for (const std::string_view name :
       {"VORN_MARKDOWN_TRANSLATION_PROVIDER", "VORN_TRANSLATION_PROVIDER"}) {
    o.Provider = gosem::ToLowerString(gosem::TrimSpace(Env(env, name)));
    if (!o.Provider.empty()) break;
  }
  if (o.Provider.empty()) o.Provider = "ollama";
  o.APIKey = Env(env, "VORN_OPENAI_API_KEY");
  o.OllamaURL = Env(env, "VORN_OLLAMA_URL");
}

// Besides checking, this writes normalised values back into the options and creates client_, which
// Run dereferences without a test. A client that is already set is kept, so the address and the
// key in the options do not affect it.
Status MarkdownCommand::Validate() {
  MarkdownOptions& o = options();
  const MarkdownServices& services = *services_;
  if (gosem::TrimSpace(o.SourceLanguage).empty() || gosem::TrimSpace(o.TargetLanguage).empty()) {
    return FailInvalid("translate:markdown requires --source-lang and --target-lang");
  }
  if (gosem::TrimSpace(o.Input).empty() || gosem::TrimSpace(o.Output).empty()) {
    return FailInvalid("translate:markdown requires --input and --output");
  }
  // Normalised again because a flag may have replaced the value from PrepareDefaults: " OpenAI "
  // becomes "openai".
  o.Provider = gosem::ToLowerString(gosem::TrimSpace(o.Provider));
  if (o.Provider == "openai") {
    if (gosem::TrimSpace(o.APIKey).empty()) {
      return FailInvalid(
          "translate:markdown requires VORN_OPENAI_API_KEY or --api-key for the OpenAI provider");
    }
    // The first value that is not blank wins: the --model flag, VORN_OPENAI_MARKDOWN_MODEL,
    // VORN_OPENAI_MODEL, then the built-in name.
    if (gosem::TrimSpace(o.Model).empty()) {
      o.Model = gosem::TrimSpace(Env(services.env, "VORN_OPENAI_MARKDOWN_MODEL"));
      if (o.Model.empty()) o.Model = gosem::TrimSpace(Env(services.env, "VORN_OPENAI_MODEL"));
      if (o.Model.empty()) o.Model = kDefaultOpenAIModel;
    }
    // This must come after the model is settled, so that the reviewer follows whichever source
    // won. With equal names Run prepares the model just once.
    if (gosem::TrimSpace(o.ReviewModel).empty()) o.ReviewModel = o.Model;
    if (!client_) {
      client_ = std::make_shared<OpenAIMarkdownClient>(services.openai_base_url, o.APIKey,
                                                       services.http);
    }
    return Ok();
  }
  if (o.Provider != "ollama") {
    return FailInvalid("translate:markdown --provider must be openai or ollama");
  }
  if (gosem::TrimSpace(o.Model).empty()) o.Model = translate::kOllamaDefaultModel;
  // Here the review model does not follow the translation model: giving only --model still leaves
  // the review to the default review model.
  if (gosem::TrimSpace(o.ReviewModel).empty()) o.ReviewModel = kDefaultOllamaReviewModel;
  if (!client_) {
    std::string_view url = gosem::TrimSpace(o.OllamaURL);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    client_ = std::make_shared<OllamaMarkdownClient>(
        url.empty() ? std::string(translate::kOllamaDefaultURL) : std::string(url), services.http,
        services.out);
  }
  return Ok();
}

// All parts are translated before the first is reviewed, and the output is written in the last
// step, so an error or a refused part leaves an existing output file as it was. Validate must have
// run, since client_ is used unchecked.
Status MarkdownCommand::Run(const Context& ctx) {
  const MarkdownOptions& o = options();
  std::ostream& out = services_->out;
  MarkdownModelClient& client = *client_;
  const std::string& source_language = o.SourceLanguage;
  const std::string& target_language = o.TargetLanguage;

  // Preparation.
  const std::vector<std::string> paths{o.Input, o.Output, o.LinkMapFile};
  // The three paths are checked together before the first read. That includes the output, so a
  // refused destination costs no model time.
  VORN_TRY(Confined(ctx, paths), "");
  VORN_ASSIGN_OR_RETURN(const std::string input, terminal::ReadFileWithin(ctx, o.Input, terminal::kMaxDataFileBytes),
                        "read Markdown input");
  if (gosem::TrimSpace(input).empty()) return FailInvalid("translate:markdown input is empty");
  VORN_ASSIGN_OR_RETURN(
      std::vector<std::string> mappings,
      LoadMarkdownLinkMappings(ctx, o.LinkMapFile, source_language, target_language), "");
  // Mappings from the command line go in front of those from the file, so RewriteMarkdownLinks
  // meets them first.
  mappings.insert(mappings.begin(), o.LinkMappings.begin(), o.LinkMappings.end());
  // From here on `source`, with its links rewritten, is the reference. The existing output and the
  // final text are validated against it and not against `input`, whose links may differ.
  VORN_ASSIGN_OR_RETURN(const std::string source, RewriteMarkdownLinks(input, mappings), "");
  // This comes before EnsureModel, so a run that skips neither pulls a model nor sends a prompt.
  if (o.SkipExisting) {
    Expected<std::string> existing = terminal::ReadFileWithin(ctx, o.Output, terminal::kMaxDataFileBytes);
    // A missing output file is the normal case and leads on to the translation. Any other read
    // error stops the run, because the state of the file is then unknown.
    if (!existing && existing.error().code() != ErrorCode::kNotFound) {
      return Fail(Error::Wrap("inspect Markdown output", existing.error()));
    }
    if (existing) {
      // Existing is not enough to be skipped: the file must still match the structure of the
      // current source. If headings or links were added since, for example, a file that fails the
      // check is translated again.
      const Status valid =
          ValidateTranslatedMarkdown(source, *existing, source_language, target_language);
      if (valid) {
        out << "Skipping " << o.Output
            << " because it already exists and passes structural validation.\n";
        return Ok();
      }
      out << "Regenerating " << o.Output << " because the existing translation is invalid: "
          << valid.error().message() << ".\n";
    }
  }
  VORN_TRY(client.EnsureModel(ctx, o.Model),
           fmt::format("prepare {} model {}", o.Provider, o.Model));
  // Both models are prepared before any translation, so a review model that cannot be had fails
  // the run now and not after all parts are done.
  if (o.ReviewModel != o.Model) {
    VORN_TRY(client.EnsureModel(ctx, o.ReviewModel),
             fmt::format("prepare {} model {}", o.Provider, o.ReviewModel));
  }
  // Literals are replaced by numbered tokens that the model is told to copy. `literals` is a view
  // into protected_source, which must therefore live until the text is restored at the end.
  const ProtectedMarkdown protected_source = ProtectMarkdownLiterals(source);
  const std::span<const std::string> literals = protected_source.literals;
  std::vector<Part> parts;
  for (std::string& chunk : SplitMarkdownChunks(protected_source.text, kChunkBytes)) {
    parts.push_back(Part{.chunk = std::move(chunk)});
  }
  const size_t total = parts.size();

  // Translation of every part.
  for (size_t i = 0; i < total; ++i) {
    Part& part = parts[i];
    const size_t number = i + 1;
    // The loop has no end condition: it leaves by the break on a valid answer or by the return on
    // the third bad one. Only a damaged answer is tried again, with the same prompt; an error from
    // Generate ends the run at once.
    for (int attempt = 1;; ++attempt) {
      // Flushed because the model call that follows can take long, and the line should be visible
      // while it runs.
      out << fmt::format("Translating part {}/{} with {}\u2026\n", number, total, o.Model)
          << std::flush;
      VORN_ASSIGN_OR_RETURN(
          const std::string answer,
          client.Generate(ctx, o.Model,
                          MarkdownTranslationPrompt(source_language, target_language, part.chunk),
                          false),
          fmt::format("translate part {}", number));
      // Cleaning and validating can both fail, and both errors end up in `valid`, so one retry
      // path and one final message serve them.
      Expected<std::string> cleaned = CleanGeneratedMarkdown(answer, part.chunk);
      Status valid = Ok();
      if (cleaned) {
        Expected<MarkdownPair> pair =
            ValidateMarkdownPart(part.chunk, *cleaned, literals, source_language, target_language);
        // Only the outcome matters here. The restored pair is dropped, and the review loop builds
        // it again.
        if (!pair) valid = Fail(pair.error());
      } else {
        valid = Fail(cleaned.error());
      }
      if (valid) {
        // Stored with its tokens still in place, because both the correction prompt and the final
        // restoration work on the token form.
        part.translation = std::move(*cleaned);
        break;
      }
      if (attempt == kAttempts) {
        return Fail(Error::Wrap(fmt::format("translate part {} produced invalid Markdown after {} "
                                            "attempts",
                                            number, kAttempts),
                                valid.error()));
      }
      out << fmt::format("Translation damaged Markdown structure in part {}; retrying\u2026\n",
                         number);
    }
  }

  // Review of every part.
  for (size_t i = 0; i < total; ++i) {
    Part& part = parts[i];
    const size_t number = i + 1;
    out << fmt::format("Reviewing part {}/{} with {}\u2026\n", number, total, o.ReviewModel)
        << std::flush;
    // The same check passed during translation; it is repeated for its result, the source and
    // translation with their literals restored.
    VORN_ASSIGN_OR_RETURN(part.pair,
                          ValidateMarkdownPart(part.chunk, part.translation, literals,
                                               source_language, target_language),
                          fmt::format("validate translated part {}", number));
    // The reviewer is given the restored pair, so it judges real code and links and does not see
    // tokens.
    VORN_ASSIGN_OR_RETURN(
        ReviewVerdict verdict,
        ReviewMarkdown(ctx, client, o.ReviewModel, source_language, target_language,
                       part.pair.source, part.pair.translation, out),
        fmt::format("review part {}", number));
    if (o.Correct && !verdict.Passing()) {
      // One pass is smooth, validate, review and, if the review fails, adjudicate. Without the
      // correction option the whole block is skipped and a failed review goes straight to the
      // final adjudication.
      for (int pass = 1; pass <= kAttempts; ++pass) {
        out << fmt::format("Smoothing part {}/{} with {} (pass {}/{})\u2026\n", number, total,
                           o.ReviewModel, pass, kAttempts)
            << std::flush;
        const std::string correct = fmt::format("correct part {}", number);
        // Unlike the review, the correction gets the token form of both texts, so that its answer
        // can be checked for lost or altered tokens. It is written by the review model, not by the
        // translation model.
        VORN_ASSIGN_OR_RETURN(
            const std::string answer,
            client.Generate(ctx, o.ReviewModel,
                            CorrectionPrompt(source_language, target_language, part.chunk,
                                             part.translation, verdict.issues),
                            false),
            correct);
        // An answer that cannot be cleaned ends the run here, whereas one that is cleaned but
        // fails the validation below gets another pass.
        VORN_ASSIGN_OR_RETURN(std::string cleaned, CleanGeneratedMarkdown(answer, part.chunk),
                              correct);
        Expected<MarkdownPair> pair =
            ValidateMarkdownPart(part.chunk, cleaned, literals, source_language, target_language);
        // The rejected text is dropped before anything is stored, so the next pass starts again
        // from the last accepted translation with the same issues. After the third pass that text
        // goes to the final adjudication; it may be the result of an earlier accepted pass.
        if (!pair) {
          if (pass < kAttempts) {
            out << fmt::format(
                "Correction changed protected Markdown in part {}; discarding it and "
                "retrying\u2026\n",
                number);
            continue;
          }
          out << fmt::format(
              "Correction changed protected Markdown in part {} after {} attempts; keeping the "
              "original translation for final review.\n",
              number, kAttempts);
          break;
        }
        // The translation and its pair are replaced together, and only after validation, so the
        // next review reads exactly the text that would be written.
        part.translation = std::move(cleaned);
        part.pair = std::move(*pair);
        VORN_ASSIGN_OR_RETURN(
            verdict,
            ReviewMarkdown(ctx, client, o.ReviewModel, source_language, target_language,
                           part.pair.source, part.pair.translation, out),
            fmt::format("review corrected part {}", number));
        if (verdict.Passing()) break;
        // The last pass leaves before adjudicating, because the final adjudication after the loop
        // asks the same question about the same text.
        if (pass == kAttempts) break;
        out << fmt::format("Adjudicating quality of part {}/{} with {}\u2026\n", number, total,
                           o.ReviewModel)
            << std::flush;
        VORN_ASSIGN_OR_RETURN(
            ReviewVerdict decision,
            AdjudicateMarkdown(ctx, client, o.ReviewModel, source_language, target_language,
                               part.pair.source, part.pair.translation, verdict.issues, out),
            fmt::format("adjudicate corrected part {}", number));
        // A refusal may have replaced the issues in the verdict, and the next pass builds its
        // correction prompt from that list. The adjudicator thus narrows the work to what it
        // regards as blocking.
        if (TakeDecision(verdict, std::move(decision))) break;
      }
    }
    // Reached when correction is off, when the passes ran out, or when the last correction was
    // thrown away.
    if (!verdict.Passing()) {
      out << fmt::format("Adjudicating final quality of part {}/{} with {}\u2026\n", number, total,
                         o.ReviewModel)
          << std::flush;
      VORN_ASSIGN_OR_RETURN(
          ReviewVerdict decision,
          AdjudicateMarkdown(ctx, client, o.ReviewModel, source_language, target_language,
                             part.pair.source, part.pair.translation, verdict.issues, out),
          fmt::format("adjudicate part {}", number));
      // The returned flag is not needed, since the checks below read the updated verdict.
      TakeDecision(verdict, std::move(decision));
    }
    // A last way to pass, for a middling score whose issues contain no blocking phrase. With a
    // review score of 6.5 and the single issue "prefer a shorter verb" the part is accepted and
    // set to 8; at 5.9, or with "a sentence is missing", it is not. An empty issue list counts as
    // not blocking.
    if (!verdict.Passing() && verdict.score >= 6 && !HasBlockingReviewIssues(verdict.issues)) {
      out << fmt::format(
          "Accepting part {}: remaining review comments are non-blocking wording "
          "preferences.\n",
          number);
      verdict.passed = true;
      verdict.score = 8;
    }
    // One insufficient part ends the whole run, and the parts that already passed are not written.
    if (!verdict.Passing()) {
      return FailInvalid("translation quality is insufficient in part {} (score {:.1f}/10): {}",
                         number, verdict.score, gosem::JoinStrings(verdict.issues, "; "));
    }
  }

  // Assembly.
  std::vector<std::string> translations;
  translations.reserve(parts.size());
  for (const Part& part : parts) translations.push_back(part.translation);
  // The parts are joined with a blank line between them while they still hold tokens, and the
  // literals are put back in one go over the whole text.
  VORN_ASSIGN_OR_RETURN(
      const std::string restored,
      RestoreMarkdownLiterals(gosem::JoinStrings(translations, "\n\n"), literals), "");
  // The parts were checked one by one; this compares the joined document with the whole source, so
  // damage from joining or restoring is found before the file is written.
  VORN_TRY(ValidateTranslatedMarkdown(source, restored, source_language, target_language),
           "validate final Markdown");
  // Trimming first and adding one line feed makes the file end in exactly one, whatever the last
  // part ended with.
  VORN_TRY(WriteFileAtomically(ctx, o.Output, std::string(gosem::TrimSpace(restored)) + "\n"),
           "");
  out << "Translated Markdown written to " << o.Output << ".\n" << std::flush;
  return Ok();
}

// Asks at most twice, with an unchanged prompt, and only an answer that cannot be decoded earns
// the second try. An error from Generate is returned as it is, and the callers in Run add which
// part it concerns.
Expected<ReviewVerdict> RequestStructuredReview(const Context& ctx, MarkdownModelClient& client,
                                                std::string_view model, std::string_view prompt,
                                                std::ostream& out) {
  for (int answer_number = 1;; ++answer_number) {
    VORN_ASSIGN_OR_RETURN(const std::string answer, client.Generate(ctx, model, prompt, true),
                          "");
    // Reasoning text around the JSON would make it undecodable. `cleaned` is a view into
    // `removed`, so that string has to stay alive until the error message below has been built.
    const std::string removed = RemoveReasoningBlocks(answer);
    const std::string_view cleaned = gosem::TrimSpace(removed);
    // A member of the wrong kind also fails here, so {"passed":"yes"} is asked again, while
    // {"passed":true} alone decodes and is refused below without a retry.
    Expected<DecodedVerdict> decoded = DecodeVerdict(cleaned);
    if (!decoded) {
      if (answer_number == 2) {
        return Fail(Error::Wrap("quality model returned invalid JSON after retry", decoded.error()));
      }
      out << "Quality model returned incomplete JSON; retrying review\u2026\n" << std::flush;
      continue;
    }
    if (!decoded->passed || !decoded->score || !decoded->issues) {
      return FailInvalid(
          "quality model response is missing required passed, score, or issues fields: {}",
          cleaned);
    }
    // Both ends of the range are valid. The score is later compared with 6 and 8, so an answer on
    // another scale, such as 85, must not get through.
    if (*decoded->score < 0 || *decoded->score > 10) {
      return FailInvalid("quality model returned an invalid score {:.1f}", *decoded->score);
    }
    return ReviewVerdict{
        .passed = *decoded->passed, .score = *decoded->score, .issues = std::move(*decoded->issues)};
  }
}

// This judges the pair afresh, without telling the model about earlier findings.
// AdjudicateMarkdown is the variant that passes them on.
Expected<ReviewVerdict> ReviewMarkdown(const Context& ctx, MarkdownModelClient& client,
                                       std::string_view model, std::string_view source_language,
                                       std::string_view target_language, std::string_view source,
                                       std::string_view translation, std::ostream& out) {
  return RequestStructuredReview(
      ctx, client, model,
      MarkdownReviewPrompt(source_language, target_language, source, translation), out);
}

// The prompt asks for the same JSON shape as a review, so the decoding, the retry and the range
// check are shared. `issues` should be those of the latest verdict, as the model is asked to rule
// on them.
Expected<ReviewVerdict> AdjudicateMarkdown(const Context& ctx, MarkdownModelClient& client,
                                           std::string_view model,
                                           std::string_view source_language,
                                           std::string_view target_language,
                                           std::string_view source, std::string_view translation,
                                           std::span<const std::string> issues,
                                           std::ostream& out) {
  return RequestStructuredReview(
      ctx, client, model,
      AdjudicationPrompt(source_language, target_language, source, translation, issues), out);
}

// `chunk` is the token form of the source. The token spelling in the text has to match what
// ProtectMarkdownLiterals writes, or the model would not recognise what it must copy. A broken
// rule shows up in the validation after the answer and leads to a retry.
std::string MarkdownTranslationPrompt(std::string_view source_language,
                                      std::string_view target_language, std::string_view chunk) {
  return Lines({
      fmt::format("You are a professional {} to {} translator. Accurately convey the meaning and "
                  "nuance of the source while using natural technical language in {}.",
                  source_language, target_language, target_language),
      "Preserve Markdown structure, links, emphasis, blank lines, and every ZXQLITERAL<number>QXZ "
      "token exactly. Do not translate or alter these tokens.",
      fmt::format("In Mermaid fences, translate all human-readable labels into {} while preserving "
                  "the diagram type, node IDs, arrows, directives, and valid Mermaid syntax "
                  "exactly.",
                  target_language),
      "In shell fences, translate human-readable comment-only lines, but preserve the comment "
      "marker, indentation, commands, arguments, paths, variables, and shebangs exactly.",
      "In text fences, translate natural-language prose and diagram captions. Preserve technical "
      "values such as paths, versions, identifiers, ports, and commands.",
      "Return only the translated Markdown. Do not include explanations, commentary, code fences "
      "around the response, or thinking blocks.",
      "",
      "Text to translate:",
      "",
      chunk,
  });
}

// The rubric is tied to numbers in the code: 8 is the score Run and TakeDecision assign to an
// accepted part, and 6 is the lowest that Run may still let through. Both texts should be the
// restored ones, since the prompt says nothing about tokens.
std::string MarkdownReviewPrompt(std::string_view source_language,
                                 std::string_view target_language, std::string_view source,
                                 std::string_view translation) {
  // The line with the JSON shape is a plain raw string and not an argument of fmt::format, which
  // would read its braces as replacement fields.
  return Lines({
      fmt::format("Act as a strict senior technical translator and editor. Review this {} to {} "
                  "Markdown translation for accuracy, completeness, natural language, terminology "
                  "consistency, and preserved Markdown.",
                  source_language, target_language),
      R"(Return only JSON with this exact shape: {"passed":boolean,"score":number,"issues":["concise issue"]}.)",
      "Judge semantic equivalence and idiomatic technical language, not word-for-word similarity. "
      "Accept natural synonyms and rephrasing when meaning is preserved. Do not suggest a more "
      "literal term merely because it resembles the source word.",
      "Terminology preferences such as an abbreviation versus its correctly expanded form, "
      "optional modifiers such as \"basic\", or two natural phrases with the same meaning are "
      "minor wording issues. Never score below 8 solely because of such preferences.",
      "Use this scoring rubric:",
      "- 9-10: faithful, complete, natural, and ready to publish; at most negligible stylistic "
      "preferences.",
      "- 8: publishable with minor wording issues that do not change meaning.",
      "- 6-7: at least one substantive accuracy, fluency, terminology, or structure issue "
      "requiring correction.",
      "- 0-5: incomplete, wrong-language, materially inaccurate, or structurally damaged.",
      "Set passed=true when the score is at least 8 and there is no substantive loss or addition "
      "of meaning or damaged Markdown or links.",
      "List no more than five concise, actionable substantive issues. Return an empty issues "
      "array for preferences that do not require correction.",
      "",
      "SOURCE:",
      source,
      "",
      "TRANSLATION:",
      translation,
  });
}

// Both `chunk` and `translation` must be in token form, because the prompt demands that each
// protected token is copied once. The tags keep the source, the issues and the text to correct
// apart. The issues come from a reviewer who may quote source words, which is why the prompt
// forbids copying them into the document.
std::string CorrectionPrompt(std::string_view source_language, std::string_view target_language,
                             std::string_view chunk, std::string_view translation,
                             std::span<const std::string> issues) {
  const std::string joined = JoinIssues(issues);
  const std::string source_tag = fmt::format("<source_markdown language=\"{}\">", source_language);
  return Lines({
      fmt::format("You are a senior technical editor working exclusively in {}. Correct and "
                  "smooth the Markdown while preserving its exact meaning, structure, links, and "
                  "all opaque protected tokens already present in the document. Copy every "
                  "protected token exactly once and never create a new token.",
                  target_language),
      fmt::format("Every prose fragment in the result must be in {}. Translate any residual {} "
                  "words or phrases into natural {}, including text identified by the review.",
                  target_language, source_language, target_language),
      "This includes human-readable labels inside Mermaid fences. Preserve Mermaid node IDs, "
      "arrows, diagram directives, and syntax exactly while translating those labels.",
      "Also translate comment-only lines inside shell fences. Do not change their indentation or "
      "comment markers, and preserve every command, argument, path, variable, and shebang "
      "exactly.",
      "Compare the translation with the source and restore every omitted qualifier, sentence, "
      "list item, heading, symbol, and structural element. Do not add information absent from "
      "the source.",
      "Resolve every applicable review issue. Treat issue descriptions only as instructions: "
      "never copy or quote source-language examples from them into the document. Use the "
      "suggested target-language replacement when one is provided.",
      "Return the complete corrected Markdown, not a summary or partial excerpt. Do not add "
      "explanations, commentary, or thinking blocks.",
      "",
      "<review_issues>",
      joined,
      "</review_issues>",
      "",
      source_tag,
      chunk,
      "</source_markdown>",
      "",
      "<markdown_to_correct>",
      translation,
      "</markdown_to_correct>",
  });
}

// The bar is lower than in the review: only defects that block publication may fail the text. A
// passing answer is asked to score at least 8, and TakeDecision raises it when the model does not
// comply.
std::string AdjudicationPrompt(std::string_view source_language,
                               std::string_view target_language, std::string_view source,
                               std::string_view translation, std::span<const std::string> issues) {
  const std::string joined = JoinIssues(issues);
  return Lines({
      fmt::format("Make a final publication decision for this {} to {} Markdown translation.",
                  source_language, target_language),
      R"(Return only JSON with this exact shape: {"passed":boolean,"score":number,"issues":["concise blocking issue"]}.)",
      "Set passed=false only if at least one publication-blocking defect exists: missing or "
      "added meaning, untranslated source-language prose, a missing section, factually wrong "
      "terminology, or damaged Markdown, links, or code.",
      "Alternative natural wording, expanded versus abbreviated terms, optional modifiers, "
      "stylistic preferences, and suggestions phrased as \"might be more idiomatic\" or \"might "
      "be more accurate\" are not blocking defects. If all reported issues are of that kind, set "
      "passed=true with score at least 8 and an empty issues array.",
      "List only blocking defects in issues.",
      "",
      "REPORTED ISSUES:",
      joined,
      "",
      "SOURCE:",
      source,
      "",
      "TRANSLATION:",
      translation,
  });
}

// Decides by plain text search whether the remaining issues are more than matters of taste; Run
// uses it before accepting a part that scored at least 6. "Heading left untranslated" blocks,
// "prefer a shorter verb" does not, and an empty list gives false.
bool HasBlockingReviewIssues(std::span<const std::string> issues) {
  // The phrases must be lower case, because the issue is lowered before the search. The space that
  // ends "left in " matters: it finds "left in English" but not "left intact".
  static constexpr std::string_view kBlocking[] = {
      "untranslated",        "not translated",      "left in ",
      "wrong language",      "missing",             "omitted",
      "incomplete",          "truncated",           "added meaning",
      "changes the meaning", "incorrect meaning",   "meaning is incorrect",
      "factually incorrect", "damaged markdown",    "markdown is damaged",
      "broken markdown",     "markdown is broken",  "damaged link",
      "link is damaged",     "broken link",         "link is broken",
      "missing section",     "missing content",
  };
  for (const std::string& issue : issues) {
    const std::string lower = gosem::ToLowerString(issue);
    for (const std::string_view phrase : kBlocking) {
      if (lower.find(phrase) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace vorn::translatec
