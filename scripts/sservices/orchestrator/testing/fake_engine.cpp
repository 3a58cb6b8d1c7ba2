/*
 * Serves a scripted container engine over a Unix socket, so that tests can run a client against
 * it. A request is read whole and routed to an endpoint and subject; ServeStream takes followed
 * logs and attached terminals, and ServeHTTP the rest, recording each, holding it while stalled
 * and letting Answer choose a scripted answer or the endpoint's method. Requests and the
 * FakeEngine methods share the state in Engine under one mutex, and a condition variable wakes
 * held requests, open streams and waiting tests. A change that a waiter looks for must be followed
 * by a notification.
 */
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/http/http.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/stream_listener.h"

namespace vorn::orchestrator::testing {

namespace {

// Read in both directions, by EndpointName and EndpointNamed. An endpoint without a row here has
// an empty name and cannot be found by name, so a new one needs a row as well as a pattern and a
// case in Answer.
constexpr std::pair<Endpoint, std::string_view> kEndpointNames[] = {
    {Endpoint::kImageInspect, "ImageInspect"},
    {Endpoint::kContainerCreate, "ContainerCreate"},
    {Endpoint::kContainerStart, "ContainerStart"},
    {Endpoint::kContainerInspect, "ContainerInspect"},
    {Endpoint::kContainerStop, "ContainerStop"},
    {Endpoint::kContainerDelete, "ContainerDelete"},
    {Endpoint::kContainerLogs, "ContainerLogs"},
    {Endpoint::kContainerExec, "ContainerExec"},
    {Endpoint::kExecStart, "ExecStart"},
    {Endpoint::kExecInspect, "ExecInspect"},
    {Endpoint::kNetworkInspect, "NetworkInspect"},
    {Endpoint::kNetworkCreate, "NetworkCreate"},
    {Endpoint::kPing, "SystemPing"},
    {Endpoint::kVersion, "SystemVersion"},
    {Endpoint::kInfo, "SystemInfo"},
    {Endpoint::kContainerList, "ContainerList"},
    {Endpoint::kContainerWait, "ContainerWait"},
    {Endpoint::kContainerKill, "ContainerKill"},
    {Endpoint::kContainerResize, "ContainerResize"},
    {Endpoint::kContainerTop, "ContainerTop"},
    {Endpoint::kContainerAttach, "ContainerAttach"},
    {Endpoint::kImageList, "ImageList"},
    {Endpoint::kImageHistory, "ImageHistory"},
    {Endpoint::kImagePull, "ImagePull"},
    {Endpoint::kImageBuild, "ImageBuild"},
    {Endpoint::kNetworkList, "NetworkList"},
    {Endpoint::kNetworkDelete, "NetworkDelete"},
    {Endpoint::kVolumeCreate, "VolumeCreate"},
    {Endpoint::kVolumeInspect, "VolumeInspect"},
    {Endpoint::kVolumeList, "VolumeList"},
    {Endpoint::kVolumeDelete, "VolumeDelete"},
};

// The same words go out in inspect and list answers and come in through ContainerStatusNamed.
constexpr std::pair<ContainerStatus, std::string_view> kStatusNames[] = {
    {ContainerStatus::kCreated, "created"},
    {ContainerStatus::kRunning, "running"},
    {ContainerStatus::kExited, "exited"},
};

// One path of the API: the method, the text before the subject it names (an image,
// container, exec or network) and the text after it. A pattern without a subject matches its
// prefix alone.
struct Pattern {
  // Compared exactly, so the method must be in upper case; a path served for both GET and HEAD
  // needs a row for each.
  std::string_view method;
  // Compared after any version element has been taken off the path.
  std::string_view prefix;
  std::string_view suffix;
  Endpoint endpoint;
  // The rows of kPatterns are filled by position, so these two flags must stay last and in this
  // order for the rows that leave them out to get the defaults.
  bool has_subject = true;
  // Image references hold "/" when their client does not escape it.
  bool subject_has_slashes = false;
};

// In order: the first match wins ("POST /containers/create" creates).
constexpr Pattern kPatterns[] = {
    {"GET", "/_ping", "", Endpoint::kPing, false},
    {"HEAD", "/_ping", "", Endpoint::kPing, false},
    {"GET", "/version", "", Endpoint::kVersion, false},
    {"GET", "/info", "", Endpoint::kInfo, false},
    {"GET", "/containers/json", "", Endpoint::kContainerList, false},
    {"GET", "/images/json", "", Endpoint::kImageList, false},
    {"GET", "/images/", "/json", Endpoint::kImageInspect, true, true},
    {"GET", "/images/", "/history", Endpoint::kImageHistory, true, true},
    {"POST", "/containers/", "/wait", Endpoint::kContainerWait},
    {"POST", "/containers/", "/kill", Endpoint::kContainerKill},
    {"POST", "/containers/", "/resize", Endpoint::kContainerResize},
    {"GET", "/containers/", "/top", Endpoint::kContainerTop},
    {"POST", "/containers/", "/attach", Endpoint::kContainerAttach},
    {"POST", "/containers/create", "", Endpoint::kContainerCreate, false},
    {"POST", "/containers/", "/start", Endpoint::kContainerStart},
    {"GET", "/containers/", "/json", Endpoint::kContainerInspect},
    {"POST", "/containers/", "/stop", Endpoint::kContainerStop},
    {"DELETE", "/containers/", "", Endpoint::kContainerDelete},
    {"GET", "/containers/", "/logs", Endpoint::kContainerLogs},
    {"POST", "/containers/", "/exec", Endpoint::kContainerExec},
    {"POST", "/exec/", "/start", Endpoint::kExecStart},
    {"GET", "/exec/", "/json", Endpoint::kExecInspect},
    {"POST", "/networks/create", "", Endpoint::kNetworkCreate, false},
    {"GET", "/networks", "", Endpoint::kNetworkList, false},
    {"GET", "/networks/", "", Endpoint::kNetworkInspect},
    {"DELETE", "/networks/", "", Endpoint::kNetworkDelete},
    {"POST", "/volumes/create", "", Endpoint::kVolumeCreate, false},
    {"GET", "/volumes", "", Endpoint::kVolumeList, false},
    {"GET", "/volumes/", "", Endpoint::kVolumeInspect},
    {"DELETE", "/volumes/", "", Endpoint::kVolumeDelete},
    {"POST", "/images/create", "", Endpoint::kImagePull, false},
    {"POST", "/build", "", Endpoint::kImageBuild, false},
};

// The engine's clock starts at 2024-01-01T00:00:00Z.
constexpr std::int64_t kClockStart = 1704067200;

// Sent when the output is framed by stream; kRawStream is for a terminal, whose bytes go out
// without frames. The type must agree with the tty flag given to StreamBytes, or a client would
// misread the body.
constexpr std::string_view kMultiplexedStream = "application/vnd.docker.multiplexed-stream";
constexpr std::string_view kRawStream = "application/vnd.docker.raw-stream";

// What a request routes to: nothing for a path the engine does not serve.
struct Route {
  // Left unset when no pattern matches, which Answer turns into a 404.
  std::optional<Endpoint> endpoint;
  // What the path names, unescaped.
  std::string subject;
  // The text after the first "?", still escaped; QueryParam decodes it piece by piece.
  std::string query;
};

// The path without a leading version element ("/v1.45").
std::string_view WithoutVersion(std::string_view path) {
  // "/volumes" and "/version" get past this test too and are told apart from a version by the
  // digit check below.
  if (!path.starts_with("/v")) return path;
  const std::size_t end = path.find('/', 2);
  // For "/v1.45/info" the next slash is at 6, so this takes 6 - 2 = 4 characters, "1.45", and
  // "/info" is returned.
  const std::string_view version = path.substr(2, end == std::string_view::npos ? end : end - 2);
  if (version.empty() || version[0] < '0' || version[0] > '9' ||
      version.find_first_not_of("0123456789.") != std::string_view::npos) {
    // "/volumes" gives "olumes" here, which does not start with a digit, so the path is kept as it
    // is.
    return path;
  }
  // A path that is nothing but a version becomes empty and so matches no pattern.
  return end == std::string_view::npos ? std::string_view() : path.substr(end);
}

// Finds the first pattern that fits the method and path, and cuts the subject out between its
// prefix and suffix. For "GET /v1.45/images/library/alpine/json?x=1" the query is "x=1", the path
// "/images/library/alpine/json" and the subject "library/alpine". The query is kept even when
// nothing matches.
Route RouteOf(std::string_view method, std::string_view target) {
  Route route;
  const std::size_t question = target.find('?');
  if (question != std::string_view::npos) route.query = std::string(target.substr(question + 1));
  const std::string_view path = WithoutVersion(target.substr(0, question));
  for (const Pattern& pattern : kPatterns) {
    if (method != pattern.method) continue;
    if (!pattern.has_subject) {
      if (path != pattern.prefix) continue;
      route.endpoint = pattern.endpoint;
      return route;
    }
    // Requires at least one character of subject and keeps prefix and suffix from sharing a slash.
    // "/containers/start" has 17 characters, while "/containers/" and "/start" need 12 + 6 = 18
    // before any subject, so it is passed over; otherwise the subject's length below would wrap
    // around.
    if (path.size() <= pattern.prefix.size() + pattern.suffix.size() ||
        !path.starts_with(pattern.prefix) || !path.ends_with(pattern.suffix)) {
      continue;
    }
    const std::string_view escaped = path.substr(
        pattern.prefix.size(), path.size() - pattern.prefix.size() - pattern.suffix.size());
    // Tested on the escaped text, so a slash written as "%2F" is let through and becomes part of
    // the subject, while a plain one means the path has more elements than the pattern.
    if (!pattern.subject_has_slashes && escaped.find('/') != std::string_view::npos) continue;
    Expected<std::string> subject = gosem::PathUnescape(escaped);
    // A malformed escape makes the pattern not match, so such a path usually ends as one the
    // engine does not serve.
    if (!subject) continue;
    route.endpoint = pattern.endpoint;
    route.subject = *std::move(subject);
    return route;
  }
  return route;
}

// A query component decoded as a form value is: "+" is a space.
Expected<std::string> QueryUnescape(std::string_view text) {
  // The plus signs are replaced before unescaping, so that an escaped plus survives: "a+b%2Bc"
  // becomes "a b%2Bc" and then "a b+c". The other order would turn it into a space.
  return gosem::PathUnescape(gosem::ReplaceAll(text, "+", " "));
}

// The first value of `key` in the query; nullopt when it is not there.
std::optional<std::string> QueryParam(std::string_view query, std::string_view key) {
  // Split before decoding, so an escaped "&" or "=" stays inside its name or value.
  for (const std::string_view pair : gosem::SplitString(query, "&")) {
    const std::size_t equals = pair.find('=');
    const Expected<std::string> name = QueryUnescape(pair.substr(0, equals));
    // A name that cannot be decoded is passed over instead of failing the whole query.
    if (!name || *name != key) continue;
    // A key with no "=" counts as present with an empty value, which QueryFlag reads as false.
    if (equals == std::string_view::npos) return "";
    Expected<std::string> value = QueryUnescape(pair.substr(equals + 1));
    // If the value cannot be decoded, the search goes on to a later pair with the same key.
    if (value) return *std::move(value);
  }
  return std::nullopt;
}

// A flag of the query as the engine reads one: anything but "", "0", "no", "false" and
// "none" (in any case, space around it ignored) is true.
bool QueryFlag(std::string_view query, std::string_view key) {
  // A missing key becomes the empty text and so reads as false; " False " is trimmed and lowered
  // to "false" first.
  const std::string value = AsciiLower(gosem::TrimSpace(QueryParam(query, key).value_or("")));
  return !(value.empty() || value == "0" || value == "no" || value == "false" || value == "none");
}

// The chunks of the chosen streams as the engine sends them: each one framed, or its bytes
// alone for a terminal (tty).
std::string StreamBytes(const std::vector<LogChunk>& chunks, bool tty, bool with_stdout,
                        bool with_stderr) {
  std::string out;
  for (const LogChunk& chunk : chunks) {
    const bool wanted = chunk.stream == LogStream::kStdout ? with_stdout : with_stderr;
    // An empty chunk gets no frame, so a client does not see a header with length 0.
    if (!wanted || chunk.text.empty()) continue;
    if (!tty) {
      // The frame header has four bytes for the length, hence the narrowing to 32 bits.
      const auto size = static_cast<std::uint32_t>(chunk.text.size());
      // The enum's own value is the first byte of the frame, so the numbers given to LogStream are
      // part of the wire format.
      out.push_back(static_cast<char>(chunk.stream));
      out.append(3, '\0');
      // Most significant byte first: a chunk of 300 bytes gives 0, 0, 1, 44, since 1 * 256 + 44 =
      // 300.
      for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(size >> shift));
    }
    out += chunk.text;
  }
  return out;
}

// A whole answer held in memory. The endpoint methods build it under the engine's lock, and
// WriteReply sends it later. An empty content type or body means that none is sent.
struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
};

