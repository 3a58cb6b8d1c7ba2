#include "platform/process/posix_process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/gosem/strconv.h"
#include "platform/process/errors.h"
#include "platform/process/exit_status.h"
#include "platform/process/look_path.h"

namespace vorn::process {

using Clock = std::chrono::steady_clock;

namespace {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One standard stream of the child: the descriptor the child gets, and our end of the pipe
// when the launcher feeds or drains the stream.
struct Plumbing {
  UniqueFd child_end;
  UniqueFd our_end;
};

// Where the bytes read from one output pipe go.
class Sink {
 public:
  // `spec` belongs to the Command being run, which outlives the sink.
  explicit Sink(const Output& spec) : spec_(spec) {}

  // Takes one chunk; false when the sink failed and the stream should be closed.
  bool Deliver(std::string_view chunk) {
    if (const auto* capture = std::get_if<Capture>(&spec_)) {
      std::size_t room = chunk.size();
      if (capture->limit_bytes) room = std::min(room, *capture->limit_bytes - data_.size());
      data_.append(chunk.substr(0, room));
      if (room < chunk.size()) truncated_ = true;
      return true;
    }
    if (const auto* writer = std::get_if<ToWriter>(&spec_)) {
      Status written = writer->write(chunk);
      if (!written) {
        error_ = written.error();
        return false;
      }
    }
    return true;
  }
  void Fail(Error error) { error_ = std::move(error); }

  // How much more a capture keeps; unbounded for the other sinks.
  std::size_t Room() const {
    const auto* capture = std::get_if<Capture>(&spec_);
    if (capture == nullptr || !capture->limit_bytes) return std::numeric_limits<std::size_t>::max();
    return *capture->limit_bytes - std::min(*capture->limit_bytes, data_.size());
  }
  // Hands over the first `max_bytes` of what was kept.
  std::string Take(std::size_t max_bytes) {
    std::string taken = data_.substr(0, max_bytes);
    data_.erase(0, taken.size());
    return taken;
  }

  std::string& data() { return data_; }
  bool truncated() const { return truncated_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  const Output& spec_;
  std::string data_;
  bool truncated_ = false;
  std::optional<Error> error_;
};

// Blocks SIGPIPE on this thread while it writes to the child's standard input, so that a
// child which stops reading makes write() fail with EPIPE instead of killing this process.
// The process-wide disposition is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  // Takes back the SIGPIPE that an EPIPE write raised at this thread. When SIGPIPE was
  // already blocked before, it is left pending for whoever blocked it.
  void ConsumePending() {
    if (sigismember(&previous_, SIGPIPE) == 1) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
    const timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

// ---- preparing the child's streams ------------------------------------------------------

// Moves `fd` above the standard descriptors when it landed on one (this process may have
// closed 0, 1 or 2), so that installing the child's streams never overwrites a source.
Expected<UniqueFd> AboveStandard(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return Fail(ErrnoError("fcntl", "", errno));
  return UniqueFd(moved);
}

Expected<UniqueFd> OpenFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return AboveStandard(UniqueFd(fd));
}

// A private duplicate of one of the caller's descriptors.
Expected<UniqueFd> Duplicate(int fd, std::string_view stream) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return Fail(ErrnoError("duplicating descriptor for", stream, errno));
  return UniqueFd(copy);
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe; `ours` selects the end that becomes non-blocking for the poll loop.
Expected<PipeEnds> MakePipe(bool ours_is_read) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", "", errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const int ours = ours_is_read ? fds[0] : fds[1];
  if (fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK) != 0) {
    return Fail(ErrnoError("fcntl", "", errno));
  }
  VORN_ASSIGN_OR_RETURN(read_end, AboveStandard(std::move(read_end)), "");
  VORN_ASSIGN_OR_RETURN(write_end, AboveStandard(std::move(write_end)), "");
  return PipeEnds{std::move(read_end), std::move(write_end)};
}

Expected<Plumbing> PlumbInput(const Input& input) {
  Plumbing plumbing;
  if (std::holds_alternative<NoInput>(input)) {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, OpenFile("/dev/null", O_RDONLY), "");
  } else if (std::holds_alternative<StringInput>(input)) {
    VORN_ASSIGN_OR_RETURN(PipeEnds pipe, MakePipe(/*ours_is_read=*/false), "");
    plumbing.child_end = std::move(pipe.read);
    plumbing.our_end = std::move(pipe.write);
  } else if (std::holds_alternative<Inherit>(input)) {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, Duplicate(STDIN_FILENO, "standard input"), "");
  } else {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, Duplicate(std::get<Fd>(input).fd, "standard input"),
                          "");
  }
  return plumbing;
}

