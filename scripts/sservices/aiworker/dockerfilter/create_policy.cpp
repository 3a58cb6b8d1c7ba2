/*
 * Rewrites a container-creation request into a definition that holds only permitted settings and
 * forced sandbox values, or refuses it with the name of the offending setting. Control runs from
 * createContainer, which reads a bounded body, to CheckCreate, which splits it into raw members
 * and then rewrites labels, environment, host configuration and networking in turn. checkHost must
 * run before checkNetworking, because the network mode it chooses decides which endpoint is
 * written. The functions share no mutable state: results travel as values, and the first failure
 * ends the whole request. Members outside the lists are dropped when they hold an empty value and
 * refused otherwise, so a client that sends every field with its default still succeeds.
 */
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/base/byte_stream.h"
#include "platform/gosem/strconv.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommon/sandboxnet/network.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "scripts/sservices/aiworker/dockerfilter/mounts.h"

namespace vorn::dockerfilter {
namespace {

// An entry without "=" makes find return npos, so the whole entry is the name. A bare "HTTP_PROXY"
// is therefore filtered just like "HTTP_PROXY=x".
std::string_view EnvName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// Strips the four characters JSON counts as white space. The result is a view into `text`, so it
// is valid only as long as the caller's buffer.
std::string_view TrimSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

template <std::size_t N>
bool Listed(const std::array<std::string_view, N>& names, std::string_view name) {
  // The match is exact, case included: "hostname" is not "Hostname", so it falls through to the
  // caller's handling of unlisted names.
  return std::ranges::find(names, name) != names.end();
}

bool Blank(std::string_view raw) { return TrimSpace(raw).empty(); }

// A raw value to pass on: written as Go writes a json.RawMessage.
Expected<json::Value> Raw(std::string_view raw) { return json::Value::FromRawText(raw); }

// The member `name` of `members`, "" when absent.
std::string_view Member(const std::map<std::string, std::string>& members, std::string_view name) {
  // The map's default ordering has no lookup by string_view, hence the temporary key.
  const auto found = members.find(std::string(name));
  // The view points into the map's own string, so `members` must outlive it. Absent gives "",
  // which Strings, StringMap, checkHost and checkNetworking all treat as blank.
  return found == members.end() ? std::string_view() : std::string_view(found->second);
}

// A list of strings as Go decodes a []string: absent and null are none.
std::optional<std::vector<std::string>> Strings(std::string_view raw) {
  std::vector<std::string> result;
  // An empty list and nullopt mean different things to callers: the first is "nothing given", the
  // second becomes a refusal. Blank text has to be caught here, since it would not parse as JSON.
  if (Blank(raw)) return result;
  const Expected<json::Value> value = json::Parse(raw);
  if (!value) return std::nullopt;
  if (value->is_null()) return result;
  const json::Array* elements = value->IfArray();
  if (elements == nullptr) return std::nullopt;
  for (const json::Value& element : *elements) {
    // A null element keeps its place as an empty string: ["a",null] gives {"a",""}, while ["a",1]
    // fails as a whole.
    if (element.is_null()) {
      result.emplace_back();
      continue;
    }
    const std::optional<std::string_view> text = element.IfString();
    if (!text) return std::nullopt;
    result.emplace_back(*text);
  }
  return result;
}

// A string as Go decodes one: null is "", another kind fails.
std::optional<std::string> String(const json::Value& value) {
  if (value.is_null()) return std::string();
  const std::optional<std::string_view> text = value.IfString();
  if (!text) return std::nullopt;
  return std::string(*text);
}

json::Value StringList(const std::vector<std::string>& items) {
  json::Array array;
  for (const std::string& item : items) array.push_back(json::Value(item));
  return json::Value(std::move(array));
}

// The result is always a failure. checkHost and checkNetworking pass it to VORN_TRY to leave with
// it, as their own return types differ from Status.
Status NetworkNotAllowed(std::string_view network) {
  return Fail(Refusal(fmt::format(
      "network {} is not allowed; containers use the sandbox network", gosem::Quote(network))));
}

}  // namespace

// Serves both the container labels and the logging options. A key that occurs twice keeps its last
// value, and one member of a wrong kind rejects the whole object rather than being skipped.
std::optional<std::map<std::string, std::string>> StringMap(std::string_view raw) {
  std::map<std::string, std::string> result;
  if (Blank(raw)) return result;
  const Expected<json::Value> value = json::Parse(raw);
  if (!value) return std::nullopt;
  if (value->is_null()) return result;
  const json::Object* members = value->IfObject();
  if (members == nullptr) return std::nullopt;
  for (const json::Member& member : *members) {
    if (member.value.is_null()) {
      result.insert_or_assign(member.key, std::string());
      continue;
    }
    const std::optional<std::string_view> text = member.value.IfString();
    if (!text) return std::nullopt;
    result.insert_or_assign(member.key, std::string(*text));
  }
  return result;
}

std::string noProxyValue() {
  return "localhost,127.0.0.1,::1," + std::string(sandboxnet::kAliasSuffix);
}

// Works in two passes. The first parses the full text only to judge its syntax; the second splits
// the same text into members, so each value keeps the client's own spelling instead of being
// decoded and written again. The strings are copied, so the result does not depend on `text`
// afterwards.
Expected<std::map<std::string, std::string>> decodeObject(std::string_view text) {
  Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) {
    // Only the trailing-data case gets a fixed wording; other parse errors go up unchanged, and
    // CheckCreate adds their message to its own.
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
        // The comparison is numeric, so 0, 0.0 and -0 all pass. A number that cannot be turned
        // into a double counts as not zero.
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
      // A raw value has not been decoded, so nothing can be said of its content; it is reported as
      // set, which makes callers refuse rather than drop.
      case json::Kind::kRaw:
        return false;
    }
  }
  return true;
}

