// vorn_fake_engine: the fake Docker Engine as a program, for end-to-end scripts that run the
// vorn binary against it.
//
//   vorn_fake_engine SOCKET [STATE_FILE]
//
// Serves the engine on a new Unix socket at SOCKET, set up from STATE_FILE (a document as
// engine_state.h describes it), and prints "ready" on a line of its own once it serves. Then
// it reads commands from standard input, one a line, and answers each on standard output:
//
//   apply FILE   applies the state document FILE over the engine's state: "ok", or
//                "error: MESSAGE" (the entries before the failing one stay applied)
//   release      answers the stalled requests and stalls nothing more: "ok"
//   requests     every request received so far, one line of JSON each (RequestJson), then
//                "end"
//   quit         stops
//
// Any other line is answered "error: unknown command: LINE". End of input, "quit", SIGTERM
// and SIGINT stop it: stalled requests are dropped, the socket file is removed and it exits
// with status 0. It exits with 1 when it cannot start or read STATE_FILE, 2 for a wrong
// command line. A script holds both ends of it as a coprocess:
//
//   coproc ENGINE { vorn_fake_engine "$dir/docker.sock" state.json; }
//   read -r ready <&"${ENGINE[0]}"
//   DOCKER_HOST="unix://$dir/docker.sock" "$vorn" …
//   echo "apply $dir/exited.json" >&"${ENGINE[1]}"; read -r answer <&"${ENGINE[0]}"
//   echo requests >&"${ENGINE[1]}"
//   while read -r line <&"${ENGINE[0]}" && [[ $line != end ]]; do …; done

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/testing/engine_state.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

namespace {

using vorn::Expected;
using vorn::Status;
using vorn::orchestrator::testing::FakeEngine;

Status ApplyFile(FakeEngine& engine, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const auto dir, vorn::fs::ConfinedFileSystem::Open(vorn::gosem::Dir(path)),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::string text, dir->ReadFile(vorn::gosem::Base(path)), "");
  VORN_ASSIGN_OR_RETURN(const vorn::json::Value state, vorn::json::Parse(text), std::string(path));
  return vorn::orchestrator::testing::ApplyState(engine, state);
}

// Answers one command line; false when it asks to stop.
bool RunCommand(FakeEngine& engine, std::string_view line) {
  const std::string_view command = vorn::gosem::TrimSpace(line);
  if (command.empty()) return true;
  if (command == "quit") return false;
  if (command == "release") {
    engine.ReleaseStalls();
    std::cout << "ok" << std::endl;
  } else if (command == "requests") {
    for (const auto& request : engine.requests()) {
      std::cout << vorn::json::WriteCompact(vorn::orchestrator::testing::RequestJson(request))
                << '\n';
    }
    std::cout << "end" << std::endl;
  } else if (command.starts_with("apply ")) {
    const Status applied = ApplyFile(engine, vorn::gosem::TrimSpace(command.substr(6)));
    if (applied) {
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error: " << applied.error().message() << std::endl;
    }
  } else {
    std::cout << "error: unknown command: " << command << std::endl;
  }
  return true;
}

// Answers the commands of standard input until it ends, a command stops, or `signal_fd`
// (SIGTERM, SIGINT) is readable.
void Serve(FakeEngine& engine, int signal_fd) {
  std::string pending;
  for (;;) {
    pollfd ready[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                       {.fd = signal_fd, .events = POLLIN, .revents = 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    if (ready[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed is a command all the same.
      if (!pending.empty()) RunCommand(engine, pending);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!RunCommand(engine, line)) return;
    }
  }
}

int Usage() {
  std::cerr << "usage: vorn_fake_engine SOCKET [STATE_FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  // SIGTERM and SIGINT are read from a descriptor by the command loop. They are blocked before
  // the engine starts its threads, which inherit the mask, so that none of them takes one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A reader of the answers that went away must not end the program before it has removed
  // its socket.
  signal(SIGPIPE, SIG_IGN);
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::cerr << "vorn_fake_engine: signalfd failed\n";
    return 1;
  }
  Expected<std::unique_ptr<FakeEngine>> engine = FakeEngine::Start(argv[1]);
  if (!engine) {
    std::cerr << "vorn_fake_engine: " << engine.error().message() << "\n";
    return 1;
  }
  if (argc == 3) {
    if (const Status applied = ApplyFile(**engine, argv[2]); !applied) {
      std::cerr << "vorn_fake_engine: " << applied.error().message() << "\n";
      return 1;
    }
  }
  std::cout << "ready" << std::endl;
  Serve(**engine, signal_fd);
  (*engine)->Stop();
  close(signal_fd);
  return 0;
}