Reply NoBody(int status) { return Reply{.status = status}; }

Reply JsonReply(int status, const json::Value& body) {
  // Written with a final newline, which is part of the body a client reads.
  return Reply{status, "application/json", json::Write(body, {.final_newline = true})};
}

Reply ErrorReply(int status, std::string message) {
  return JsonReply(status, json::Object{{"message", json::Value(std::move(message))}});
}

// The body of a request as a JSON object, or the 400 that refuses it.
Expected<json::Value> BodyObject(std::string_view body) {
  // Callers turn the error into a 400 with this text as its message. Because success means an
  // object, they can call Find on the result, and ContainerCreate can pass it to Without.
  Expected<json::Value> value = json::Parse(body);
  if (!value) return Fail("invalid JSON: " + value.error().message());
  if (!value->is_object()) return Fail("invalid JSON: the body is not an object");
  return value;
}

// `base` with the members of `extra` (an object, or null for none) set over its own.
json::Value Overlay(json::Value base, const json::Value& extra) {
  // IfObject gives null for a value that is not an object, so a null `extra` leaves the base as it
  // was. Callers that must protect a member, such as an ID, set it again afterwards.
  if (const json::Object* members = extra.IfObject()) {
    for (const json::Member& member : *members) base.Set(member.key, member.value);
  }
  return base;
}

// An object without the members named in `keys`.
json::Value Without(const json::Value& object, std::initializer_list<std::string_view> keys) {
  json::Object kept;
  // The value must be an object: the result of IfObject is used without a test. The callers pass
  // what BodyObject has accepted.
  for (const json::Member& member : *object.IfObject()) {
    if (std::find(keys.begin(), keys.end(), member.key) == keys.end()) kept.push_back(member);
  }
  return json::Value(std::move(kept));
}

std::string Sha256Hex(std::string_view text) {
  // The digest's raw bytes become 64 hex digits, enough for the first 12 to be taken as a short
  // name.
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The Mounts of a container's inspect answer from its HostConfig, sorted by destination.
json::Value MountsOf(const json::Value& host_config) {
  struct Mount {
    std::string type, name, source, destination;
    bool rw = true;
  };
  // Collected from two members of the HostConfig, the "source:destination:options" strings of
  // Binds and the objects of Mounts, and brought to one form before sorting.
  std::vector<Mount> mounts;
  // Reads a member as text, with a missing one or one that is not a string giving an empty text.
  const auto text = [](const json::Value* value) {
    const std::optional<std::string_view> s = value ? value->IfString() : std::nullopt;
    return std::string(s.value_or(""));
  };
  if (const json::Value* binds = host_config.Find("Binds"); binds && binds->IfArray()) {
    for (const json::Value& bind : *binds->IfArray()) {
      const std::vector<std::string_view> parts =
          gosem::SplitString(bind.IfString().value_or(""), ":");
      // A bind without a colon names no destination and is left out of the answer.
      if (parts.size() < 2) continue;
      Mount mount{.destination = std::string(parts[1])};
      // A leading slash means a path on the host; anything else is the name of a volume.
      // "data:/var/lib:ro" becomes volume "data" at "/var/lib", not writable.
      if (parts[0].starts_with('/')) {
        mount.type = "bind";
        mount.source = std::string(parts[0]);
      } else {
        mount.type = "volume";
        mount.name = std::string(parts[0]);
        // The same path that VolumeJson gives as Mountpoint; change the two together so that a
        // container and its volume agree.
        mount.source = "/var/lib/docker/volumes/" + mount.name + "/_data";
      }
      if (parts.size() > 2) {
        // The options are a comma-separated list, so "ro" is found beside others, as in "z,ro".
        for (const std::string_view option : gosem::SplitString(parts[2], ",")) {
          if (option == "ro") mount.rw = false;
        }
      }
      mounts.push_back(std::move(mount));
    }
  }
  if (const json::Value* list = host_config.Find("Mounts"); list && list->IfArray()) {
    for (const json::Value& entry : *list->IfArray()) {
      Mount mount{.type = text(entry.Find("Type")),
                  .source = text(entry.Find("Source")),
                  .destination = text(entry.Find("Target"))};
      // In this form the volume's name arrives as Source, so it is copied to Name.
      if (mount.type == "volume") mount.name = mount.source;
      const json::Value* read_only = entry.Find("ReadOnly");
      mount.rw = !(read_only && read_only->IfBool().value_or(false));
      mounts.push_back(std::move(mount));
    }
  }
  // Stable, so that entries with the same destination keep the order they were collected in: Binds
  // first, then Mounts.
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const Mount& a, const Mount& b) { return a.destination < b.destination; });
  json::Array out;
  for (const Mount& mount : mounts) {
    json::Value entry(json::Object{{"Type", json::Value(mount.type)}});
    // A bind of a host path has no name, and the member is then left out instead of being sent
    // empty.
    if (!mount.name.empty()) entry.Add("Name", json::Value(mount.name));
    entry.Add("Source", json::Value(mount.source));
    entry.Add("Destination", json::Value(mount.destination));
    entry.Add("RW", json::Value(mount.rw));
    out.push_back(std::move(entry));
  }
  return json::Value(std::move(out));
}

}  // namespace

// A linear search of a small table; an endpoint without a row gives an empty name.
std::string_view EndpointName(Endpoint endpoint) {
  for (const auto& [value, name] : kEndpointNames) {
    if (value == endpoint) return name;
  }
  return "";
}

