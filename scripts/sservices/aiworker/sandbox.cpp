/*
 * Runs project scripts, preflight checks and directory removals in Docker containers by speaking
 * HTTP to the Docker Engine over its unix socket. Prepare and RunScript both go through
 * EnsureAnchor, which makes the volumes of a checkout and remembers them in state_->anchors until
 * ReleaseSources drops them. What a script run makes is removed when RunScript returns; removals
 * that fail go to state_->pending, where Worker::cleanupLoop retries them. state_->mu guards both
 * collections and is released before the Engine is called. The containers, networks and volumes
 * made here carry the owner's label, by which RemoveStale finds what was left behind.
 */
#include "scripts/sservices/aiworker/sandbox.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/confined/read_file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "app/terminal/working_dir.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/scommands/modulesc/sync.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/scommon/sandboxnet/network.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"
#include "scripts/sservices/aiworker/dockerfilter/images.h"

namespace vorn::aiworker {
namespace {

// The API version that the calls here put in their path, except for the version query in RunCheck.
// VolumeMount relies on it for the Subpath option.
constexpr std::string_view kApiPrefix = "/v1.45";
// The pause between two looks at a preflight container in RunPreflight.
constexpr std::chrono::milliseconds kWaitPoll{200};
// What of a preflight's output a message quotes.
constexpr std::size_t kQuotedOutputBytes = 2000;

// The numbers of "1.45"; nullopt for another form.
std::optional<std::pair<long, long>> ApiNumbers(std::string_view version) {
  const std::size_t dot = version.find('.');
  // A dot at either end would leave one number empty. A second dot is caught further down:
  // "1.45.2" splits into "1" and "45.2", and the latter is not all digits.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<long> {
    // At most nine digits are taken, so the value (up to 999999999) fits even a 32-bit long and
    // std::stol cannot throw.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::stol(std::string(digits));
  };
  const auto major = number(version.substr(0, dot));
  const auto minor = number(version.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// The Engine reports errors as a JSON object with a "message" member. Any other body is returned
// trimmed as it is, so that the caller's error still says something.
std::string EngineMessage(const net::HttpResponse& response) {
  Expected<json::Value> body = json::Parse(response.body);
  if (body && body->is_object()) {
    if (const json::Value* m = body->Find("message"); m != nullptr && m->is_string()) {
      return std::string(*m->IfString());
    }
  }
  return std::string(gosem::TrimSpace(response.body));
}

// The text of a multiplexed stream (8-byte frame headers) or of a raw one.
std::string Demultiplex(std::string_view stream) {
  std::string out;
  std::string_view rest = stream;
  // A frame header is the stream number (0 to 2), three zero bytes and the payload length, high
  // byte first. For the header 1 0 0 0 0 0 0 5 followed by "hello", size is 5; five bytes go to
  // the output and 13 are removed from the rest.
  while (rest.size() >= 8 && (rest[0] == 0 || rest[0] == 1 || rest[0] == 2) && rest[1] == 0 &&
         rest[2] == 0 && rest[3] == 0) {
    const std::size_t size = (std::size_t{static_cast<unsigned char>(rest[4])} << 24) |
                             (std::size_t{static_cast<unsigned char>(rest[5])} << 16) |
                             (std::size_t{static_cast<unsigned char>(rest[6])} << 8) |
                             std::size_t{static_cast<unsigned char>(rest[7])};
    // A last frame whose payload is cut short is not taken.
    if (rest.size() - 8 < size) break;
    out.append(rest.substr(8, size));
    rest.remove_prefix(8 + size);
  }
  // Nothing was taken from the front, so the text had no complete frame and is returned raw. A
  // stream of empty frames has been consumed by now and correctly gives an empty text.
  if (out.empty() && !rest.empty() && rest.size() == stream.size()) return std::string(stream);
  return out;
}

std::string Quote(std::string_view output) {
  std::string text(gosem::TrimSpace(output));
  // Keeps the end of the output, where a program's last words stand: of 3000 bytes the first 1000
  // are dropped and the mark is put in their place.
  if (text.size() > kQuotedOutputBytes) text = "…" + text.substr(text.size() - kQuotedOutputBytes);
  return text;
}

// The create body's HostConfig of a locked-down preflight container.
json::Value LockedDown() {
  // The root file system is read-only, so programs get a tmpfs at /tmp to write to; 268435456
  // bytes are 256 MiB. Callers may add limits and mounts to the returned object.
  return json::Value(json::Object{
      {"NetworkMode", "none"},
      {"CapDrop", json::Value(json::Array{json::Value("ALL")})},
      {"SecurityOpt", json::Value(json::Array{json::Value("no-new-privileges")})},
      {"ReadonlyRootfs", true},
      {"Tmpfs", json::Value(json::Object{{"/tmp", "rw,nosuid,nodev,size=268435456"}})},
  });
}

// One Engine call on the sandbox's socket.
class EngineCalls {
 public:
  // Keeps a reference to the client, which must outlive this object; the socket path is copied.
  EngineCalls(net::HttpClient& http, std::string socket) : http_(http), socket_(std::move(socket)) {}

  // With `unlimited`, only the context bounds the call (a followed log, a wait).
  Expected<net::HttpResponse> Do(const Context& ctx, std::string_view method, std::string path,
                                 const json::Value* body = nullptr,
                                 std::function<Status(std::string_view)> sink = nullptr,
                                 bool unlimited = false) const {
    // The host name in the URL serves the HTTP syntax alone: the connection goes to the unix
    // socket set in the limits below.
    net::HttpRequest request{.method = std::string(method),
                             .url = "http://docker" + path,
                             .max_body_bytes = kEngineReplyBytes};
    request.limits.unix_socket_path = socket_;
    request.limits.exchange_limit = kEngineCallLimit;
    request.limits.no_exchange_limit = unlimited;
    if (body != nullptr) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = json::WriteCompact(*body);
    }
    int status = 0;
    std::string error_body;
    if (sink) {
      // With a sink, only the body of a 2xx answer reaches it. The body of any other answer is an
      // error text that would corrupt the caller's stream, so it is collected apart. Collection
      // stops once the bound is reached, but Ok is still returned so that the transfer ends
      // normally and the status can be reported.
      request.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
        status = head.status;
        if (head.status / 100 != 2) {
          if (error_body.size() < kEngineReplyBytes) error_body.append(piece);
          return Ok();
        }
        return sink(piece);
      };
    }
    Expected<net::HttpResponse> response = http_.Do(ctx, request);
    if (!response) {
      return Fail(Error::Wrap(fmt::format("docker daemon: {} {}", method, path), response.error()));
    }
    // Puts the collected error text where EngineMessage looks for it, as a call without a sink
    // would have it.
    if (sink && status / 100 != 2) response->body = std::move(error_body);
    return response;
  }

  // Do, with any status but 2xx (and `allowed`) an error naming the call.
  Expected<net::HttpResponse> Ok2xx(const Context& ctx, std::string_view method, std::string path,
                                    const json::Value* body = nullptr, int allowed = 0) const {
    VORN_ASSIGN_OR_RETURN(net::HttpResponse response, Do(ctx, method, path, body), "");
    // The default of 0 for `allowed` equals no HTTP status, so without it everything outside 2xx
    // is an error.
    if (response.status / 100 != 2 && response.status != allowed) {
      return Fail(fmt::format("docker {} {}: {}: {}", method, path, response.status,
                              EngineMessage(response)),
                  response.status == 404 ? ErrorCode::kNotFound : ErrorCode::kFailedPrecondition);
    }
    return response;
  }

