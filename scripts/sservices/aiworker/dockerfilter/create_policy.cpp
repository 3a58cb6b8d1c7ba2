#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"

#include <algorithm>
#include <utility>

#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "scripts/scommon/sandboxnet/network.h"

namespace vorn::dockerfilter {
namespace {

std::string_view EnvName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::string_view TrimSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Expected<std::map<std::string, std::string>> decodeObject(std::string_view text) {
  Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) {
    const auto* syntax = parsed.error().As<json::SyntaxError>();
    if (syntax != nullptr && syntax->kind() == json::SyntaxError::Kind::kTrailingData) {
      return FailInvalid("trailing data");
    }
    return std::unexpected(std::move(parsed).error());
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  std::map<std::string, std::string> result;
  for (const json::RawMember& member : members) {
    result.insert_or_assign(member.key, std::string(member.value));
  }
  return result;
}

bool zeroValue(const json::Value& value) {
  // Walked with a stack of its own: nesting is bounded only by the reader's depth limit.
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty()) {
    const json::Value* next = pending.back();
    pending.pop_back();
    switch (next->kind()) {
      case json::Kind::kNull:
        break;
      case json::Kind::kBool:
        if (*next->IfBool()) return false;
        break;
      case json::Kind::kNumber: {
        const Expected<double> number = next->AsDouble();
        if (!number || *number != 0) return false;
        break;
      }
      case json::Kind::kString:
        if (!next->IfString()->empty()) return false;
        break;
      case json::Kind::kArray:
        for (const json::Value& element : *next->IfArray()) pending.push_back(&element);
        break;
      case json::Kind::kObject:
        for (const json::Member& member : *next->IfObject()) pending.push_back(&member.value);
        break;
      case json::Kind::kRaw:
        return false;
    }
  }
  return true;
}

bool isZero(std::string_view raw) {
  if (TrimSpace(raw).empty()) return true;
  const Expected<json::Value> value = json::Parse(raw);
  return value && zeroValue(*value);
}

std::vector<std::string> withProxyEnv(const std::vector<std::string>& env,
                                      std::string_view proxy) {
  std::vector<std::string> result;
  for (const std::string& entry : env) {
    if (std::ranges::find(proxyEnvNames, EnvName(entry)) == proxyEnvNames.end()) {
      result.push_back(entry);
    }
  }
  if (proxy.empty()) return result;
  const std::string no_proxy = "localhost,127.0.0.1,::1," + std::string(sandboxnet::kAliasSuffix);
  for (std::string_view name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    result.push_back(std::string(name) + "=" + std::string(proxy));
  }
  result.push_back("NO_PROXY=" + no_proxy);
  result.push_back("no_proxy=" + no_proxy);
  result.push_back("NODE_USE_ENV_PROXY=1");
  return result;
}

std::vector<std::string> withDependencyEnv(const Config& config,
                                           const std::vector<std::string>& env) {
  if (config.GoProxy.empty()) return env;
  std::string private_hosts;
  for (std::size_t i = 0; i < config.GoPrivateHosts.size(); ++i) {
    if (i > 0) private_hosts += ",";
    private_hosts += config.GoPrivateHosts[i];
  }
  std::vector<std::string> result;
  for (const std::string& entry : env) {
    const std::string_view name = EnvName(entry);
    if (name == "GOPROXY" || name == "GONOPROXY") continue;
    if (name == "GONOSUMDB") {
      if (entry.size() > name.size() + 1) private_hosts += "," + entry.substr(name.size() + 1);
      continue;
    }
    result.push_back(entry);
  }
  result.push_back("GOPROXY=" + config.GoProxy + "," + std::string(kPublicGoProxy) + ",direct");
  result.push_back("GONOPROXY=none");
  result.push_back("GONOSUMDB=" + private_hosts);
  return result;
}

}  // namespace vorn::dockerfilter
