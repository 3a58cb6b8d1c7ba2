/*
 * Checks a Compose file against a fixed set of allowed keys and value forms, so that whatever is
 * not named here is refused. validateComposeFile reads a single YAML document, has
 * checkComposeNodes rule out aliases, anchors, foreign tags and merge keys, and then goes down
 * from the top level through the services to the keys of each one. composeMapping, composeScalar
 * and composeSequence turn nodes into plain values or an error, under a label that grows on the
 * way down and tells the user where the problem is. The first violation ends the check.
 */
#include "scripts/scommands/runc/compose_validate.h"

#include <re2/re2.h>

#include <array>
#include <set>
#include <utility>

#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/quote_short.h"
#include "scripts/scommands/runc/paths.h"

namespace vorn::runc {
namespace {

using yaml::Document;
using yaml::NodeId;
using yaml::NodeKind;

// A service key that is refused with an explanation of its own.
struct ForbiddenKey {
  std::string_view key;
  std::string_view reason;
};

// The table only improves the message: a key that validateComposeService does not know is refused
// without it too. It is searched before the accepted keys, so a key listed here stays refused even
// if a branch for it is added there. The array size must match the list, since a larger one would
// be filled up with empty keys.
constexpr std::array<ForbiddenKey, 12> kForbiddenComposeKeys = {{
    {"privileged", "runs the container with full host privileges"},
    {"cap_add", "adds kernel capabilities"},
    {"devices", "exposes host devices"},
    {"security_opt", "changes the security profile"},
    {"volumes_from", "shares other containers' mounts"},
    {"sysctls", "changes kernel parameters"},
    {"cgroup_parent", "places the container in a host cgroup"},
    {"userns_mode", "can disable user namespace remapping"},
    {"network_mode", "can join the host network"},
    {"pid", "can join the host PID namespace"},
    {"ipc", "can join the host IPC namespace"},
    {"extra_hosts", "rewrites host name resolution"},
}};

// Compared as whole words, so "on-failure:3" with a retry count is refused.
constexpr std::array<std::string_view, 4> kComposeRestartPolicies = {"no", "always", "on-failure",
                                                                     "unless-stopped"};
constexpr std::array<std::string_view, 3> kComposeDependsOnConditions = {
    "service_started", "service_healthy", "service_completed_successfully"};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& words, std::string_view word) {
  for (const std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Selectors for Pattern. The last one is served by the default branch, so a new selector needs its
// own case there or it gets the container path pattern.
enum : int { kDeployment, kImage, kServiceName, kVariable, kPort, kDuration, kContainerPath };

// The patterns, each compiled on its first use.
const RE2& Pattern(int which) {
  switch (which) {
    case kDeployment: {
      // The first alternative needs at least two characters, a letter or digit at each end; the
      // second admits a name of one. "my-app.1" matches, "app-" does not.
      static const NoDestructor<RE2> pattern("^[a-z0-9][a-z0-9.-]*[a-z0-9]$|^[a-z0-9]$");
      return *pattern;
    }
    case kImage: {
      // Tests the characters and the first position, not the full grammar of an image reference.
      // "$" is not in the set, so "app:${TAG}" is refused.
      static const NoDestructor<RE2> pattern("^[A-Za-z0-9][A-Za-z0-9._/@:-]*$");
      return *pattern;
    }
    case kServiceName: {
      static const NoDestructor<RE2> pattern("^[a-z0-9][a-z0-9_.-]*$");
      return *pattern;
    }
    case kVariable: {
      static const NoDestructor<RE2> pattern("^[A-Za-z_][A-Za-z0-9_]*$");
      return *pattern;
    }
    case kPort: {
      // Exactly two numbers, so a lone port, a range, an address in front or a "/udp" suffix does
      // not match. Five digits still allow 99999; validateComposePorts checks the range.
      static const NoDestructor<RE2> pattern("^([0-9]{1,5}):([0-9]{1,5})$");
      return *pattern;
    }
    case kDuration: {
      // One number and one unit: "30s" matches, "1m30s" does not.
      static const NoDestructor<RE2> pattern("^[0-9]+(ms|s|m|h)$");
      return *pattern;
    }
    default: {  // kContainerPath
      // The dot in the set lets ".." through, which is why validateComposeVolumes looks for it
      // separately.
      static const NoDestructor<RE2> pattern("^/[A-Za-z0-9._/-]*$");
      return *pattern;
    }
  }
}

bool Matches(int which, std::string_view text) { return RE2::FullMatch(text, Pattern(which)); }

std::unexpected<Error> Violation(std::string message) {
  return FailInvalid(std::move(message));
}

// A key or value in a message: quoted, and only its start when it is long (the file may be a
// megabyte of one key).
std::string Q(std::string_view text) { return gosem::QuoteShort(text); }

// A key that extends a label ("environment.NAME"): as it is, or, when long, quoted by its
// start as Q quotes it.
std::string LabelKey(std::string_view key) {
  return key.size() <= gosem::kQuoteShortBytes ? std::string(key) : Q(key);
}

std::string ServiceLabel(std::string_view service) { return "service " + Q(service); }

// A decimal number of digits only, at most `max`.
bool DecimalAtMost(std::string_view text, long max) {
  // Nine digits stay below 1000000000, so the sum below cannot overflow even a 32-bit long.
  // Leading zeros count towards the length: "000000080" reads as 80, and one more zero is refused.
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// Compares the scalar's text and not its type, so the policy "no" is accepted whether it is
// written plain or quoted.
Status ValidateRestart(const Document& doc, NodeId node, const std::string& label) {
  VORN_ASSIGN_OR_RETURN(const std::string policy, composeScalar(doc, node, label), "");
  if (!OneOf(kComposeRestartPolicies, policy)) {
    return Violation(label + ": unsupported restart policy " + Q(policy));
  }
  return Ok();
}

}  // namespace

bool MatchesComposeImage(std::string_view image) { return Matches(kImage, image); }

// The message names the command-line option, although validateComposeFile also applies this rule
// to the file's own name entry.
Status validateDeployment(std::string_view name) {
  if (!Matches(kDeployment, name)) {
    return FailInvalid("--deployment must contain only lowercase letters, digits, dots, and hyphens");
  }
  return Ok();
}

Status checkComposeNodes(const Document& doc, NodeId node) {
  // The nodes are listed each before its children, so those of `node` follow it up to the
  // end of its subtree: walk them in order with a count of the children still to come.
  std::size_t pending = 1;
  // For a mapping with one pair the count starts at 1, becomes 2 at the mapping, 1 at the key and
  // 0 at the value, where the walk ends. Without recursion, deep nesting costs no stack.
  for (NodeId id = node; pending > 0 && id < doc.nodes().size(); ++id) {
    --pending;
    const yaml::Node& n = doc.node(id);
    pending += n.children.size();
    const std::string line = "line " + std::to_string(n.line);
    // The checks that follow read nodes as they stand and follow no alias, so the whole tree must
    // be free of them first.
    if (n.kind == NodeKind::kAlias) return Violation(line + ": YAML aliases are not allowed");
    if (!n.anchor.empty()) return Violation(line + ": YAML anchors are not allowed");
    // A single "!" begins a local tag; the core tags in "!!" form go on to the next check.
    if (n.tag.starts_with('!') && !n.tag.starts_with("!!")) {
      return Violation(line + ": YAML tag " + Q(n.tag) + " is not allowed");
    }
    // A tag also passes only as it was written: a core tag in its "!!" form resolves to that
    // very form, whereas a verbatim "!<tag:yaml.org,2002:str>" or a handle that a %TAG
    // directive maps elsewhere resolves to something else than its writing shows.
    if (!n.written_tag.empty() && n.written_tag != n.tag) {
      return Violation(line + ": YAML tag " + Q(n.written_tag) + " is not allowed");
    }
    // A "<<" key brings in the keys of another mapping, which the checks by key name would not
    // see.
    if (n.kind == NodeKind::kScalar && n.tag == "!!merge") {
      return Violation(line + ": YAML merge keys are not allowed");
    }
  }
  return Ok();
}

// Returns the pairs in file order, each value as a node id that the caller still has to check. An
// empty mapping gives an empty list and no error.
Expected<std::vector<composeEntry>> composeMapping(const Document& doc, NodeId node,
                                                   std::string_view label) {
  const yaml::Node& n = doc.node(node);
  if (n.kind != NodeKind::kMapping) return Violation(std::string(label) + " must be a mapping");
  std::vector<composeEntry> entries;
  std::set<std::string, std::less<>> seen;
  // Children alternate between key and value, so four children make two entries, at 0 and 2.
  for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const yaml::Node& key = doc.node(n.children[i]);
    // A plain key such as 1 or true resolves to another type and is refused, which lets callers
    // compare keys as strings.
    if (key.kind != NodeKind::kScalar || key.tag != "!!str") {
      return Violation(std::string(label) + ": keys must be strings (line " +
                       std::to_string(key.line) + ")");
    }
    // Compares decoded values, so a key written once plain and once quoted is a duplicate.
    if (!seen.insert(key.value).second) {
      return Violation(std::string(label) + ": duplicate key " + Q(key.value));
    }
    entries.push_back({key.value, n.children[i + 1]});
  }
  return entries;
}

// Returns the text whatever the scalar's type, so 80 and "80" read the same. A null is refused,
// and that includes a key with nothing after its colon.
Expected<std::string> composeScalar(const Document& doc, NodeId node, std::string_view label) {
  const yaml::Node& n = doc.node(node);
  if (n.kind != NodeKind::kScalar || n.tag == "!!null") {
    return Violation(std::string(label) + " must be a single value");
  }
  return n.value;
}

// Hands out the item ids unchecked; an empty list passes.
Expected<std::vector<NodeId>> composeSequence(const Document& doc, NodeId node,
                                              std::string_view label) {
  const yaml::Node& n = doc.node(node);
  if (n.kind != NodeKind::kSequence) return Violation(std::string(label) + " must be a list");
  return n.children;
}

Status validateComposeFile(const Context& ctx, std::string_view bytes) {
  yaml::Reader reader(bytes);
  Expected<std::optional<Document>> first = reader.Next();
  if (!first) return Fail(Error::Wrap("parse YAML", first.error()));
  const Document& doc = **first;
  Expected<std::optional<Document>> more = reader.Next();
  // Next must report the end of the input here. A second document and text that cannot be parsed
  // after the first one both end in this message.
  if (!more || more->has_value()) return Violation("must contain exactly one YAML document");
  // Covers the whole tree from its first node, before a function that relies on plain nodes looks
  // at it.
  VORN_TRY(checkComposeNodes(doc, 0), "");
  if (doc.root().children.size() != 1) return Violation("must contain a YAML mapping");
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> top,
                        composeMapping(doc, doc.root().children[0], "top level"), "");
  bool services = false;
  for (const composeEntry& entry : top) {
    if (entry.key == "name") {
      VORN_ASSIGN_OR_RETURN(const std::string name, composeScalar(doc, entry.value, "name"), "");
      VORN_TRY(validateDeployment(name), "name");
    } else if (entry.key == "services") {
      services = true;
      VORN_TRY(validateComposeServices(ctx, doc, entry.value), "");
    } else {
      return Violation("top-level key " + Q(entry.key) + " is not allowed");
    }
  }
  // Tested after the loop, because the key may stand anywhere at the top level.
  if (!services) return Violation("services are required");
  return Ok();
}

Status validateComposeServices(const Context& ctx, const Document& doc, NodeId node) {
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> services,
                        composeMapping(doc, node, "services"), "");
  // Reached by "services: {}"; a bare "services:" has already failed as not being a mapping.
  if (services.empty()) return Violation("services must not be empty");
  for (const composeEntry& service : services) {
    if (!Matches(kServiceName, service.key)) {
      return Violation("service name " + Q(service.key) + " is not allowed");
    }
    VORN_TRY(validateComposeService(ctx, doc, service.key, service.value), "");
  }
  return Ok();
}