std::optional<Endpoint> EndpointNamed(std::string_view name) {
  for (const auto& [value, known] : kEndpointNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::string_view ContainerStatusName(ContainerStatus status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return name;
  }
  return "";
}

// The match is exact, case included; a word outside the table gives nullopt, which lets a caller
// refuse it.
std::optional<ContainerStatus> ContainerStatusNamed(std::string_view name) {
  for (const auto& [value, known] : kStatusNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

// Ignores the case of the name and returns the first match in the recorded order. An absent header
// and one with an empty value both give an empty text.
std::string RecordedRequest::Header(std::string_view name) const {
  const std::string wanted = AsciiLower(name);
  for (const auto& [key, value] : headers) {
    if (AsciiLower(key) == wanted) return value;
  }
  return "";
}

// The engine's state, and the handler that serves it. Every field is guarded by mu; the
// handler runs on the listener's threads.
struct FakeEngine::Engine final : http::Handler {
  // What the engine holds for one container. Tests read and replace `fields`; the other members
  // come from the create request and stay as they are when PutContainer changes an existing
  // container.
  struct Container {
    FakeContainer fields;
    // The create body without HostConfig and NetworkingConfig; null for a container a test
    // added.
    json::Value config;
    // Starts as an object and is replaced just by another object, so the mount and network lookups
    // can call Find on it without testing its kind.
    json::Value host_config = json::Object{};
    // The create body's NetworkingConfig; null when it had none.
    json::Value networking;
  };
  // An exec belongs to a container that is still held: both ways of removing a container drop its
  // execs too, and ExecStart relies on this when it looks the container up.
  struct Exec {
    std::string id;
    std::string container_id;
    std::vector<std::string> cmd;
    bool tty = false;
    // Set once it ran.
    std::optional<int> exit_code;
  };
  // `left` counts the times this answer is still to be given. It is at least 1 while the answer is
  // queued, since AnswerWith refuses less and Answer removes it at 0.
  struct ScriptedAnswer {
    int status = 0;
    std::string body;
    int left = 0;
  };

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;

  // Each of these is called with mu held.
  Reply Answer(const Route& route, const http::Request& r);
  // The lookup of a stalled subject also needs mu, since it reads the container and exec maps.
  bool IsStalled(const Route& route) const;
  const Container* FindContainer(std::string_view id_or_name) const;
  Container* FindContainer(std::string_view id_or_name) {
    // Reuses the const lookup so that both give the same result; removing const is sound because
    // this overload is called on an engine that is not const.
    return const_cast<Container*>(std::as_const(*this).FindContainer(id_or_name));
  }
  const Container* FindContainerNamed(std::string_view name) const;
  Container* FindContainerNamed(std::string_view name) {
    return const_cast<Container*>(std::as_const(*this).FindContainerNamed(name));
  }
  const FakeImage* FindImage(std::string_view reference) const;
  const FakeNetwork* FindNetwork(std::string_view name_or_id) const;
  const ExecScript* FindExecScript(const FakeContainer& container,
                                   const std::vector<std::string>& cmd) const;
  // Not const, as Now is not: each call moves a counter, so an extra call shifts the IDs or times
  // that follow.
  std::string NewId(std::string_view kind, std::string_view name);
  std::string Now();
  // Changes the state but wakes nobody; the caller notifies `changed` once the lock is released,
  // or a followed log would not notice the end.
  void Exit(Container& container, int exit_code, bool oom_killed);
  json::Value ContainerJson(const Container& container) const;

  Reply ImageInspect(const Route& route) const;
  Reply ContainerCreate(const Route& route, const http::Request& r);
  Reply ContainerStart(const Route& route);
  Reply ContainerInspect(const Route& route);
  Reply ContainerStop(const Route& route);
  Reply ContainerDelete(const Route& route);
  Reply ContainerLogs(const Route& route);
  Reply ContainerExec(const Route& route, const http::Request& r);
  Reply ExecStart(const Route& route);
  Reply ExecInspect(const Route& route) const;
  Reply NetworkInspect(const Route& route) const;
  Reply NetworkCreate(const http::Request& r);
  Reply Info() const;
  Reply ContainerList(const Route& route) const;
  Reply ContainerWait(const Route& route) const;
  Reply ContainerKill(const Route& route);
  Reply ContainerTop(const Route& route) const;
  Reply ImageList() const;
  Reply ImageHistory(const Route& route) const;
  Reply NetworkList(const Route& route) const;
  Reply NetworkDelete(const Route& route);
  Reply VolumeCreate(const http::Request& r);
  Reply VolumeInspect(const Route& route) const;
  Reply VolumeList(const Route& route) const;
  Reply VolumeDelete(const Route& route);
  // The first container the engine has that uses the network or the volume; null for none.
  const Container* UserOfNetwork(const FakeNetwork& network) const;
  const Container* UserOfVolume(std::string_view volume) const;

  // Serves a followed log or an attached stream, which outlive a whole answer; false (and
  // nothing done) for any other request, which ServeHTTP answers.
  bool ServeStream(const Route& route, net::ServerResponse& w, net::ServerRequest& sr,
                   const http::Request& r);
  void FollowLogs(const Route& route, net::ServerResponse& w, net::ServerRequest& sr);
  void Attach(const Route& route, net::ServerResponse& w);
  Reply ImagePull(const Route& route);
  Reply ImageBuild(const Route& route, const http::Request& r) const;

  mutable std::mutex mu;
  // Notified when a request arrives, stalls are released or the engine stops.
  mutable std::condition_variable changed;
  // Set by Stop and not cleared again; from then on a stalled endpoint no longer holds new
  // requests, and waits in progress end.
  bool stopped = false;
  // In order of arrival. A request is added before it is stalled or answered, so tests can wait
  // for one that is being held.
  std::vector<RecordedRequest> requests;
  std::map<std::string, FakeImage> images;      // by name
  std::map<std::string, FakeNetwork> networks;  // by name
  std::map<std::string, FakeVolume> volumes;    // by name
  // Ordered by ID, which is therefore the order of container lists. Names are looked up by
  // scanning; ContainerCreate and PutContainer keep them unique.
  std::map<std::string, Container> containers;  // by ID
  std::map<std::string, Exec> execs;            // by ID
  // Looked up by name at each start, so a run can be scripted before its container exists and
  // applies again on every later start.
  std::map<std::string, RunScript> runs;        // by container name
  // By container (as the script names it) and command.
  std::map<std::pair<std::string, std::vector<std::string>>, ExecScript> exec_scripts;
  // An endpoint has an entry just as long as its queue holds something. Answer takes the front
  // without testing for an empty queue, and ServeStream tests for the key alone.
  std::map<Endpoint, std::deque<ScriptedAnswer>> answers;
  std::set<std::string> stalled_containers;  // IDs
  std::set<Endpoint> stalled_endpoints;
  // Releases so far: a stalled request waits for the next one.
  std::uint64_t releases = 0;
  // IDs made so far.
  std::uint64_t ids = 0;
  // Seconds after kClockStart.
  std::int64_t clock = 0;
  // Followed logs and attached connections being served.
  std::size_t open_streams = 0;
};

namespace {

// The ResponseWriter of the engine's whole answers over a streaming server's response.
class StreamResponseWriter final : public http::ResponseWriter {
 public:
  // Keeps a pointer to the response and does not own it, so the writer must not outlive the
  // handler call.
  explicit StreamResponseWriter(net::ServerResponse& w) : w_(&w) {}
  http::Header& header() override { return w_->header(); }
  void WriteHeader(int status) override { w_->WriteHeader(status); }
  Status Write(std::string_view body) override { return w_->Write(body); }

 private:
  net::ServerResponse* w_;
};

Reply NoSuchContainer(std::string_view name) {
  return ErrorReply(404, "No such container: " + std::string(name));
}

Reply NoSuchExec(std::string_view id) {
  return ErrorReply(404, "No such exec instance: " + std::string(id));
}

Reply NotRunning(std::string_view id) {
  return ErrorReply(409, "container " + std::string(id) + " is not running");
}

// Copies the request for tests to read later, with its target split at the first "?" into path and
// query. Host is kept apart from the header fields by WholeRequest, so it is put back here as one
// of the headers.
RecordedRequest Record(const http::Request& r) {
  RecordedRequest request{.method = r.Method, .target = r.URL, .body = r.Body};
  const std::size_t question = r.URL.find('?');
  request.path = r.URL.substr(0, question);
  if (question != std::string::npos) request.query = r.URL.substr(question + 1);
  if (!r.Host.empty()) request.headers.emplace_back("Host", r.Host);
  for (const auto& [key, values] : r.header.fields()) {
    // One entry for each value, so a header sent twice is recorded twice.
    for (const std::string& value : values) request.headers.emplace_back(key, value);
  }
  // Sorting by name makes the record independent of the order between different headers; a stable
  // sort keeps the values of one header as they were.
  std::stable_sort(request.headers.begin(), request.headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return request;
}

// The content type has to be set before WriteHeader, and the status goes out before the body.
void WriteReply(http::ResponseWriter& w, const Reply& reply) {
  if (!reply.content_type.empty()) w.header().Set("Content-Type", reply.content_type);
  w.WriteHeader(reply.status);
  if (!reply.body.empty()) {
    IgnoreError(w.Write(reply.body), "the listener keeps the answer in memory");
  }
}

}  // namespace

// Records the request, waits if it is stalled, then answers it. The recording and the decision to
// stall happen under one hold of the lock, so a test that has seen the request counted knows
// whether it is held. The reply is built under the lock and written after it is released, so a
// slow client does not hold up other requests.
void FakeEngine::Engine::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  const Route route = RouteOf(r.Method, r.URL);
  Reply reply;
  {
    // Wakes a stalled request when its client goes away or the listener shuts down.
    const Context::Registration wake = r.Context().OnCancel([this] {
      { const std::scoped_lock lock(mu); }
      // The empty lock just before is needed: a waiter that has found its condition false but does
      // not yet sleep still holds mu, so taking mu puts this notification after it has gone to
      // sleep. Without that, the wakeup could be lost.
      changed.notify_all();
    });
    // Taken after `wake` is declared, so at the end of the block the lock is released before the
    // registration goes; the callback needs mu itself.
    std::unique_lock lock(mu);
    requests.push_back(Record(r));
    // For WaitForRequests, which would otherwise not learn of a request that is about to be held.
    changed.notify_all();
    if (!stopped && IsStalled(route)) {
      // Remembers the release count seen on arrival. Waiting for a different count, and not for
      // empty stall sets, means that a stall set right after a release does not catch this request
      // again.
      const std::uint64_t seen = releases;
      changed.wait(lock, [&] { return releases != seen || stopped || r.Context().Done(); });
      // The engine stopped or the client went away first: as a real engine that dies, this
      // one never answers. The listener closes the connection of a handler that throws.
      if (releases == seen) throw Panic("fake engine: stalled request abandoned");
    }
    // A released request is answered from the state at this moment, so changes made while it was
    // held show in its answer.
    reply = Answer(route, r);
  }
  // The answer may have ended a container whose log is followed.
  changed.notify_all();
  WriteReply(w, reply);
}

// Chooses the reply with mu held. A scripted answer goes before the endpoint's method, even for a
// subject that does not exist, and the method is then not run: a scripted reply to a start leaves
// the container as it was.
Reply FakeEngine::Engine::Answer(const Route& route, const http::Request& r) {
  if (!route.endpoint) return ErrorReply(404, "page not found");
  if (auto scripted = answers.find(*route.endpoint); scripted != answers.end()) {
    ScriptedAnswer& next = scripted->second.front();
    // The body is copied, not moved, because the same answer may be given again.
    Reply reply{.status = next.status, .body = next.body};
    if (!reply.body.empty()) reply.content_type = "application/json";
    // With 500 queued twice and 502 once, the first two requests get 500, the third 502, and the
    // fourth is served from the engine's state. The pop ends the life of `next`, so it is not used
    // after this.
    if (--next.left == 0) scripted->second.pop_front();
    // Drops the entry with its last answer; an empty queue left behind would be read by the next
    // request.
    if (scripted->second.empty()) answers.erase(scripted);
    return reply;
  }
  switch (*route.endpoint) {
    case Endpoint::kImageInspect:
      return ImageInspect(route);
    case Endpoint::kContainerCreate:
      return ContainerCreate(route, r);
    case Endpoint::kContainerStart:
      return ContainerStart(route);
    case Endpoint::kContainerInspect:
      return ContainerInspect(route);
    case Endpoint::kContainerStop:
      return ContainerStop(route);
    case Endpoint::kContainerDelete:
      return ContainerDelete(route);
    case Endpoint::kContainerLogs:
      return ContainerLogs(route);
    case Endpoint::kContainerExec:
      return ContainerExec(route, r);
    case Endpoint::kExecStart:
      return ExecStart(route);
    case Endpoint::kExecInspect:
      return ExecInspect(route);
    case Endpoint::kNetworkInspect:
      return NetworkInspect(route);
    case Endpoint::kNetworkCreate:
      return NetworkCreate(r);
    case Endpoint::kPing:
      return Reply{200, "text/plain; charset=utf-8", "OK"};
    case Endpoint::kVersion:
      return JsonReply(200, json::Object{{"ApiVersion", json::Value("1.45")},
                                         {"Version", json::Value("26.1.0")},
                                         {"Os", json::Value("linux")},
                                         {"Arch", json::Value("amd64")}});
    case Endpoint::kInfo:
      return Info();
    case Endpoint::kContainerList:
      return ContainerList(route);
    case Endpoint::kContainerWait:
      return ContainerWait(route);
    case Endpoint::kContainerKill:
      return ContainerKill(route);
    case Endpoint::kContainerResize:
      // A resize has no effect on the state held, so it is enough that the container exists.
      return FindContainer(route.subject) ? NoBody(200) : NoSuchContainer(route.subject);
    case Endpoint::kContainerTop:
      return ContainerTop(route);
    case Endpoint::kContainerAttach:
      // Only a request that cannot be upgraded gets this far (ServeStream takes the others).
      return FindContainer(route.subject)
                 ? ErrorReply(400, "attach requires an upgraded connection")
                 : NoSuchContainer(route.subject);
    case Endpoint::kImageList:
      return ImageList();
    case Endpoint::kImageHistory:
      return ImageHistory(route);
    case Endpoint::kImagePull:
      return ImagePull(route);
    case Endpoint::kImageBuild:
      return ImageBuild(route, r);
    case Endpoint::kNetworkList:
      return NetworkList(route);
    case Endpoint::kNetworkDelete:
      return NetworkDelete(route);
    case Endpoint::kVolumeCreate:
      return VolumeCreate(r);
    case Endpoint::kVolumeInspect:
      return VolumeInspect(route);
    case Endpoint::kVolumeList:
      return VolumeList(route);
    case Endpoint::kVolumeDelete:
      return VolumeDelete(route);
  }
  return ErrorReply(404, "page not found");
}

// Tells whether to hold a request, by its endpoint first and then by its container. The endpoint
// test comes before any lookup, so a stalled endpoint also holds requests for subjects that do not
// exist.
bool FakeEngine::Engine::IsStalled(const Route& route) const {
  if (!route.endpoint) return false;
  if (stalled_endpoints.contains(*route.endpoint)) return true;
  switch (*route.endpoint) {
    case Endpoint::kContainerStart:
    case Endpoint::kContainerInspect:
    case Endpoint::kContainerStop:
    case Endpoint::kContainerDelete:
    case Endpoint::kContainerLogs:
    case Endpoint::kContainerExec:
    case Endpoint::kContainerWait:
    case Endpoint::kContainerKill:
    case Endpoint::kContainerResize:
    case Endpoint::kContainerTop: {
      const Container* container = FindContainer(route.subject);
      // The set holds IDs, so a container stalled by name is also held when it is addressed by ID,
      // and the other way round.
      return container && stalled_containers.contains(container->fields.id);
    }
    case Endpoint::kExecStart:
    case Endpoint::kExecInspect: {
      const auto exec = execs.find(route.subject);
      // An exec is held through the container it belongs to; an unknown exec is let through to its
      // 404.
      return exec != execs.end() && stalled_containers.contains(exec->second.container_id);
    }
    default:
      return false;
  }
}

const FakeEngine::Engine::Container* FakeEngine::Engine::FindContainer(
    std::string_view id_or_name) const {
  // The ID is tried before the names, so a container whose name equals another's ID does not hide
  // it. The whole ID must match; a shortened one is not found.
  if (const auto found = containers.find(std::string(id_or_name)); found != containers.end()) {
    return &found->second;
  }
  return FindContainerNamed(id_or_name);
}

const FakeEngine::Engine::Container* FakeEngine::Engine::FindContainerNamed(
    std::string_view name) const {
  for (const auto& [id, container] : containers) {
    if (container.fields.name == name) return &container;
  }
  return nullptr;
}

// Takes a reference as the name, tag included, or as the ID. The name goes first because it is the
// key; the ID needs a scan, and the first image in name order wins if several share it.
const FakeImage* FakeEngine::Engine::FindImage(std::string_view reference) const {
  if (const auto found = images.find(std::string(reference)); found != images.end()) {
    return &found->second;
  }
  for (const auto& [name, image] : images) {
    if (image.id == reference) return &image;
  }
  return nullptr;
}

// As for images: the name is the key, and the ID is searched for when no name matches.
const FakeNetwork* FakeEngine::Engine::FindNetwork(std::string_view name_or_id) const {
  if (const auto found = networks.find(std::string(name_or_id)); found != networks.end()) {
    return &found->second;
  }
  for (const auto& [name, network] : networks) {
    if (network.id == name_or_id) return &network;
  }
  return nullptr;
}

const ExecScript* FakeEngine::Engine::FindExecScript(const FakeContainer& container,
                                                     const std::vector<std::string>& cmd) const {
  // From the most specific to the least: a script for the container's ID, one for its name, then
  // one that names no container and serves them all. The command must match word for word in each
  // case.
  for (const std::string& key : {container.id, container.name, std::string()}) {
    if (const auto found = exec_scripts.find({key, cmd}); found != exec_scripts.end()) {
      return &found->second;
    }
  }
  return nullptr;
}

// Hashes the kind, the name and a running count. The count gives a network or container that is
// deleted and made again a new ID, while the same calls in the same order give the same IDs in
// each run.
std::string FakeEngine::Engine::NewId(std::string_view kind, std::string_view name) {
  return Sha256Hex(std::string(kind) + "\n" + std::string(name) + "\n" + std::to_string(++ids));
}

// Each reading moves the clock on by one second, so the first is 2024-01-01T00:00:01Z and no two
// are equal. Tests can therefore compare times exactly without depending on the time of day.
std::string FakeEngine::Engine::Now() {
  return gosem::FormatRfc3339(gosem::Time{.unix_seconds = kClockStart + ++clock});
}

// The one place where a container ends, shared by stop, kill, scripted runs and the test methods.
// The finish time is read from the clock here, so it comes after a start time the engine set
// itself.
void FakeEngine::Engine::Exit(Container& container, int exit_code, bool oom_killed) {
  ContainerState& state = container.fields.state;
  state.status = ContainerStatus::kExited;
  state.exit_code = exit_code;
  state.oom_killed = oom_killed;
  state.finished_at = Now();
}

// Builds the inspect answer from the create body and the current fields. It is made anew for each
// request, so changes made through PutContainer show at once.
json::Value FakeEngine::Engine::ContainerJson(const Container& container) const {
  const FakeContainer& fields = container.fields;
  const ContainerState& state = fields.state;
  // A container that a test added has a null config; an empty object stands in so that the members
  // below can be set.
  json::Value config =
      container.config.is_object() ? container.config : json::Value(json::Object{});
  // Image and labels are overwritten from the fields, which a test may have changed since the
  // container was created.
  config.Set("Image", json::Value(fields.image));
  config.Set("Labels", json::Value::FromMap(fields.labels));
  // These three are filled in just when absent, so values from the create body stay as they were
  // sent.
  if (!config.Find("Env")) config.Set("Env", json::Array{});
  if (!config.Find("Cmd")) config.Set("Cmd", json::Value());
  if (!config.Find("WorkingDir")) config.Set("WorkingDir", json::Value(""));
  const FakeImage* image = FindImage(fields.image);
  // The program: the entry point's first word, else the command's; the rest its arguments.
  json::Array program;
  // Entrypoint goes before Cmd: ["sh", "-c"] and ["ls"] join to "sh", "-c", "ls", which gives the
  // path "sh" and the arguments "-c" and "ls".
  for (const char* key : {"Entrypoint", "Cmd"}) {
    if (const json::Value* words = config.Find(key); words && words->IfArray()) {
      for (const json::Value& word : *words->IfArray()) program.push_back(word);
    }
  }
  const std::string path =
      program.empty() ? std::string() : std::string(program.front().IfString().value_or(""));
  json::Array args;
  for (std::size_t i = 1; i < program.size(); ++i) args.push_back(program[i]);
  // The outer Image is the image's ID, or the name as given when the engine has no such image,
  // while Config holds the name. The name goes out with a leading slash, which ContainerCreate
  // takes off when a client sends it.
  return json::Object{
      {"Id", json::Value(fields.id)},
      {"Path", json::Value(path)},
      {"Args", json::Value(std::move(args))},
      {"State",
       json::Object{
           {"Status", json::Value(ContainerStatusName(state.status))},
           {"Running", json::Value(state.status == ContainerStatus::kRunning)},
           {"OOMKilled", json::Value(state.oom_killed)},
           {"ExitCode", json::Value(state.exit_code)},
           {"StartedAt", json::Value(state.started_at)},
           {"FinishedAt", json::Value(state.finished_at)},
       }},
      {"Image", json::Value(image ? image->id : fields.image)},
      {"Name", json::Value("/" + fields.name)},
      {"HostConfig", container.host_config},
      {"Mounts", MountsOf(container.host_config)},
      {"Config", std::move(config)},
  };
}

Reply FakeEngine::Engine::ImageInspect(const Route& route) const {
  const FakeImage* image = FindImage(route.subject);
  if (!image) return ErrorReply(404, "No such image: " + route.subject);
  // A name such as "alpine@sha256:1" holds a digest and is listed under RepoDigests; a name with a
  // tag goes under RepoTags.
  const bool by_digest = image->name.find('@') != std::string::npos;
  json::Value answer = json::Object{
      {"Id", json::Value(image->id)},
      {by_digest ? "RepoDigests" : "RepoTags", json::Array{json::Value(image->name)}},
  };
  answer = Overlay(std::move(answer), image->inspect);
  // Set again because the image's own inspect members were laid over the answer and may have held
  // another Id; this keeps it equal to the ID that FindImage knows.
  answer.Set("Id", json::Value(image->id));
  return JsonReply(200, answer);
}

// Adds the image at once and answers as a finished pull, one JSON object to a line.
// "fromImage=alpine&tag=3.19" stores "alpine:3.19".
Reply FakeEngine::Engine::ImagePull(const Route& route) {
  const std::string from = QueryParam(route.query, "fromImage").value_or("");
  if (from.empty()) return ErrorReply(400, "fromImage is required");
  const std::string tag = QueryParam(route.query, "tag").value_or("");
  const std::string name = tag.empty() ? from : from + ":" + tag;
  // Replaces an image of that name, along with any inspect members a test gave it. The ID is the
  // hash of the name, so pulling twice gives the same ID, as does AddImage when it is given none.
  images.insert_or_assign(name, FakeImage{.name = name, .id = "sha256:" + Sha256Hex(name)});
  const auto line = [](std::string status) {
    return json::WriteCompact(json::Object{{"status", json::Value(std::move(status))}}) + "\n";
  };
  return Reply{200, "application/json",
               line("Pulling from " + from) + line("Status: Downloaded newer image for " + name)};
}

Reply FakeEngine::Engine::ImageBuild(const Route& route, const http::Request& r) const {
  // The hash of the request body is the image's ID, so the same context reports the same ID and a
  // changed one a different ID. No build is run.
  const std::string id = Sha256Hex(r.Body);
  const auto stream = [](std::string text) {
    return json::WriteCompact(json::Object{{"stream", json::Value(std::move(text))}}) + "\n";
  };
  std::string body = stream("Step 1/1 : context of " + std::to_string(r.Body.size()) + " bytes\n");
  body += json::WriteCompact(json::Object{
              {"aux", json::Object{{"ID", json::Value("sha256:" + id)}}}}) +
          "\n";
  body += stream("Successfully built " + id.substr(0, 12) + "\n");
  if (const std::string tag = QueryParam(route.query, "t").value_or(""); !tag.empty()) {
    body += stream("Successfully tagged " + tag + "\n");
  }
  return Reply{200, "application/json", std::move(body)};
}

// Every check comes before the first change, so a refused request adds no container and uses up no
// ID.
Reply FakeEngine::Engine::ContainerCreate(const Route& route, const http::Request& r) {
  Expected<json::Value> body = BodyObject(r.Body);
  if (!body) return ErrorReply(400, body.error().message());
  std::string name = QueryParam(route.query, "name").value_or("");
  // One leading slash is dropped, so "/web" and "web" are the same name, as they must be for the
  // conflict test.
  if (name.starts_with('/')) name.erase(0, 1);
  // A create without a name cannot conflict; it gets a name from its ID below.
  if (const Container* taken = FindContainerNamed(name); !name.empty() && taken) {
    return ErrorReply(409, "Conflict. The container name \"/" + name +
                               "\" is already in use by container \"" + taken->fields.id +
                               "\". You have to remove (or rename) that container to be able "
                               "to reuse that name.");
  }
  std::map<std::string, std::string> labels;
  // A null Labels counts as none, while any other value that is not an object is refused.
  if (const json::Value* given = body->Find("Labels"); given && !given->is_null()) {
    if (!given->is_object()) return ErrorReply(400, "invalid JSON: Labels is not an object");
    for (const json::Member& label : *given->IfObject()) {
      const std::optional<std::string_view> value = label.value.IfString();
      if (!value) return ErrorReply(400, "invalid JSON: label " + label.key + " is not a string");
      labels[label.key] = std::string(*value);
    }
  }
  const json::Value* image_value = body->Find("Image");
  const std::string image(image_value ? image_value->IfString().value_or("") : "");
  // A missing Image, or one that is not a string, becomes an empty reference and is refused here
  // like an unknown one.
  if (!FindImage(image)) return ErrorReply(404, "No such image: " + image);

  Container container;
  container.fields.id = NewId("container", name);
  // Without a name the container takes the first 12 characters of its ID, so each container has
  // one to be found by.
  container.fields.name = name.empty() ? container.fields.id.substr(0, 12) : name;
  container.fields.image = image;
  container.fields.labels = std::move(labels);
  // HostConfig and NetworkingConfig are split off because inspect shows the rest as Config and
  // HostConfig beside it; the network lookups read both of the split parts.
  container.config = Without(*body, {"HostConfig", "NetworkingConfig"});
  if (const json::Value* host_config = body->Find("HostConfig");
      host_config && host_config->is_object()) {
    container.host_config = *host_config;
  }
  if (const json::Value* networking = body->Find("NetworkingConfig");
      networking && networking->is_object()) {
    container.networking = *networking;
  }
  // Copied out because the container is moved into the map on the next line, and the answer still
  // needs the ID.
  const std::string id = container.fields.id;
  containers.emplace(id, std::move(container));
  return JsonReply(201, json::Object{{"Id", json::Value(id)}, {"Warnings", json::Array{}}});
}

Reply FakeEngine::Engine::ContainerStart(const Route& route) {
  Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  ContainerState& state = container->fields.state;
  // Starting a running container is no error, but it changes nothing: the clock does not move and
  // the run script is not applied again.
  if (state.status == ContainerStatus::kRunning) return NoBody(304);
  state.status = ContainerStatus::kRunning;
  // Clears the outcome of an earlier run; the finish time stays until the container exits again.
  state.exit_code = 0;
  state.oom_killed = false;
  state.started_at = Now();
  if (const auto run = runs.find(container->fields.name); run != runs.end()) {
    // The scripted log replaces the old one, so a restart does not add to it.
    container->fields.log = run->second.log;
    // A script with an exit code runs the whole container inside this call: on a new engine it
    // starts at second 1 and has exited at second 2 by the time the client gets its 204. Without a
    // code it stays running.
    if (run->second.exit_code) Exit(*container, *run->second.exit_code, false);
  }
  return NoBody(204);
}

Reply FakeEngine::Engine::ContainerInspect(const Route& route) {
  const Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  return JsonReply(200, ContainerJson(*container));
}

Reply FakeEngine::Engine::ContainerStop(const Route& route) {
  Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  // Nothing to stop, which is reported as "not modified" and leaves the earlier exit code alone.
  if (container->fields.state.status != ContainerStatus::kRunning) return NoBody(304);
  Exit(*container, 137, false);
  return NoBody(204);
}

Reply FakeEngine::Engine::ContainerDelete(const Route& route) {
  Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  // A running container is refused unless the query forces it, for example with "force=1".
  if (container->fields.state.status == ContainerStatus::kRunning &&
      !QueryFlag(route.query, "force")) {
    return ErrorReply(409, "cannot remove container \"/" + container->fields.name +
                               "\": container is running: stop the container before removing "
                               "or force remove");
  }
  // A copy, because the container it comes from is destroyed below and the ID is still needed.
  const std::string id = container->fields.id;
  // The execs must go with their container, since ExecStart looks the container up and expects to
  // find it.
  std::erase_if(execs, [&](const auto& exec) { return exec.second.container_id == id; });
  stalled_containers.erase(id);
  containers.erase(id);
  return NoBody(204);
}

Reply FakeEngine::Engine::ContainerLogs(const Route& route) {
  const Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  const bool with_stdout = QueryFlag(route.query, "stdout");
  const bool with_stderr = QueryFlag(route.query, "stderr");
  // Both flags are false when absent, so a client has to ask for at least one stream.
  if (!with_stdout && !with_stderr) {
    return ErrorReply(400, "Bad parameters: you must choose at least one stream");
  }
  const json::Value* tty = container->config.Find("Tty");
  // A container created with a terminal sends bare bytes under the raw type, since it has no
  // separate streams to mark.
  const bool raw = tty && tty->IfBool().value_or(false);
  return Reply{200, std::string(raw ? kRawStream : kMultiplexedStream),
               StreamBytes(container->fields.log, raw, with_stdout, with_stderr)};
}

Reply FakeEngine::Engine::ContainerExec(const Route& route, const http::Request& r) {
  const Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  // Tested here and again in ExecStart, because the container may end between the two requests.
  if (container->fields.state.status != ContainerStatus::kRunning) {
    return NotRunning(container->fields.id);
  }
  Expected<json::Value> body = BodyObject(r.Body);
  if (!body) return ErrorReply(400, body.error().message());
  Exec exec{.container_id = container->fields.id};
  if (const json::Value* cmd = body->Find("Cmd"); cmd && cmd->IfArray()) {
    for (const json::Value& word : *cmd->IfArray()) {
      const std::optional<std::string_view> text = word.IfString();
      // One word that is not a string refuses the request before an exec is stored.
      if (!text) return ErrorReply(400, "invalid JSON: Cmd is not a list of strings");
      exec.cmd.emplace_back(*text);
    }
  }
  // Keeps each stored command non-empty, which ExecInspect needs to take its first word.
  if (exec.cmd.empty()) return ErrorReply(400, "No exec command specified");
  const json::Value* tty = body->Find("Tty");
  exec.tty = tty && tty->IfBool().value_or(false);
  exec.id = NewId("exec", exec.container_id);
  const std::string id = exec.id;
  execs.emplace(id, std::move(exec));
  return JsonReply(201, json::Object{{"Id", json::Value(id)}});
}

Reply FakeEngine::Engine::ExecStart(const Route& route) {
  const auto found = execs.find(route.subject);
  if (found == execs.end()) return NoSuchExec(route.subject);
  Exec& exec = found->second;
  // The exit code is set once an exec has run, so its presence marks one that cannot be started a
  // second time.
  if (exec.exit_code) return ErrorReply(409, "exec " + exec.id + " has already run");
  // `at` finds the container because removing one removes its execs.
  const Container& container = containers.at(exec.container_id);
  if (container.fields.state.status != ContainerStatus::kRunning) {
    return NotRunning(container.fields.id);
  }
  // A command without a script succeeds with exit code 0 and no output, so tests need to script
  // just the commands they care about.
  const ExecScript* script = FindExecScript(container.fields, exec.cmd);
  exec.exit_code = script ? script->exit_code : 0;
  return Reply{200, std::string(exec.tty ? kRawStream : kMultiplexedStream),
               script ? StreamBytes(script->output, exec.tty, true, true) : ""};
}

Reply FakeEngine::Engine::ExecInspect(const Route& route) const {
  const auto found = execs.find(route.subject);
  if (found == execs.end()) return NoSuchExec(route.subject);
  const Exec& exec = found->second;
  json::Array arguments;
  // From the second word on, as the first goes out as the entry point.
  for (std::size_t i = 1; i < exec.cmd.size(); ++i) arguments.emplace_back(exec.cmd[i]);
  return JsonReply(200,
                   json::Object{
                       {"ID", json::Value(exec.id)},
                       {"Running", json::Value(false)},
                       {"ExitCode", exec.exit_code ? json::Value(*exec.exit_code) : json::Value()},
                       {"ProcessConfig",
                        json::Object{
                            {"tty", json::Value(exec.tty)},
                            {"entrypoint", json::Value(exec.cmd.front())},
                            {"arguments", json::Value(std::move(arguments))},
                        }},
                       {"ContainerID", json::Value(exec.container_id)},
                   });
}

Reply FakeEngine::Engine::NetworkInspect(const Route& route) const {
  const FakeNetwork* network = FindNetwork(route.subject);
  if (!network) return ErrorReply(404, "network " + route.subject + " not found");
  // The members kept from the create body or given by a test go over these defaults, so
  // "Internal": true replaces the false.
  json::Value answer = Overlay(
      json::Object{
          {"Name", json::Value(network->name)},
          {"Id", json::Value(network->id)},
          {"Scope", json::Value("local")},
          {"Driver", json::Value("bridge")},
          {"Internal", json::Value(false)},
          {"Labels", json::Object{}},
      },
      network->inspect);
  // Name and Id are set again so that the inspect members cannot make the answer differ from what
  // FindNetwork matches on.
  answer.Set("Name", json::Value(network->name));
  answer.Set("Id", json::Value(network->id));
  return JsonReply(200, answer);
}

Reply FakeEngine::Engine::NetworkCreate(const http::Request& r) {
  Expected<json::Value> body = BodyObject(r.Body);
  if (!body) return ErrorReply(400, body.error().message());
  const json::Value* name_value = body->Find("Name");
  const std::string name(name_value ? name_value->IfString().value_or("") : "");
  if (name.empty()) return ErrorReply(400, "network name is required");
  if (networks.contains(name)) {
    return ErrorReply(409, "network with name " + name + " already exists");
  }
  // The rest of the create body is kept as the inspect members, which is where NetworkLabels and
  // NetworkList later find the labels and the Internal flag.
  FakeNetwork network{.name = name,
                      .id = NewId("network", name),
                      .inspect = Without(*body, {"Name", "CheckDuplicate"})};
  const std::string id = network.id;
  networks.insert_or_assign(name, std::move(network));
  return JsonReply(201, json::Object{{"Id", json::Value(id)}, {"Warning", json::Value("")}});
}

Reply FakeEngine::Engine::Info() const {
  return JsonReply(200, json::Object{{"Containers", json::Value(static_cast<std::int64_t>(containers.size()))},
                                     {"Images", json::Value(static_cast<std::int64_t>(images.size()))},
                                     {"Name", json::Value("fake-engine")},
                                     {"ServerVersion", json::Value("26.1.0")}});
}

namespace {

// Whether `labels` hold the label filter `filter` ("key" or "key=value").
bool HasLabel(const std::map<std::string, std::string>& labels, std::string_view filter) {
  // Split at the first "=", so "a=b=c" asks for label "a" with value "b=c". "env" accepts any
  // value, while "env=" accepts just an empty one.
  const std::size_t equals = filter.find('=');
  const auto found = labels.find(std::string(filter.substr(0, equals)));
  if (found == labels.end()) return false;
  return equals == std::string_view::npos || found->second == filter.substr(equals + 1);
}

// The "label" filters of a list query; nullopt for filters that are not an object of string
// lists.
std::optional<std::vector<std::string>> LabelFilters(std::string_view query) {
  std::vector<std::string> label_filters;
  // A missing or empty parameter gives no filters, and then everything matches.
  if (const std::string filters = QueryParam(query, "filters").value_or(""); !filters.empty()) {
    const Expected<json::Value> parsed = json::Parse(filters);
    // A JSON null is taken as no filters; a list, a number or broken JSON makes the caller answer
    // 400.
    if (!parsed || !(parsed->is_object() || parsed->is_null())) return std::nullopt;
    if (const json::Object* members = parsed->IfObject()) {
      for (const json::Member& member : *members) {
        if (member.value.is_null()) continue;
        const json::Array* list = member.value.IfArray();
        if (!list) return std::nullopt;
        for (const json::Value& entry : *list) {
          const std::optional<std::string_view> text = entry.IfString();
          if (!text) return std::nullopt;
          // Lists under other keys are checked for their shape but add no filter.
          if (member.key == "label") label_filters.emplace_back(*text);
        }
      }
    }
  }
  return label_filters;
}

bool HasLabels(const std::map<std::string, std::string>& labels,
               const std::vector<std::string>& filters) {
  // An item has to pass every filter, and with no filters it passes.
  return std::all_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return HasLabel(labels, f); });
}

// The labels of a network: those of its create body.
std::map<std::string, std::string> NetworkLabels(const FakeNetwork& network) {
  std::map<std::string, std::string> labels;
  const json::Value* given = network.inspect.is_object() ? network.inspect.Find("Labels") : nullptr;
  if (given != nullptr && given->IfObject() != nullptr) {
    for (const json::Member& label : *given->IfObject()) {
      // A label value that is not a string is shown as empty, so the key still matches a filter
      // without a value.
      labels[label.key] = std::string(label.value.IfString().value_or(""));
    }
  }
  return labels;
}

// The one form of a volume, shared by create, inspect and list so that their answers agree.
json::Value VolumeJson(const FakeVolume& volume) {
  return json::Object{{"Name", json::Value(volume.name)},
                      {"Driver", json::Value(volume.driver)},
                      {"Mountpoint", json::Value("/var/lib/docker/volumes/" + volume.name + "/_data")},
                      {"Labels", json::Value::FromMap(volume.labels)},
                      {"Options", json::Value::FromMap(volume.options)},
                      {"Scope", json::Value("local")}};
}

Reply NoSuchVolume(std::string_view name) {
  return ErrorReply(404, "get " + std::string(name) + ": no such volume");
}

// A map of strings from a create body's member; nullopt when it is not one.
std::optional<std::map<std::string, std::string>> StringsOf(const json::Value* value) {
  std::map<std::string, std::string> out;
  // A member that is absent or null is an empty map; nullopt is kept for a wrong type, so the
  // caller can tell the two apart.
  if (value == nullptr || value->is_null()) return out;
  if (!value->is_object()) return std::nullopt;
  for (const json::Member& member : *value->IfObject()) {
    const std::optional<std::string_view> text = member.value.IfString();
    if (!text) return std::nullopt;
    out[member.key] = std::string(*text);
  }
  return out;
}

}  // namespace

// Listed in order of name, the key of the map. The labels are worked out once for each network and
// used both to filter and to answer.
Reply FakeEngine::Engine::NetworkList(const Route& route) const {
  const std::optional<std::vector<std::string>> filters = LabelFilters(route.query);
  if (!filters) return ErrorReply(400, "invalid filter");
  json::Array out;
  for (const auto& [name, network] : networks) {
    const std::map<std::string, std::string> labels = NetworkLabels(network);
    if (!HasLabels(labels, *filters)) continue;
    const json::Value* internal =
        network.inspect.is_object() ? network.inspect.Find("Internal") : nullptr;
    out.push_back(json::Object{{"Name", json::Value(name)},
                               {"Id", json::Value(network.id)},
                               {"Driver", json::Value("bridge")},
                               {"Internal", json::Value(internal != nullptr &&
                                                        internal->IfBool().value_or(false))},
                               {"Labels", json::Value::FromMap(labels)}});
  }
  return JsonReply(200, json::Value(std::move(out)));
}

const FakeEngine::Engine::Container* FakeEngine::Engine::UserOfNetwork(
    const FakeNetwork& network) const {
  // A container may refer to its network by name or by ID, so both are compared.
  const auto names = [&](std::string_view n) { return n == network.name || n == network.id; };
  for (const auto& [id, container] : containers) {
    const json::Value* mode = container.host_config.Find("NetworkMode");
    // The first of two places that can tie a container to a network; the other is the set of keys
    // in EndpointsConfig. The container's status does not matter, so a stopped one counts too.
    if (mode != nullptr && names(mode->IfString().value_or(""))) return &container;
    const json::Value* networking = container.networking.is_object()
                                        ? container.networking.Find("EndpointsConfig")
                                        : nullptr;
    if (networking != nullptr && networking->IfObject() != nullptr) {
      for (const json::Member& endpoint : *networking->IfObject()) {
        if (names(endpoint.key)) return &container;
      }
    }
  }
  return nullptr;
}

const FakeEngine::Engine::Container* FakeEngine::Engine::UserOfVolume(
    std::string_view volume) const {
  for (const auto& [id, container] : containers) {
    if (const json::Value* mounts = container.host_config.Find("Mounts");
        mounts != nullptr && mounts->IfArray() != nullptr) {
      for (const json::Value& mount : *mounts->IfArray()) {
        const json::Value* type = mount.Find("Type");
        const json::Value* source = mount.Find("Source");
        // Just mounts of type "volume" count, as the Source of a bind mount is a path on the host.
        if (type != nullptr && type->IfString() == std::optional<std::string_view>("volume") &&
            source != nullptr && source->IfString() == std::optional<std::string_view>(volume)) {
          return &container;
        }
      }
    }
    if (const json::Value* binds = container.host_config.Find("Binds");
        binds != nullptr && binds->IfArray() != nullptr) {
      for (const json::Value& bind : *binds->IfArray()) {
        const std::string_view text = bind.IfString().value_or("");
        // The part before the first colon is the source: "data:/var" uses volume "data". Without a
        // colon, substr takes the whole text.
        if (text.substr(0, text.find(':')) == volume) return &container;
      }
    }
  }
  return nullptr;
}

Reply FakeEngine::Engine::NetworkDelete(const Route& route) {
  const FakeNetwork* network = FindNetwork(route.subject);
  if (!network) return ErrorReply(404, "network " + route.subject + " not found");
  // A network that is still referred to is kept and the request refused; the container has to be
  // removed first.
  if (UserOfNetwork(*network) != nullptr) {
    return ErrorReply(403, "error while removing network: network " + network->name + " id " +
                               network->id + " has active endpoints");
  }
  networks.erase(network->name);
  return NoBody(204);
}

Reply FakeEngine::Engine::VolumeCreate(const http::Request& r) {
  Expected<json::Value> body = BodyObject(r.Body);
  if (!body) return ErrorReply(400, body.error().message());
  const json::Value* name_value = body->Find("Name");
  const std::string name(name_value ? name_value->IfString().value_or("") : "");
  if (name.empty()) return ErrorReply(400, "volume name is required");
  // Creating a volume that exists is no error: the one held is returned as it is, and the labels
  // and options of the request are not read.
  if (const auto found = volumes.find(name); found != volumes.end()) {
    return JsonReply(201, VolumeJson(found->second));
  }
  const std::optional<std::map<std::string, std::string>> labels = StringsOf(body->Find("Labels"));
  const std::optional<std::map<std::string, std::string>> options =
      StringsOf(body->Find("DriverOpts"));
  // Both maps are checked before the volume is built, so a bad one leaves nothing behind.
  if (!labels || !options) return ErrorReply(400, "invalid JSON: Labels and DriverOpts hold strings");
  FakeVolume volume{.name = name, .labels = *labels, .options = *options};
  if (const json::Value* driver = body->Find("Driver"); driver != nullptr) {
    // A missing or empty driver keeps the default that FakeVolume sets.
    if (const std::optional<std::string_view> text = driver->IfString(); text && !text->empty()) {
      volume.driver = std::string(*text);
    }
  }
  // Built before the volume is moved into the map.
  const json::Value answer = VolumeJson(volume);
  volumes.emplace(name, std::move(volume));
  return JsonReply(201, answer);
}

Reply FakeEngine::Engine::VolumeInspect(const Route& route) const {
  const auto found = volumes.find(route.subject);
  if (found == volumes.end()) return NoSuchVolume(route.subject);
  return JsonReply(200, VolumeJson(found->second));
}

Reply FakeEngine::Engine::VolumeList(const Route& route) const {
  const std::optional<std::vector<std::string>> filters = LabelFilters(route.query);
  if (!filters) return ErrorReply(400, "invalid filter");
  json::Array out;
  for (const auto& [name, volume] : volumes) {
    if (HasLabels(volume.labels, *filters)) out.push_back(VolumeJson(volume));
  }
  return JsonReply(200, json::Object{{"Volumes", json::Value(std::move(out))},
                                     {"Warnings", json::Array{}}});
}

Reply FakeEngine::Engine::VolumeDelete(const Route& route) {
  const auto found = volumes.find(route.subject);
  if (found == volumes.end()) return NoSuchVolume(route.subject);
  // A stopped container still holds its volumes, so it has to be deleted before they can be.
  if (const Container* user = UserOfVolume(route.subject); user != nullptr) {
    return ErrorReply(409, "remove " + route.subject + ": volume is in use - [" +
                               user->fields.id + "]");
  }
  volumes.erase(found);
  return NoBody(204);
}

Reply FakeEngine::Engine::ContainerList(const Route& route) const {
  const std::optional<std::vector<std::string>> parsed_filters = LabelFilters(route.query);
  if (!parsed_filters) return ErrorReply(400, "invalid filter");
  const std::vector<std::string>& label_filters = *parsed_filters;
  const bool all = QueryFlag(route.query, "all");
  json::Array out;
  for (const auto& [id, container] : containers) {
    const FakeContainer& fields = container.fields;
    // Without the "all" flag just running containers are listed, so one that was created but not
    // started is left out.
    if (!all && fields.state.status != ContainerStatus::kRunning) continue;
    const bool matches = std::all_of(label_filters.begin(), label_filters.end(),
                                     [&](const std::string& f) { return HasLabel(fields.labels, f); });
    if (!matches) continue;
    out.push_back(json::Object{{"Id", json::Value(fields.id)},
                               {"Names", json::Array{json::Value("/" + fields.name)}},
                               {"Image", json::Value(fields.image)},
                               {"Labels", json::Value::FromMap(fields.labels)},
                               {"State", json::Value(ContainerStatusName(fields.state.status))}});
  }
  return JsonReply(200, json::Value(std::move(out)));
}

// Answers at once from the state held: for a container that exited with 7, StatusCode is 7.
Reply FakeEngine::Engine::ContainerWait(const Route& route) const {
  const Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  return JsonReply(200, json::Object{{"StatusCode", json::Value(container->fields.state.exit_code)},
                                     {"Error", json::Value()}});
}

Reply FakeEngine::Engine::ContainerKill(const Route& route) {
  Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  // Unlike a stop, which answers 304 here, a kill of a container that is not running is a
  // conflict.
  if (container->fields.state.status != ContainerStatus::kRunning) {
    return NotRunning(container->fields.id);
  }
  Exit(*container, 137, false);
  return NoBody(204);
}

Reply FakeEngine::Engine::ContainerTop(const Route& route) const {
  const Container* container = FindContainer(route.subject);
  if (!container) return NoSuchContainer(route.subject);
  if (container->fields.state.status != ContainerStatus::kRunning) {
    return NotRunning(container->fields.id);
  }
  // A fixed table with one process, in which the image's name stands for the command.
  return JsonReply(200, json::Object{
                            {"Titles", json::Array{json::Value("PID"), json::Value("CMD")}},
                            {"Processes", json::Array{json::Array{
                                              json::Value("1"), json::Value(container->fields.image)}}},
                        });
}

Reply FakeEngine::Engine::ImageList() const {
  json::Array out;
  // The map's key, the name an image was added under, is its single tag.
  for (const auto& [name, image] : images) {
    out.push_back(json::Object{{"Id", json::Value(image.id)},
                               {"RepoTags", json::Array{json::Value(name)}}});
  }
  return JsonReply(200, json::Value(std::move(out)));
}

Reply FakeEngine::Engine::ImageHistory(const Route& route) const {
  const FakeImage* image = FindImage(route.subject);
  if (!image) return ErrorReply(404, "No such image: " + route.subject);
  return JsonReply(200, json::Array{json::Object{{"Id", json::Value(image->id)},
                                                 {"CreatedBy", json::Value("")},
                                                 {"Tags", json::Array{json::Value(image->name)}}}});
}

bool FakeEngine::Engine::ServeStream(const Route& route, net::ServerResponse& w,
                                     net::ServerRequest& sr, const http::Request& r) {
  if (!route.endpoint) return false;
  const bool follow = *route.endpoint == Endpoint::kContainerLogs && QueryFlag(route.query, "follow");
  // An attach without an upgrade to "tcp" is left to ServeHTTP, which refuses it. The header is
  // lowered first, so its case does not matter.
  const bool attach = *route.endpoint == Endpoint::kContainerAttach &&
                      AsciiLower(r.header.Get("Upgrade")) == "tcp";
  if (!follow && !attach) return false;
  {
    // The test for a scripted answer, the record and the count happen under one lock, so a test
    // that sees the stream counted also finds its request recorded.
    const std::scoped_lock lock(mu);
    // A scripted answer wins, as it does for every endpoint.
    if (answers.contains(*route.endpoint)) return false;
    // ServeHTTP does not see a request served here, so it is recorded here. The returns above come
    // before this line, which keeps a request that is passed on from being recorded twice.
    requests.push_back(Record(r));
    ++open_streams;
  }
  // Wakes tests that wait for a number of requests or of open streams.
  changed.notify_all();
  if (follow) {
    FollowLogs(route, w, sr);
  } else {
    Attach(route, w);
  }
  {
    const std::scoped_lock lock(mu);
    // Counted down after the stream's function has returned, so a test that waits for 0 knows that
    // its serving is done.
    --open_streams;
  }
  changed.notify_all();
  return true;
}

void FakeEngine::Engine::FollowLogs(const Route& route, net::ServerResponse& w,
                                    net::ServerRequest& sr) {
  Reply reply;
  {
    const std::scoped_lock lock(mu);
    // The same checks and bytes as for a log that is not followed; the lock is given back before
    // anything is written to the client.
    reply = ContainerLogs(route);
  }
  if (reply.status != 200) {
    // A refusal, such as an unknown container, goes out as an ordinary whole answer, and no stream
    // is kept open.
    StreamResponseWriter writer(w);
    return WriteReply(writer, reply);
  }
  w.header().Set("Content-Type", reply.content_type);
  w.WriteHeader(200);
  if (!reply.body.empty() && !w.Write(reply.body)) return;
  // Sends the headers and the log so far before the wait; left in a buffer, they would not reach
  // the client while the stream is open.
  if (!w.Flush()) return;
  // The stream stays open, as a running container's does, until its client goes away.
  const Context::Registration wake = sr.context().OnCancel([this] {
    { const std::scoped_lock lock(mu); }
    changed.notify_all();
  });
  std::unique_lock lock(mu);
  changed.wait(lock, [&] {
    // Looked up again at each wakeup instead of keeping a pointer, since the container may be
    // removed during the wait; that ends the stream, as an exit does.
    const Container* container = FindContainer(route.subject);
    return stopped || sr.context().Done() || container == nullptr ||
           container->fields.state.status == ContainerStatus::kExited;
  });
}

// Takes the connection over from the server and echoes what the client sends until it stops
// sending. The 404 for an unknown container comes first, while the response can still be used in
// the usual way.
void FakeEngine::Engine::Attach(const Route& route, net::ServerResponse& w) {
  {
    const std::scoped_lock lock(mu);
    if (!FindContainer(route.subject)) {
      StreamResponseWriter writer(w);
      return WriteReply(writer, NoSuchContainer(route.subject));
    }
  }
  Expected<net::HijackedConn> hijacked = w.Hijack();
  if (!hijacked) return;
  net::Conn& conn = *hijacked->conn;
  // After the takeover the server no longer writes for this connection, so the status line and
  // headers are written by hand. The blank line at the end separates them from the raw bytes.
  if (!conn.Write("HTTP/1.1 101 UPGRADED\r\nContent-Type: " + std::string(kRawStream) +
                  "\r\nConnection: Upgrade\r\nUpgrade: tcp\r\n\r\n")) {
    return conn.Close();
  }
  // The container's terminal echoes its input; its input ending ends its output.
  char buffer[4096];
  for (;;) {
    const Expected<std::size_t> n = hijacked->reader->Read(buffer);
    // An end of input and a failed read are treated alike: the echo ends and the closing message
    // is tried.
    if (!n || *n == 0) break;
    if (!conn.Write(std::string_view(buffer, *n))) return conn.Close();
  }
  // Written after the last echo, so the client can read everything it sent followed by this line;
  // closing the sending side then marks the end of the output.
  if (conn.Write("stdin closed\n")) {
    IgnoreError(conn.CloseWrite(), "the connection closes next");
  }
  conn.Close();
}

namespace {

// The streaming server's request as the engine's handler reads it, its body read whole.
Expected<http::Request> WholeRequest(net::ServerRequest& sr) {
  http::Request r;
  r.Method = sr.method;
  r.URL = sr.target;
  r.Host = sr.host;
  r.RemoteAddr = sr.remote_address;
  for (const net::HeaderField& field : sr.fields) {
    // The host is already in r.Host, and Record puts it back; keeping it here as well would record
    // it twice.
    if (AsciiLower(field.name) != "host") r.header.Add(field.name, field.value);
  }
  char buffer[16384];
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, sr.body().Read(buffer), "read request body");
    // A read of 0 bytes is the end of the body; a failed read has already returned an error from
    // the line above.
    if (n == 0) break;
    r.Body.append(buffer, n);
  }
  // The request carries the connection's context, which is what lets ServeHTTP stop holding a
  // stalled request when its client leaves.
  return r.WithContext(sr.context());
}

}  // namespace