 private:
  net::HttpClient& http_;
  std::string socket_;
};

}  // namespace

// The lock is held during the whole check, so callers that arrive meanwhile wait and share its
// result. A failure is kept just like a success, and later calls return it without asking the
// Engine again.
Status Sandbox::Check(const Context& ctx) {
  const std::scoped_lock lock(once_->mu);
  if (!once_->result) once_->result = RunCheck(ctx);
  return *once_->result;
}

Status Sandbox::RunCheck(const Context& ctx) {
  const EngineCalls engine(*http_, Socket);
  // The path has no version prefix: an Engine older than kApiPrefix would refuse a prefixed call,
  // and the message asking for an update would not be reached.
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse version, engine.Ok2xx(ctx, "GET", "/version"), "");
  Expected<json::Value> answer = json::Parse(version.body);
  // A body that is no JSON, or one without a text in ApiVersion, leaves api_text empty, which
  // ApiNumbers turns into nullopt.
  const json::Value* api = answer ? answer->Find("ApiVersion") : nullptr;
  const std::string api_text(api != nullptr && api->is_string() ? *api->IfString() : "");
  const auto have = ApiNumbers(api_text);
  const auto want = ApiNumbers(kMinDockerAPIVersion);
  if (!have) {
    return Fail(fmt::format("Docker reports no API version it can be checked by ({})",
                            gosem::TrimSpace(version.body)),
                ErrorCode::kFailedPrecondition);
  }
  // Major and minor are compared as numbers, so 1.9 counts as older than 1.45, which a comparison
  // of the texts would get wrong. `want` is not tested for nullopt: kMinDockerAPIVersion must be
  // of the form "MAJOR.MINOR".
  if (*have < *want) {
    return Fail(fmt::format("Docker API version {} is older than {}; update Docker", api_text,
                            kMinDockerAPIVersion),
                ErrorCode::kFailedPrecondition);
  }
  VORN_TRY(EnsureHelperImage(ctx), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::StatAt(*disk_, Binary), "runner binary");
  if (info.type != fs::FileType::kRegular) {
    return Fail(fmt::format("runner binary {} is not a regular file", Binary),
                ErrorCode::kFailedPrecondition);
  }
  return Ok();
}

// Asks for the image first and pulls it when the Engine answers 404; any other status but 200 ends
// here, because a pull would not cure it.
Status Sandbox::EnsureHelperImage(const Context& ctx) {
  if (HelperImage.empty()) {
    return Fail("this build names no sandbox helper image", ErrorCode::kFailedPrecondition);
  }
  const EngineCalls engine(*http_, Socket);
  const std::string inspect = std::string(kApiPrefix) + "/images/" + HelperImage + "/json";
  // Uses Do and not Ok2xx, since 404 is an expected answer at this point.
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse found, engine.Do(ctx, "GET", inspect), "");
  if (found.status == 200) return Ok();
  if (found.status != 404) {
    return Fail(fmt::format("docker GET {}: {}: {}", inspect, found.status, EngineMessage(found)),
                ErrorCode::kFailedPrecondition);
  }
  // The pull's progress stream, read as the filter reads one; its first failure is kept and
  // the rest of the stream is not looked at.
  dockerfilter::PullStream progress("the sandbox helper image " + HelperImage);
  std::optional<Error> failed;
  const std::string pull =
      std::string(kApiPrefix) + "/images/create?fromImage=" + gosem::QueryEscape(HelperImage);
  VORN_ASSIGN_OR_RETURN(
      const net::HttpResponse pulled,
      engine.Do(ctx, "POST", pull, nullptr, [&](std::string_view piece) -> Status {
        // After the first failure the remaining pieces are accepted and ignored. Returning the
        // failure from the sink would break off the transfer, and the pull would be reported as a
        // failed call instead of by its own message.
        if (failed) return Ok();
        if (Status fed = progress.Feed(piece); !fed) failed = std::move(fed).error();
        return Ok();
      }),
      fmt::format("pull the sandbox helper image {}", HelperImage));
  // The Engine refused the pull outright. A pull that fails later has status 200 already, because
  // the headers go out before the progress; such a failure is found in the stream below.
  if (pulled.status != 200) {
    return Fail(fmt::format("pull the sandbox helper image {}: {}: {}", HelperImage,
                            pulled.status, EngineMessage(pulled)),
                ErrorCode::kFailedPrecondition);
  }
  if (!failed) {
    // The end of the stream is judged only if no piece has failed, so the first failure is the one
    // reported.
    if (Status ended = progress.End(); !ended) failed = std::move(ended).error();
  }
  if (failed) {
    return Fail(Error::WithCause(failed->message(), *failed, ErrorCode::kFailedPrecondition));
  }
  return Ok();
}

// Makes and starts a container from `body_json`, polls it until it no longer runs and returns its
// exit code with its output. A non-zero exit code is a result for the caller to judge, not an
// error.
Expected<Sandbox::Ran> Sandbox::RunPreflight(const Context& ctx, std::string_view kind,
                                             std::string body_json) {
  const EngineCalls engine(*http_, Socket);
  // The name depends only on the kind and the owner, which lets the next run find a leftover by
  // name. It also means that two preflights of one kind for one owner must not overlap, as each
  // begins by removing the other's container.
  const std::string name = fmt::format("vorn-preflight-{}-{}", kind, Owner);
  const std::string path = std::string(kApiPrefix) + "/containers/" + gosem::PathEscape(name);
  // The container goes on every way out, also when the run's context has ended.
  const auto remove = [&] {
    // The clean-up gets a context that the caller's cancellation does not end, with its own limit
    // so that it cannot hang.
    auto [cleanup, stop] = ctx.WithoutCancel().WithTimeout(kEngineCallLimit);
    IgnoreError(engine.Do(cleanup, "DELETE", path + "?force=true"),
                "a container left behind is removed before the next preflight of its kind");
  };
  // A container of an earlier run would make the creation fail on a name conflict. Usually there
  // is none, and the Engine's 404 is ignored.
  remove();
  VORN_ASSIGN_OR_RETURN(json::Value body, json::Parse(body_json), "");
  // Set after parsing, so these labels replace any the caller's body brings along.
  body.Set("Labels", json::Value(json::Object{{std::string(kSandboxOwnerLabel), Owner},
                                               {std::string(kUntrustedLabel), "1"}}));
  body.Set("NetworkDisabled", true);
  // Declared before the creation, so a container is also removed when the Engine made it but its
  // answer was lost.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{remove};
  VORN_TRY(engine.Ok2xx(ctx, "POST",
                        std::string(kApiPrefix) + "/containers/create?name=" +
                            gosem::QueryEscape(name),
                        &body),
           "");
  VORN_TRY(engine.Ok2xx(ctx, "POST", path + "/start"), "");
  // The limit covers the run alone: creating and starting the container are not charged to it.
  auto [run_ctx, stop] = ctx.WithTimeout(kPreflightRunLimit);
  int exit_code = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const net::HttpResponse inspect, engine.Ok2xx(run_ctx, "GET", path + "/json"),
                          "");
    Expected<json::Value> state = json::Parse(inspect.body);
    const json::Value* s = state ? state->Find("State") : nullptr;
    const json::Value* running = s != nullptr ? s->Find("Running") : nullptr;
    // An answer without a readable state counts as ended, so the loop cannot go on forever over
    // it. The exit code is then -1, which callers treat as a failure.
    if (running == nullptr || running->IfBool().value_or(false) == false) {
      const json::Value* code = s != nullptr ? s->Find("ExitCode") : nullptr;
      exit_code = code != nullptr ? static_cast<int>(code->AsInt64().value_or(-1)) : -1;
      break;
    }
    VORN_TRY(run_ctx.Sleep(kWaitPoll), "the preflight container did not end in time");
  }
  // Read under the caller's context, not run_ctx, whose time may be nearly used up. The container
  // still exists here, because `cleanup` runs only when the function returns.
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse logs,
                        engine.Ok2xx(ctx, "GET", path + "/logs?stdout=1&stderr=1"), "");
  return Ran{.exit_code = exit_code, .output = Demultiplex(logs.body)};
}