Expected<Plumbing> PlumbOutput(const Output& output, int stream, std::string_view name) {
  Plumbing plumbing;
  if (std::holds_alternative<Capture>(output) || std::holds_alternative<ToWriter>(output)) {
    if (const auto* writer = std::get_if<ToWriter>(&output); writer && !writer->write) {
      return Fail(WriterWithoutWrite(name));
    }
    VORN_ASSIGN_OR_RETURN(PipeEnds pipe, MakePipe(/*ours_is_read=*/true), "");
    plumbing.child_end = std::move(pipe.write);
    plumbing.our_end = std::move(pipe.read);
  } else if (std::holds_alternative<Discard>(output)) {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, OpenFile("/dev/null", O_WRONLY), "");
  } else if (std::holds_alternative<Inherit>(output)) {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, Duplicate(stream, name), "");
  } else if (const auto* fd = std::get_if<Fd>(&output)) {
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, Duplicate(fd->fd, name), "");
  } else {
    const auto& file = std::get<ToFile>(output);
    const int mode = file.mode == ToFile::Mode::kAppend ? O_APPEND : O_TRUNC;
    VORN_ASSIGN_OR_RETURN(plumbing.child_end, OpenFile(file.path, O_WRONLY | O_CREAT | mode), "");
  }
  return plumbing;
}

// ---- the program, its arguments and environment ---------------------------------------------

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Status CheckNoNul(const Command& command) {
  std::string where;
  if (HasNul(command.program)) where = "the program name";
  for (std::size_t i = 0; where.empty() && i < command.args.size(); ++i) {
    if (HasNul(command.args[i])) where = "argument " + std::to_string(i + 1);
  }
  for (const EnvVar& var : command.env) {
    if (where.empty() && var.value && HasNul(*var.value)) {
      where = "the value of " + gosem::Quote(var.name);
    }
  }
  if (where.empty() && HasNul(command.dir)) where = "the working directory";
  if (where.empty()) return Ok();
  return Fail(ContainsNul(command.program, where));
}

bool HasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

Expected<std::vector<std::string>> BuildEnvironment(const Command& command) {
  std::vector<std::string> env;
  if (command.env_base == EnvBase::kInherit) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
  }
  for (const EnvVar& var : command.env) {
    if (var.name.empty() || var.name.find('=') != std::string::npos || HasNul(var.name)) {
      return Fail(InvalidEnvName(var.name));
    }
    std::erase_if(env, [&](const std::string& entry) { return HasName(entry, var.name); });
    if (var.value) env.push_back(var.name + "=" + *var.value);
  }
  return env;
}

// The file to execute: `program` itself when it names a path, else its match on the PATH of
// the child's environment, falling back to ours when the child's has none.
Expected<std::string> ResolveProgram(const Command& command, const std::vector<std::string>& env) {
  if (command.program.find('/') != std::string::npos) return command.program;
  const auto child_path = std::find_if(
      env.rbegin(), env.rend(), [](const std::string& entry) { return HasName(entry, "PATH"); });
  if (child_path != env.rend()) {
    return LookPath(command.program, std::string_view(*child_path).substr(5));
  }
  return LookPath(command.program, LookupProcessEnv("PATH").value_or(""));
}

