/*
 * Assembles a tree of private JSON files into one object, and puts a new text in place of such a
 * file. Reader walks the includes depth first, and mergeProvisioning folds each included object
 * into the one that named it. Member values stay raw JSON text throughout, and EncodeObject
 * compacts them at the end or when two nested objects are joined. ProvisioningValue parses the
 * result for the strict decoding done by readMachineProvisioning, whose field names come from the
 * record tables here.
 */
#include "scripts/scommands/workerc/provisioning.h"

#include <memory>
#include <set>
#include <utility>

#include "platform/base/no_destructor.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/workerc/private_file.h"

namespace vorn::workerc {
namespace {

// Each file is read through one more byte than the whole budget allows, so that a larger one
// is refused by the budget rather than read whole.
constexpr std::size_t kFileReadBytes = kMaxProvisioningBytes + 1;

Error Refusal(std::string message) { return Error(std::move(message), ErrorCode::kInvalidArgument); }

// Looks only at the first character after JSON white space, so a true result does not mean that
// the text is well formed.
bool IsObjectText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

Expected<ProvisioningObject> ParseObject(std::string_view text) {
  const Expected<std::vector<json::RawMember>> members = json::SplitObject(text);
  // Both tests must pass: the text null, for one, is refused by the missing brace whatever
  // SplitObject makes of it.
  if (!members || !IsObjectText(text)) {
    return Fail(Refusal("invalid machine provisioning object"));
  }
  ProvisioningObject object;
  for (const json::RawMember& member : *members) {
    // Keys repeated inside one object collapse here, so mergeProvisioning reports conflicts only
    // between two objects.
    object.insert_or_assign(member.key, std::string(member.value));  // the last one wins
  }
  return object;
}

// Compact JSON of `object` with sorted keys, as Go writes a map of raw messages.
Expected<std::string> EncodeObject(const ProvisioningObject& object) {
  std::string out = "{";
  for (const auto& [key, value] : object) {
    // The size is 1 while only the opening brace is written, so the first member gets no comma.
    if (out.size() > 1) out.push_back(',');
    json::AppendQuoted(out, key);
    out.push_back(':');
    VORN_ASSIGN_OR_RETURN(const std::string compact, json::Compact(value, json::HtmlEscaping::kEscape),
                          "");
    out.append(compact);
  }
  out.push_back('}');
  return out;
}

bool IsIncludePath(std::string_view include) {
  // Demanding the clean form refuses "./x.json" and "a/../b.json", and leaves ".." possible only
  // at the front, where the two tests after it catch it.
  if (include.empty() || gosem::IsAbs(include) || gosem::Clean(include) != include ||
      include == ".." || include.starts_with("../")) {
    return false;
  }
  // The explicit length 4 keeps the NUL in the set; without it the view would end there and hold
  // just the backslash.
  return include.find_first_of(std::string_view("\\\0\r\n", 4)) == std::string_view::npos;
}

// One read of a provisioning file and its includes.
class Reader {
 public:
  Reader(const fs::FileReader& disk, std::vector<std::string>* files)
      : disk_(disk), files_(files) {}

  // Limits are checked before the file is touched. Every call counts as an opening, including a
  // second visit to the same file.
  Expected<ProvisioningObject> Read(std::string_view path, int depth) {
    const std::string cleaned = gosem::Clean(path);
    ++opened_;
    // The depth test lets 16 through, so a straight chain may have 17 files, at depths 0 to 16.
    if (chain_.contains(cleaned) || depth > kMaxIncludeDepth || opened_ > kMaxProvisioningFiles) {
      return Fail(Refusal("provisioning includes contain a cycle or exceed limits"));
    }
    chain_.insert(cleaned);
    Expected<ProvisioningObject> object = ReadInChain(cleaned, depth);
    // The result is held rather than returned at once so that the path leaves the chain on failure
    // too. The chain thus holds just the files now being read, and a file included from two places
    // is no cycle.
    chain_.erase(cleaned);
    return object;
  }