// The order of members matters, as they are destroyed from the last up: the thread is joined
// first, then the listener goes, and the engine last. The thread uses the listener, and the
// handler the engine, through plain pointers.
struct FakeEngine::Impl {
  std::string socket_path;
  std::shared_ptr<Engine> engine;
  std::unique_ptr<net::StreamListener> listener;
  std::jthread server;
};

// Listens on the socket before it starts the serving thread, so a caller that gets an engine can
// connect at once. If listening fails, the error is returned, no thread has been started and the
// partly built state is dropped.
Expected<std::unique_ptr<FakeEngine>> FakeEngine::Start(std::string socket_path) {
  auto impl = std::make_unique<Impl>();
  impl->socket_path = std::move(socket_path);
  impl->engine = std::make_shared<Engine>();
  Engine* engine = impl->engine.get();
  // Each connection is served on its own thread, so a stalled request or an open stream
  // holds up no other.
  VORN_ASSIGN_OR_RETURN(
      impl->listener,
      net::StreamListener::Listen(
          {.unix_socket_path = impl->socket_path},
          [engine](net::ServerResponse& w, net::ServerRequest& sr) {
            Expected<http::Request> r = WholeRequest(sr);
            // A body that did not arrive whole gets no answer: the connection closes.
            if (!r) throw Panic("fake engine: " + r.error().message());
            if (engine->ServeStream(RouteOf(r->Method, r->URL), w, sr, *r)) return;
            StreamResponseWriter writer(w);
            engine->ServeHTTP(writer, *r);
          }),
      "");
  // The thread gets a plain pointer; Stop closes the listener and joins the thread before the
  // listener is destroyed.
  impl->server = std::jthread([listener = impl->listener.get()] {
    IgnoreError(listener->Serve(), "the engine serves until Stop, which closes the listener");
  });
  return std::unique_ptr<FakeEngine>(new FakeEngine(std::move(impl)));
}

