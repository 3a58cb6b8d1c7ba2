/*
 * Parses known-hosts text into host lines and a separate list of revoked keys, then tells which
 * keys are recorded for a host. Parse and Read both hand AddLine one line at a time, numbered from
 * 1, and the first invalid line ends the reading. Lookup asks Matches about each host line and
 * drops revoked keys only at that point, so a revoking line counts wherever it stands in the file.
 * KnownHostAlgorithms turns the keys found into algorithm names.
 */
#include "platform/ssh/known_hosts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "platform/confined/read_file.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/strings.h"
#include "platform/ssh/ssh_library.h"

namespace vorn::ssh {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first string of an SSH wire blob (a 32-bit big-endian length, then the bytes).
std::string_view BlobType(std::string_view blob) {
  if (blob.size() < 4) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  const std::uint32_t n = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  // The size is at least 4 here, so the subtraction cannot wrap. A length that runs past the blob
  // gives an empty type, which AddLine then finds unequal to the type field.
  if (n > blob.size() - 4) return {};
  return blob.substr(4, n);
}

}  // namespace

std::string KnownHostName(std::string_view host, int port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

bool MatchHostPattern(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one backtrack point (the last "*").
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A "*" is a wildcard even where the text holds a "*" itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries the pattern after it. With "*b" on
      // "abb", b first matches at index 1 and leaves text over, so matching resumes at index 2 and
      // succeeds.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after trailing stars means the text was too short, as with "a?" on "a".
  return p == pattern.size();
}

Status KnownHosts::AddLine(std::string_view raw, int number, std::string_view name) {
  std::vector<std::string_view> fields = gosem::Fields(raw);
  if (fields.empty() || fields[0].starts_with('#')) return Ok();
  std::string_view marker;
  // Taking the marker off makes the host list, key type and key fields 0, 1 and 2 on marked and
  // unmarked lines alike. Later fields, such as a comment, are not looked at.
  if (fields[0].starts_with('@')) {
    marker = fields[0];
    fields.erase(fields.begin());
  }
  const auto invalid = [&] {
    return Fail(InvalidArgument("{}:{}: invalid known_hosts entry", name, number));
  };
  if (fields.size() < 3) return invalid();
  Expected<std::string> blob = crypto::Base64Decode(fields[2], crypto::Base64Form::kStd);
  if (!blob || BlobType(*blob) != fields[1]) return invalid();
  // The fields are views into the caller's buffer, which Read reuses, so an entry must own copies
  // of what it keeps.
  PublicKey key{std::string(fields[1]), std::move(*blob)};
  if (marker == "@revoked") {
    revoked_.push_back(std::move(key));
    return Ok();
  }
  // Tested after the key, so an ignored line must still carry a well-formed key or the whole file
  // is refused.
  if (marker == "@cert-authority") return Ok();
  if (!marker.empty()) return invalid();
  Line line;
  line.key = std::move(key);
  if (fields[0].starts_with("|1|")) {
    line.hashed = true;
    line.patterns.emplace_back(fields[0]);
  } else {
    for (std::string_view pattern : gosem::SplitString(fields[0], ",")) {
      // Skips the empty pieces of a list such as "a,,b". A list of commas alone leaves an entry
      // that matches no host.
      if (!pattern.empty()) line.patterns.emplace_back(pattern);
    }
  }
  lines_.push_back(std::move(line));
  return Ok();
}

Expected<KnownHosts> KnownHosts::Parse(std::string_view text, std::string_view name) {
  KnownHosts db;
  int number = 0;
  for (std::string_view raw : gosem::SplitString(text, "\n")) {
    VORN_TRY(db.AddLine(raw, ++number, name), "");
  }
  return db;
}

Expected<KnownHosts> KnownHosts::Read(ByteReader& in, std::string_view name,
                                      std::size_t max_bytes) {
  KnownHosts db;
  int number = 0;
  std::string pending;  // the start of a line whose line feed has not come yet
  std::array<char, 64 * 1024> buffer{};
  std::size_t total = 0;
  for (;;) {
    // One byte more than the room left is asked for, so input past the bound is noticed
    // without reading more of it.
    const std::size_t room = max_bytes - total;
    // Once the bound is reached, room is 0 and one byte is still requested: getting none means the
    // input ended exactly there, getting one means it is too large. As total never passes
    // max_bytes, room cannot wrap.
    const std::size_t want = room >= buffer.size() ? buffer.size() : room + 1;
    VORN_ASSIGN_OR_RETURN(const std::size_t got, in.Read(std::span(buffer.data(), want)), "");
    if (got == 0) break;
    if (got > room) return Fail(confined::FileTooLarge("read", name, max_bytes));
    total += got;
    std::string_view chunk(buffer.data(), got);
    for (std::size_t feed = chunk.find('\n'); feed != std::string_view::npos;
         feed = chunk.find('\n')) {
      // A line lying whole within the chunk is passed on without a copy. One cut by a read is
      // joined first: "ab" followed by "c\nd" gives the line "abc" and leaves "d" pending.
      if (pending.empty()) {
        VORN_TRY(db.AddLine(chunk.substr(0, feed), ++number, name), "");
      } else {
        pending.append(chunk.substr(0, feed));
        VORN_TRY(db.AddLine(pending, ++number, name), "");
        pending.clear();
      }
      chunk.remove_prefix(feed + 1);
    }
    pending.append(chunk);
  }
  // The text after the last line feed is a line of its own, as Parse splits it.
  VORN_TRY(db.AddLine(pending, ++number, name), "");
  return db;
}

Expected<bool> KnownHosts::Matches(const Line& line, const std::vector<std::string>& names) const {
  if (line.hashed) {
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    const std::vector<std::string_view> parts = gosem::SplitString(line.patterns[0], "|");
    // The leading bar yields an empty first part, so a well-formed name splits into "", "1", the
    // salt and the hash. A malformed one matches nothing instead of failing the lookup.
    if (parts.size() != 4) return false;
    const Expected<std::string> salt = crypto::Base64Decode(parts[2], crypto::Base64Form::kStd);
    const Expected<std::string> want = crypto::Base64Decode(parts[3], crypto::Base64Form::kStd);
    if (!salt || !want) return false;
    // Loaded only when a hashed line is reached, so matching plain patterns does not depend on
    // this load succeeding.
    VORN_ASSIGN_OR_RETURN(const SshLibrary* const lib, LoadSshLibrary(), "");
    for (const std::string& name : names) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (lib->hmac(lib->evp_sha1(), salt->data(), static_cast<int>(salt->size()),
                    reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
                    &length) == nullptr) {
        return Fail("HMAC-SHA1 of a known_hosts name failed", ErrorCode::kInternal);
      }
      if (std::string_view(reinterpret_cast<const char*>(digest), length) == *want) return true;
    }
    return false;
  }
  bool matched = false;
  for (const std::string& name : names) {
    for (const std::string& pattern : line.patterns) {
      const bool negated = pattern.starts_with('!');
      if (!MatchHostPattern(negated ? std::string_view(pattern).substr(1) : pattern, name)) {
        continue;
      }
      // A negated pattern that matches any of the names rules the line out.
      if (negated) return false;
      // The scan goes on after a match because a later negated pattern or another name can still
      // rule the line out. With "*.example.net,!bad.example.net", bad.example.net sets this first
      // and is then refused. A list of negations alone never sets it.
      matched = true;
    }
  }
  return matched;
}