 private:
  Expected<ProvisioningObject> ReadInChain(const std::string& path, int depth) {
    // Recorded before the read, so on failure the list ends with the file that could not be read.
    if (files_ != nullptr) files_->push_back(path);
    VORN_ASSIGN_OR_RETURN(const std::string text, ReadPrivate(path), "");
    total_ += text.size();
    // A file cut short by the read bound contributes 1,048,577 bytes, one over the budget, so
    // truncated text never reaches the parser.
    if (total_ > kMaxProvisioningBytes) return Fail(Refusal("provisioning too large"));
    VORN_ASSIGN_OR_RETURN(ProvisioningObject object, ParseObject(text), "");
    const auto includes = object.find("includes");
    if (includes == object.end()) return object;
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> paths, Includes(includes->second), "");
    // Taken out so that it neither collides with the includes of another file nor reaches strict
    // decoding as an unknown key. An "includes" nested deeper stays in place.
    object.erase(includes);
    // Includes are relative to the file naming them, not to the top file: "three.json" in
    // /c/a/one.json means /c/a/three.json.
    const std::string dir = gosem::Dir(path);
    for (const std::string& include : paths) {
      if (!IsIncludePath(include)) {
        return Fail(Refusal("provisioning include must remain below its configuration directory"));
      }
      VORN_ASSIGN_OR_RETURN(const ProvisioningObject included,
                            Read(gosem::Join({dir, include}), depth + 1), "");
      // The included object already carries its own includes, so conflicts across the whole tree
      // surface in one of these merges.
      VORN_TRY(mergeProvisioning(object, included, ""), "");
    }
    return object;
  }

  Expected<std::string> ReadPrivate(const std::string& path) const {
    return readPrivateFile(disk_, path, kFileReadBytes, Oversize::kTruncate,
                           Refusal("provisioning must be a private regular file (0600): " + path));
  }

  // Checks only that the value is an array of strings; the form of each path is left to
  // IsIncludePath. A null value is refused, not taken as an empty list.
  static Expected<std::vector<std::string>> Includes(std::string_view text) {
    const Error refused = Refusal("provisioning includes must be an array of relative paths");
    const Expected<json::Value> value = json::Parse(text);
    // Points into value, which must therefore outlive the loop.
    const json::Array* items = value ? value->IfArray() : nullptr;
    if (items == nullptr) return Fail(refused);
    std::vector<std::string> paths;
    for (const json::Value& item : *items) {
      const std::optional<std::string_view> path = item.IfString();
      if (!path) return Fail(refused);
      paths.emplace_back(*path);
    }
    return paths;
  }