Status Sandbox::checkChromiumImage(const Context& ctx, std::string_view script,
                                   const BrowserConfig& browser) {
  // A disabled browser passes without a call to the Engine.
  if (!browser.Enabled) return Ok();
  const auto fail = [](const Error& cause) {
    return Fail(Error::WithCause(
        "browser preflight: " + cause.message() +
            "; verify the image and unprivileged user namespaces on the Docker host",
        cause, ErrorCode::kFailedPrecondition));
  };
  json::Value host = LockedDown();
  // Docker counts CPU time in billionths of a CPU: 1.5 CPUs become 1500000000. Rounding avoids
  // losing a unit to a product that falls just below the whole number.
  host.Set("NanoCpus", static_cast<std::int64_t>(std::llround(browser.CPUs * 1e9)));
  // Mebibytes to bytes: 512 << 20 is 536870912. ShmSize below is converted in the same way.
  host.Set("Memory", browser.MemoryMiB << 20);
  host.Set("PidsLimit", browser.Pids);
  host.Set("ShmSize", browser.ShmMiB << 20);
  const json::Value body(json::Object{
      {"Image", browser.Image},
      {"Cmd", json::Value(json::Array{json::Value("node"), json::Value("-e"),
                                      json::Value(script)})},
      {"HostConfig", host},
  });
  Expected<Ran> ran = RunPreflight(ctx, "browser", json::WriteCompact(body));
  if (!ran) {
    // When the caller's context has ended, the error is passed on without the advice about the
    // image, which is not what stopped the run.
    if (ctx.Done()) return Fail(ran.error());
    return fail(ran.error());
  }
  // Exit status 0 is not enough, because an image may end well without having run the script; the
  // marker must appear too. It may stand anywhere, as a browser can write other lines around it.
  if (ran->exit_code != 0 || ran->output.find(kChromiumReady) == std::string::npos) {
    return fail(Error(fmt::format("exit status {}: {}", ran->exit_code, Quote(ran->output)),
                      ErrorCode::kFailedPrecondition));
  }
  return Ok();
}

// First lets the runner binary state its audit protocol in a container of the helper image, then
// tries the scanner image with the browser check. A runner binary that fails ends the check before
// the scanner image is started.
Status Sandbox::CheckAudit(const Context& ctx, std::string_view scanner_image,
                           std::string_view script) {
  json::Value host = LockedDown();
  // A mount record, not a bind text, so that no character of the path changes its meaning.
  host.Set("Mounts", json::Value(json::Array{json::Value(json::Object{
                         {"Type", "bind"}, {"Source", Binary}, {"Target", "/vorn"},
                         {"ReadOnly", true}})}));
  const json::Value body(json::Object{
      {"Image", HelperImage},
      {"Entrypoint", json::Value(json::Array{json::Value("/vorn")})},
      {"Cmd", json::Value(json::Array{json::Value("worker:ai:egress"),
                                      json::Value("--audit-check")})},
      {"HostConfig", host},
  });
  Expected<Ran> ran = RunPreflight(ctx, "audit", json::WriteCompact(body));
  if (!ran) return Fail(Error::Wrap("audit preflight", ran.error()));
  // The whole trimmed output must equal the protocol name, so one extra line is already a failure,
  // unlike the marker search of the browser check.
  if (ran->exit_code != 0 || gosem::TrimSpace(ran->output) != kAuditProtocol) {
    return Fail(fmt::format("audit preflight: the runner binary does not speak {} (exit status "
                            "{}: {})",
                            kAuditProtocol, ran->exit_code, Quote(ran->output)),
                ErrorCode::kFailedPrecondition);
  }
  // Enabled must be set, or checkChromiumImage would return success without a run. The limits are
  // the defaults of BrowserConfig.
  BrowserConfig scanner{.Enabled = true, .Image = std::string(scanner_image)};
  VORN_TRY(scanner.Validate(), "audit preflight");
  return checkChromiumImage(ctx, script, scanner);
}

// ---- The script runner ----------------------------------------------------------------------

namespace {

// Where the sidecars and the runner see the runner binary.
constexpr std::string_view kSidecarBinary = "/vorn";
constexpr std::string_view kRunnerBinary = "/usr/local/bin/vorn";

// Runs `fn` when the scope ends, whichever way.
struct OnExit {
  std::function<void()> fn;
  ~OnExit() {
    if (fn) fn();
  }
};

std::string ContainerPath(std::string_view name) {
  return std::string(kApiPrefix) + "/containers/" + gosem::PathEscape(name);
}

// An empty `runner` leaves out the run's label: the volumes of a checkout and the removal
// container belong to the owner and not to a single run.
json::Value LabelsOf(const std::string& owner, const std::string& runner) {
  json::Value labels(json::Object{{std::string(kSandboxOwnerLabel), owner},
                                  {std::string(kUntrustedLabel), "1"}});
  if (!runner.empty()) labels.Set(std::string(kRunnerLabel), runner);
  return labels;
}

json::Value Strings(const std::vector<std::string>& words) {
  json::Array out;
  for (const std::string& word : words) out.push_back(json::Value(word));
  return json::Value(std::move(out));
}

json::Value BindMount(const std::string& source, std::string_view target, bool read_only) {
  // A mount of type "bind" makes Docker refuse a source that does not exist, whereas the short
  // bind text would create an empty directory in its place.
  return json::Value(json::Object{{"Type", "bind"},
                                  {"Source", source},
                                  {"Target", std::string(target)},
                                  {"ReadOnly", read_only}});
}

// A volume mount of the Engine's mount format, the sub-path only below the volume's root.
json::Value VolumeMount(const std::string& volume, std::string_view subpath,
                        std::string_view target, bool read_only) {
  // Without NoCopy Docker fills an empty volume with what the image has at the target. The volumes
  // here are host directories, so image files would land in the checkout.
  json::Value options(json::Object{{"NoCopy", true}});
  if (!subpath.empty()) options.Set("Subpath", std::string(subpath));
  return json::Value(json::Object{{"Type", "volume"},
                                  {"Source", volume},
                                  {"Target", std::string(target)},
                                  {"ReadOnly", read_only},
                                  {"VolumeOptions", std::move(options)}});
}

// The host configuration of every sandbox container.
json::Value Confined(const std::string& network, json::Array mounts, std::int64_t pids) {
  // The network is a network's name, or "none" as RemoveDirectory passes it. The root file system
  // stays writable here, unlike in LockedDown.
  return json::Value(json::Object{
      {"NetworkMode", network},
      {"Mounts", json::Value(std::move(mounts))},
      {"CapDrop", json::Value(json::Array{json::Value("ALL")})},
      {"SecurityOpt", json::Value(json::Array{json::Value("no-new-privileges")})},
      {"PidsLimit", pids},
  });
}

// {"EndpointsConfig": {NETWORK: {"Aliases": [...]} or {}}}, in the order given.
json::Value Endpoints(const std::vector<std::pair<std::string, std::string>>& networks) {
  json::Value endpoints(json::Object{});
  for (const auto& [network, alias] : networks) {
    json::Value endpoint(json::Object{});
    // An empty alias leaves the endpoint as {}, which joins the network without an extra name.
    if (!alias.empty()) endpoint.Set("Aliases", json::Value(json::Array{json::Value(alias)}));
    endpoints.Set(network, std::move(endpoint));
  }
  return json::Value(json::Object{{"EndpointsConfig", std::move(endpoints)}});
}

// A module alias that names a volume and a directory of its own.
bool SafeAlias(std::string_view alias) {
  // The alias becomes part of a volume name and of a host path, so it must not lead out of the
  // modules directory: ".." and ".git" fail on the first character, "a/b" on the slash. "core-2.x"
  // passes.
  return !alias.empty() && alias.front() != '.' && alias.front() != '-' &&
         alias.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
             std::string_view::npos;
}

// A list filter of one label, query-escaped.
std::string LabelFilter(std::string_view label, std::string_view value) {
  // For the label "k" and the value "v" the text before escaping is {"label":["k=v"]}, the filter
  // format of the Engine's list calls.
  return gosem::QueryEscape(json::WriteCompact(json::Value(json::Object{
      {"label", json::Value(json::Array{json::Value(std::string(label) + "=" + std::string(value))})}})));
}

}  // namespace

