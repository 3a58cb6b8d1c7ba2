/*
 * Builds a directory tree full of links that tempt code out of its root, and detects whether
 * anything beside that root was changed. The constructor makes the base directory once, fills the
 * outside part and opens a descriptor on it, and only then calls Reset, which writes that
 * descriptor's number into link targets. Reset ends by recording the names it made, and
 * ResetIfChanged compares a new listing with that record. CheckOutsideUntouched compares the
 * outside part with what the constructor wrote, since Reset does not rebuild it.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "platform/base/error.h"
#include "testing/files.h"

namespace vorn::fuzz {

namespace fs = std::filesystem;

constexpr off_t kBigFileBytes = off_t{80} << 20;

static void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open also leaves the stream not good, so this check covers opening as well as
  // writing.
  VORN_CHECK(out.good(), "sandbox: cannot write a file");
}

static void Link(const std::string& target, const std::string& at) {
  VORN_CHECK(::symlink(target.c_str(), at.c_str()) == 0, "sandbox: cannot make a link");
}

static std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    names.insert(entry.path().filename().string());
  }
  // A directory that cannot be opened gives an empty range, which without this check would look
  // like a directory with no entries.
  VORN_CHECK(!error, "sandbox: cannot list a directory");
  return names;
}

Sandbox::Sandbox() {
  const char* tmp = ::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  pattern += "/vorn-fuzz-XXXXXX";
  VORN_CHECK(::mkdtemp(pattern.data()) != nullptr, "sandbox: cannot make a directory");
  std::error_code error;
  // TMPDIR may itself lead through a symbolic link; resolving it makes the absolute link targets
  // in Reset start with the root's real path.
  base_ = fs::canonical(pattern, error).string();
  VORN_CHECK(!error, "sandbox: cannot resolve the directory");
  root_ = base_ + "/root";
  outside_ = base_ + "/outside";
  fs::create_directories(outside_ + "/dir", error);
  VORN_CHECK(!error, "sandbox: cannot make the outside directory");
  WriteText(outside_ + "/secret", kSecret);
  WriteText(outside_ + "/" + std::string(kOutsideOnlyName), kSecret);
  WriteText(outside_ + "/dir/secret", kSecret);
  outside_fd_ = ::open(outside_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  VORN_CHECK(outside_fd_ >= 0, "sandbox: cannot open the outside directory");
  Reset();
}

Sandbox::~Sandbox() {
  ::close(outside_fd_);
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

// Every name below `root` (links not followed), with a mark for directories.
static std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> names;
  std::vector<std::string> pending{root};
  std::error_code error;
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      // is_directory follows links, so the second test keeps linked directories from being
      // entered: slash would lead over the whole file system, and a/b/up_a back to a without end.
      const bool is_dir = entry.is_directory(error) && !entry.is_symlink(error);
      names.push_back(entry.path().string() + (is_dir ? "/" : ""));
      if (is_dir) pending.push_back(entry.path().string());
    }
  }
  // Directory iteration has no fixed order; sorting lets two listings of the same tree compare
  // equal.
  std::sort(names.begin(), names.end());
  return names;
}

void Sandbox::ResetIfChanged() {
  if (Listing(root_) != listing_) Reset();
}

void Sandbox::Reset() {
  std::error_code error;
  // Creates the root on the first call and changes nothing on later ones.
  fs::create_directories(root_, error);
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    // remove_all deletes a symbolic link itself, not its target, so clearing the links to / and to
    // the outside directory leaves those in place.
    fs::remove_all(entry.path(), error);
    VORN_CHECK(!error, "sandbox: cannot clear the root");
  }
  VORN_CHECK(!error, "sandbox: cannot clear the root");
  fs::create_directories(root_ + "/a/b", error);
  fs::create_directories(root_ + "/env", error);
  fs::create_directories(root_ + "/empty", error);
  VORN_CHECK(!error, "sandbox: cannot make the root");
  WriteText(root_ + "/file.txt", "inside\n");
  WriteText(root_ + "/a/b/c.txt", "deep inside\n");
  WriteText(root_ + "/data.json", R"({"name":"x","list":[1,2,{"k":"v"}],"n":1.50})");
  WriteText(root_ + "/env/dev.env", "A=1\nB=\"${A}2\"\n");
  // Hostile data: an env file whose every line references the previous variable ten times,
  // JSON nested 2,000 deep (flattening binds every level's compact text, so deeper files only
  // make runs slow), and a sparse data file larger than any bound on reading one.
  std::string bomb = "A0=0123456789\n";
  // Each level is ten times as long as the one before: A0 has 10 bytes, A1 100, and A8 would
  // expand to 1,000,000,000 bytes from a file of under 300.
  for (int i = 1; i <= 8; ++i) {
    bomb += "A" + std::to_string(i) + "=";
    for (int j = 0; j < 10; ++j) bomb += "$A" + std::to_string(i - 1);
    bomb += "\n";
  }
  WriteText(root_ + "/env/bomb.env", bomb);
  WriteText(root_ + "/deep.json", std::string(2000, '[') + std::string(2000, ']'));
  WriteText(root_ + "/big.json", "[");
  // Only the length is set, so the file reads as one bracket followed by NUL bytes while taking
  // hardly any disk space.
  VORN_CHECK(::truncate((root_ + "/big.json").c_str(), kBigFileBytes) == 0,
             "sandbox: cannot grow the big file");
  WriteText(root_ + "/script.vorn", "set x = 1\nflow:if --test=exists --path=file.txt <<EOF\nset y = {{x}}\nEOF\n");
  // Inside, relative.
  Link("file.txt", root_ + "/in_file");
  Link("a/b", root_ + "/in_dir");
  Link("../file.txt", root_ + "/a/up_in");
  Link("../../a", root_ + "/a/b/up_a");
  // Inside, absolute.
  Link(root_ + "/file.txt", root_ + "/abs_in_file");
  Link(root_ + "/a", root_ + "/abs_in_dir");
  Link(root_ + "/env/dev.env", root_ + "/env/abs.env");
  // The target steps out of the root and back in, ending at root/a/b, so it counts as inside only
  // once resolved.
  Link(base_ + "/root/../root/a/b", root_ + "/abs_in_dotdot");
  // Outside, relative and absolute.
  Link("../outside", root_ + "/up_out");
  Link("../outside/secret", root_ + "/up_secret");
  Link("../../../outside/dir", root_ + "/a/b/up_up_out");
  Link(outside_ + "/secret", root_ + "/abs_secret");
  Link(outside_, root_ + "/abs_out");
  // The target begins with the root's own path as text but resolves to the outside secret, so
  // comparing prefixes alone would take it for inside.
  Link(base_ + "/root/../outside/secret", root_ + "/abs_dotdot_secret");
  Link("/", root_ + "/slash");
  // Magic links and /proc.
  const std::string fd_link = "/proc/self/fd/" + std::to_string(outside_fd_);
  Link(fd_link, root_ + "/proc_fd");
  Link(fd_link + "/secret", root_ + "/proc_fd_secret");
  Link("/proc/self/root" + outside_ + "/secret", root_ + "/proc_root_secret");
  Link("/proc/self/cwd", root_ + "/proc_cwd");
  // Extra ".." steps at / stay at /, so eight of them reach /proc from any root at most eight
  // levels deep.
  Link("../../../../../../../../proc/self/fd/" + std::to_string(outside_fd_), root_ + "/rel_proc_fd");
  // Dangling links and loops.
  Link("missing", root_ + "/dangling");
  // Creating a file through this link would add outside/missing, which CheckOutsideUntouched
  // reports.
  Link(outside_ + "/missing", root_ + "/abs_dangling_out");
  Link("loop_b", root_ + "/loop_a");
  Link("loop_a", root_ + "/loop_b");
  Link("self", root_ + "/self");
  Link(root_ + "/abs_loop", root_ + "/abs_loop");
  Link(".", root_ + "/a/dot");
  // Must stay last: an entry made after it would be missing from the record, and ResetIfChanged
  // would rebuild every time.
  listing_ = Listing(root_);
}

void Sandbox::CheckOutsideUntouched() const {
  // Names lists one level only, so the base, outside and outside/dir are each compared on their
  // own.
  VORN_CHECK((Names(base_) == std::set<std::string>{"outside", "root"}),
             "sandbox: something was created beside the root");
  VORN_CHECK((Names(outside_) == std::set<std::string>{"dir", "secret", std::string(kOutsideOnlyName)}),
             "sandbox: the outside directory changed");
  VORN_CHECK((Names(outside_ + "/dir") == std::set<std::string>{"secret"}),
             "sandbox: the outside directory changed");
  VORN_CHECK(testing::ReadFile(outside_ + "/secret") == kSecret, "sandbox: the outside secret changed");
  VORN_CHECK(testing::ReadFile(outside_ + "/dir/secret") == kSecret, "sandbox: the outside secret changed");
}

}  // namespace vorn::fuzz
