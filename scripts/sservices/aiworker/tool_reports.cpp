/*
 * Checks the JSON report of a tool run and extracts such a report from an agent's free-form
 * answer. parseToolSearchReport isolates the JSON text, then passes it through validateToolReport
 * in non-strict mode, so both entry points share one set of limits. The checks stop at the first
 * violation, with one error for the report's shape and another for a single finding.
 */
#include "scripts/sservices/aiworker/tool_reports.h"

#include <string>
#include <vector>

#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace vorn::aiworker {
namespace {

std::unexpected<Error> InvalidReport() {
  return Fail("invalid tool report", ErrorCode::kInvalidArgument);
}
std::unexpected<Error> InvalidFinding() {
  return Fail("invalid tool finding", ErrorCode::kInvalidArgument);
}

// The member `key` of `object` as a text that is not blank.
bool FilledText(const json::Value& object, std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) return false;
  const std::optional<std::string_view> text = member->IfString();
  return text && !gosem::TrimSpace(*text).empty();
}

// A list member with at most kMaxToolReportEntries entries; absent or null counts as empty.
bool BoundedList(const json::Value& report, std::string_view key, bool required) {
  const json::Value* member = report.Find(key);
  // An empty list passes even when required; only an absent or null member fails then.
  if (member == nullptr || member->is_null()) return !required;
  const json::Array* list = member->IfArray();
  return list != nullptr && list->size() <= kMaxToolReportEntries;
}

}  // namespace

Status validateToolReport(std::string_view report, bool strict) {
  // Tested before parsing, so an oversized input costs no parse.
  if (report.size() > kMaxToolReportBytes) return InvalidReport();
  Expected<json::Value> parsed = json::Parse(report);
  if (!parsed || !parsed->is_object()) return InvalidReport();
  const json::Value* method = parsed->Find("method");
  const std::optional<std::string_view> method_text =
      method != nullptr ? method->IfString() : std::nullopt;
  // Blankness is judged on the trimmed text but length on the raw one: 199 letters and two spaces
  // make 201 bytes and are refused.
  if (!method_text || gosem::TrimSpace(*method_text).empty() ||
      method_text->size() > kMaxToolMethodBytes) {
    return InvalidReport();
  }
  if (!BoundedList(*parsed, "findings", true) || !BoundedList(*parsed, "open_problems", false) ||
      !BoundedList(*parsed, "limitations", false)) {
    return InvalidReport();
  }
  // Find and IfArray are dereferenced unchecked here, which relies on the required "findings"
  // check above having passed.
  for (const json::Value& finding : *parsed->Find("findings")->IfArray()) {
    if (!finding.is_object() || !FilledText(finding, "problem") ||
        !FilledText(finding, "evidence")) {
      return InvalidFinding();
    }
    if (strict && (!FilledText(finding, "cause") || !FilledText(finding, "fix") ||
                   !FilledText(finding, "verification"))) {
      return InvalidFinding();
    }
  }
  return Ok();
}

Expected<json::RawMessage> parseToolSearchReport(std::string_view text) {
  // Counts the whole answer, including any prose and blanks around the report.
  if (text.size() > kMaxToolReportBytes) return InvalidReport();
  std::string report;
  const std::string_view trimmed = gosem::TrimSpace(text);
  if (trimmed.starts_with("{")) {
    report = std::string(trimmed);
  } else {
    // Exactly one complete block: an opening fence, its content and a closing fence.
    int fences = 0;
    std::string content;
    for (const std::string_view raw : gosem::SplitString(text, "\n")) {
      const std::string_view line = gosem::TrimSpace(raw);
      // An even count means outside a block. "```json" at 0 opens, a bare "```" at 1 closes, and
      // "```json" at 1 is refused. Lines are trimmed first, so indented fences count, but "```
      // json" is refused because its info keeps the space.
      if (line.starts_with("```")) {
        const std::string_view info = line.substr(3);
        const bool opening = fences % 2 == 0;
        if (opening ? !(info.empty() || info == "json") : !info.empty()) return InvalidReport();
        ++fences;
        continue;
      }
      // Keeps only the lines inside the first block, so prose around it is dropped.
      if (fences == 1) content.append(raw).push_back('\n');
    }
    // 0 means no block, 1 a block left open, and 3 or more a further block.
    if (fences != 2) return InvalidReport();
    report = std::string(gosem::TrimSpace(content));
  }
  VORN_TRY(validateToolReport(report, false), "");
  return json::RawMessage{std::move(report)};
}

}  // namespace vorn::aiworker
