// Policy rejections of Codex failure payloads.

#include "scripts/sservices/aiworker/policy.h"

#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

// "cyberPolicy" in any letter case once every underscore is removed.
bool Marker(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (const char c : text) {
    if (c != '_') folded.push_back(AsciiToLower(c));
  }
  return folded == "cyberpolicy";
}

// A marker text, or an object one of whose keys is a marker.
bool MarkedMember(const json::Value* member) {
  if (member == nullptr) return false;
  if (const std::optional<std::string_view> text = member->IfString()) return Marker(*text);
  if (const json::Object* members = member->IfObject()) {
    for (const json::Member& m : *members) {
      if (Marker(m.key)) return true;
    }
  }
  return false;
}

}  // namespace

bool codexPolicyFailure(std::string_view payload) {
  Expected<json::Value> parsed = json::Parse(payload);
  if (!parsed) return false;
  Expected<json::Value> value = json::DecodedAny(std::move(*parsed));
  if (!value) return false;
  // The rule holds for an object, or for its `error` or `data` object; walked without
  // recursion.
  std::vector<const json::Value*> pending = {&*value};
  while (!pending.empty()) {
    const json::Value* current = pending.back();
    pending.pop_back();
    if (!current->is_object()) continue;
    if (MarkedMember(current->Find("codexErrorInfo")) || MarkedMember(current->Find("code"))) {
      return true;
    }
    for (const char* nested : {"error", "data"}) {
      if (const json::Value* inner = current->Find(nested)) pending.push_back(inner);
    }
  }
  return false;
}

Error rejectCodexPolicy(execution& run, std::string_view payload) {
  std::string text = run.redact(payload);
  if (text.size() > kPolicyLogBytes) {
    text.resize(kPolicyLogBytes);
    text += kPolicyLogTruncated;
  }
  run.logf("Codex policy rejection: {}\n", gosem::Quote(text));
  return errAgentPolicyRejected();
}

}  // namespace vorn::aiworker
