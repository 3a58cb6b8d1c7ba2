#pragma once
// FakeEngine: the Docker Engine API (version 1.45) served over HTTP/1.1 on a Unix socket, for
// tests of code that drives containers. A test gives it images, networks and containers,
// scripts what containers print and how they end, makes chosen requests fail or stall, and
// reads every request it received.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::orchestrator::testing {

/// The endpoints the engine serves, named as the API reference names their operations.
///
/// Every path may start with a version ("/v1.45/containers/create" is "/containers/create").
/// Answers with a body are JSON ("Content-Type: application/json", Go's encoder form: HTML
/// characters escaped, a final line feed), except the output of logs and execs; an error is
/// {"message":"..."}. Any other method or path gets 404 {"message":"page not found"}.
/// IDs are 64 lower-case hexadecimal digits: the SHA-256 of the kind ("container", "exec",
/// "network"), the name (an exec's: its container's ID) and a counter of the engine, so a test
/// that does the same things in the same order gets the same IDs. Times are those of a clock of the
/// engine's own that starts at 2024-01-01T00:00:00Z and moves one second at each start, stop or
/// exit; a time not set is "0001-01-01T00:00:00Z". Containers and networks are named by their ID or
/// their name (no ID prefixes); images by the exact reference they were added under or their ID.
enum class Endpoint {
  /// GET /images/{name}/json, the name escaped or not ("/images/ghcr.io%2Fa%2Fb%40sha256%3A…/json"
  /// and "/images/ghcr.io/a/b@sha256:…/json" are the same image).
  ///   200 {"Id":"sha256:…","RepoTags":["alpine:3.19"]}  ("RepoDigests" for a reference by
  ///       digest; the image's inspect members added)
  ///   404 {"message":"No such image: alpine:3.19"}
  kImageInspect,
  /// POST /containers/create?name=web with {"Image":"alpine:3.19","Cmd":["sleep","60"],
  /// "Labels":{"app":"web"},"HostConfig":{"Binds":["/srv:/data:ro"]}}
  ///   201 {"Id":"<64 hex>","Warnings":[]}   (without ?name the name is the ID's first 12 digits)
  ///   400 {"message":"invalid JSON: …"}       (a body that is not a JSON object, labels that
  ///                                            are not an object of strings)
  ///   404 {"message":"No such image: alpine:3.19"}
  ///   409 {"message":"Conflict. The container name \"/web\" is already in use by container
  ///        \"ID\". You have to remove (or rename) that container to be able to reuse that name."}
  kContainerCreate,
  /// POST /containers/{id}/start
  ///   204; 304 when it runs already; 404 {"message":"No such container: web"}.
  ///   The container runs from then on (ExitCode 0, OOMKilled false, StartedAt now); with a
  ///   RunScript for its name it takes the script's log and, with an exit code, exits at once.
  kContainerStart,
  /// GET /containers/{id}/json
  ///   200 {"Id":"…","Path":"sleep","Args":["60"],"State":{"Status":"running","Running":true,
  ///        "OOMKilled":false,"ExitCode":0,"StartedAt":"2024-01-01T00:00:01Z",
  ///        "FinishedAt":"0001-01-01T00:00:00Z"},
  ///        "Image":"sha256:…","Name":"/web","HostConfig":{"Binds":["/srv:/data:ro"]},
  ///        "Mounts":[{"Type":"bind","Source":"/srv","Destination":"/data","RW":false}],
  ///        "Config":{"Image":"alpine:3.19","Cmd":["sleep","60"],"Labels":{"app":"web"},
  ///        "Env":[],"WorkingDir":""}}
  ///   404 {"message":"No such container: web"}
  ///   "Path" is the first word of Config's Entrypoint and Cmd together ("" when there is none),
  ///   "Args" the others; "Image" is the image's ID when the engine has the image, else the
  ///   reference; "Config" is the create body without HostConfig and NetworkingConfig, with the container's image
  ///   and labels and with Env, Cmd and WorkingDir when the body had none; "Mounts" come from
  ///   HostConfig's Binds ("SRC:DST[:ro]", a SRC without "/" a volume) and Mounts ({"Type",
  ///   "Source","Target","ReadOnly"}), sorted by Destination.
  kContainerInspect,
  /// POST /containers/{id}/stop?t=30
  ///   204 (the container exits with ExitCode 137, FinishedAt now); 304 when it does not run;
  ///   404 {"message":"No such container: web"}.
  kContainerStop,
  /// DELETE /containers/{id}[?force=true]
  ///   204; 404 {"message":"No such container: web"}; 409 {"message":"cannot remove container
  ///   \"/web\": container is running: stop the container before removing or force remove"}.
  kContainerDelete,
  /// GET /containers/{id}/logs?stdout=1&stderr=1
  ///   200 the log, "Content-Type: application/vnd.docker.multiplexed-stream": each piece of
  ///       the chosen streams as a frame, an 8-byte header [stream (1 stdout, 2 stderr), 0, 0,
  ///       0, the size as a big-endian uint32] and the bytes ("\x01\0\0\0\0\0\0\x03hi\n"); a
  ///       container created with "Tty":true gets the bytes alone
  ///       ("application/vnd.docker.raw-stream").
  ///   400 {"message":"Bad parameters: you must choose at least one stream"}
  ///   404 {"message":"No such container: web"}
  kContainerLogs,
  /// POST /containers/{id}/exec with {"AttachStdout":true,"AttachStderr":true,"Cmd":["ls"]}
  ///   201 {"Id":"<64 hex>"}; 400 {"message":"No exec command specified"} (or "invalid JSON: …");
  ///   404 {"message":"No such container: web"}; 409 {"message":"container ID is not running"}.
  kContainerExec,
  /// POST /exec/{id}/start with {"Detach":false,"Tty":false}
  ///   200 the ExecScript's output framed as logs are (the bytes alone when the exec was
  ///       created with "Tty":true); the exec is done then, with the script's exit code (no
  ///       script: no output, exit code 0).
  ///   404 {"message":"No such exec instance: ID"}; 409 {"message":"exec ID has already run"},
  ///   409 {"message":"container ID is not running"}.
  kExecStart,
  /// GET /exec/{id}/json
  ///   200 {"ID":"…","Running":false,"ExitCode":2,"ProcessConfig":{"tty":false,
  ///        "entrypoint":"ls","arguments":["-l"]},"ContainerID":"…"}  (ExitCode null before
  ///       start; an exec runs and ends within its start, so it is never Running)
  ///   404 {"message":"No such exec instance: ID"}
  kExecInspect,
  /// GET /networks/{name}
  ///   200 {"Name":"jobs","Id":"…","Scope":"local","Driver":"bridge","Internal":false,
  ///        "Labels":{}}  (the network's inspect members, or its create body, added)
  ///   404 {"message":"network jobs not found"}
  kNetworkInspect,
  /// POST /networks/create with {"Name":"jobs","Driver":"bridge","Internal":true}
  ///   201 {"Id":"<64 hex>","Warning":""}; 400 {"message":"network name is required"};
  ///   409 {"message":"network with name jobs already exists"}.
  kNetworkCreate,
  /// GET or HEAD /_ping
  ///   200 "OK" ("Content-Type: text/plain; charset=utf-8"; no body for HEAD).
  kPing,
  /// GET /version
  ///   200 {"ApiVersion":"1.45","Version":"26.1.0","Os":"linux","Arch":"amd64"}
  kVersion,
  /// GET /info
  ///   200 {"Containers":N,"Images":N,"Name":"fake-engine","ServerVersion":"26.1.0"}
  kInfo,
  /// GET /containers/json?all=1&filters={"label":["a=b"]}
  ///   200 [{"Id":"…","Names":["/web"],"Image":"alpine:3.19","Labels":{…},"State":"running"}]
  ///   the containers, sorted by ID, that carry every "label" filter ("key" or "key=value");
  ///   without "all" only running ones. 400 {"message":"invalid filter"} for filters that are
  ///   not an object of string lists. The recorded request keeps the filters as sent.
  kContainerList,
  /// POST /containers/{id}/wait
  ///   200 {"StatusCode":N,"Error":null} at once (the container's exit code).
  ///   404 {"message":"No such container: web"}
  kContainerWait,
  /// POST /containers/{id}/kill
  ///   204 (the container exits with ExitCode 137); 409 when it does not run; 404.
  kContainerKill,
  /// POST /containers/{id}/resize?h=24&w=80
  ///   200 with no body; 404.
  kContainerResize,
  /// GET /containers/{id}/top
  ///   200 {"Titles":["PID","CMD"],"Processes":[["1","CMD…"]]}; 409 when it does not run; 404.
  kContainerTop,
  /// POST /containers/{id}/attach?stream=1&stdin=1 with "Connection: Upgrade" and
  /// "Upgrade: tcp"
  ///   101 "Content-Type: application/vnd.docker.raw-stream", then the raw stream: every byte
  ///       the client sends comes back; when the client ends its side the engine writes
  ///       "stdin closed\n" and ends its own. An attached stream counts as open until then.
  ///   400 {"message":"attach requires an upgraded connection"} without the two fields;
  ///   404.
  kContainerAttach,
  /// GET /images/json
  ///   200 [{"Id":"sha256:…","RepoTags":["alpine:3.19"]}] sorted by name.
  kImageList,
  /// GET /images/{name}/history
  ///   200 [{"Id":"sha256:…","CreatedBy":"","Tags":["alpine:3.19"]}]; 404 as kImageInspect.
  kImageHistory,
  /// POST /images/create?fromImage=alpine&tag=3.19 (a pull)
  ///   200 a stream of JSON lines ({"status":"Pulling from alpine"} and {"status":"Status:
  ///       Downloaded newer image for alpine:3.19"}); the engine has the image from then on,
  ///       named fromImage, with ":" and the tag when one is given.
  ///   400 {"message":"fromImage is required"}
  kImagePull,
  /// POST /build?t=web:1 with a build context (the recorded request keeps it byte for byte)
  ///   200 a stream of JSON lines: {"stream":"Step 1/1 : context of N bytes\n"},
  ///       {"aux":{"ID":"sha256:<SHA-256 of the context>"}}, {"stream":"Successfully built
  ///       <the ID's first 12 digits>\n"} and, with a tag, {"stream":"Successfully tagged
  ///       web:1\n"}. The engine's images do not change.
  kImageBuild,
  /// GET /networks?filters={"label":["a=b"]}
  ///   200 [{"Name":"jobs","Id":"…","Driver":"bridge","Internal":false,"Labels":{…}}], sorted
  ///   by name, the networks carrying every "label" filter (labels from the create body's
  ///   "Labels"). 400 {"message":"invalid filter"} as kContainerList.
  kNetworkList,
  /// DELETE /networks/{id or name}
  ///   204; 404 {"message":"network jobs not found"}; 403 {"message":"error while removing
  ///   network: network jobs id ID has active endpoints"} while a container that the engine
  ///   has names it (HostConfig.NetworkMode or a NetworkingConfig endpoint).
  kNetworkDelete,
  /// POST /volumes/create with {"Name":"data","Driver":"local","DriverOpts":{"type":"none",
  /// "o":"bind","device":"/srv/data"},"Labels":{"a":"b"}}
  ///   201 {"Name":"data","Driver":"local","Mountpoint":"/var/lib/docker/volumes/data/_data",
  ///        "Labels":{…},"Options":{…},"Scope":"local"}  (a volume of that name answers as it
  ///        is, unchanged, as the Engine does); 400 {"message":"volume name is required"}.
  kVolumeCreate,
  /// GET /volumes/{name}
  ///   200 the volume as kVolumeCreate answers it; 404 {"message":"get data: no such volume"}.
  kVolumeInspect,
  /// GET /volumes?filters={"label":["a=b"]}
  ///   200 {"Volumes":[…],"Warnings":[]}, sorted by name, the volumes carrying every "label"
  ///   filter. 400 {"message":"invalid filter"} as kContainerList.
  kVolumeList,
  /// DELETE /volumes/{name}
  ///   204; 404 {"message":"get data: no such volume"}; 409 {"message":"remove data: volume
  ///   is in use - [ID]"} while a container that the engine has mounts it (a HostConfig Mounts
  ///   entry of type "volume" with the volume as Source, or a Binds entry naming it).
  kVolumeDelete,
};