FakeEngine::FakeEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping here means a test that leaves early still ends its held requests and the serving
// thread.
FakeEngine::~FakeEngine() { Stop(); }

const std::string& FakeEngine::socket_path() const { return impl_->socket_path; }

void FakeEngine::Stop() {
  Engine& engine = *impl_->engine;
  {
    const std::scoped_lock lock(engine.mu);
    // Set under the lock and announced before the listener is closed, so that stalled requests and
    // followed logs, which wait on the engine's own condition, see it and end.
    engine.stopped = true;
  }
  engine.changed.notify_all();
  impl_->listener->Close();
  // The test allows Stop to be called by hand and again by the destructor, when the thread has
  // already been joined.
  if (impl_->server.joinable()) impl_->server.join();
}

void FakeEngine::AddImage(FakeImage image) {
  // Derived from the name alone, so it needs neither the lock nor the ID counter, and it equals
  // the ID a pull of that name gives.
  if (image.id.empty()) image.id = "sha256:" + Sha256Hex(image.name);
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // The key is copied out first because the image, with its own name, is moved into the map in the
  // same call. An image already held under that name is replaced.
  std::string name = image.name;
  engine.images.insert_or_assign(std::move(name), std::move(image));
}

void FakeEngine::AddNetwork(FakeNetwork network) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // Under the lock, since NewId moves the shared counter.
  if (network.id.empty()) network.id = engine.NewId("network", network.name);
  std::string name = network.name;
  engine.networks.insert_or_assign(std::move(name), std::move(network));
}

