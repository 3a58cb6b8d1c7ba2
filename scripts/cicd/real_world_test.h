#pragma once
// The fixture pieces of this package's tests that run real programs: an outside world with
// the real disk, process launcher and clock (or a clock the test gives; the rest fake), a
// scratch directory, and a
// directory holding the recording fake tool as "docker", put first on the process's PATH
// for as long as the value lives.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd::testing {

class RealWorld {
 public:
  RealWorld() : RealWorld(nullptr) {}
  /// With `clock` (not owned) as the outside world's clock.
  explicit RealWorld(clock::Clock* clock)
      : disk_(Open()),
        outside_{.disk = *disk_,
                 .clock = clock != nullptr ? *clock : clock_,
                 .launcher = launcher_,
                 .http = fake_.http,
                 .random = fake_.random,
                 .in = fake_.in,
                 .out = fake_.out,
                 .err = fake_.err,
                 .env = fake_.env,
                 .console = fake_.console} {}

  const outside::Outside& outside() const { return outside_; }
  outside::testing::FakeOutside& fake() { return fake_; }

 private:
  static std::unique_ptr<fs::FileSystem> Open() {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    VORN_CHECK(disk.has_value(), "cannot open the disk");
    return std::move(*disk);
  }

  outside::testing::FakeOutside fake_;
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  process::PosixProcessLauncher launcher_;
  const outside::Outside outside_;
};

/// The process's variable `name` set to `value` while the value lives; the old value (or its
/// absence) comes back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value)
      : name_(std::move(name)), old_(LookupProcessEnv(name_)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// The process's PATH with `dir` in front while the value lives; the old value comes back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dir)
      : env_("PATH", dir + ":" + LookupProcessEnv("PATH").value_or("")) {}

 private:
  ScopedEnv env_;
};

/// How the fake tool records one call's arguments: one "[arg]" line each.
inline std::string Recorded(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]\n";
  return out;
}

/// A scratch directory ROOT with the fake tool installed as ROOT/BIN/docker (BIN "bin"
/// unless given), on PATH first while the value lives; the fake keeps its records in ROOT.
class FakeDocker {
 public:
  explicit FakeDocker(const std::string& bin = "bin")
      : bin_(temp_.path() + "/" + bin), path_(Install(bin_)) {}

  const std::string& root() const { return temp_.path(); }
  std::string docker() const { return bin_ + "/docker"; }
  std::string Read(const std::string& name) const {
    return vorn::testing::ReadFile(root() + "/" + name);
  }
  void Write(const std::string& name, const std::string& content) const {
    vorn::testing::WriteFile(root() + "/" + name, content);
  }

 private:
  static const std::string& Install(const std::string& bin) {
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VORN_FAKE_TOOL, bin + "/docker");
    ::chmod((bin + "/docker").c_str(), 0755);
    return bin;
  }

  vorn::testing::ScopedTempDir temp_;
  std::string bin_;
  ScopedPath path_;
};

}  // namespace vorn::cicd::testing