/// The endpoint's operation name ("ContainerCreate").
std::string_view EndpointName(Endpoint endpoint);
/// The endpoint of that operation name; nullopt for any other text.
std::optional<Endpoint> EndpointNamed(std::string_view name);

/// The stream a piece of output was written to; its value is the frame's stream byte.
enum class LogStream { kStdout = 1, kStderr = 2 };

/// One piece of what a container or an exec printed.
struct LogChunk {
  LogStream stream = LogStream::kStdout;
  std::string text;

  friend bool operator==(const LogChunk&, const LogChunk&) = default;
};

struct FakeImage {
  /// The reference it is found under, exactly ("alpine:3.19", "ghcr.io/a/b@sha256:…").
  std::string name;
  /// "sha256:" and the SHA-256 of the name when empty.
  std::string id;
  /// Members added to the inspect answer (an object, or null for none).
  json::Value inspect;
};

/// A volume as the engine keeps it.
struct FakeVolume {
  std::string name;
  std::string driver = "local";
  std::map<std::string, std::string> labels;
  /// DriverOpts of its creation.
  std::map<std::string, std::string> options;

  friend bool operator==(const FakeVolume&, const FakeVolume&) = default;
};

struct FakeNetwork {
  std::string name;
  /// Made from the name when empty.
  std::string id;
  /// Members added to the inspect answer (an object, or null for none).
  json::Value inspect;
};

