/*
 * Applies the sandbox's rules to an image build request and forwards it. Filter::build first
 * checks and rewrites the query: builder version, network, labels, build arguments and tags. It
 * then copies the body to a temporary file, because the Dockerfiles inside must be read before the
 * same bytes are sent on. The images they name are checked with the build arguments that will be
 * forwarded, so the check and the build see the same values. The file lives as long as the
 * bufferedContext, which must outlast the forward call.
 */
#include "scripts/sservices/aiworker/dockerfilter/build.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/process_env.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/build_context.h"
#include "scripts/sservices/aiworker/dockerfilter/build_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::dockerfilter {

namespace {

// The copy buffer lives on the stack, so this size is also stack use in bufferContextWithin.
constexpr std::size_t kCopyBytes = 32 * 1024;

// The query keys of POST /build.
constexpr std::string_view kBuildQuery[] = {
    "dockerfile", "t",          "q",          "nocache",  "cachefrom", "pull",
    "rm",         "forcerm",    "memory",     "memswap",  "cpushares", "cpusetcpus",
    "cpuperiod",  "cpuquota",   "buildargs",  "shmsize",  "labels",    "platform",
    "target",     "networkmode", "version",   "ulimits"};

// The proxy variables a build gets when the sandbox has an egress proxy.
constexpr std::string_view kProxyArgs[] = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy",
                                           "https_proxy"};
constexpr std::string_view kNoProxyArgs[] = {"NO_PROXY", "no_proxy"};

// Build arguments by name; a null value stays null.
using BuildArgs = std::map<std::string, std::optional<std::string>>;

// The build arguments as Go decodes a map[string]*string: absent (blank) and null are none;
// nullopt for anything but an object of strings and nulls.
std::optional<BuildArgs> DecodeBuildArgs(std::string_view raw) {
  BuildArgs args;
  // Blank text returns here since it is not JSON and would otherwise be refused by the parser.
  if (gosem::TrimSpace(raw).empty()) return args;
  const Expected<json::Value> value = json::Parse(raw);
  if (!value) return std::nullopt;
  if (value->is_null()) return args;
  const json::Object* members = value->IfObject();
  if (members == nullptr) return std::nullopt;
  for (const json::Member& member : *members) {
    if (member.value.is_null()) {
      // A null argument is kept as a name without a value, which differs from an empty string: it
      // is written back as null and gives no variable to the Dockerfile check. A repeated key
      // takes its last value.
      args.insert_or_assign(member.key, std::nullopt);
      continue;
    }
    const std::optional<std::string_view> text = member.value.IfString();
    if (!text) return std::nullopt;
    args.insert_or_assign(member.key, std::string(*text));
  }
  return args;
}

std::string EncodeBuildArgs(const BuildArgs& args) {
  json::Object object;
  for (const auto& [name, value] : args) {
    object.push_back(json::Member{name, value ? json::Value(*value) : json::Value()});
  }
  return json::WriteCompact(json::Value(std::move(object)));
}

// The client's build arguments with the sandbox's proxy and Go settings in force.
BuildArgs SandboxBuildArgs(const Config& config, BuildArgs args) {
  // The client's proxy settings go first, even when the sandbox has no proxy of its own, so a
  // client value cannot survive in either case.
  for (const std::string_view name : proxyEnvNames) args.erase(std::string(name));
  if (!config.Proxy.empty()) {
    for (const std::string_view name : kProxyArgs) args[std::string(name)] = config.Proxy;
    const std::string no_proxy = noProxyValue();
    for (const std::string_view name : kNoProxyArgs) args[std::string(name)] = no_proxy;
  }
  if (!config.GoProxy.empty()) {
    // withDependencyEnv works on NAME=value entries, so the arguments are turned into that form
    // and its result is merged back. Null arguments have no such form and are left out; they stay
    // null in args unless an entry of the same name comes back.
    std::vector<std::string> env;
    for (const auto& [name, value] : args) {
      if (value) env.push_back(name + "=" + *value);
    }
    for (const std::string& entry : withDependencyEnv(config, env)) {
      // The split is at the first equals sign, so "A=b=c" gives the name A and the value "b=c". An
      // entry without one gets an empty value.
      const std::size_t equals = entry.find('=');
      args[entry.substr(0, equals)] =
          equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    }
  }
  return args;
}

}  // namespace