bool isZero(std::string_view raw) {
  // Blank text stands for an absent member and must be handled before parsing, which would fail on
  // it and turn "absent" into "not zero".
  if (TrimSpace(raw).empty()) return true;
  const Expected<json::Value> value = json::Parse(raw);
  return value && zeroValue(*value);
}

std::vector<std::string> withProxyEnv(const std::vector<std::string>& env,
                                      std::string_view proxy) {
  std::vector<std::string> result;
  for (const std::string& entry : env) {
    // Client entries are removed even when `proxy` is empty, so without a configured proxy the
    // container gets no proxy variables from this list at all.
    if (std::ranges::find(proxyEnvNames, EnvName(entry)) == proxyEnvNames.end()) {
      result.push_back(entry);
    }
  }
  if (proxy.empty()) return result;
  const std::string no_proxy = noProxyValue();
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
  // Without a GoProxy the client's Go variables stay as they are, including GOPROXY and GONOSUMDB.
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
      // The value starts one past the "=". With private hosts "x,y", the entry "GONOSUMDB=z" gives
      // "x,y,z"; "GONOSUMDB" and "GONOSUMDB=" are no longer than name plus one and add nothing.
      // The entry itself is dropped, because one joined entry is appended after the loop.
      if (entry.size() > name.size() + 1) private_hosts += "," + entry.substr(name.size() + 1);
      continue;
    }
    result.push_back(entry);
  }
  // The order is the order in which Go tries the sources: the configured proxy, the public one,
  // then the repository itself.
  result.push_back("GOPROXY=" + config.GoProxy + "," + std::string(kPublicGoProxy) + ",direct");
  result.push_back("GONOPROXY=none");
  result.push_back("GONOSUMDB=" + private_hosts);
  return result;
}