enum class ContainerStatus { kCreated, kRunning, kExited };
/// "created", "running" or "exited", as State.Status reads.
std::string_view ContainerStatusName(ContainerStatus status);
std::optional<ContainerStatus> ContainerStatusNamed(std::string_view name);

/// The time the engine writes for one that was never set.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

/// The State of a container's inspect answer (Running is status == kRunning).
struct ContainerState {
  ContainerStatus status = ContainerStatus::kCreated;
  int exit_code = 0;
  bool oom_killed = false;
  std::string started_at = std::string(kZeroTime);
  std::string finished_at = std::string(kZeroTime);

  friend bool operator==(const ContainerState&, const ContainerState&) = default;
};

/// A container as a test sets and reads it. What it was created with (the rest of Config,
/// HostConfig) stays with the engine.
struct FakeContainer {
  /// Made from the name when empty.
  std::string id;
  /// Without the leading "/"; the ID's first 12 digits when empty.
  std::string name;
  /// The reference it was created from (Config.Image).
  std::string image;
  std::map<std::string, std::string> labels;
  ContainerState state;
  /// What the logs endpoint gives.
  std::vector<LogChunk> log;

  friend bool operator==(const FakeContainer&, const FakeContainer&) = default;
};

/// What a container of a given name does when it is started.
struct RunScript {
  /// Its log from then on.
  std::vector<LogChunk> log;
  /// When set, it exits with this code as soon as it starts.
  std::optional<int> exit_code;
};

