// The confined-file layer in a sandbox (see fuzz_support.h) whose root holds links that stay
// inside, leave it (relative, absolute, through /proc), dangle and loop. The input is a list
// of operations separated by NUL bytes: the first byte of each picks the operation, the rest
// is the name (a rename takes the next part as its target). No operation may return the
// outside secret, report a file of the outside tree, list it, or change anything outside.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/confined/root.h"

namespace {

namespace confined = vorn::confined;
using vorn::fuzz::Sandbox;

using FileId = std::pair<dev_t, ino_t>;

// Destroyed (and removed from disk) when the process exits normally.
Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

// The files confined code must never reach: the outside tree, the sandbox's base and "/".
const std::set<FileId>& ForbiddenFiles() {
  static const std::set<FileId>* ids = [] {
    auto* set = new std::set<FileId>();
    Sandbox& sandbox = TheSandbox();
    for (const std::string& path :
         {sandbox.base(), sandbox.outside(), sandbox.outside() + "/dir",
          sandbox.outside() + "/secret", sandbox.outside() + "/dir/secret",
          sandbox.outside() + "/" + std::string(Sandbox::kOutsideOnlyName), std::string("/")}) {
      struct stat st {};
      VORN_CHECK(::stat(path.c_str(), &st) == 0, "cannot stat a sandbox file");
      set->emplace(st.st_dev, st.st_ino);
    }
    return set;
  }();
  return *ids;
}

void CheckNotForbidden(dev_t device, ino_t inode) {
  VORN_CHECK(!ForbiddenFiles().contains({device, inode}), "a confined call reached outside");
}

void CheckContent(std::string_view content) {
  VORN_CHECK(content.find(Sandbox::kSecret) == std::string_view::npos,
             "a confined read returned the outside secret");
}

// False when the input itself names the outside-only file, which it may then create inside.
bool check_listings = true;

void CheckListing(const std::vector<confined::DirEntry>& entries) {
  if (!check_listings) return;
  for (const confined::DirEntry& entry : entries) {
    VORN_CHECK(entry.name != Sandbox::kOutsideOnlyName, "a confined listing shows outside");
  }
}

void CheckDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  CheckNotForbidden(st.st_dev, st.st_ino);
  if (!S_ISREG(st.st_mode)) return;
  char buffer[256];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n > 0) CheckContent({buffer, static_cast<std::size_t>(n)});
}

void CheckRoot(const confined::Root& root) {
  CheckDescriptor(root.fd());
  if (const auto entries = root.ReadDir(".")) CheckListing(*entries);
  if (const auto content = root.ReadFile("secret")) CheckContent(*content);
}

int OpenFlags(unsigned char op) {
  static constexpr int kFlags[] = {O_RDONLY, O_RDONLY | O_NOFOLLOW, O_RDONLY | O_DIRECTORY,
                                   O_PATH, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_APPEND,
                                   O_WRONLY | O_CREAT | O_EXCL, O_PATH | O_NOFOLLOW};
  return kFlags[(op / 12) % std::size(kFlags)];
}

// True for the operations that may change the tree.
bool Changes(unsigned char op) {
  const int kind = op % 12;
  return kind >= 5 && kind != 10;
}

void RunOperation(const confined::Root& root, unsigned char op, const std::string& name,
                  const std::string& next) {
  switch (op % 12) {
    case 0:
      if (const auto content = root.ReadFile(name)) CheckContent(*content);
      break;
    case 1:
      if (const auto info = root.Stat(name)) CheckNotForbidden(info->device, info->inode);
      break;
    case 2:
      if (const auto info = root.Lstat(name)) CheckNotForbidden(info->device, info->inode);
      break;
    case 3:
      if (const auto entries = root.ReadDir(name)) CheckListing(*entries);
      break;
    case 4:
      if (const auto sub = root.OpenDir(name)) {
        CheckRoot(*sub);
        if (const auto content = sub->ReadFile(next)) CheckContent(*content);
        if (const auto info = sub->Stat(next)) CheckNotForbidden(info->device, info->inode);
      }
      break;
    case 5:
      if (const auto fd = root.OpenFile(name, OpenFlags(op), 0644)) {
        CheckDescriptor(fd->get());
        if (::write(fd->get(), "w", 1) < 0) {
          // Read-only and O_PATH descriptors refuse writes; nothing to check.
        }
      }
      break;
    case 6:
      vorn::IgnoreError(root.WriteFile(name, "written", 0644), "refusals are fine");
      break;
    case 7:
      vorn::IgnoreError(root.MakeDirs(name), "refusals are fine");
      break;
    case 8:
      vorn::IgnoreError(root.Remove(name), "refusals are fine");
      break;
    case 9:
      vorn::IgnoreError(root.Rename(name, next), "refusals are fine");
      break;
    case 10:
      if (const auto resolved = root.Resolve(name)) {
        VORN_CHECK(!resolved->starts_with('/') && *resolved != ".." &&
                       !resolved->starts_with("../"),
                   "Resolve gave a name outside the root");
      }
      break;
    default:
      // A link to anything, made directly in the root between operations, as a concurrent
      // swap would. Only a plain name, so the harness itself never writes elsewhere.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        break;
      }
      ::unlinkat(root.fd(), name.c_str(), 0);
      ::symlinkat(next.c_str(), root.fd(), name.c_str());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& sandbox = TheSandbox();
  ForbiddenFiles();
  // Rebuilding the tree is most of the cost of an input; only inputs that may have changed
  // it pay for that.
  static bool tree_changed = false;
  if (tree_changed) sandbox.Reset();
  tree_changed = false;
  const auto root = confined::Root::Open(sandbox.root());
  VORN_CHECK(root.has_value(), "cannot open the sandbox root");

  const std::string_view input = vorn::fuzz::AsText(data, size);
  check_listings = input.find(Sandbox::kOutsideOnlyName) == std::string_view::npos;
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(input);
  for (std::size_t i = 0; i < parts.size() && i < 64; ++i) {
    if (parts[i].empty()) continue;
    const unsigned char op = static_cast<unsigned char>(parts[i][0]);
    const std::string name = parts[i].substr(1);
    const std::string next = i + 1 < parts.size() ? parts[i + 1] : std::string();
    tree_changed = tree_changed || Changes(op);
    RunOperation(*root, op, name, next);
  }
  CheckRoot(*root);
  sandbox.CheckOutsideUntouched();
  return 0;
}