// Takes the keys in file order and passes each value to the check for its kind, with a label such
// as `service "web": ports`. The context is needed for the keys that name files, whose paths are
// resolved from it.
Status validateComposeService(const Context& ctx, const Document& doc, std::string_view name,
                              NodeId node) {
  const std::string service_label = ServiceLabel(name);
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> entries,
                        composeMapping(doc, node, service_label), "");
  bool image = false;
  for (const composeEntry& entry : entries) {
    const std::string label = service_label + ": " + entry.key;
    for (const ForbiddenKey& forbidden : kForbiddenComposeKeys) {
      if (entry.key == forbidden.key) {
        return Violation(service_label + ": key " + Q(entry.key) + " is not allowed (" +
                         std::string(forbidden.reason) + ")");
      }
    }
    if (entry.key == "image") {
      image = true;
      VORN_ASSIGN_OR_RETURN(const std::string value, composeScalar(doc, entry.value, label), "");
      if (!MatchesComposeImage(value)) {
        return Violation(label + ": " + Q(value) + " is not a Docker image reference");
      }
    } else if (entry.key == "ports") {
      VORN_TRY(validateComposePorts(doc, entry.value, label), "");
    } else if (entry.key == "restart") {
      VORN_TRY(ValidateRestart(doc, entry.value, label), "");
    } else if (entry.key == "volumes") {
      VORN_TRY(validateComposeVolumes(ctx, doc, entry.value, label), "");
    } else if (entry.key == "env_file") {
      // Only a single path is accepted; a list fails in composeScalar. The empty last argument of
      // the path check means that no particular subdirectory is required.
      VORN_ASSIGN_OR_RETURN(const std::string path, composeScalar(doc, entry.value, label), "");
      VORN_TRY(validateComposeProjectPath(ctx, path, ""), label);
    } else if (entry.key == "depends_on") {
      VORN_TRY(validateComposeDependsOn(doc, entry.value, label), "");
    } else if (entry.key == "environment") {
      VORN_TRY(validateComposeEnvironment(doc, entry.value, label), "");
    } else if (entry.key == "healthcheck") {
      VORN_TRY(validateComposeHealthcheck(doc, entry.value, label), "");
    } else {
      return Violation(service_label + ": key " + Q(entry.key) + " is not allowed");
    }
  }
  // Since "build" is not an accepted key either, a service can only run a ready image.
  if (!image) return Violation(service_label + ": image is required");
  return Ok();
}