// Six random bytes give 12 hex digits, used to tell the names of one run from another's. Random,
// when set, replaces the system's source and makes the names predictable.
std::string Sandbox::RandomHex() const {
  std::array<unsigned char, 6> bytes{};
  if (Random != nullptr) {
    Random->Fill(bytes);
  } else {
    crypto::RandomBytes(bytes);
  }
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Works in three steps: copy the remembered anchor under the lock, make the missing volumes
// without it, and merge the result under the lock again. A failure in the middle leaves the
// remembered anchor unchanged, and the next call tries the same names again.
Expected<Sandbox::Anchor> Sandbox::EnsureAnchor(const Context& ctx, std::string_view dir,
                                                const std::vector<std::string>& writable) {
  // Cleaning makes "/a/b/" and "/a/b" the same key, so both share one anchor. ReleaseSources
  // cleans its argument likewise.
  const std::string checkout = gosem::Clean(dir);
  if (!checkout.starts_with('/') || checkout == "/") {
    return Fail(fmt::format("sandbox checkout {} is not an absolute directory", gosem::Quote(dir)),
                ErrorCode::kInvalidArgument);
  }
  // All aliases are checked before the first volume is made, so a bad one leaves nothing behind.
  for (const std::string& alias : writable) {
    if (!SafeAlias(alias)) {
      return Fail(fmt::format("invalid module alias {}", gosem::Quote(alias)),
                  ErrorCode::kInvalidArgument);
    }
  }
  Anchor anchor;
  {
    const std::scoped_lock lock(state_->mu);
    if (const auto found = state_->anchors.find(checkout); found != state_->anchors.end()) {
      anchor = found->second;
    }
  }
  // The volumes still to make: name and host directory.
  std::vector<std::pair<std::string, std::string>> wanted;
  // An empty key marks an anchor that was not in the map.
  if (anchor.key.empty()) {
    // Derived from the path, so the same checkout gets the same volume names in every process. Two
    // callers that get here at once ask for identical volumes.
    anchor.key = crypto::Sha256Hex(checkout).substr(0, 12);
    const std::string prefix = "vorn-src-" + anchor.key;
    anchor.checkout_volume = prefix + "-checkout";
    anchor.modules_volume = prefix + "-modules";
    anchor.module_cache = CacheDir + "/" + Owner + "/.module-cache/" + anchor.key;
    // The directory is the device of the modules volume, so it has to exist before a container
    // mounts that volume.
    VORN_TRY(disk_->MakeDirs(fs::DiskName(anchor.module_cache), 0700), "make the module cache");
    wanted.emplace_back(anchor.checkout_volume, checkout);
    wanted.emplace_back(anchor.modules_volume, anchor.module_cache);
  }
  for (const std::string& alias : writable) {
    // Aliases known from an earlier call have their volume already; only new ones are added to
    // `wanted`.
    if (anchor.module_volumes.contains(alias)) continue;
    const std::string volume = "vorn-src-" + anchor.key + "-module-" + alias;
    anchor.module_volumes.emplace(alias, volume);
    wanted.emplace_back(volume, checkout + "/.vorn/modules/" + alias);
  }
  const EngineCalls engine(*http_, Socket);
  for (const auto& [name, device] : wanted) {
    // With these options the local driver mounts the host directory `device` instead of storage of
    // its own. For the alias "core" the device is CHECKOUT/.vorn/modules/core.
    const json::Value body(json::Object{
        {"Name", name},
        {"Driver", "local"},
        {"DriverOpts", json::Value(json::Object{{"type", "none"}, {"o", "bind"}, {"device", device}})},
        {"Labels", LabelsOf(Owner, "")},
    });
    VORN_TRY(engine.Ok2xx(ctx, "POST", std::string(kApiPrefix) + "/volumes/create", &body),
             "make the sandbox volume " + name);
  }
  const std::scoped_lock lock(state_->mu);
  // Another caller may have stored this checkout while the lock was free. The first anchor then
  // stays, and the module volumes are merged; insert keeps entries that are there already.
  Anchor& kept = state_->anchors[checkout];
  if (kept.key.empty()) {
    kept = anchor;
  } else {
    kept.module_volumes.insert(anchor.module_volumes.begin(), anchor.module_volumes.end());
  }
  // The copy that is returned is made while the lock is still held.
  return kept;
}

Status Sandbox::Remove(const Context& ctx, const Removal& removal) const {
  const EngineCalls engine(*http_, Socket);
  std::string path;
  // The kinds in use are "container", "network" and "volume"; anything that is neither of the
  // first two is taken for a volume. The force option lets Docker remove a container that still
  // runs.
  if (removal.kind == "container") {
    path = ContainerPath(removal.name) + "?force=true";
  } else if (removal.kind == "network") {
    path = std::string(kApiPrefix) + "/networks/" + gosem::PathEscape(removal.name);
  } else {
    path = std::string(kApiPrefix) + "/volumes/" + gosem::PathEscape(removal.name);
  }
  const std::string what = "remove sandbox " + removal.kind + " " + removal.name;
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, engine.Do(ctx, "DELETE", path), what);
  // What is gone already needs no removal.
  if (response.status / 100 == 2 || response.status == 404) return Ok();
  return Fail(fmt::format("{}: {}: {}", what, response.status, EngineMessage(response)),
              ErrorCode::kFailedPrecondition);
}

// The failure is returned as well as queued, so a caller may ignore it without losing the removal.
Status Sandbox::RemoveOrQueue(const Context& ctx, const Removal& removal) {
  Status removed = Remove(ctx, removal);
  if (!removed) {
    const std::scoped_lock lock(state_->mu);
    // One entry per kind and name is enough, so a removal that fails repeatedly does not make the
    // list grow.
    const bool queued = std::any_of(state_->pending.begin(), state_->pending.end(),
                                    [&](const Removal& r) {
                                      return r.kind == removal.kind && r.name == removal.name;
                                    });
    if (!queued) state_->pending.push_back(removal);
  }
  return removed;
}