// Adds a container or changes one, found by its ID if given and by its name if not. With "web"
// held as "c0ffee", a container given as just "web" keeps that ID; one given as just "c0ffee"
// keeps the name. If it is new, a missing ID is made and a missing name is cut from the ID.
Status FakeEngine::PutContainer(FakeContainer container) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  const Engine::Container* existing = nullptr;
  if (container.id.empty()) {
    existing = engine.FindContainerNamed(container.name);
  } else if (const auto found = engine.containers.find(container.id);
             found != engine.containers.end()) {
    existing = &found->second;
  }
  if (container.id.empty()) {
    container.id = existing ? existing->fields.id : engine.NewId("container", container.name);
  }
  if (container.name.empty()) {
    container.name = existing ? existing->fields.name : container.id.substr(0, 12);
  }
  // Comparing IDs lets a container keep its own name while refusing that of another. The test
  // comes before the map is changed, so a refusal leaves the containers as they were.
  if (const Engine::Container* other = engine.FindContainerNamed(container.name);
      other && other->fields.id != container.id) {
    return Fail("container name " + container.name + " is taken by " + other->fields.id,
                ErrorCode::kAlreadyExists);
  }
  std::string id = container.id;
  // Assigns `fields` alone: the create body, HostConfig and networking of an existing container
  // stay. A new ID gets an entry with defaults for them.
  engine.containers[std::move(id)].fields = std::move(container);
  return Ok();
}