/// What an exec prints and how it ends when it is started.
struct ExecScript {
  /// The container (ID or name) whose execs it answers; "" for every container. A script for
  /// the exec's own container wins over one for every container.
  std::string container;
  /// The exec's Cmd, exactly.
  std::vector<std::string> cmd;
  std::vector<LogChunk> output;
  int exit_code = 0;
};

/// A request as the engine read it.
struct RecordedRequest {
  std::string method;
  /// The request target: the path as sent (escapes kept) and the query
  /// ("/containers/create?name=web").
  std::string target;
  /// The target's path ("/containers/create") and raw query ("name=web"; "" when none).
  std::string path;
  std::string query;
  /// Every header field with its canonical name, Host included, sorted by name (the values of
  /// one name in the order received).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first value of the header `name` (letter case ignored), or "".
  std::string Header(std::string_view name) const;
};

class FakeEngine {
 public:
  /// Serves on a new Unix socket at `socket_path` (which must not exist) until Stop, every
  /// connection on its own thread (net::StreamListener). Fails as net::StreamListener::Listen
  /// fails ("listen on unix PATH: REASON").
  [[nodiscard]] static Expected<std::unique_ptr<FakeEngine>> Start(std::string socket_path);
  /// Stops.
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  const std::string& socket_path() const;