// Checked before starting so that a bad directory is reported before any child is made.
Status CheckDirectory(const std::string& dir) {
  if (dir.empty()) return Ok();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return Fail(ErrnoError("chdir", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(ErrnoError("chdir", dir, ENOTDIR));
  return Ok();
}

// NULL-terminated array of pointers into `strings`, which must outlive it.
std::vector<char*> PointerArray(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  // execve takes char* const[] for historical reasons; it never writes through them.
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What the child does between fork and exec, everything prepared before the fork: after it
// the child may only make system calls (another thread may have held a lock of the allocator
// when the process was copied).
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;  // nullptr: stays in this process's working directory
  std::array<int, 3> streams{};
  int report_fd = -1;       // close-on-exec: a successful exec closes it unwritten
  bool dies_with_parent = true;
  pid_t parent = -1;        // this process, as the child must find it
};

// How the child tells why it never ran its program: the step that failed and its errno.
enum class ChildStep : int { kChdir = 1, kExec = 2 };
struct ChildReport {
  ChildStep step = ChildStep::kExec;
  int error = 0;
};

[[noreturn]] void ReportAndExit(int report_fd, ChildStep step, int error) {
  const ChildReport report{step, error};
  while (write(report_fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Closes every descriptor from `first` on except `keep`.
void CloseFrom(int first, int keep) {
  bool closed = true;
  if (keep > first) {
    closed = close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0) == 0;
  }
  if (closed) closed = close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
  if (closed) return;
  // A kernel without close_range (before 5.9): every possible descriptor, one by one.
  rlimit limit{};
  const int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1U << 20)
                       ? static_cast<int>(limit.rlim_cur)
                       : (1 << 20);
  for (int fd = first; fd < last; ++fd) {
    if (fd != keep) close(fd);
  }
}

// The child after the fork: every signal at its default action, then a process group of its
// own, the parent-death signal, its streams on 0, 1 and 2 and nothing else open, its working
// directory, no signal blocked, and the program.
[[noreturn]] void BecomeChild(const ChildPlan& plan) {
  // The signals are still all blocked (the parent blocked them around the fork), so no
  // handler of this process runs here before its disposition is back at the default.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    sigaction(signal, &default_action, nullptr);  // glibc's reserved signals refuse: fine
  }
  setpgid(0, 0);
  if (plan.dies_with_parent) {
    // SIGKILL once the thread that forked ends, which (see Launch) is when this process
    // ends. A parent that died before the signal was set is seen here: the child was
    // handed to another process already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);
  }
  for (int stream = 0; stream < 3; ++stream) {
    while (dup2(plan.streams[static_cast<std::size_t>(stream)], stream) < 0 && errno == EINTR) {
    }
  }
  CloseFrom(STDERR_FILENO + 1, plan.report_fd);
  if (plan.dir != nullptr && chdir(plan.dir) != 0) {
    ReportAndExit(plan.report_fd, ChildStep::kChdir, errno);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  ReportAndExit(plan.report_fd, ChildStep::kExec, errno);
}

// What the child reported on the pipe before its exec: nothing when the exec succeeded.
std::optional<ChildReport> ReadReport(int report_fd) {
  ChildReport report;
  auto* bytes = reinterpret_cast<char*>(&report);
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = read(report_fd, bytes + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof report) return std::nullopt;
  return report;
}

Expected<pid_t> Spawn(const std::string& path, const Command& command,
                      const std::vector<std::string>& env, const std::array<int, 3>& streams) {
  std::vector<std::string> argv_strings;
  argv_strings.reserve(command.args.size() + 1);
  argv_strings.push_back(command.program);
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  const std::vector<char*> argv = PointerArray(argv_strings);
  const std::vector<char*> envp = PointerArray(env);

  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", "", errno));
  UniqueFd report_read(fds[0]);
  VORN_ASSIGN_OR_RETURN(UniqueFd report_write, AboveStandard(UniqueFd(fds[1])), "");

  const ChildPlan plan{.path = path.c_str(),
                       .argv = argv.data(),
                       .envp = envp.data(),
                       .dir = command.dir.empty() ? nullptr : command.dir.c_str(),
                       .streams = streams,
                       .report_fd = report_write.get(),
                       .dies_with_parent = !command.outlives_parent,
                       .parent = getpid()};
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // _Fork, not fork: no fork handlers run, and the child only makes system calls.
  const pid_t pid = _Fork();
  if (pid == 0) BecomeChild(plan);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  report_write.Reset();
  if (pid < 0) return Fail(ErrnoError("fork/exec", path, fork_error));

  const std::optional<ChildReport> report = ReadReport(report_read.get());
  if (!report) return pid;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (report->step == ChildStep::kChdir) {
    return Fail(ErrnoError("chdir", command.dir, report->error));
  }
  return Fail(ErrnoError("fork/exec", path, report->error));
}

// Forks for Start. The parent-death signal comes when the *thread* that forked ends, not
// only this process, and a started child may outlive the thread that started it (Start
// returns at once and any thread may hold the Child), so started children are forked on
// this one thread, which lives as long as the process. Run forks on the caller's own thread,
// which waits in Run until the child is reaped; a child that outlives this process is forked
// wherever it is started.
class ForkingThread {
 public:
  static ForkingThread& Get() {
    static NoDestructor<ForkingThread> thread;
    return *thread;
  }

  ForkingThread() {
    // The thread blocks every signal, so that none meant for the process (a SIGINT that a
    // signal thread waits for) is taken by it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { Serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ForkingThread(const ForkingThread&) = delete;
  ForkingThread& operator=(const ForkingThread&) = delete;

  // Runs `spawn` on the thread and returns its result.
  Expected<pid_t> Call(std::function<Expected<pid_t>()> spawn) {
    std::packaged_task<Expected<pid_t>()> task(std::move(spawn));
    std::future<Expected<pid_t>> result = task.get_future();
    {
      const std::scoped_lock lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  [[noreturn]] void Serve() {
    for (;;) {
      std::packaged_task<Expected<pid_t>()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Expected<pid_t>()>> queue_;  // guarded by mu_
};

// ---- supervising a running child -------------------------------------------------------------

// Runs the poll loop for one child: writes its standard input, drains its outputs into their
// sinks, notices its exit and, once the context ends, terminates its process group.
class Supervisor {
 public:
  Supervisor(pid_t pid, Clock::duration grace, std::optional<Clock::duration> wait_delay)
      : pid_(pid), grace_(grace), wait_delay_(wait_delay), buffer_(64 * 1024) {
    // Without a pidfd (a kernel before 5.3, or a sandbox that forbids it) the loop checks
    // for the child's exit on a short timer instead.
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) pidfd_ = UniqueFd(pidfd);
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // A child that Wait did not see to its end (an error, or an exception from a writer) is
  // killed with its group and reaped, so no zombie outlives the run.
  ~Supervisor() {
    if (reaped_) return;
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Run's input: `data` is written, then the pipe is closed.
  void Feed(UniqueFd fd, std::string_view data) {
    feed_fd_ = std::move(fd);
    feed_data_ = data;
  }
  // A started child's input: the pipe stays open for what SetInput hands over, and a reader
  // gone is an input error.
  void StreamInput(UniqueFd fd) {
    feed_fd_ = std::move(fd);
    streaming_input_ = true;
  }
  // What to write next; the caller's bytes, which must outlive the writing.
  void SetInput(std::string_view data) { feed_data_ = data; }
  void CloseInput() { feed_fd_.Reset(); }
  bool input_open() const { return feed_fd_.valid(); }
  bool input_written() const { return feed_data_.empty() || !feed_fd_.valid(); }

  void Drain(UniqueFd fd, Sink& sink, std::string_view name) {
    if (!fd.valid()) return;
    drains_.push_back(DrainStream{std::move(fd), &sink, name});
  }
  bool DrainOpen(const Sink& sink) const {
    return std::any_of(drains_.begin(), drains_.end(),
                       [&sink](const DrainStream& d) { return d.sink == &sink && d.fd.valid(); });
  }
  // While set, a capture that holds its bound is not read until some is taken, rather than
  // read and dropped: the child waits on its full pipe.
  void set_holding(bool holding) { holding_ = holding; }

  // Returns the child's wait status once it has ended and its outputs are drained, or the
  // context's error when the context ended first (the group is then terminated and reaped).
  [[nodiscard]] Expected<int> Wait(const Context& ctx, int wake_fd);

  // Runs the loop until `done()` holds, or `op` (the caller's own context, may be null) ends
  // (its error), or the child has ended and its outputs are drained. Once `ctx` ends, the
  // child's group is terminated and the loop runs until it is reaped, whatever `done` says.
  template <typename Done>
  [[nodiscard]] Status Drive(const Context& ctx, const Context* op, int wake_fd, Done done);

  bool finished() const { return reaped_ && (DrainsClosed() || killed_); }
  int status() const { return status_; }
  // The context's error, once the context ended before the child did.
  const std::optional<Error>& ended_by() const { return ended_by_; }
  const std::optional<Error>& input_error() const { return input_error_; }

 private:
  struct DrainStream {
    UniqueFd fd;
    Sink* sink;
    std::string_view name;
  };
  enum class Slot { kWake, kFeed, kDrain, kExit };

  bool DrainsClosed() const {
    return std::none_of(drains_.begin(), drains_.end(),
                        [](const DrainStream& d) { return d.fd.valid(); });
  }
  void SignalGroup(int signal) const { kill(-pid_, signal); }
  void BeginTermination(const Error& cause) {
    ended_by_ = cause;
    SignalGroup(SIGTERM);
    // A stopped process (say, one that read the terminal from the background) acts on
    // SIGTERM only once it runs again.
    SignalGroup(SIGCONT);
    kill_at_ = Clock::now() + (wait_delay_ ? std::min(grace_, *wait_delay_) : grace_);
  }
  // Once the wait delay after the child's exit has passed: the group is killed and the pipes
  // still open are closed, so that the child can be reaped.
  void GiveUpOnPipes() {
    if (DrainsClosed()) return;
    SignalGroup(SIGKILL);
    killed_ = true;
    for (DrainStream& drain : drains_) drain.fd.Reset();
  }
  [[nodiscard]] Status TryReap();
  [[nodiscard]] Status Reap();
  [[nodiscard]] Status PollOnce(const Context& ctx, const Context* op, int wake_fd,
                                SigpipeBlock& sigpipe);
  void WriteInput(SigpipeBlock& sigpipe);
  void ReadOutput(DrainStream& drain);
  bool Paused(const DrainStream& drain) const {
    return holding_ && !ended_by_ && drain.sink->Room() == 0;
  }
  std::optional<Clock::time_point> NextTimer(const Context& ctx, const Context* op) const;

  const pid_t pid_;
  const Clock::duration grace_;
  const std::optional<Clock::duration> wait_delay_;
  UniqueFd pidfd_;
  // With a wait delay, a child that exited while its pipes are still open is left unreaped
  // (a zombie) until they close or the delay ends, so that its group id stays ours.
  bool exited_ = false;
  std::optional<Clock::time_point> close_at_;
  bool reaped_ = false;
  int status_ = 0;
  std::optional<Error> ended_by_;  // the context's error, once termination began
  std::optional<Clock::time_point> kill_at_;
  bool killed_ = false;

  UniqueFd feed_fd_;
  // The rest of the Command's StringInput, which outlives us, or of a started child's Write.
  std::string_view feed_data_;
  bool streaming_input_ = false;
  std::optional<Error> input_error_;
  std::vector<DrainStream> drains_;
  bool holding_ = false;
  std::vector<char> buffer_;
  // Rebuilt on every pass of the loop; kept to reuse their storage.
  std::vector<pollfd> poll_fds_;
  std::vector<std::pair<Slot, DrainStream*>> poll_slots_;  // parallel to poll_fds_
};

Expected<int> Supervisor::Wait(const Context& ctx, int wake_fd) {
  VORN_TRY(Drive(ctx, nullptr, wake_fd, [] { return false; }), "");
  if (ended_by_) return Fail(*ended_by_);
  return status_;
}

template <typename Done>
Status Supervisor::Drive(const Context& ctx, const Context* op, int wake_fd, Done done) {
  SigpipeBlock sigpipe;
  for (;;) {
    // A terminated group's stragglers were killed when the child was reaped, so their
    // pipes need not be waited for.
    if (finished()) return Ok();
    if (!ended_by_) {
      if (std::optional<Error> err = ctx.Err()) BeginTermination(*err);
    }
    if (kill_at_ && !killed_ && Clock::now() >= *kill_at_) {
      SignalGroup(SIGKILL);
      killed_ = true;
    }
    if (exited_ && !reaped_) {
      if (!DrainsClosed() && !killed_ && Clock::now() >= *close_at_) GiveUpOnPipes();
      if (DrainsClosed() || killed_) VORN_TRY(Reap(), "");
    } else if (!reaped_ && !pidfd_.valid()) {
      VORN_TRY(TryReap(), "");
    }
    if (finished()) return Ok();
    if (!ended_by_) {
      if (done()) return Ok();
      if (op != nullptr) {
        if (std::optional<Error> err = op->Err()) return Fail(*err);
      }
    }
    VORN_TRY(PollOnce(ctx, op, wake_fd, sigpipe), "");
  }
}

// Reaps the child when it has ended. During termination the rest of its group is killed
// first, while the unreaped child still holds the group's id so the id cannot be reused.
Status Supervisor::TryReap() {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    reaped_ = true;  // someone else reaped it: there is nothing left to wait for
    return Fail(ErrnoError("wait", "", errno));
  }
  if (info.si_pid == 0) return Ok();
  if (ended_by_) {
    SignalGroup(SIGKILL);
    killed_ = true;
  }
  if (wait_delay_ && !killed_ && !DrainsClosed()) {
    exited_ = true;
    close_at_ = Clock::now() + *wait_delay_;
    pidfd_.Reset();  // stays readable from now on; the loop wakes for the pipes or the delay
    return Ok();
  }
  return Reap();
}

Status Supervisor::Reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    reaped_ = true;
    return Fail(ErrnoError("wait", "", errno));
  }
  reaped_ = true;
  status_ = status;
  pidfd_.Reset();
  return Ok();
}

// The next moment the loop must wake up without any descriptor being ready.
std::optional<Clock::time_point> Supervisor::NextTimer(const Context& ctx,
                                                      const Context* op) const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (!ended_by_) {
    if (std::optional<Clock::time_point> deadline = ctx.Deadline()) consider(*deadline);
    if (op != nullptr) {
      if (std::optional<Clock::time_point> deadline = op->Deadline()) consider(*deadline);
    }
  }
  if (kill_at_ && !killed_) consider(*kill_at_);
  if (exited_ && !reaped_ && !killed_) consider(*close_at_);
  if (!reaped_ && !exited_ && !pidfd_.valid()) {
    consider(Clock::now() + std::chrono::milliseconds(10));
  }
  return next;
}

Status Supervisor::PollOnce(const Context& ctx, const Context* op, int wake_fd,
                            SigpipeBlock& sigpipe) {
  std::vector<pollfd>& fds = poll_fds_;
  std::vector<std::pair<Slot, DrainStream*>>& slots = poll_slots_;
  fds.clear();
  slots.clear();
  auto add = [&](int fd, short events, Slot slot, DrainStream* drain = nullptr) {
    fds.push_back(pollfd{fd, events, 0});
    slots.emplace_back(slot, drain);
  };
  if (!ended_by_) add(wake_fd, POLLIN, Slot::kWake);
  // A started child's open input is watched only while there is something to write.
  if (feed_fd_.valid() && (!streaming_input_ || !feed_data_.empty())) {
    add(feed_fd_.get(), POLLOUT, Slot::kFeed);
  }
  for (DrainStream& drain : drains_) {
    if (drain.fd.valid() && !Paused(drain)) add(drain.fd.get(), POLLIN, Slot::kDrain, &drain);
  }
  if (pidfd_.valid()) add(pidfd_.get(), POLLIN, Slot::kExit);

  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (const std::optional<Clock::time_point> next = NextTimer(ctx, op)) {
    const auto left = std::max(Clock::duration::zero(), *next - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timeout_ptr = &timeout;
  }
  if (ppoll(fds.data(), fds.size(), timeout_ptr, nullptr) < 0) {
    if (errno == EINTR) return Ok();
    return Fail(ErrnoError("poll", "", errno));
  }

  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    switch (slots[i].first) {
      case Slot::kWake: {
        // Only wakes the loop: its context check sees the cancellation.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd, &count, sizeof count);
        break;
      }
      case Slot::kFeed:
        WriteInput(sigpipe);
        break;
      case Slot::kDrain:
        ReadOutput(*slots[i].second);
        break;
      case Slot::kExit:
        VORN_TRY(TryReap(), "");
        break;
    }
  }
  return Ok();
}

void Supervisor::WriteInput(SigpipeBlock& sigpipe) {
  while (!feed_data_.empty()) {
    const std::size_t chunk = std::min<std::size_t>(feed_data_.size(), 64 * 1024);
    const ssize_t n = write(feed_fd_.get(), feed_data_.data(), chunk);
    if (n > 0) {
      feed_data_.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0 && errno == EPIPE) {
      // Run's child stopped reading its input: that is its business, not an error. A
      // started child's writer is told.
      sigpipe.ConsumePending();
      if (streaming_input_) input_error_ = InputBrokenPipe();
    } else {
      input_error_ = ErrnoError("writing", "standard input", errno);
    }
    feed_fd_.Reset();
    return;
  }
  // All written: Run's child sees end of file; a started child's input waits for more.
  if (!streaming_input_) feed_fd_.Reset();
}

void Supervisor::ReadOutput(DrainStream& drain) {
  // A few reads per wake-up, so that one busy stream cannot starve the other.
  for (int round = 0; round < 16 && !Paused(drain); ++round) {
    const std::size_t size = holding_ && !ended_by_
                                 ? std::min(buffer_.size(), drain.sink->Room())
                                 : buffer_.size();
    const ssize_t n = read(drain.fd.get(), buffer_.data(), size);
    if (n > 0) {
      if (!drain.sink->Deliver(std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) {
        drain.fd.Reset();
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) drain.sink->Fail(ErrnoError("reading", drain.name, errno));
    drain.fd.Reset();  // end of file, or a read error
    return;
  }
}

// The ending of a child as Run reports it.
Expected<Result> Conclude(int status, const Command& command, Sink& out, Sink& err,
                          const std::optional<Error>& input_error) {
  // A failed sink usually caused the child's failure (it got SIGPIPE), so it comes first.
  if (out.error()) return Fail(*out.error());
  if (err.error()) return Fail(*err.error());
  ExitStatus exit;
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.code = -1;
    exit.signal = WTERMSIG(status);
    exit.core_dumped = WCOREDUMP(status);
  } else {
    return Fail(Error("wait: unexpected status " + std::to_string(status), ErrorCode::kInternal));
  }
  const bool failed =
      exit.signal != 0 || (exit.code != 0 && command.exit_policy == ExitPolicy::kNonZeroIsError);
  if (failed) {
    exit.captured_stdout = std::move(out.data());
    exit.captured_stderr = std::move(err.data());
    return Fail(ExitError(std::move(exit)));
  }
  if (input_error) return Fail(*input_error);
  Result result;
  result.exit_code = exit.code;
  result.captured_stdout = std::move(out.data());
  result.captured_stderr = std::move(err.data());
  result.stdout_truncated = out.truncated();
  result.stderr_truncated = err.truncated();
  return result;
}

std::atomic<uint64_t> launches_requested{0};

// Wakes the poll loop from a context's cancel callback. The callback may run on another thread
// at any moment until its registration is gone, even while the loop's owner returns; sharing
// the descriptor keeps it open while it does.
std::function<void()> WakeUp(std::shared_ptr<const UniqueFd> wake_fd) {
  return [wake_fd = std::move(wake_fd)] {
    const std::uint64_t one = 1;
    if (write(wake_fd->get(), &one, sizeof one) < 0) {
      // The counter is saturated: a wake-up is pending already.
    }
  };
}

// A spawned child with our ends of its pipes (invalid where the stream goes elsewhere).
struct Spawned {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
  std::shared_ptr<const UniqueFd> wake_fd;
};

// Everything Run and Start do before a child runs: the checks, the streams and the spawn.
Expected<Spawned> Launch(const Context& ctx, const Command& command, bool started) {
  launches_requested.fetch_add(1);
  VORN_TRY(ctx.Check(), "");
  VORN_TRY(CheckNoNul(command), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> env, BuildEnvironment(command), "");
  VORN_ASSIGN_OR_RETURN(const std::string path, ResolveProgram(command, env), "");
  VORN_TRY(CheckDirectory(command.dir), "");

  VORN_ASSIGN_OR_RETURN(Plumbing in, PlumbInput(command.stdin_from), "");
  VORN_ASSIGN_OR_RETURN(Plumbing out,
                        PlumbOutput(command.stdout_to, STDOUT_FILENO, "standard output"), "");
  VORN_ASSIGN_OR_RETURN(Plumbing err,
                        PlumbOutput(command.stderr_to, STDERR_FILENO, "standard error"), "");
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Fail(ErrnoError("eventfd", "", errno));
  Spawned spawned{.wake_fd = std::make_shared<const UniqueFd>(wake)};

  const std::array<int, 3> streams = {in.child_end.get(), out.child_end.get(), err.child_end.get()};
  if (started && !command.outlives_parent) {
    VORN_ASSIGN_OR_RETURN(spawned.pid, ForkingThread::Get().Call([&] {
      return Spawn(path, command, env, streams);
    }), "");
  } else {
    VORN_ASSIGN_OR_RETURN(spawned.pid, Spawn(path, command, env, streams), "");
  }
  spawned.input = std::move(in.our_end);
  spawned.output = std::move(out.our_end);
  spawned.error = std::move(err.our_end);
  return spawned;
}

// A started child: one Supervisor, driven by whichever operation runs.
class PosixChild final : public Child {
 public:
  PosixChild(const Context& ctx, Command command, Spawned spawned)
      : ctx_(ctx),
        command_(std::move(command)),
        out_sink_(command_.stdout_to),
        err_sink_(command_.stderr_to),
        wake_fd_(std::move(spawned.wake_fd)),
        supervisor_(spawned.pid, command_.grace_period, command_.wait_delay),
        registration_(ctx_.OnCancel(WakeUp(wake_fd_))) {
    supervisor_.set_holding(true);
    supervisor_.StreamInput(std::move(spawned.input));
    supervisor_.Drain(std::move(spawned.output), out_sink_, "standard output");
    supervisor_.Drain(std::move(spawned.error), err_sink_, "standard error");
  }

  Status Write(const Context& ctx, std::string_view data) override {
    const bool was_open = supervisor_.input_open();
    supervisor_.SetInput(data);
    const Status driven = Drive(ctx, [this] { return supervisor_.input_written(); });
    const bool written = supervisor_.input_open() && supervisor_.input_written();
    supervisor_.SetInput({});  // no view of `data` outlives the call
    VORN_TRY(driven, "");
    if (supervisor_.ended_by()) return Fail(*supervisor_.ended_by());
    if (written) return Ok();
    if (supervisor_.input_error()) return Fail(*supervisor_.input_error());
    if (!was_open) return Fail(InputClosed());
    // The child and its pipes are gone with input left to write.
    return Fail(InputBrokenPipe());
  }

  void CloseInput() override { supervisor_.CloseInput(); }

  Expected<std::string> Read(const Context& ctx, Stream stream, std::size_t max_bytes) override {
    if (max_bytes == 0) return std::string();
    Sink& sink = stream == Stream::kStdout ? out_sink_ : err_sink_;
    VORN_TRY(Drive(ctx, [&] { return !sink.data().empty() || !supervisor_.DrainOpen(sink); }),
             "");
    if (supervisor_.ended_by()) return Fail(*supervisor_.ended_by());
    if (sink.data().empty() && sink.error()) return Fail(*sink.error());
    return sink.Take(max_bytes);
  }

  Expected<Result> Wait(const Context& ctx) override {
    if (waited_) return *waited_;
    supervisor_.CloseInput();
    supervisor_.set_holding(false);
    VORN_TRY(Drive(ctx, [] { return false; }), "");
    if (supervisor_.ended_by()) {
      waited_ = Fail(*supervisor_.ended_by());
    } else {
      waited_ = Conclude(supervisor_.status(), command_, out_sink_, err_sink_, std::nullopt);
    }
    return *waited_;
  }

 private:
  template <typename Done>
  Status Drive(const Context& ctx, Done done) {
    const Context::Registration registration = ctx.OnCancel(WakeUp(wake_fd_));
    return supervisor_.Drive(ctx_, &ctx, wake_fd_->get(), done);
  }

  const Context ctx_;
  const Command command_;  // the sinks refer to its outputs
  Sink out_sink_;
  Sink err_sink_;
  const std::shared_ptr<const UniqueFd> wake_fd_;
  Supervisor supervisor_;
  const Context::Registration registration_;
  std::optional<Expected<Result>> waited_;
};

}  // namespace

uint64_t LaunchesRequested() { return launches_requested.load(); }

Expected<Result> PosixProcessLauncher::Run(const Context& ctx, const Command& command) {
  VORN_ASSIGN_OR_RETURN(Spawned spawned, Launch(ctx, command, /*started=*/false), "");
  Supervisor supervisor(spawned.pid, command.grace_period, command.wait_delay);
  Sink out_sink(command.stdout_to);
  Sink err_sink(command.stderr_to);
  if (spawned.input.valid()) {
    supervisor.Feed(std::move(spawned.input), std::get<StringInput>(command.stdin_from).data);
  }
  supervisor.Drain(std::move(spawned.output), out_sink, "standard output");
  supervisor.Drain(std::move(spawned.error), err_sink, "standard error");

  const Context::Registration registration = ctx.OnCancel(WakeUp(spawned.wake_fd));
  VORN_ASSIGN_OR_RETURN(const int status, supervisor.Wait(ctx, spawned.wake_fd->get()), "");
  return Conclude(status, command, out_sink, err_sink, supervisor.input_error());
}

Expected<std::unique_ptr<Child>> PosixProcessLauncher::Start(const Context& ctx,
                                                             const Command& command) {
  if (!std::holds_alternative<NoInput>(command.stdin_from)) return Fail(StartedChildInput());
  Command started = command;
  for (auto [output, name] : {std::pair{&started.stdout_to, "standard output"},
                              std::pair{&started.stderr_to, "standard error"}}) {
    if (std::holds_alternative<ToWriter>(*output)) return Fail(StartedChildWriter(name));
    if (auto* capture = std::get_if<Capture>(output); capture && !capture->limit_bytes) {
      capture->limit_bytes = kChildOutputBytes;
    }
  }
  started.stdin_from = StringInput{};  // a pipe, fed by Write
  VORN_ASSIGN_OR_RETURN(Spawned spawned, Launch(ctx, started, /*started=*/true), "");
  return std::make_unique<PosixChild>(ctx, std::move(started), std::move(spawned));
}

}  // namespace vorn::process