// Returns a copy, which the caller can read without the lock; later changes in the engine do not
// show in it.
std::optional<FakeContainer> FakeEngine::FindContainer(std::string_view container) const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  const Engine::Container* found = engine.FindContainer(container);
  if (!found) return std::nullopt;
  return found->fields;
}

namespace {

// Wakes the engine's waiters once the caller's lock is given back.
struct Notify {
  std::condition_variable& changed;
  // Works by order of declaration: declared before the lock, it is destroyed after it, so woken
  // threads do not run straight into a mutex that is still held.
  ~Notify() { changed.notify_all(); }
};

Error NoSuchContainerError(std::string_view container) {
  return Error("no such container: " + std::string(container), ErrorCode::kNotFound);
}

}  // namespace

Status FakeEngine::ExitContainer(std::string_view container, int exit_code) {
  Engine& engine = *impl_->engine;
  // A followed log of the container ends with it.
  const Notify notify{engine.changed};
  // Has to stay below `notify`, so that the lock is released first. This order also covers the
  // early return for an unknown container, where the wakeup merely makes waiters check again.
  const std::scoped_lock lock(engine.mu);
  Engine::Container* found = engine.FindContainer(container);
  if (!found) return Fail(NoSuchContainerError(container));
  engine.Exit(*found, exit_code, false);
  return Ok();
}

