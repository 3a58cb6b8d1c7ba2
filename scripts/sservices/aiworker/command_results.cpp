/*
 * Keeps a bounded list of command results and renders it in two ways. commandEvidence gives one
 * compact JSON string per result, while commandResults gives a single redacted JSON array, which
 * recordedCommandSummary appends to the summary. Both renderings copy scriptResults under scriptMu
 * and work on the copy, so JSON is written without the lock and the stored results keep their ids
 * and full arguments.
 */
#include "scripts/sservices/aiworker/command_results.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

const json::Record<commandResult>& commandResultJson() {
  static const json::Record<commandResult> table =
      json::Fields<commandResult>("aiworker.commandResult")
          .Text("script_id", &commandResult::ScriptID)
          .Text("command", &commandResult::Command)
          .List("args", &commandResult::Args)
          .Int("exit_code", &commandResult::ExitCode)
          .Bool("cancelled", &commandResult::Cancelled);
  return table;
}

void appendCommandResult(std::vector<commandResult>& results, commandResult result) {
  results.push_back(std::move(result));
  if (results.size() > kMaxCommandResults) {
    results.erase(results.begin(),
                  results.begin() + static_cast<std::ptrdiff_t>(results.size() - kMaxCommandResults));
  }
}

std::vector<std::string> execution::commandEvidence() const {
  std::vector<commandResult> results;
  {
    const std::scoped_lock lock(scriptMu);
    results = scriptResults;
  }
  std::vector<std::string> out;
  out.reserve(results.size());
  for (commandResult& result : results) {
    // Two runs that differ only in their id must give equal strings, so the copy's id is blanked
    // before it is written.
    result.ScriptID.clear();
    json::Value value = commandResultJson().Write(result);
    // The output hash is never written with the record, but it tells runs apart here.
    value.IfObject()->push_back({"output_hash", json::Value(result.OutputHash)});
    out.push_back(json::WriteCompact(value));
  }
  return out;
}

namespace {

std::string Table(const std::vector<commandResult>& results, std::size_t first) {
  json::Array rows;
  for (std::size_t i = first; i < results.size(); ++i) {
    rows.push_back(commandResultJson().Write(results[i]));
  }
  return json::WriteCompact(json::Value(std::move(rows)));
}

}  // namespace

std::string execution::commandResults() const {
  std::vector<commandResult> results;
  {
    const std::scoped_lock lock(scriptMu);
    results = scriptResults;
  }
  if (results.empty()) return "";
  for (commandResult& result : results) {
    // Redaction comes before the cut, because a cut could leave part of a secret that redact no
    // longer recognises.
    std::string joined = redact(gosem::JoinStrings(result.Args, " "));
    // A byte cut: the writer turns the halves of a split character into U+FFFD.
    if (joined.size() > kMaxCommandArgsBytes) joined = joined.substr(0, kMaxCommandArgsBytes) + "…";
    result.Args = {std::move(joined)};
  }
  std::size_t first = 0;
  std::string table = Table(results, first);
  // The last row stays even when it alone is over the limit, so the newest result is still shown.
  while (table.size() > kMaxCommandTableBytes && results.size() - first > 1) {
    ++first;
    table = Table(results, first);
  }
  return redact(table);
}

std::string execution::recordedCommandSummary(std::string_view summary) const {
  const std::string table = commandResults();
  if (table.empty()) return std::string(summary);
  const std::string suffix = std::string(kRecordedResultsMarker) + table;
  std::string out(summary);
  if (suffix.size() < kMaxRecordedSummaryBytes &&
      out.size() > kMaxRecordedSummaryBytes - suffix.size()) {
    // The 3 is the length of "…" in UTF-8. With a suffix of 8000 bytes the cut starts at 9997, and
    // 9997 + 3 + 8000 is 18000. The loop then steps back over continuation bytes, so no character
    // is split.
    std::size_t cut = kMaxRecordedSummaryBytes - 3 - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "…";
  }
  return out + suffix;
}

}  // namespace vorn::aiworker
