#pragma once
// The report a tool run's agent hands back: validateToolReport checks its shape (a non-blank
// `method`, `findings` with their evidence, bounded lists), parseToolSearchReport takes it
// out of a plan agent's answer (a bare object or exactly one fenced code block).

#include <cstddef>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/raw.h"

namespace vorn::aiworker {

/// The largest tool report, in bytes of JSON (and of the answer it is taken from).
inline constexpr std::size_t kMaxToolReportBytes = 131072;
inline constexpr std::size_t kMaxToolMethodBytes = 200;
/// The most entries of `findings`, `open_problems` and `limitations`.
inline constexpr std::size_t kMaxToolReportEntries = 50;

/// Nil for a report of at most 131,072 bytes of one JSON object with a non-blank text
/// `method` of at most 200 bytes, a `findings` list that is present and holds at most 50
/// entries, and at most 50 `open_problems` and 50 `limitations`, else "invalid tool report";
/// "invalid tool finding" when a finding is no object with non-blank texts `problem` and
/// `evidence` (and, when `strict`, `cause`, `fix` and `verification`).
[[nodiscard]] Status validateToolReport(std::string_view report, bool strict);

/// The report in a plan agent's answer of at most 131,072 bytes: the answer itself when it is
/// a bare JSON object, else the content of its one complete code block (an opening line "```"
/// or "```json", a closing line "```"); validated non-strict. "invalid tool report" for an
/// answer too long, without such a block or with more than one.
[[nodiscard]] Expected<json::RawMessage> parseToolSearchReport(std::string_view text);

}  // namespace vorn::aiworker