std::vector<Error> Sandbox::retryRemovals(const Context& ctx) {
  std::vector<Removal> due;
  {
    const std::scoped_lock lock(state_->mu);
    // Taking the whole list frees the lock for the Engine calls. RemoveOrQueue puts failures into
    // the now empty list, so each entry is tried once per round.
    due.swap(state_->pending);
  }
  std::vector<Error> failed;
  for (const Removal& removal : due) {
    if (Status removed = RemoveOrQueue(ctx, removal); !removed) {
      failed.push_back(std::move(removed).error());
    }
  }
  return failed;
}

std::size_t Sandbox::pendingRemovals() const {
  const std::scoped_lock lock(state_->mu);
  return state_->pending.size();
}

// The runner is attached to an internal network only. It reaches the Engine through the filter,
// which holds the Docker socket, and other hosts through the egress proxy, which is on both
// networks. The result is the exit code of the runner, also when that is not 0; an error means
// that the sandbox itself failed or the command was refused.
Expected<int> Sandbox::RunScript(const Context& ctx, const ScriptRun& run) {
  // The gate comes before anything else is asked of the Engine.
  if (!commandpolicy::IsUntrustedCommand(run.Command)) {
    return Fail(fmt::format("command {} is not allowed in the sandbox", gosem::Quote(run.Command)),
                ErrorCode::kPermissionDenied);
  }
  // Makes the volumes if Prepare has not done so, and gives the names the mounts below refer to.
  VORN_ASSIGN_OR_RETURN(const Anchor anchor, EnsureAnchor(ctx, run.Dir, run.WritableModules), "");
  const EngineCalls engine(*http_, Socket);
  // All names of the run share this value, for example vorn-sbx-0a1b2c3d4e5f-runner, so parallel
  // runs do not collide. It is also the value of the run's label and the filter's --runner option.
  const std::string hex = RandomHex();
  const std::string prefix = "vorn-sbx-" + hex;
  const std::string agent = prefix + "-agent";
  const std::string outside = prefix + "-egress";
  const std::string egress = prefix + "-egress-proxy";
  const std::string filter = prefix + "-docker-filter";
  const std::string runner = prefix + "-runner";
  const json::Value labels = LabelsOf(Owner, hex);

  // What was made, in order; removed in the reverse order on every way out, the runner killed
  // first when the run was cancelled.
  std::vector<Removal> made;
  bool runner_started = false;
  // Declared after `made` and `runner_started`, which it reads, and so destroyed before them.
  const OnExit teardown{[&] {
    auto [cleanup, stop] = ctx.WithoutCancel().WithTimeout(kSandboxCleanupLimit);
    if (runner_started && ctx.Done()) {
      IgnoreError(engine.Do(cleanup, "POST", ContainerPath(runner) + "/kill"),
                  "the forced removal below stops the runner in any case");
    }
    // Docker refuses to remove a network that still has containers attached; the networks were
    // made first, so the reverse order takes them last.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      IgnoreError(RemoveOrQueue(cleanup, *it), "a failed removal is queued for the clean-up loop");
    }
  }};
  // Docker gives an internal network no route to the outside.
  const auto network = [&](const std::string& name, bool internal) -> Status {
    const json::Value body(json::Object{
        {"Name", name}, {"Driver", "bridge"}, {"Internal", internal}, {"Labels", labels}});
    VORN_TRY(engine.Ok2xx(ctx, "POST", std::string(kApiPrefix) + "/networks/create", &body), "");
    // Recorded only after the Engine has confirmed the creation, so `made` lists what exists. The
    // container helper does the same.
    made.push_back({"network", name});
    return Ok();
  };
  const auto container = [&](const std::string& name, json::Value body) -> Status {
    body.Set("Labels", labels);
    VORN_TRY(engine.Ok2xx(ctx, "POST",
                          std::string(kApiPrefix) + "/containers/create?name=" +
                              gosem::QueryEscape(name),
                          &body),
             "");
    made.push_back({"container", name});
    return Ok();
  };
  const auto start = [&](const std::string& name) -> Status {
    VORN_TRY(engine.Ok2xx(ctx, "POST", ContainerPath(name) + "/start"), "");
    return Ok();
  };
  const auto sidecar = [&](std::vector<std::string> cmd, json::Array mounts,
                           const std::string& network_mode,
                           std::vector<std::pair<std::string, std::string>> networks) {
    // Each sidecar is the helper image running the mounted runner binary with another command, so
    // the binary's mount goes in front of the caller's mounts.
    json::Array all = {BindMount(Binary, kSidecarBinary, true)};
    for (json::Value& mount : mounts) all.push_back(std::move(mount));
    return json::Value(json::Object{
        {"Image", HelperImage},
        {"User", User},
        {"Entrypoint", json::Value(json::Array{json::Value(std::string(kSidecarBinary))})},
        {"Cmd", Strings(cmd)},
        {"HostConfig", Confined(network_mode, std::move(all), PidsLimit)},
        {"NetworkingConfig", Endpoints(networks)},
    });
  };

  json::Value module_volumes(json::Object{});
  for (const auto& alias : run.WritableModules) {
    // EnsureAnchor was given this same list, so at() finds each alias.
    module_volumes.Set(alias, anchor.module_volumes.at(alias));
  }
  std::vector<std::string> filter_cmd = {
      "worker:ai:dockerfilter",
      "--listen=:2375",
      "--runner=" + hex,
      "--checkout=" + std::string(kSandboxCheckout),
      "--checkout-volume=" + anchor.checkout_volume,
      "--modules=" + std::string(kSandboxModules),
      "--modules-volume=" + anchor.modules_volume,
      "--network=" + agent,
      "--proxy=" + std::string(kEgressProxyURL),
      "--module-volumes=" + json::WriteCompact(module_volumes),
      "--protect-git",
  };
  // The optional flags are left out when there is nothing to say, so the filter does not get an
  // option with an empty value.
  if (run.ReadOnly) filter_cmd.push_back("--checkout-read-only");
  if (!run.WritableModules.empty()) {
    filter_cmd.push_back("--writable-modules=" + gosem::JoinStrings(run.WritableModules, ","));
  }
  if (!Registries.empty()) filter_cmd.push_back("--registries=" + gosem::JoinStrings(Registries, ","));

  // The runner sees the checkout as the filter's translation of a bind of it shows it to the
  // containers the runner makes: the repository metadata and the module cache read-only, each
  // editable module from its own volume with its metadata read-only.
  const std::string checkout(kSandboxCheckout);
  const std::string modules(kSandboxModules);
  // The inner mounts cover parts of the outer ones: checkout/.git stays read-only even when the
  // checkout around it is writable.
  json::Array runner_mounts = {
      BindMount(Binary, kRunnerBinary, true),
      VolumeMount(anchor.checkout_volume, "", checkout, run.ReadOnly),
      VolumeMount(anchor.checkout_volume, ".git", checkout + "/.git", true),
      VolumeMount(anchor.modules_volume, "", modules, true),
  };
  // An editable module is mounted over its place in the read-only module directory, which makes
  // that one subdirectory writable unless the run is read-only.
  for (const std::string& alias : run.WritableModules) {
    const std::string& volume = anchor.module_volumes.at(alias);
    runner_mounts.push_back(VolumeMount(volume, "", modules + "/" + alias, run.ReadOnly));
    runner_mounts.push_back(VolumeMount(volume, ".git", modules + "/" + alias + "/.git", true));
  }
  // DOCKER_HOST is what Docker clients read to find their daemon, so the ones in the runner need
  // no other setting.
  std::vector<std::string> env = dockerfilter::withProxyEnv(
      {"DOCKER_HOST=" + std::string(kDockerHost)}, kEgressProxyURL);
  env.push_back("VORN_SANDBOX_NETWORK=" + agent);
  // The arguments are passed as separate words without a shell, so spaces and quotes in them keep
  // their plain meaning. --untrusted stands before the command.
  std::vector<std::string> runner_cmd = {"--untrusted", run.Command};
  runner_cmd.insert(runner_cmd.end(), run.Args.begin(), run.Args.end());
  json::Value runner_body(json::Object{
      {"Image", HelperImage},
      {"User", User},
      {"Entrypoint", json::Value(json::Array{json::Value(std::string(kRunnerBinary))})},
      {"Cmd", Strings(runner_cmd)},
      {"WorkingDir", checkout},
      {"Env", Strings(env)},
      {"HostConfig", Confined(agent, std::move(runner_mounts), PidsLimit)},
      {"NetworkingConfig", Endpoints({{agent, ""}})},
  });

  // The filter runs as User too: the socket's group lets it reach the Engine.
  json::Value filter_body =
      sidecar(filter_cmd, {BindMount(Socket, "/var/run/docker.sock", false)}, agent,
              {{agent, "docker" + std::string(sandboxnet::kAliasSuffix)}});
  // Docker takes the numeric group ID of the host's socket, so the image needs no group of that
  // name. If the socket cannot be examined, the filter is made without the extra group.
  if (Expected<fs::FileInfo> socket = fs::StatAt(*disk_, Socket); socket) {
    json::Value host = *filter_body.Find("HostConfig");
    host.Set("GroupAdd", json::Value(json::Array{json::Value(std::to_string(socket->group))}));
    filter_body.Set("HostConfig", std::move(host));
  }
  // The networks come first because the containers name them. Both sidecars are started before the
  // runner is made, so their aliases exist on the agent network when the script begins. The first
  // failure ends the sequence, and `teardown` removes what `made` holds by then.
  const auto set_up = [&]() -> Status {
    VORN_TRY(network(agent, true), "");
    VORN_TRY(network(outside, false), "");
    // The proxy joins both networks in one creation; only on the agent network does it have the
    // alias by which the runner finds it.
    VORN_TRY(container(egress, sidecar({"worker:ai:egress", "--listen=:3128"}, {}, outside,
                                       {{outside, ""},
                                        {agent, "egress" + std::string(sandboxnet::kAliasSuffix)}})),
             "");
    VORN_TRY(container(filter, std::move(filter_body)), "");
    VORN_TRY(start(egress), "");
    VORN_TRY(start(filter), "");
    VORN_TRY(container(runner, std::move(runner_body)), "");
    VORN_TRY(start(runner), "");
    // Set after the start has succeeded, so the teardown does not try to kill a container that was
    // not started.
    runner_started = true;
    return Ok();
  };
  VORN_TRY(set_up(), "start the sandbox");

  // The runner's output as it comes, each frame to its stream.
  dockerfilter::EngineLogReader frames;
  // A frame may be split over several pieces, so `frames` keeps its state between calls and has to
  // live as long as the request.
  const auto sink = [&](std::string_view piece) -> Status {
    return frames.Feed(piece, [&](std::uint8_t stream, std::string_view payload) -> Status {
      // Stream 2 is standard error; any other number goes to standard output. With a null writer
      // the payload is dropped, but the frames are still read to the end.
      std::ostream* out = stream == 2 ? run.Stderr : run.Stdout;
      if (out != nullptr) out->write(payload.data(), static_cast<std::streamsize>(payload.size()));
      return Ok();
    });
  };
  const std::string path = ContainerPath(runner);
  // This call blocks until the runner ends, when Docker closes a followed log. It has no time
  // limit of its own, so a long script is bounded by the caller's context alone.
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse logs,
                        engine.Do(ctx, "GET", path + "/logs?follow=1&stdout=1&stderr=1", nullptr,
                                  sink, true),
                        "follow the sandbox's output");
  if (logs.status != 200) {
    return Fail(fmt::format("follow the sandbox's output: {}: {}", logs.status, EngineMessage(logs)),
                ErrorCode::kFailedPrecondition);
  }
  // The runner has normally ended by now and the answer comes at once. The container is still
  // there to be asked, since it is removed only by `teardown`.
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse waited,
                        engine.Do(ctx, "POST", path + "/wait", nullptr, nullptr, true),
                        "wait for the sandbox");
  Expected<json::Value> answer = json::Parse(waited.body);
  const json::Value* code = answer && waited.status == 200 ? answer->Find("StatusCode") : nullptr;
  // An answer that is not 200, is no JSON or lacks a StatusCode ends in the error below, so it
  // cannot pass for exit code 0.
  const Expected<std::int64_t> status =
      code != nullptr ? code->AsInt64() : Fail("the Engine's answer has no StatusCode");
  if (!status) {
    return Fail(fmt::format("wait for the sandbox: {}: {}", waited.status, EngineMessage(waited)),
                ErrorCode::kFailedPrecondition);
  }
  return static_cast<int>(*status);
}