// Runs in three steps: decode every port, check the host addresses, then build a new object. Only
// port names and HostPort values come from the client; HostIp is written as a constant, and other
// members of a binding are dropped.
Expected<std::optional<json::Value>> checkPorts(std::string_view raw) {
  if (Blank(raw)) return std::nullopt;
  const Expected<json::Value> value = json::Parse(raw);
  const auto invalid = [] { return Fail(Refusal("invalid PortBindings")); };
  if (!value) return invalid();
  if (value->is_null()) return std::nullopt;
  const json::Object* ports = value->IfObject();
  if (ports == nullptr) return invalid();
  // Decoded first as a whole, then checked: a malformed binding anywhere is "invalid".
  std::map<std::string, std::optional<std::vector<std::string>>> decoded;
  // Holds, for each port with a binding list, whether all its bindings name 127.0.0.1. Null ports
  // get no entry here, since they have no address to check.
  std::map<std::string, bool> published;
  for (const json::Member& port : *ports) {
    if (port.value.is_null()) {
      decoded.insert_or_assign(port.key, std::nullopt);
      continue;
    }
    const json::Array* bindings = port.value.IfArray();
    if (bindings == nullptr) return invalid();
    std::vector<std::string> host_ports;
    // An empty list keeps this true, so a port with [] passes and is written back as [].
    bool loopback = true;
    for (const json::Value& binding : *bindings) {
      std::string host_ip;
      std::string host_port;
      // A null binding leaves both strings empty, like {}. The address test below then fails for
      // it.
      if (!binding.is_null()) {
        const json::Object* members = binding.IfObject();
        if (members == nullptr) return invalid();
        for (const json::Member& member : *members) {
          std::string* target = json::KeyMatchesFold(member.key, "HostIp")     ? &host_ip
                                : json::KeyMatchesFold(member.key, "HostPort") ? &host_port
                                                                                : nullptr;
          if (target == nullptr) continue;
          const std::optional<std::string> text = String(member.value);
          if (!text) return invalid();
          *target = *text;
        }
      }
      if (host_ip != "127.0.0.1") loopback = false;
      host_ports.push_back(std::move(host_port));
    }
    decoded.insert_or_assign(port.key, std::move(host_ports));
    published.insert_or_assign(port.key, loopback);
  }
  if (decoded.empty()) return std::nullopt;
  // The map is sorted, so with several offending ports the message names the first in string
  // order, whatever the order in the request.
  for (const auto& [port, loopback] : published) {
    if (!loopback) {
      return Fail(Refusal(fmt::format("port {} must be published on 127.0.0.1", port)));
    }
  }
  json::Object result;
  for (const auto& [port, host_ports] : decoded) {
    if (!host_ports) {
      result.push_back(json::Member{port, json::Value()});
      continue;
    }
    json::Array bindings;
    for (const std::string& host_port : *host_ports) {
      bindings.push_back(json::Value(json::Object{
          json::Member{"HostIp", json::Value("127.0.0.1")},
          json::Member{"HostPort", json::Value(host_port)},
      }));
    }
    result.push_back(json::Member{port, json::Value(std::move(bindings))});
  }
  return json::Value(std::move(result));
}