  const fs::FileReader& disk_;
  std::vector<std::string>* files_;
  // Cleaned paths from the top file down to the one being read.
  std::set<std::string> chain_;
  // This count and the byte total only grow during one read, so they bound the whole tree and not
  // one branch.
  int opened_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

const json::Record<joinedServer>& JoinedServerJson() {
  // Built at the first call and shared by later ones, so the returned reference stays valid for
  // callers that keep it.
  static const json::Record<joinedServer> table =
      json::Fields<joinedServer>("workerc.joinedServer")
          .Text("group", &joinedServer::Group)
          .Text("id", &joinedServer::ID)
          .Go("ID")
          .Text("name", &joinedServer::Name)
          .Bytes("machine_key", &joinedServer::MachineKey)
          .Go("MachineKey")
          .List("port_ranges", &joinedServer::PortRanges, json::kOmitEmpty)
          .Go("PortRanges");
  return table;
}

const json::Record<orchestratorProvisioning>& OrchestratorProvisioningJson() {
  using P = orchestratorProvisioning;
  static const json::Record<P> table =
      json::Fields<P>("workerc.orchestratorProvisioning")
          .Object("binding", &P::Binding, orchestrator::BindingJson())
          .Text("origin", &P::Origin)
          .Text("token", &P::Token)
          .Bytes("preparation_key", &P::PreparationKey)
          .Go("PreparationKey")
          .Text("journal", &P::Journal)
          .Text("keys", &P::Keys)
          .Text("snapshots", &P::Snapshots)
          .Text("cache", &P::Cache)
          .Text("gateway_socket", &P::GatewaySocket)
          .Go("GatewaySocket")
          .Text("gateway_token", &P::GatewayToken)
          .Go("GatewayToken")
          .Object("server", &P::Server, JoinedServerJson(), json::kOmitEmpty);
  return table;
}

const json::Record<gatewayProvisioning>& GatewayProvisioningJson() {
  using P = gatewayProvisioning;
  static const json::Record<P> table =
      json::Fields<P>("workerc.gatewayProvisioning")
          .Object("binding", &P::Binding, orchestrator::BindingJson())
          .Object("policy", &P::Policy, dockerfilter::InfrastructurePolicyJson())
          .Text("journal", &P::Journal)
          .Text("listen", &P::Listen)
          .Text("docker_socket", &P::DockerSocket)
          .Go("DockerSocket")
          .Text("token", &P::Token);
  return table;
}

Expected<std::string> readProvisioningObject(const fs::FileReader& disk, std::string_view path,
                                             std::vector<std::string>* files) {
  // A new Reader for each call starts the limits and the chain afresh.
  Reader reader(disk, files);
  VORN_ASSIGN_OR_RETURN(const ProvisioningObject object, reader.Read(path, 0), "");
  return EncodeObject(object);
}

// Recurses with the path so far plus a dot: "target" held by both sides inside "binding" is
// reported as "binding.target". Values are never compared, so equal ones conflict as well.
Status mergeProvisioning(ProvisioningObject& target, const ProvisioningObject& included,
                         std::string_view prefix) {
  for (const auto& [key, value] : included) {
    const auto held = target.find(key);
    if (held == target.end()) {
      target.emplace(key, value);
      continue;
    }
    const std::string path = std::string(prefix) + key;
    const Error duplicate = Refusal("duplicate provisioning definition: " + path);
    if (!IsObjectText(held->second) || !IsObjectText(value)) return Fail(duplicate);
    const Expected<ProvisioningObject> mine = ParseObject(held->second);
    const Expected<ProvisioningObject> theirs = ParseObject(value);
    // Text that opens with a brace but does not parse is reported as a duplicate too.
    if (!mine || !theirs) return Fail(duplicate);
    // The nested merge works on a copy, and the held text is replaced only after merging and
    // encoding succeed, so no half-merged nested object reaches the target.
    ProvisioningObject merged = *mine;
    VORN_TRY(mergeProvisioning(merged, *theirs, path + "."), "");
    VORN_ASSIGN_OR_RETURN(held->second, EncodeObject(merged), "");
  }
  return Ok();
}

namespace detail {

Error InvalidMachineProvisioning() {
  static const NoDestructor<Error> error("invalid machine provisioning",
                                         ErrorCode::kInvalidArgument);
  return *error;
}

Expected<json::Value> ProvisioningValue(const fs::FileReader& disk, std::string_view path,
                                        std::vector<std::string>* files) {
  VORN_ASSIGN_OR_RETURN(const std::string text, readProvisioningObject(disk, path, files), "");
  Expected<json::Value> value = json::Parse(text);
  // The reader's refusals pass through unchanged above; only a parse failure takes the general
  // message.
  if (!value) return Fail(InvalidMachineProvisioning());
  return value;
}

Status ReplacePrivately(fs::FileSystem& disk, std::string_view path, std::string_view text) {
  const std::string cleaned = gosem::Clean(path);
  // The write and the flush both go through this one directory handle, with names relative to it.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> dir,
                        fs::OpenDirAt(disk, gosem::Dir(cleaned)), "");
  const std::string name = gosem::Base(cleaned);
  VORN_TRY(dir->WriteFile(name, text, 0600,
                          fs::WriteOptions{.temp_prefix = ".provisioning-", .sync = true}),
           "");
  // Comes last because it makes the finished replacement durable; an error here therefore does not
  // mean that the old file is still in place.
  return dir->SyncDir(".");
}

}  // namespace detail

}  // namespace vorn::workerc