// Forgets the checkout and removes its volumes. The host directories behind the volumes stay,
// including the module cache, because removing a bind volume does not touch its device. An unknown
// directory is no error.
void Sandbox::ReleaseSources(std::string_view dir) {
  Anchor anchor;
  {
    const std::scoped_lock lock(state_->mu);
    const auto found = state_->anchors.find(gosem::Clean(dir));
    if (found == state_->anchors.end()) return;
    // Taken out of the map under the lock, so a second call finds nothing and a later EnsureAnchor
    // builds the anchor anew.
    anchor = std::move(found->second);
    state_->anchors.erase(found);
  }
  // One limit covers all the removals together. It does not depend on a caller's context, so the
  // volumes also go after a cancelled run.
  auto [ctx, stop] = Context::Background().WithTimeout(kSandboxCleanupLimit);
  std::vector<std::string> volumes = {anchor.checkout_volume, anchor.modules_volume};
  for (const auto& [alias, volume] : anchor.module_volumes) volumes.push_back(volume);
  for (const std::string& volume : volumes) {
    IgnoreError(RemoveOrQueue(ctx, {"volume", volume}),
                "a failed removal is queued for the clean-up loop");
  }
}

// Continues after a failure so that one stubborn object does not keep the others alive, and
// returns the first error at the end. It calls Remove directly, so failures here are not queued.
Status Sandbox::RemoveLabelled(const Context& ctx, std::string_view label, bool with_volumes) {
  const EngineCalls engine(*http_, Socket);
  const std::string filters = LabelFilter(label, Owner);
  std::optional<Error> first;
  const auto keep = [&](Status status) {
    if (!status && !first) first = std::move(status).error();
  };
  // The names or IDs of a listing: `list` the array member (or the answer itself) and `key`
  // the member of each entry.
  const auto listed = [&](std::string path, std::string_view list,
                          std::string_view key) -> Expected<std::vector<std::string>> {
    VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, engine.Ok2xx(ctx, "GET", path), "");
    VORN_ASSIGN_OR_RETURN(const json::Value answer, json::Parse(response.body),
                          "read the Engine's listing " + path);
    // Containers and networks are listed as a bare array, volumes as an object with the array in
    // "Volumes". If that member is null or absent, the list is empty and not an error.
    const json::Value* entries = list.empty() ? &answer : answer.Find(list);
    std::vector<std::string> out;
    if (entries != nullptr && entries->IfArray() != nullptr) {
      for (const json::Value& entry : *entries->IfArray()) {
        const json::Value* name = entry.Find(key);
        if (name != nullptr && name->is_string()) out.emplace_back(*name->IfString());
      }
    }
    return out;
  };
  const auto remove_all = [&](std::string_view kind, std::string path, std::string_view list,
                              std::string_view key) {
    Expected<std::vector<std::string>> names = listed(std::move(path), list, key);
    // A listing that fails is recorded like a failed removal, and the next kind is still tried.
    if (!names) return keep(Fail(names.error()));
    for (const std::string& name : *names) keep(Remove(ctx, {std::string(kind), name}));
  };
  // all=1 includes stopped containers, which Docker otherwise leaves out. Containers go first,
  // because networks and volumes in use cannot be removed.
  remove_all("container", std::string(kApiPrefix) + "/containers/json?all=1&filters=" + filters,
             "", "Id");
  remove_all("network", std::string(kApiPrefix) + "/networks?filters=" + filters, "", "Id");
  if (with_volumes) {
    remove_all("volume", std::string(kApiPrefix) + "/volumes?filters=" + filters, "Volumes",
               "Name");
  }
  if (first) return Fail(*first);
  return Ok();
}