// Every member goes through a chain of cases, each ending in `continue` or a return. The final
// zero test is therefore reached only by names no case knows, and a new case has to be placed
// before it.
Expected<HostResult> checkHost(const Config& config, std::string_view raw) {
  std::map<std::string, std::string> members;
  if (!Blank(raw)) {
    Expected<std::map<std::string, std::string>> decoded = decodeObject(raw);
    if (!decoded) return Fail(Refusal("invalid HostConfig"));
    members = std::move(*decoded);
  }
  // Starts as the sandbox network, so a request without HostConfig or NetworkMode is still
  // attached to it. Only an explicit "none" changes it.
  std::string network_mode = config.Network;
  std::map<std::string, json::Value> result;
  std::vector<MountRecord> mount_list;
  const auto add_mounts = [&mount_list](std::vector<MountRecord> records) {
    for (MountRecord& record : records) mount_list.push_back(std::move(record));
  };
  // Members come in name order, so Binds is handled before Mounts and its records come first in
  // the joined list.
  for (const auto& [name, value] : members) {
    if (Listed(hostKeys, name)) {
      VORN_ASSIGN_OR_RETURN(result[name], Raw(value), "");
      continue;
    }
    if (const auto limited = std::ranges::find(limitedHostKeys, std::string_view(name),
                                               &LimitedHostKey::name);
        limited != limitedHostKeys.end()) {
      const Expected<json::Value> decoded = json::Parse(value);
      const std::optional<std::string> text =
          decoded ? String(*decoded) : std::optional<std::string>();
      // `count` cuts off the unused slots of the fixed array, so only the entries given for this
      // key are searched. For IpcMode, "private" passes and "host" is refused. Null is read as "",
      // which each key in the table allows.
      const auto allowed = std::span(limited->allowed).first(limited->count);
      if (!text || std::ranges::find(allowed, *text) == allowed.end()) {
        return Fail(Refusal(fmt::format("HostConfig.{} {} is not allowed", name, value)));
      }
      continue;
    }
    // Nothing is written under "Binds": each entry becomes mount records, which are written as
    // "Mounts" after the loop together with those of the Mounts member.
    if (name == "Binds") {
      const std::optional<std::vector<std::string>> binds = Strings(value);
      if (!binds) return Fail(Refusal("invalid Binds"));
      for (const std::string& entry : *binds) {
        VORN_ASSIGN_OR_RETURN(std::vector<MountRecord> records,
                              dockerfilter::bind(config, entry), "");
        add_mounts(std::move(records));
      }
      continue;
    }
    if (name == "Mounts") {
      VORN_ASSIGN_OR_RETURN(std::vector<MountRecord> records, mounts(config, value), "");
      add_mounts(std::move(records));
      continue;
    }
    if (name == "LogConfig") {
      const auto refused = [&value] {
        return Fail(Refusal(fmt::format("logging driver {} is not allowed", value)));
      };
      const Expected<json::Value> decoded = json::Parse(value);
      if (!decoded || !(decoded->is_null() || decoded->is_object())) return refused();
      std::string type;
      std::optional<std::map<std::string, std::string>> options;
      if (const json::Object* log = decoded->IfObject()) {
        for (const json::Member& member : *log) {
          if (json::KeyMatchesFold(member.key, "Type")) {
            const std::optional<std::string> text = String(member.value);
            if (!text) return refused();
            type = *text;
          } else if (json::KeyMatchesFold(member.key, "Config")) {
            // StringMap takes raw text, so the already decoded value is written out again for it.
            const std::string text = json::WriteCompact(member.value);
            options = StringMap(text);
            if (!options) return refused();
            // StringMap gives an empty map for null. Resetting it keeps the two apart in the
            // output: null stays null, {} stays {}.
            if (member.value.is_null()) options.reset();
          }
        }
      }
      if (!type.empty() && type != "json-file" && type != "local") return refused();
      // Without a Type the whole member is left out, along with any options, though options that
      // are not strings have been refused by then.
      if (!type.empty()) {
        result[name] = json::Value(json::Object{
            json::Member{"Type", json::Value(type)},
            json::Member{"Config", options ? json::Value::FromMap(*options) : json::Value()},
        });
      }
      continue;
    }
    if (name == "ExtraHosts") {
      const std::optional<std::vector<std::string>> hosts = Strings(value);
      if (!hosts) return Fail(Refusal("invalid ExtraHosts"));
      const std::string gateway = std::string(kHostGateway) + ":127.0.0.1";
      for (const std::string& host : *hosts) {
        if (host != gateway) {
          return Fail(Refusal(fmt::format("extra host {} is not allowed", gosem::Quote(host))));
        }
      }
      if (!hosts->empty()) result[name] = StringList({gateway});
      continue;
    }
    if (name == "NetworkMode") {
      const Expected<json::Value> decoded = json::Parse(value);
      const std::optional<std::string> mode =
          decoded ? String(*decoded) : std::optional<std::string>();
      if (!mode) return Fail(Refusal("invalid NetworkMode"));
      if (*mode == "none") {
        network_mode = "none";
      } else if (!mode->empty() && *mode != "default" && *mode != "bridge" &&
                 *mode != config.Network) {
        VORN_TRY(NetworkNotAllowed(*mode), "");
      }
      continue;
    }
    if (name == "PortBindings") {
      VORN_ASSIGN_OR_RETURN(std::optional<json::Value> ports, checkPorts(value), "");
      if (ports) result[name] = std::move(*ports);
      continue;
    }
    if (name == "RestartPolicy") {
      const auto refused = [&value] {
        return Fail(Refusal(fmt::format("restart policy {} is not allowed", value)));
      };
      const Expected<json::Value> decoded = json::Parse(value);
      if (!decoded || !(decoded->is_null() || decoded->is_object())) return refused();
      std::string policy;
      if (const json::Object* members_of = decoded->IfObject()) {
        for (const json::Member& member : *members_of) {
          if (!json::KeyMatchesFold(member.key, "Name")) continue;
          const std::optional<std::string> text = String(member.value);
          if (!text) return refused();
          policy = *text;
        }
      }
      // Both accepted policies mean no restart, so nothing is written for this member. Members
      // other than Name are ignored.
      if (!policy.empty() && policy != "no") return refused();
      continue;
    }
    // An unknown member with an empty value is dropped: "Privileged": false disappears, while
    // "Privileged": true is refused by name.
    if (!isZero(value)) {
      return Fail(Refusal(fmt::format("HostConfig.{} is not allowed", name)));
    }
  }
  if (!mount_list.empty()) {
    json::Array written;
    for (const MountRecord& record : mount_list) written.push_back(ToJson(record));
    result["Mounts"] = json::Value(std::move(written));
  }
  // Written after the loop and without condition, so the definition states its network even when
  // the client did not.
  result["NetworkMode"] = json::Value(network_mode);
  json::Object host;
  for (auto& [name, value] : result) host.push_back(json::Member{name, std::move(value)});
  return HostResult{.host = json::Value(std::move(host)), .network_mode = std::move(network_mode)};
}

