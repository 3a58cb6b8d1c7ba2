#pragma once
// A known-hosts database read by OpenSSH's rules: each line names its hosts by a comma list
// of patterns ("*" and "?" wildcards, "!" negating), "[host]:port" for a port other than 22,
// or one hashed name ("|1|salt|hash", HMAC-SHA1 of the name under the salt); "@revoked"
// lines refuse their key for every host; "@cert-authority" lines are ignored.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::ssh {

/// The largest known_hosts file read: 64 MiB, room for some 500,000 hosts (a line of a host
/// and its ed25519 key is about 100 bytes, 120 hashed), far more than real files hold.
inline constexpr std::size_t kMaxKnownHostsBytes = std::size_t{64} << 20;

/// A public key as the SSH wire format gives it: its type ("ssh-ed25519", "ssh-rsa", ...)
/// and the whole key blob (which begins with the type again).
struct PublicKey {
  std::string type;
  std::string blob;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

/// The name a host has in a known-hosts file: the host itself on port 22, "[host]:port" on
/// another.
std::string KnownHostName(std::string_view host, int port);

class KnownHosts {
 public:
  /// The lines of a known_hosts file. Blank lines and comments ("#") are skipped; a line
  /// without a host list, a key type and a base64 key whose blob names that type fails with
  /// "NAME:LINE: invalid known_hosts entry" (kInvalidArgument), `name` being how the file
  /// is shown.
  [[nodiscard]] static Expected<KnownHosts> Parse(std::string_view text, std::string_view name);

  /// Parse of the text `in` gives, read in chunks and taken line by line as it comes, so only
  /// the line being read is held besides the entries. More than `max_bytes` of input fails
  /// with "read NAME: file too large (over N bytes)" (kResourceExhausted) as soon as it
  /// arrives; the reader's errors are returned unchanged.
  [[nodiscard]] static Expected<KnownHosts> Read(ByteReader& in, std::string_view name,
                                                 std::size_t max_bytes = kMaxKnownHostsBytes);

  /// The keys recorded for a host known by any of `names` (its name with the port, its
  /// address), in file order, revoked keys left out. Hashed names need libcrypto: its
  /// loading error is returned.
  [[nodiscard]] Expected<std::vector<PublicKey>> Lookup(const std::vector<std::string>& names) const;
  /// Whether an "@revoked" line holds `key`.
  bool IsRevoked(const PublicKey& key) const;

 private:
  struct Line {
    std::vector<std::string> patterns;  // a comma list, or one "|1|salt|hash"
    bool hashed = false;
    PublicKey key;
  };
  [[nodiscard]] Expected<bool> Matches(const Line& line, const std::vector<std::string>& names) const;
  // Adds the entry of line `number` of the file shown as `name` (a blank or comment line adds
  // nothing).
  [[nodiscard]] Status AddLine(std::string_view raw, int number, std::string_view name);

  std::vector<Line> lines_;
  std::vector<PublicKey> revoked_;
};

/// The host-key algorithms to offer a host whose recorded keys are `keys`: their types in
/// order without repeats, "ssh-rsa" giving "rsa-sha2-512" and then "rsa-sha2-256".
std::vector<std::string> KnownHostAlgorithms(const std::vector<PublicKey>& keys);

/// Whether `pattern` ("*" any run, "?" any one character) matches `text`, both compared
/// without regard to ASCII case.
bool MatchHostPattern(std::string_view pattern, std::string_view text);

}  // namespace vorn::ssh