  /// Stops serving and removes the socket file. Stalled requests are never answered and open
  /// streams end (their connections close). Later calls do nothing.
  void Stop();

  // Every method below is safe to call from any thread while the engine serves.

  /// Adds an image, replacing one of the same name.
  void AddImage(FakeImage image);
  /// Adds a network, replacing one of the same name.
  void AddNetwork(FakeNetwork network);
  /// The networks, sorted by name.
  std::vector<FakeNetwork> networks() const;
  /// Adds a volume, replacing one of the same name.
  void AddVolume(FakeVolume volume);
  /// The volumes, sorted by name.
  std::vector<FakeVolume> volumes() const;
  /// The containers, sorted by ID.
  std::vector<FakeContainer> containers() const;
  /// Adds a container, or changes the one with its ID (without an ID: its name): its fields
  /// replace the old ones, what it was created with (Config, HostConfig) is kept. Fails with
  /// kAlreadyExists "container name NAME is taken by ID" when another container has the name.
  [[nodiscard]] Status PutContainer(FakeContainer container);
  /// The container with that ID or name, as PutContainer takes it.
  std::optional<FakeContainer> FindContainer(std::string_view container) const;
  // The calls below that name a container fail with kNotFound "no such container: NAME" when
  // the engine has none of that ID or name.
  /// Makes the container exited with `exit_code` (FinishedAt now), whatever its state.
  [[nodiscard]] Status ExitContainer(std::string_view container, int exit_code);
  /// ExitContainer with 137 and OOMKilled true.
  [[nodiscard]] Status OomKillContainer(std::string_view container);
  /// Removes the container and its execs: every request for it is a 404 from now on.
  [[nodiscard]] Status RemoveContainer(std::string_view container);
  /// What every container called `name` does when it is started from now on (replacing an
  /// earlier script of the name).
  void ScriptRun(std::string name, RunScript script);
  /// What execs of `script.cmd` print and exit with (replacing an earlier script of the same
  /// container and command).
  void ScriptExec(ExecScript script);

  /// The next `times` requests to `endpoint` (at least 1) get `status` and `body` (with
  /// "Content-Type: application/json" when it is not empty) instead of their answer, and
  /// change nothing. Scripts of one endpoint are taken in the order given.
  void AnswerWith(Endpoint endpoint, int status, std::string body, int times = 1);
  /// Requests that name the container (and those of its execs) from now on are recorded but
  /// not answered until ReleaseStalls; then they are answered as they would have been then.
  [[nodiscard]] Status StallContainer(std::string_view container);
  /// As StallContainer, for every request to `endpoint`.
  void StallEndpoint(Endpoint endpoint);
  /// Answers every stalled request and stalls nothing more.
  void ReleaseStalls();

  /// Every request received, in the order of arrival (a stalled one included).
  std::vector<RecordedRequest> requests() const;
  /// Waits until at least `count` requests have arrived; false when `timeout` passed first.
  [[nodiscard]] bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  /// The streams being served now: followed logs (GET logs with "follow") and attached
  /// connections. A followed log sends the container's log and then holds its stream open
  /// until the container has exited (at once for one that has), is removed, the client goes
  /// away or the engine stops.
  std::size_t open_streams() const;
  /// Waits until exactly `count` streams are open; false when `timeout` passed first.
  [[nodiscard]] bool WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  // The engine's state with the handler that serves it, and what serves it.
  struct Engine;
  struct Impl;
  explicit FakeEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::orchestrator::testing