Expected<json::Value> checkNetworking(const Config& config, std::string_view raw,
                                      std::string_view network_mode) {
  const auto invalid = [] { return Fail(Refusal("invalid NetworkingConfig")); };
  // Network name -> the endpoint's raw members.
  std::map<std::string, std::map<std::string, std::string>> endpoints;
  if (!Blank(raw)) {
    const Expected<json::Value> decoded = json::Parse(raw);
    if (!decoded || !(decoded->is_null() || decoded->is_object())) return invalid();
    if (const json::Object* members = decoded->IfObject()) {
      for (const json::Member& member : *members) {
        if (!json::KeyMatchesFold(member.key, "EndpointsConfig")) continue;
        if (member.value.is_null()) {
          endpoints.clear();
          continue;
        }
        const json::Object* networks = member.value.IfObject();
        if (networks == nullptr) return invalid();
        endpoints.clear();
        for (const json::Member& network : *networks) {
          std::map<std::string, std::string> settings;
          if (!network.value.is_null()) {
            const json::Object* fields = network.value.IfObject();
            if (fields == nullptr) return invalid();
            for (const json::Member& field : *fields) {
              settings.insert_or_assign(field.key, json::WriteCompact(field.value));
            }
          }
          endpoints.insert_or_assign(network.key, std::move(settings));
        }
      }
    }
  }
  std::vector<std::string> aliases;
  for (const auto& [network, settings] : endpoints) {
    if (network != "default" && network != "bridge" && network != "none" &&
        network != config.Network) {
      VORN_TRY(NetworkNotAllowed(network), "");
    }
    for (const auto& [name, value] : settings) {
      // Aliases is the only endpoint setting that may hold a value. Others, such as a fixed
      // address, must be empty and are not carried over.
      if (name != "Aliases") {
        if (!isZero(value)) {
          return Fail(Refusal(fmt::format("network setting {} is not allowed", name)));
        }
        continue;
      }
      const std::optional<std::vector<std::string>> given = Strings(value);
      if (!given) return Fail(Refusal("invalid network aliases"));
      for (const std::string& alias : *given) {
        if (!sandboxnet::ValidAlias(alias)) {
          return Fail(Refusal(fmt::format("network alias {} must be a lowercase name ending in {}",
                                          gosem::Quote(alias), sandboxnet::kAliasSuffix)));
        }
        // Aliases of all endpoints go into one list without duplicates, in order of first
        // appearance. The limit counts distinct names: five entries with one repeated make four,
        // which still passes.
        if (std::ranges::find(aliases, alias) == aliases.end()) aliases.push_back(alias);
      }
    }
    if (aliases.size() > kMaxAliases) {
      return Fail(
          Refusal(fmt::format("at most {} network aliases are allowed", kMaxAliases)));
    }
  }
  json::Object result;
  // All accepted endpoints collapse into one, keyed by the mode from checkHost, so a client's
  // "bridge" entry comes out under the sandbox network. With "none" the aliases have been checked
  // but are not written.
  if (network_mode != "none") {
    json::Object endpoint;
    if (!aliases.empty()) endpoint.push_back(json::Member{"Aliases", StringList(aliases)});
    result.push_back(json::Member{std::string(network_mode), json::Value(std::move(endpoint))});
  }
  return json::Value(std::move(result));
}