Status FakeEngine::OomKillContainer(std::string_view container) {
  Engine& engine = *impl_->engine;
  // A followed log of the container ends with it.
  const Notify notify{engine.changed};
  const std::scoped_lock lock(engine.mu);
  Engine::Container* found = engine.FindContainer(container);
  if (!found) return Fail(NoSuchContainerError(container));
  // The same exit code as a stop or kill, told apart by the OOM flag.
  engine.Exit(*found, 137, true);
  return Ok();
}

Status FakeEngine::RemoveContainer(std::string_view container) {
  Engine& engine = *impl_->engine;
  // A followed log of the container ends with it.
  const Notify notify{engine.changed};
  const std::scoped_lock lock(engine.mu);
  const Engine::Container* found = engine.FindContainer(container);
  if (!found) return Fail(NoSuchContainerError(container));
  // A copy, since `found` points into the map entry that is erased below.
  const std::string id = found->fields.id;
  std::erase_if(engine.execs, [&](const auto& exec) { return exec.second.container_id == id; });
  engine.containers.erase(id);
  return Ok();
}

void FakeEngine::ScriptRun(std::string name, RunScript script) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // Replaces an earlier script of that name. It takes effect at the next start and does not touch
  // a container that is running.
  engine.runs.insert_or_assign(std::move(name), std::move(script));
}

void FakeEngine::ScriptExec(ExecScript script) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // The key is made from copies before the script is moved; a second script for the same container
  // and command replaces the first.
  auto key = std::make_pair(script.container, script.cmd);
  engine.exec_scripts.insert_or_assign(std::move(key), std::move(script));
}

void FakeEngine::AnswerWith(Endpoint endpoint, int status, std::string body, int times) {
  // Answer counts down before it compares with 0, so a count of 0 would pass to -1 and the answer
  // would not run out.
  VORN_CHECK(times >= 1, "a scripted answer is given at least once");
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // Queued behind the answers already scripted for this endpoint, which are used up first.
  engine.answers[endpoint].push_back({.status = status, .body = std::move(body), .left = times});
}

Status FakeEngine::StallContainer(std::string_view container) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  const Engine::Container* found = engine.FindContainer(container);
  if (!found) return Fail(NoSuchContainerError(container));
  // The ID is stored even when a name was given, so the stall follows the container and not the
  // name.
  engine.stalled_containers.insert(found->fields.id);
  return Ok();
}

// Affects requests that arrive from now on, whatever they name; one already being answered is not
// touched.
void FakeEngine::StallEndpoint(Endpoint endpoint) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  engine.stalled_endpoints.insert(endpoint);
}

void FakeEngine::ReleaseStalls() {
  Engine& engine = *impl_->engine;
  {
    const std::scoped_lock lock(engine.mu);
    engine.stalled_containers.clear();
    engine.stalled_endpoints.clear();
    // This count is what frees the requests now waiting; clearing the sets lets later ones
    // through. Both happen under one lock, so no request can arrive between them and see just half
    // of the release.
    ++engine.releases;
  }
  engine.changed.notify_all();
}

std::vector<RecordedRequest> FakeEngine::requests() const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  // A copy taken under the lock, as handler threads go on adding to the list.
  return engine.requests;
}

bool FakeEngine::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  Engine& engine = *impl_->engine;
  std::unique_lock lock(engine.mu);
  // Counts every request since the start, so a test that waits twice must raise the number. It
  // also returns true when more have arrived, and false once the time is up.
  return engine.changed.wait_for(lock, timeout, [&] { return engine.requests.size() >= count; });
}

}  // namespace vorn::orchestrator::testing

namespace vorn::orchestrator::testing {

std::size_t FakeEngine::open_streams() const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  return engine.open_streams;
}

bool FakeEngine::WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  Engine& engine = *impl_->engine;
  std::unique_lock lock(engine.mu);
  // Waits for exactly this many, unlike WaitForRequests, so a test can also wait for streams to
  // end by asking for 0. The lock is released while it sleeps, which lets the streams change the
  // count.
  return engine.changed.wait_for(lock, timeout, [&] { return engine.open_streams == count; });
}

}  // namespace vorn::orchestrator::testing

namespace vorn::orchestrator::testing {

// Copies in order of name, including networks that clients created.
std::vector<FakeNetwork> FakeEngine::networks() const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  std::vector<FakeNetwork> out;
  for (const auto& [name, network] : engine.networks) out.push_back(network);
  return out;
}

// A volume already held under that name is replaced, whereas a client's create request would leave
// it as it is.
void FakeEngine::AddVolume(FakeVolume volume) {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  std::string name = volume.name;
  engine.volumes.insert_or_assign(std::move(name), std::move(volume));
}

std::vector<FakeVolume> FakeEngine::volumes() const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  std::vector<FakeVolume> out;
  for (const auto& [name, volume] : engine.volumes) out.push_back(volume);
  return out;
}

std::vector<FakeContainer> FakeEngine::containers() const {
  Engine& engine = *impl_->engine;
  const std::scoped_lock lock(engine.mu);
  std::vector<FakeContainer> out;
  // Copies the fields alone, in order of ID; what came from the create body beyond them is visible
  // through inspect.
  for (const auto& [id, container] : engine.containers) out.push_back(container.fields);
  return out;
}

}  // namespace vorn::orchestrator::testing