Expected<std::vector<PublicKey>> KnownHosts::Lookup(const std::vector<std::string>& names) const {
  std::vector<PublicKey> keys;
  for (const Line& line : lines_) {
    VORN_ASSIGN_OR_RETURN(const bool matched, Matches(line, names), "");
    // A key recorded on two matching lines is returned twice; KnownHostAlgorithms drops the
    // repeats.
    if (matched && !IsRevoked(line.key)) keys.push_back(line.key);
  }
  return keys;
}

bool KnownHosts::IsRevoked(const PublicKey& key) const {
  return std::find(revoked_.begin(), revoked_.end(), key) != revoked_.end();
}

std::vector<std::string> KnownHostAlgorithms(const std::vector<PublicKey>& keys) {
  std::vector<std::string> algorithms;
  const auto add = [&](std::string_view algorithm) {
    // A linear search instead of a sorted set keeps the order of first appearance, which follows
    // the file when the keys come from Lookup.
    if (std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end()) {
      algorithms.emplace_back(algorithm);
    }
  };
  for (const PublicKey& key : keys) {
    if (key.type == "ssh-rsa") {
      // "ssh-rsa" names the key format, while RSA signatures made with SHA-2 have algorithm names
      // of their own, so one such key gives two entries.
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    } else {
      add(key.type);
    }
  }
  return algorithms;
}

}  // namespace vorn::ssh