Expected<std::string> CheckCreate(const Config& config, std::string_view body) {
  Expected<std::map<std::string, std::string>> decoded = decodeObject(body);
  if (!decoded) {
    return Fail(NewError(400, "invalid container definition: " + decoded.error().message()));
  }
  const std::map<std::string, std::string>& members = *decoded;
  std::map<std::string, json::Value> result;
  for (const auto& [name, value] : members) {
    // These two need rewriting as a whole and are handled below; in this loop they would be
    // refused as unlisted settings.
    if (name == "HostConfig" || name == "NetworkingConfig") continue;
    if (Listed(createKeys, name)) {
      VORN_ASSIGN_OR_RETURN(result[name], Raw(value), "");
    } else if (!isZero(value)) {
      return Fail(Refusal(fmt::format("container setting {} is not allowed", name)));
    }
  }

  std::optional<std::map<std::string, std::string>> labels = StringMap(Member(members, "Labels"));
  if (!labels) return Fail(Refusal("invalid Labels"));
  (*labels)[std::string(kRunnerLabel)] = config.RunnerID;
  (*labels)["vorn.untrusted"] = "1";
  result["Labels"] = json::Value::FromMap(*labels);

  const std::optional<std::vector<std::string>> env = Strings(Member(members, "Env"));
  if (!env) return Fail(Refusal("invalid Env"));
  // Replaces the raw Env stored by the loop above. The two steps handle different variable names,
  // so neither removes what the other adds. The member is written even when the client sent no
  // Env.
  result["Env"] = StringList(withDependencyEnv(config, withProxyEnv(*env, config.Proxy)));

  VORN_ASSIGN_OR_RETURN(HostResult host, checkHost(config, Member(members, "HostConfig")), "");
  // Only `host.host` is moved from; `host.network_mode` is still intact for the networking check
  // below.
  result["HostConfig"] = std::move(host.host);
  VORN_ASSIGN_OR_RETURN(
      json::Value endpoints,
      checkNetworking(config, Member(members, "NetworkingConfig"), host.network_mode), "");
  result["NetworkingConfig"] =
      json::Value(json::Object{json::Member{"EndpointsConfig", std::move(endpoints)}});

  json::Object definition;
  for (auto& [name, value] : result) definition.push_back(json::Member{name, std::move(value)});
  return json::WriteCompact(json::Value(std::move(definition)));
}

namespace {
constexpr std::array<std::string_view, 2> kCreateQuery = {"name", "platform"};
}  // namespace

Status createContainer(const Filter& filter, net::ServerResponse& w, const filterRequest& fr) {
  VORN_ASSIGN_OR_RETURN(const QueryValues values, query(fr, kCreateQuery), "");
  // The body grows as it comes: a definition is a few hundred bytes, and a buffer of the
  // whole bound, mapped and cleared for each request, was a large part of a create's cost.
  std::string body;
  // The extra byte tells a body of exactly the limit from a longer one. With a limit of 1048576,
  // reading may yield 1048577 bytes, and that size is refused below; without it a longer body
  // would be cut short and look acceptable.
  LimitedReader limited(fr.request->body(), kMaxDefinition + 1);
  char piece[16384];
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, limited.Read(piece), "");
    if (n == 0) break;
    body.append(piece, n);
  }
  if (body.size() > kMaxDefinition) return Fail(Refusal("container definition is too large"));
  VORN_ASSIGN_OR_RETURN(const std::string definition, CheckCreate(filter.config, body), "");
  // The reader is handed on by pointer, so it and `definition` have to stay alive until forward
  // returns. The length passed is that of the rewritten text, which generally differs from the
  // length the client sent.
  StringReader reader(definition);
  return filter.forward(w, fr, fr.path, values, &reader,
                        static_cast<std::int64_t>(definition.size()));
}

}  // namespace vorn::dockerfilter
