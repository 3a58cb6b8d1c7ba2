#pragma once
// Masking the secret values of a script run's environment in its captured log, and the
// cleaning of a masked log into text.

#include <span>
#include <string>
#include <string_view>

namespace vorn::projectscript {

/// The text that stands for each masked run of bytes.
inline constexpr std::string_view kRedacted = "[REDACTED]";

/// `log` with every maximal run of bytes covered by an occurrence of a non-empty secret
/// replaced by one kRedacted; occurrences that overlap or touch, of one secret or of several,
/// give one. Secrets are matched byte for byte; empty ones are ignored. One pass over the log
/// finds every occurrence of every secret, overlapping ones included, and flags each byte
/// once: time is linear in the lengths of the log and the secrets, whatever the secrets
/// repeat. One flag per log byte is held, and a node per secret byte.
std::string RedactLog(std::string_view log, std::span<const std::string> secrets);

/// A redacted log made fit to keep as text: every invalid UTF-8 sequence and every NUL byte
/// dropped, then RedactLog again, since the bytes dropped may have kept the parts of a secret
/// apart ("sec\0ret").
std::string CleanRedactedLog(std::string_view log, std::span<const std::string> secrets);

}  // namespace vorn::projectscript
