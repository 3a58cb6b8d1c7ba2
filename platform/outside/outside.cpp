/*
 * Builds the record of the process's real outside world, and supplies the objects used by records
 * that are given no network. The public constructor picks the process's streams and passes them to
 * the private one, which first makes the concrete objects in Parts and then fills the record with
 * references to them. Facts about the process are stored as functions, so stat, uname and the like
 * run on the first read of a fact and not during construction.
 */
#include "platform/outside/outside.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/base/process_env.h"
#include "platform/base/process_streams.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/net/dialer.h"
#include "platform/net/http_client.h"
#include "platform/net/interface_addresses.h"
#include "platform/process/posix_process_launcher.h"

namespace vorn::outside {
namespace {

// stat follows the link to the file being executed, even if another file has since taken its path.
// A failure becomes nullopt, which the Fact then keeps: the call is not tried again.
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

SystemName UnameSystem() {
  struct utsname name {};
  if (::uname(&name) != 0) return SystemName();
  return SystemName{.system = name.sysname, .machine = name.machine};
}

// The empty list is a success, so callers behave as on a machine without addresses and do not
// enter their error path.
class NoInterfaces final : public net::InterfaceAddresses {
 public:
  Expected<std::vector<net::IpAddress>> List() const override {
    return std::vector<net::IpAddress>();
  }
};

class NoNetwork final : public net::Dialer {
 public:
  Expected<std::unique_ptr<net::Conn>> DialUnix(const Context&, std::string_view) const override {
    return Fail("dial: no network in this outside world", ErrorCode::kUnavailable);
  }
  Expected<std::unique_ptr<net::Conn>> DialTcp(const Context&, std::string_view,
                                               const net::DialOptions&) const override {
    return Fail("dial: no network in this outside world", ErrorCode::kUnavailable);
  }
};

class ProcessEnvironmentLookup final : public Environment {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    return LookupProcessEnv(name);
  }
};

}  // namespace

Environment::~Environment() = default;

// The object is a function-local static: it is made once, even under concurrent first calls, and
// records may hold the reference until the process exits.
const net::InterfaceAddresses& NoInterfaceAddresses() {
  static const NoInterfaces none;
  return none;
}

const net::Dialer& NoDialer() {
  static const NoNetwork none;
  return none;
}

// The record refers to these members, so they sit on the heap at a fixed address. The class
// declares parts_ before outside_, which makes them first and destroys them last.
struct SystemOutside::Parts {
  clock::SystemClock clock;
  process::PosixProcessLauncher launcher;
  std::unique_ptr<net::HttpClient> http = net::NewCurlHttpClientOnFirstUse({});
  crypto::SystemRandom random;
  ProcessEnvironmentLookup env;
  console::TtyConsole console;
  net::SystemInterfaceAddresses interfaces;
  net::SystemDialer dialer;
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
          .system_name = Fact<SystemName>::Asked(UnameSystem),
          .interfaces = parts_->interfaces,
          .dialer = parts_->dialer,
      })) {}

// Defined here, where Parts is complete, as unique_ptr needs in order to delete it.
SystemOutside::~SystemOutside() = default;

}  // namespace vorn::outside