Status Sandbox::RemoveStale(const Context& ctx) {
  // The label names the owner and not a run, so containers still at work for this owner are
  // removed as well; call it before new work starts.
  return RemoveLabelled(ctx, kSandboxOwnerLabel, true);
}

Status Sandbox::removeAuditStale(const Context& ctx) {
  // Volumes are left alone under this label.
  return RemoveLabelled(ctx, kAuditOwnerLabel, false);
}

// Deletes the tree from a container running as root, so files that another user created in it can
// be removed too. The result is then checked on the host.
Status Sandbox::RemoveDirectory(const Context& ctx, std::string_view dir) {
  const std::string tree = gosem::Clean(dir);
  // Refuses relative paths and the root; without a parent directory there would be nothing to
  // mount.
  if (!tree.starts_with('/') || tree == "/") {
    return Fail(fmt::format("sandbox removal of {} needs an absolute directory", gosem::Quote(dir)),
                ErrorCode::kInvalidArgument);
  }
  const std::string what = "remove " + tree + " in the sandbox";
  const EngineCalls engine(*http_, Socket);
  const std::string name = "vorn-sbx-" + RandomHex() + "-remove";
  // The parent is mounted, not the tree itself, because a mount point cannot be unlinked. For
  // /work/jobs/7 the container sees /work/jobs as /parent and removes /parent/7. The "--" keeps a
  // name with a leading hyphen from being read as an option.
  json::Value host = Confined("none", {BindMount(gosem::Dir(tree), "/parent", false)}, PidsLimit);
  // Root needs no more than these two to unlink what other users own.
  host.Set("CapAdd", json::Value(json::Array{json::Value("DAC_OVERRIDE"), json::Value("FOWNER")}));
  const json::Value body(json::Object{
      {"Image", HelperImage},
      {"User", "0"},
      {"Entrypoint", json::Value(json::Array{json::Value("rm")})},
      {"Cmd", Strings({"-rf", "--", "/parent/" + gosem::Base(tree)})},
      {"Labels", LabelsOf(Owner, "")},
      {"HostConfig", std::move(host)},
  });
  VORN_TRY(engine.Ok2xx(ctx, "POST",
                        std::string(kApiPrefix) + "/containers/create?name=" + gosem::QueryEscape(name),
                        &body),
           what);
  // Set up once the container exists; it then covers a failed start, a failed wait and the normal
  // end.
  const OnExit remove{[&] {
    auto [cleanup, stop] = ctx.WithoutCancel().WithTimeout(kSandboxCleanupLimit);
    IgnoreError(RemoveOrQueue(cleanup, {"container", name}),
                "a failed removal is queued for the clean-up loop");
  }};
  VORN_TRY(engine.Ok2xx(ctx, "POST", ContainerPath(name) + "/start"), what);
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse waited,
                        engine.Do(ctx, "POST", ContainerPath(name) + "/wait", nullptr, nullptr, true),
                        what);
  Expected<json::Value> answer = json::Parse(waited.body);
  const json::Value* code = answer && waited.status == 200 ? answer->Find("StatusCode") : nullptr;
  // A failed or unreadable answer becomes -1 and so counts as a failure.
  const std::int64_t status = code != nullptr ? code->AsInt64().value_or(-1) : -1;
  if (status != 0) {
    return Fail(fmt::format("{}: exit status {}", what, status), ErrorCode::kFailedPrecondition);
  }
  // Lstat does not follow links, so a symbolic link left at this place also counts as still there.
  // Only a not-found error is success; any other error leaves the outcome unknown and is returned.
  Expected<fs::FileInfo> left = disk_->Lstat(fs::DiskName(tree));
  if (left) return Fail(what + ": the tree is still there", ErrorCode::kFailedPrecondition);
  if (!fs::IsMissing(left.error(), fs::Missing::kNotFound)) return Fail(Error::Wrap(what, left.error()));
  return Ok();
}

// ---- Module sources ---------------------------------------------------------------------------

namespace {

// The pieces a module file is copied in.
constexpr std::size_t kModuleCopyChunkBytes = std::size_t{64} << 10;

// A commit name of SHA-1 or SHA-256 Git.
bool SnapshotName(std::string_view commit) {
  // Full names of 40 or 64 hex digits are accepted. Branch names and short forms could mean
  // another commit later, and a leading hyphen would be read by Git as an option.
  return (commit.size() == 40 || commit.size() == 64) &&
         commit.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Copies the regular file `from` (as Lstat found it, `info`) to `to` with its permissions,
// streamed through a bounded buffer. `from` is opened with no symbolic link on the way and may
// have grown by at most one byte since `info` was taken; more fails as a whole read of that
// bound does ("read FROM: file too large (over N bytes)", the absolute path as the whole disk
// names it), and `to` is left as it was.
Status CopyFile(fs::FileSystem& disk, const std::string& from, const std::string& to,
                const fs::FileInfo& info) {
  // For a file of 100 bytes the bound is 101: reading 101 bytes still passes, 102 fail.
  const std::size_t max_bytes = static_cast<std::size_t>(info.size_bytes) + 1;
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file,
                        disk.OpenFileNoLinks(fs::DiskName(from)), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo opened, file->Stat(), "");
  // Refuses a file that has already grown before anything is written.
  if (opened.size_bytes > static_cast<std::int64_t>(max_bytes)) {
    return Fail(confined::FileTooLarge("read", from, max_bytes));
  }
  const confined::ContentSource content = [&](const confined::ContentSink& sink) -> Status {
    std::string buffer(kModuleCopyChunkBytes, '\0');
    std::size_t copied = 0;
    while (true) {
      VORN_ASSIGN_OR_RETURN(const std::size_t n, file->Read(std::span<char>(buffer)), "");
      if (n == 0) return Ok();
      // The file may still grow while it is read, so the bytes that really arrive are counted as
      // well.
      copied += n;
      if (copied > max_bytes) return Fail(confined::FileTooLarge("read", from, max_bytes));
      VORN_TRY(sink(std::string_view(buffer).substr(0, n)), "");
    }
  };
  // The mask keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
  // sticky.
  return disk.WriteFileFrom(fs::DiskName(to), content, info.permissions & 0777,
                            fs::WriteOptions{});
}

// Copies the tree `from` to `to` (which must not exist) through `disk`, links copied as links.
Status CopyTree(fs::FileSystem& disk, const std::string& from, const std::string& to) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo top, disk.Lstat(fs::DiskName(from)), "");
  VORN_TRY(disk.MakeDir(fs::DiskName(to), top.permissions & 0777), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, disk.ReadDir(fs::DiskName(from)), "");
  for (const fs::DirEntry& entry : entries) {
    const std::string source = from + "/" + entry.name;
    const std::string target = to + "/" + entry.name;
    // Lstat reports a link as a link, so the walk does not leave the tree through one and cannot
    // run in circles.
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, disk.Lstat(fs::DiskName(source)), "");
    switch (info.type) {
      case fs::FileType::kDirectory:
        VORN_TRY(CopyTree(disk, source, target), "");
        break;
      case fs::FileType::kRegular:
        VORN_TRY(CopyFile(disk, source, target, info), "");
        break;
      case fs::FileType::kSymlink: {
        // The link's text is copied unchanged and not checked, so a relative link is resolved from
        // its new place.
        VORN_ASSIGN_OR_RETURN(const std::string link, disk.ReadLink(fs::DiskName(source)), "");
        VORN_TRY(disk.Symlink(link, fs::DiskName(target)), "");
        break;
      }
      default:
        break;  // sockets, devices and pipes are no module source
    }
  }
  return Ok();
}

}  // namespace

