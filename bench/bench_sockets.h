#pragma once
// Plain blocking sockets for the load benchmarks of the server roles: the clients and the
// echo sink are the same code whether they talk to a role or to the direct path, so the two
// figures of a pair differ only by the role in between.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::bench {

/// A number from the environment, or `fallback` when unset or unreadable.
inline std::int64_t EnvNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);  // NOLINT: benchmark settings
  if (text == nullptr || *text == '\0') return fallback;
  std::int64_t value = fallback;
  std::from_chars(text, text + std::string_view(text).size(), value);
  return value;
}

/// Raises the open-file limit to its hard limit (a thousand tunnels hold four thousand).
inline void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

/// A field of /proc/self/status in its own unit ("VmRSS" in kB, "Threads").
inline std::int64_t ProcStatus(std::string_view field, int pid = 0) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/status")
                            : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

inline int ConnectTcp(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// A connection with what was read past the last answer.
struct Client {
  int fd = -1;
  std::string pending;

  ~Client() {
    if (fd >= 0) close(fd);
  }
  // Reads until `pending` holds `size` bytes.
  bool Fill(std::size_t size) {
    char buffer[64 << 10];
    while (pending.size() < size) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // An answer's head and body (by Content-Length); its status, or 0 when it did not read.
  int ReadAnswer(std::string* body = nullptr) {
    std::size_t end;
    char buffer[16 << 10];
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return 0;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    std::size_t length = 0;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    if (!Fill(length)) return 0;
    if (body != nullptr) body->assign(pending, 0, length);
    pending.erase(0, length);
    return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  }
};

/// Accepts on 127.0.0.1 and sends back whatever each connection sends, until it ends.
class EchoSink {
 public:
  EchoSink() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4096);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        std::thread([conn] {
          const int on = 1;
          setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          std::vector<char> buffer(64 << 10);
          for (;;) {
            const ssize_t n = read(conn, buffer.data(), buffer.size());
            if (n <= 0 || !WriteAll(conn, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
          }
          close(conn);
        }).detach();
      }
    });
  }
  ~EchoSink() {
    shutdown(fd_, SHUT_RDWR);
    accepting_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepting_;
};

/// The p-th quantile (0..1) of `samples`, which it sorts.
inline double Quantile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

}  // namespace vorn::bench