Expected<bufferedContext> bufferContextWithin(fs::FileSystem& disk, std::string_view dir,
                                              ByteReader& body, std::int64_t limit) {
  VORN_ASSIGN_OR_RETURN(fs::TempFile file,
                        fs::TempFile::Create(disk, dir, "vorn-build-", ".tar"), "");
  // Any return before the end drops `file`, which closes and removes it.
  std::int64_t size = 0;
  char buffer[kCopyBytes];
  while (size <= limit) {
    // One byte past the limit is enough to tell a full context from one that is too large. With a
    // limit of 10, a body of 10 bytes is followed by a read of 1 byte that finds the end; a body
    // of 11 brings size to 11, which ends the loop and is refused below.
    const std::int64_t wanted = std::min<std::int64_t>(kCopyBytes, limit + 1 - size);
    VORN_ASSIGN_OR_RETURN(const std::size_t n,
                          body.Read(std::span<char>(buffer, static_cast<std::size_t>(wanted))), "");
    if (n == 0) break;
    VORN_TRY(file.file().Write(std::string_view(buffer, n)), "");
    size += static_cast<std::int64_t>(n);
  }
  if (size > limit) {
    return Fail(Refusal(fmt::format("build context is larger than {} bytes", limit)));
  }
  // Writing left the position at the end, and the caller reads from the start.
  VORN_TRY(file.file().Rewind(), "");
  return bufferedContext{.file = std::move(file), .size = size};
}

Expected<bufferedContext> Filter::bufferContext(ByteReader& body) const {
  VORN_CHECK(Disk != nullptr, "an image build needs the filter's disk");
  const std::string dir = TempDir.empty() ? fs::SystemTempDir(LookupProcessEnv("TMPDIR")) : TempDir;
  return bufferContextWithin(*Disk, fs::DiskName(dir), body, kMaxBuildContextBytes);
}

Status Filter::build(net::ServerResponse& w, const filterRequest& fr) const {
  VORN_ASSIGN_OR_RETURN(QueryValues values, query(fr, kBuildQuery), "");

  // An absent version means the classic builder, so it passes like "1".
  if (const std::string builder = FirstValue(values, "version"); !builder.empty() && builder != "1") {
    return Fail(Refusal("BuildKit builds are not allowed; vorn builds with the classic builder"));
  }

  const std::string network = FirstValue(values, "networkmode");
  if (network.empty() || network == "default" || network == "bridge" || network == config.Network) {
    // The default names are replaced by the sandbox's own network, so a build that names no
    // network does not land on the Engine's default one. "none" is passed on unchanged.
    values["networkmode"] = {config.Network};
  } else if (network != "none") {
    return Fail(Refusal(fmt::format("build network {} is not allowed", gosem::Quote(network))));
  }

  std::optional<std::map<std::string, std::string>> labels = StringMap(FirstValue(values, "labels"));
  // The two labels below are set after the client's are decoded, so they overwrite any the client
  // sent under those names. checkTag later reads "vorn.untrusted" to decide whether a sandboxed
  // build may replace an image.
  if (!labels) return Fail(Refusal("invalid build labels"));
  (*labels)["vorn.untrusted"] = "1";
  (*labels)[std::string(kRunnerLabel)] = config.RunnerID;
  values["labels"] = {json::WriteCompact(json::Value::FromMap(*labels))};

  std::optional<BuildArgs> given = DecodeBuildArgs(FirstValue(values, "buildargs"));
  if (!given) return Fail(Refusal("invalid build arguments"));
  const BuildArgs args = SandboxBuildArgs(config, *std::move(given));
  values["buildargs"] = {EncodeBuildArgs(args)};

  const Context& ctx = fr.request->context();
  if (const auto tags = values.find("t"); tags != values.end()) {
    // Tags are checked before the body is read, so a refused tag costs no buffering.
    for (const std::string& tag : tags->second) VORN_TRY(checkTag(ctx, fr.version, tag), "");
  }

  // The file goes with `buffered`, on every way out of this request.
  VORN_ASSIGN_OR_RETURN(bufferedContext buffered, bufferContext(fr.request->body()), "");
  fs::WritableFile& context = buffered.file.file();
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> dockerfiles,
                        readDockerfiles(context, FirstValue(values, "dockerfile")), "");

  BuildVariables variables;
  for (const auto& [name, value] : args) {
    // Null arguments are skipped so that resolveImageName falls back to the default of an ARG for
    // them.
    if (value) variables[name] = *value;
  }
  std::vector<BuildImage> images;
  for (const std::string& dockerfile : dockerfiles) {
    // With two Dockerfiles, "Dockerfile" and "dockerfile", both must pass, whichever of them the
    // Engine picks.
    VORN_ASSIGN_OR_RETURN(std::vector<BuildImage> found, CheckDockerfile(dockerfile, &variables), "");
    for (BuildImage& image : found) images.push_back(std::move(image));
  }
  const std::string platform = FirstValue(values, "platform");
  for (const BuildImage& image : images) {
    VORN_TRY(CheckImage(image.Ref), "");
    // Images behind FROM bring ONBUILD triggers into the build and get the further check; an image
    // named by COPY --from gets the name rule alone.
    if (image.Base) VORN_TRY(checkBaseImage(ctx, fr.version, image.Ref, platform), "");
  }

  // readDockerfiles has moved the position, and forward must send the context from its first byte.
  VORN_TRY(context.Rewind(), "");
  return forward(w, fr, fr.path, values, &context, buffered.size);
}

}  // namespace vorn::dockerfilter