// Accepts a relative path without ".." and, when `directory` is not empty, only that directory or
// something below it. The tests on the text come first, the resolution from the context last.
Status validateComposeProjectPath(const Context& ctx, std::string_view path,
                                  std::string_view directory) {
  // The explicit length of 3 keeps the NUL in the searched set; as a plain C string the literal
  // would end before it. Compose substitutes variables after "$" and expands a leading "~", so the
  // path used would differ from the one checked.
  if (path.empty() || path.find_first_of(std::string_view("$\\\0", 3)) != std::string_view::npos ||
      path.starts_with('~')) {
    return Violation("path " + Q(path) + " must be a plain relative path");
  }
  if (path.starts_with('/')) return Violation("absolute path " + Q(path) + " is not allowed");
  // Compares whole elements of the path as written: "a..b" passes, while "a/../b" fails although
  // cleaning would make it "b". For the last element `slash` is npos, and substr then takes the
  // rest.
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view element = path.substr(from, slash - from);
    if (element == "..") return Violation("path " + Q(path) + " must not contain \"..\"");
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (!directory.empty()) {
    // Cleaning turns "./data/db" into "data/db" for the comparison. The test for "/" after the
    // prefix keeps "database" from counting as part of "data".
    const std::string cleaned = gosem::Clean(path);
    if (cleaned != directory && !(cleaned.starts_with(directory) &&
                                  cleaned.size() > directory.size() &&
                                  cleaned[directory.size()] == '/')) {
      return Violation("path " + Q(path) + " must be below ./" + std::string(directory));
    }
  }
  // Only the error matters; the resolved path is dropped.
  VORN_TRY(ResolveCWDPathFrom(ctx, path), "");
  return Ok();
}

