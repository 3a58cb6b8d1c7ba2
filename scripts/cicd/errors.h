#pragma once
// The fixed texts of the CI machinery: the outputs its launchers give instead of running a
// script, and the messages of its errors. Formatted messages are built where they are used
// and documented there.

#include <string_view>

namespace vorn::cicd {

/// What a script launcher answers, as the stage's output, for a path it refuses.
inline constexpr std::string_view kInvalidScriptPathOutput = "Invalid script path";
inline constexpr std::string_view kScriptMissingOutput = "Script missing";
inline constexpr std::string_view kScriptOutsideOutput = "Script outside checkout";
inline constexpr std::string_view kInvalidDeclaredOutput = "Invalid declared pipeline script";
inline constexpr std::string_view kInvalidArgumentsOutput = "Invalid pipeline arguments";

/// Error messages (kInvalidArgument unless said otherwise).
inline constexpr std::string_view kErrInvalidScriptPath = "invalid script path";
inline constexpr std::string_view kErrScriptOutside = "script outside checkout";
/// A cleanup pass that removed containers (kUnavailable: the next pass confirms).
inline constexpr std::string_view kErrVerifyRemoval = "verify removal on next pass";
inline constexpr std::string_view kErrCleanupUnconfirmed = "project script cleanup unconfirmed";
inline constexpr std::string_view kErrResultInvalid =
    "project script cleanup result unavailable or invalid";

/// What every truncated output ends with.
inline constexpr std::string_view kTruncatedMark = "\n[truncated]";

}  // namespace vorn::cicd
