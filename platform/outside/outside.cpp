#include "platform/outside/outside.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/process_env.h"
#include "platform/base/process_streams.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/net/http_client.h"
#include "platform/process/posix_process_launcher.h"

namespace vorn::outside {
namespace {

std::optional<ProgramFile> StatProgram() {
  struct stat program {};
  if (::stat("/proc/self/exe", &program) != 0) return std::nullopt;
  return ProgramFile{.device = program.st_dev,
                     .inode = program.st_ino,
                     .size_bytes = program.st_size,
                     .modified_seconds = program.st_mtim.tv_sec,
                     .modified_nanos = program.st_mtim.tv_nsec,
                     .changed_seconds = program.st_ctim.tv_sec,
                     .changed_nanos = program.st_ctim.tv_nsec};
}

class ProcessEnvironmentLookup final : public Environment {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    return LookupProcessEnv(name);
  }
};

}  // namespace

Environment::~Environment() = default;

struct SystemOutside::Parts {
  clock::SystemClock clock;
  process::PosixProcessLauncher launcher;
  std::unique_ptr<net::HttpClient> http = net::NewCurlHttpClientOnFirstUse({});
  crypto::SystemRandom random;
  ProcessEnvironmentLookup env;
  console::TtyConsole console;
};

SystemOutside::SystemOutside(fs::FileSystem& disk)
    : SystemOutside(disk, ProcessStreamsMadeOnUse()) {}

SystemOutside::SystemOutside(fs::FileSystem& disk, const ProcessStreams& streams)
    : parts_(std::make_unique<Parts>()),
      outside_(std::make_unique<const Outside>(Outside{
          .disk = disk,
          .clock = parts_->clock,
          .launcher = parts_->launcher,
          .http = *parts_->http,
          .random = parts_->random,
          .in = streams.in,
          .out = streams.out,
          .err = streams.err,
          .env = parts_->env,
          .console = parts_->console,
          .pid = Fact<int>::Asked([] { return static_cast<int>(::getpid()); }),
          .program = Fact<std::optional<ProgramFile>>::Asked(StatProgram),
          .host_name = Fact<std::string>::Asked(ProcessHostName),
      })) {}

SystemOutside::~SystemOutside() = default;

}  // namespace vorn::outside
