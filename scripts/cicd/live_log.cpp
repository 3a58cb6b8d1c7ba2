/*
 * Collects command output in bounded buffers and turns it into text fit to be shown. A commandLog
 * passes each chunk to its command's buffer and, if the context has one, to the shared live log.
 * The live log stores raw bytes and hides secrets only when a snapshot is taken, so a secret added
 * late still covers earlier output.
 */
#include "scripts/cicd/live_log.h"

#include <algorithm>
#include <utility>

#include "platform/gosem/utf8.h"
#include "scripts/cicd/errors.h"
#include "scripts/sservices/projectscript/redact.h"

namespace vorn::cicd {
namespace {

// `text` without its invalid UTF-8 sequences and NUL bytes.
std::string ValidTextOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const gosem::DecodedRune decoded = gosem::DecodeRune(text);
    const auto size = static_cast<std::size_t>(decoded.size);
    // A genuine U+FFFD in the input takes three bytes, so only a size of 1 marks a decoding
    // failure.
    const bool invalid = decoded.rune == gosem::kRuneError && size == 1;
    if (!invalid && decoded.rune != 0) out.append(text.substr(0, size));
    text.remove_prefix(size);
  }
  return out;
}

// How many bytes at the end of `text` are the beginning of `secret` (at most its length less
// one: a whole secret is redacted already), the longest such beginning.
std::size_t PartialSecretAtEnd(std::string_view text, std::string_view secret) {
  if (secret.empty()) return 0;
  for (std::size_t k = std::min(text.size(), secret.size() - 1); k > 0; --k) {
    if (text.ends_with(secret.substr(0, k))) return k;
  }
  return 0;
}

}  // namespace

const ContextKey<liveLog*> progressKey{"vorn.cicd.progress"};

// The first pass must see the original bytes, since a secret that itself holds a NUL or invalid
// byte would no longer match after cleaning. The second catches "sec\0ret", which cleaning joins
// into "secret".
std::string redact(std::string_view text, std::span<const std::string> secrets) {
  return projectscript::RedactLog(ValidTextOnly(projectscript::RedactLog(text, secrets)),
                                  secrets);
}

void liveLog::reset(std::string stage, bool safe_only, std::vector<std::string> secrets) {
  const std::scoped_lock lock(mu_);
  stage_ = std::move(stage);
  raw_ = boundedLog();
  secrets_ = std::move(secrets);
  safe_only_ = safe_only;
}

void liveLog::addSecret(std::string_view secret) {
  if (secret.empty()) return;
  const std::scoped_lock lock(mu_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
}

Status liveLog::Write(std::string_view chunk) {
  const std::scoped_lock lock(mu_);
  if (safe_only_) return Ok();
  return raw_.Write(chunk);
}

logProgress liveLog::snapshot() const {
  const std::scoped_lock lock(mu_);
  if (safe_only_) return logProgress{stage_, "Infrastructure " + stage_ + " in progress"};
  std::string text = redact(raw_.data(), secrets_);
  std::size_t cut = 0;
  // The longest cut wins, so no secret's beginning is left at the end. raw_ is untouched: text
  // held back now reappears once later bytes show it was harmless.
  for (const std::string& secret : secrets_) cut = std::max(cut, PartialSecretAtEnd(text, secret));
  text.resize(text.size() - cut);
  // The cut counts bytes and can split a multi-byte character, whose remains are dropped here.
  text = ValidTextOnly(text);
  // Added after the cut, because the mark would otherwise hide a partial secret from the end test.
  if (raw_.truncated()) text.append(kTruncatedMark);
  return logProgress{stage_, std::move(text)};
}

commandLog::commandLog(const Context& ctx, boundedLog& bounded, std::string_view secret)
    : bounded_(&bounded), live_(nullptr) {
  // The outer pointer is null when the key is absent, the inner one when a null log was stored.
  if (liveLog* const* live = ctx.Value(progressKey); live != nullptr && *live != nullptr) {
    live_ = *live;
    live_->addSecret(secret);
  }
}

Status commandLog::Write(std::string_view chunk) {
  IgnoreError(bounded_->Write(chunk), "a bounded log never fails a write");
  if (live_ != nullptr) {
    IgnoreError(live_->Write(chunk), "a live log never fails a write");
  }
  return Ok();
}

}  // namespace vorn::cicd