// Accepts the mapping form only, so a list of "NAME=value" strings is refused. Values may hold any
// text, but a name without a value is null and fails.
Status validateComposeEnvironment(const Document& doc, NodeId node, std::string_view label) {
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> entries,
                        composeMapping(doc, node, label), "");
  for (const composeEntry& entry : entries) {
    if (!Matches(kVariable, entry.key)) {
      return Violation(std::string(label) + ": invalid variable name " + Q(entry.key));
    }
    VORN_TRY(composeScalar(doc, entry.value, std::string(label) + "." + LabelKey(entry.key)), "");
  }
  return Ok();
}

// Each entry must have the short form "./data/db:/var/lib/db", with an optional mode. It is split
// first, and then its parts are checked from left to right.
Status validateComposeVolumes(const Context& ctx, const Document& doc, NodeId node,
                              std::string_view label) {
  const std::string l(label);
  VORN_ASSIGN_OR_RETURN(const std::vector<NodeId> items, composeSequence(doc, node, label), "");
  for (const NodeId item : items) {
    const yaml::Node& n = doc.node(item);
    if (n.kind != NodeKind::kScalar) {
      return Violation(l +
                       ": long-form volume entries are not allowed; use "
                       "\"./data/<dir>:<container path>\"");
    }
    const std::string& volume = n.value;
    std::vector<std::string_view> parts;
    // Splits at each colon and also keeps the piece after the last one. An entry without a colon
    // gives one part and fails the count below.
    for (std::size_t from = 0;;) {
      const std::size_t colon = volume.find(':', from);
      parts.push_back(std::string_view(volume).substr(from, colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
      return Violation(l + ": volume " + Q(volume) +
                       " must be \"./data/<dir>:<container path>[:ro]\"");
    }
    // Compose takes a bare name for a named volume, so the "./" is what makes the source a path.
    if (!parts[0].starts_with("./")) {
      return Violation(l + ": volume " + Q(volume) +
                       " must mount a relative path below ./data (named volumes and host paths "
                       "are not allowed)");
    }
    VORN_TRY(validateComposeProjectPath(ctx, parts[0], "data"), l);
    // The search for ".." is by substring, so a name like "/a..b" is refused too.
    if (!Matches(kContainerPath, parts[1]) || parts[1].find("..") != std::string_view::npos) {
      return Violation(l + ": volume " + Q(volume) + " has an invalid container path");
    }
    // Both modes pass, but an empty third part, as in "./data/a:/b:", does not.
    if (parts.size() == 3 && parts[2] != "ro" && parts[2] != "rw") {
      return Violation(l + ": volume " + Q(volume) + " has an unsupported mode " + Q(parts[2]));
    }
  }
  return Ok();
}

// Accepts test, interval, timeout and retries; other Compose settings such as start_period are
// refused.
Status validateComposeHealthcheck(const Document& doc, NodeId node, std::string_view label) {
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> entries,
                        composeMapping(doc, node, label), "");
  for (const composeEntry& entry : entries) {
    const std::string extended = std::string(label) + "." + entry.key;
    if (entry.key == "test") {
      // The test may be one string or a list of strings. Only this shape is checked, not the
      // command itself.
      if (doc.node(entry.value).kind == NodeKind::kScalar) {
        VORN_TRY(composeScalar(doc, entry.value, extended), "");
      } else {
        VORN_ASSIGN_OR_RETURN(const std::vector<NodeId> items,
                              composeSequence(doc, entry.value, extended), "");
        for (const NodeId item : items) VORN_TRY(composeScalar(doc, item, extended), "");
      }
    } else if (entry.key == "retries") {
      VORN_ASSIGN_OR_RETURN(const std::string retries, composeScalar(doc, entry.value, extended),
                            "");
      // Zero is accepted; a sign, a fraction or a value above 65535 is not.
      if (!DecimalAtMost(retries, 65535)) {
        return Violation(extended + ": invalid retry count " + Q(retries));
      }
    } else if (entry.key == "interval" || entry.key == "timeout") {
      VORN_ASSIGN_OR_RETURN(const std::string duration, composeScalar(doc, entry.value, extended),
                            "");
      if (!Matches(kDuration, duration)) {
        return Violation(extended + ": invalid duration " + Q(duration));
      }
    } else {
      return Violation(std::string(label) + ": key " + Q(entry.key) + " is not allowed");
    }
  }
  return Ok();
}

Status validateComposePorts(const Document& doc, NodeId node, std::string_view label) {
  const std::string l(label);
  VORN_ASSIGN_OR_RETURN(const std::vector<NodeId> items, composeSequence(doc, node, label), "");
  for (const NodeId item : items) {
    VORN_ASSIGN_OR_RETURN(const std::string port, composeScalar(doc, item, label), "");
    std::string host, container;
    // The two groups fill `host` and `container`: "8080:80" gives "8080" and "80".
    if (!RE2::FullMatch(port, Pattern(kPort), &host, &container)) {
      return Violation(l + ": port " + Q(port) + " must be \"<host port>:<container port>\"");
    }
    // DecimalAtMost runs first, so stol only sees short strings of digits and cannot throw. Both 0
    // and 65536 are out of range.
    const auto in_range = [](const std::string& number) {
      return DecimalAtMost(number, 65535) && std::stol(number) >= 1;
    };
    if (!in_range(host) || !in_range(container)) {
      return Violation(l + ": port " + Q(port) + " is out of range");
    }
  }
  return Ok();
}

// Takes either form Compose knows: a list of service names, or a mapping from name to condition.
// Names are checked for their form only, not for being defined in the file.
Status validateComposeDependsOn(const Document& doc, NodeId node, std::string_view label) {
  const std::string l(label);
  if (doc.node(node).kind == NodeKind::kSequence) {
    for (const NodeId item : doc.node(node).children) {
      VORN_ASSIGN_OR_RETURN(const std::string name, composeScalar(doc, item, label), "");
      if (!Matches(kServiceName, name)) {
        return Violation(l + ": invalid service name " + Q(name));
      }
    }
    return Ok();
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> entries,
                        composeMapping(doc, node, label), "");
  for (const composeEntry& entry : entries) {
    if (!Matches(kServiceName, entry.key)) {
      return Violation(l + ": invalid service name " + Q(entry.key));
    }
    const std::string entry_label = l + "." + LabelKey(entry.key);
    VORN_ASSIGN_OR_RETURN(const std::vector<composeEntry> inner,
                          composeMapping(doc, entry.value, entry_label), "");
    for (const composeEntry& field : inner) {
      // Other fields of the long form, such as "required" or "restart", are refused.
      if (field.key != "condition") {
        return Violation(entry_label + ": key " + Q(field.key) + " is not allowed");
      }
      VORN_ASSIGN_OR_RETURN(const std::string condition,
                            composeScalar(doc, field.value, entry_label + ".condition"), "");
      if (!OneOf(kComposeDependsOnConditions, condition)) {
        return Violation(entry_label + ": unsupported condition " + Q(condition));
      }
    }
  }
  return Ok();
}

}  // namespace vorn::runc