// Fetches the declared modules into the anchor's cache and then replaces the copy of each one
// under .vorn/modules of the checkout. ModuleSources works in both directions: a commit given for
// a module is checked out first, and the commit actually used is written back.
Status Sandbox::SyncModules(const Context& ctx, ScriptRun& run, const Anchor& anchor) {
  // A stream without a buffer discards what is written, so the code below needs no test for null
  // writers.
  std::ostream discard(nullptr);
  std::ostream& out = run.Stdout != nullptr ? *run.Stdout : discard;
  std::ostream& err = run.Stderr != nullptr ? *run.Stderr : discard;
  // The worker's world with the run's writer as its output.
  const outside::Outside world{.disk = World->disk,
                               .clock = World->clock,
                               .launcher = World->launcher,
                               .http = World->http,
                               .random = World->random,
                               .in = World->in,
                               .out = out,
                               .err = err,
                               .env = World->env,
                               .console = World->console,
                               .pid = World->pid,
                               .program = World->program,
                               .host_name = World->host_name,
                               .system_name = World->system_name,
                               .interfaces = World->interfaces,
                               .dialer = World->dialer};
  const std::string checkout = gosem::Clean(run.Dir);
  const Context sync_ctx = terminal::WithFileSystem(ctx, *disk_);
  out << "Synchronising the project's modules\n";
  // Only the fetch: no module manifest runs on the host.
  VORN_TRY(modulesc::Sync(sync_ctx, world,
                          modulesc::SyncRequest{.Root = checkout,
                                                .Dir = anchor.module_cache,
                                                .FetchOnly = true},
                          run.auth),
           "");
  VORN_ASSIGN_OR_RETURN(const std::vector<modulesc::PullSpec> declared,
                        modulesc::ReadPulls(sync_ctx, world, checkout), "");
  // Writable and managed modules are skipped below, because replacing their directories would
  // destroy the work in them.
  const auto owned = [&](const std::string& name) {
    return std::ranges::find(run.WritableModules, name) != run.WritableModules.end() ||
           std::ranges::find(run.ManagedModules, name) != run.ManagedModules.end();
  };
  for (const modulesc::PullSpec& spec : declared) {
    if (owned(spec.Name)) continue;
    const std::string cached = anchor.module_cache + "/" + spec.Name;
    Expected<fs::FileInfo> cache = disk_->Lstat(fs::DiskName(cached));
    // A declared module without a directory in the cache is passed over without an error, and its
    // place in the checkout stays as it is.
    if (!cache || cache->type != fs::FileType::kDirectory) continue;
    Expected<fs::FileInfo> git = disk_->Lstat(fs::DiskName(cached + "/.git"));
    if (git && git->type == fs::FileType::kDirectory) {
      if (run.ModuleSources != nullptr) {
        if (const auto pinned = run.ModuleSources->find(spec.Name);
            pinned != run.ModuleSources->end()) {
          // Checked before the text becomes an argument of Git.
          if (!SnapshotName(pinned->second)) {
            return Fail("invalid module snapshot", ErrorCode::kInvalidArgument);
          }
          // Moves the cached work tree to the pinned commit, so that the copy below takes exactly
          // that state. It must therefore come before both rev-parse and CopyTree.
          if (Status checked = modulesc::RunGit(ctx, World->launcher, cached,
                                                {"checkout", "--quiet", "--detach", pinned->second});
              !checked) {
            return Fail(Error::Wrap(fmt::format("module {} snapshot unavailable", spec.Name),
                                    checked.error()));
          }
        }
      }
      VORN_ASSIGN_OR_RETURN(const std::string head,
                            modulesc::GitOutput(ctx, World->launcher, cached, {"rev-parse", "HEAD"}),
                            fmt::format("module {}", spec.Name));
      if (run.ModuleSources != nullptr) {
        (*run.ModuleSources)[spec.Name] = std::string(gosem::TrimSpace(head));
      }
    }
    const std::string destination = checkout + "/.vorn/modules/" + spec.Name;
    Expected<fs::FileInfo> existing = disk_->Lstat(fs::DiskName(destination));
    if (existing) {
      // A link or a file at this place is refused, as replacing it could hide that something else
      // has been put there.
      if (existing->type != fs::FileType::kDirectory) {
        return Fail(fmt::format("unsafe module destination: {}", destination),
                    ErrorCode::kFailedPrecondition);
      }
      // CopyTree needs a target that does not exist, and files dropped from the module must not
      // survive from the earlier copy.
      VORN_TRY(disk_->RemoveAll(fs::DiskName(destination)), "replace module " + spec.Name);
    } else if (!fs::IsMissing(existing.error(), fs::Missing::kNoEntry)) {
      // Only a missing entry means that the place is free; any other error stops before something
      // is written.
      return Fail(existing.error());
    }
    VORN_TRY(disk_->MakeDirs(fs::DiskName(checkout + "/.vorn/modules"), 0755), "");
    VORN_TRY(CopyTree(*disk_, cached, destination), "copy module " + spec.Name);
    out << "Module " << spec.Name << " placed\n";
  }
  return Ok();
}

// The one limit covers making the volumes, the fetch and the copying. The commits used are left in
// run.ModuleSources when the caller provides it.
Status Sandbox::Prepare(const Context& parent, ScriptRun& run) {
  if (World == nullptr) {
    return Fail("module preparation needs the worker's world", ErrorCode::kFailedPrecondition);
  }
  auto [ctx, stop] = parent.WithTimeout(kPrepareLimit);
  VORN_ASSIGN_OR_RETURN(const Anchor anchor, EnsureAnchor(ctx, run.Dir, run.WritableModules), "");
  return SyncModules(ctx, run, anchor);
}

// ---- The clean-up loop ------------------------------------------------------------------------

void Worker::cleanupLoop(const Context& ctx, Sandbox& sandbox) {
  // The pause comes first, so a removal that has just failed gets some time before it is retried.
  // The loop ends when pause returns false.
  while (pause(ctx, *Clock, kCleanupInterval)) {
    if (sandbox.pendingRemovals() == 0) continue;
    // Entries that fail again are already back in the queue, so logging them is all that remains
    // to do here.
    for (const Error& failed : sandbox.retryRemovals(ctx)) {
      logf("Sandbox clean-up: {}", failed.message());
    }
  }
}

}  // namespace vorn::aiworker
