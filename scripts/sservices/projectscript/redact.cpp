#include "scripts/sservices/projectscript/redact.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "platform/base/error.h"
#include "platform/gosem/utf8.h"

namespace vorn::projectscript {
namespace {

// An Aho-Corasick automaton over all secrets: one pass over the log finds, at every byte, the
// longest secret that ends there, overlapping occurrences included. A search per secret would
// scan the log once per secret, and a naive one rescans a periodic secret ("aaaa") at every
// position it occurs; this costs one step per log byte (amortised) however many secrets there
// are and however they repeat themselves.
class SecretAutomaton {
 public:
  explicit SecretAutomaton(std::span<const std::string> secrets) {
    nodes_.emplace_back();
    for (const std::string& secret : secrets) {
      if (!secret.empty()) Insert(secret);
    }
    Link();
  }

  // The state after reading `c` in `state`.
  std::uint32_t Next(std::uint32_t state, unsigned char c) const {
    while (state != kRoot) {
      const std::uint32_t child = Child(state, c);
      if (child != kNone) return child;
      state = nodes_[state].fail;
    }
    return root_[c];
  }

  // The length of the longest secret that ends where `state` was reached; 0 for none.
  std::size_t Longest(std::uint32_t state) const { return nodes_[state].longest; }

  // The length of the longest secret.
  std::size_t LongestSecret() const { return longest_secret_; }

 private:
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Edges of one node form a list; most nodes of a set of secrets have one child.
  struct Edge {
    std::uint32_t target;
    std::uint32_t next;
    unsigned char byte;
  };
  struct Node {
    std::uint32_t first_edge = kNone;
    std::uint32_t fail = kRoot;
    std::size_t longest = 0;
  };

  std::uint32_t Child(std::uint32_t node, unsigned char c) const {
    for (std::uint32_t e = nodes_[node].first_edge; e != kNone; e = edges_[e].next) {
      if (edges_[e].byte == c) return edges_[e].target;
    }
    return kNone;
  }

  void Insert(std::string_view secret) {
    std::uint32_t node = kRoot;
    for (const char ch : secret) {
      const auto c = static_cast<unsigned char>(ch);
      std::uint32_t child = Child(node, c);
      if (child == kNone) {
        VORN_CHECK(nodes_.size() < kNone && edges_.size() < kNone, "RedactLog: secrets too long");
        child = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        edges_.push_back(Edge{child, nodes_[node].first_edge, c});
        nodes_[node].first_edge = static_cast<std::uint32_t>(edges_.size() - 1);
      }
      node = child;
    }
    nodes_[node].longest = secret.size();
    longest_secret_ = std::max(longest_secret_, secret.size());
  }

  // Failure links breadth first, so that a node's link (a shorter string) is done before it.
  void Link() {
    for (std::size_t c = 0; c < root_.size(); ++c) {
      const std::uint32_t child = Child(kRoot, static_cast<unsigned char>(c));
      root_[c] = child == kNone ? kRoot : child;
    }
    std::vector<std::uint32_t> queue;
    queue.reserve(nodes_.size());
    for (std::uint32_t e = nodes_[kRoot].first_edge; e != kNone; e = edges_[e].next) {
      queue.push_back(edges_[e].target);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t node = queue[head];
      // A secret ending here is the longest; otherwise the longest one ending at the link.
      if (nodes_[node].longest == 0) nodes_[node].longest = nodes_[nodes_[node].fail].longest;
      for (std::uint32_t e = nodes_[node].first_edge; e != kNone; e = edges_[e].next) {
        const Edge edge = edges_[e];
        nodes_[edge.target].fail = Next(nodes_[node].fail, edge.byte);
        queue.push_back(edge.target);
      }
    }
  }

  std::array<std::uint32_t, 256> root_{};
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::size_t longest_secret_ = 0;
};

// One run of bytes that occurrences cover, [start, end).
struct Run {
  std::size_t start;
  std::size_t end;
};

}  // namespace

std::string RedactLog(std::string_view log, std::span<const std::string> secrets) {
  const SecretAutomaton automaton(secrets);
  const std::size_t reach = automaton.LongestSecret();
  std::vector<char> flags(log.size(), 0);
  const auto flag = [&flags](const Run& run) {
    std::fill(flags.begin() + static_cast<std::ptrdiff_t>(run.start),
              flags.begin() + static_cast<std::ptrdiff_t>(run.end), 1);
  };
  // The runs that a later occurrence may still reach, in log order. Occurrences are found in
  // the order of their ends, so a new one merges with the runs at the back; a run that ends
  // more than the longest secret before the next byte is final, and its bytes are flagged
  // then, each byte once.
  std::deque<Run> open;
  std::uint32_t state = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    state = automaton.Next(state, static_cast<unsigned char>(log[i]));
    if (const std::size_t longest = automaton.Longest(state); longest > 0) {
      Run run{i + 1 - longest, i + 1};
      while (!open.empty() && open.back().end >= run.start) {
        run.start = std::min(run.start, open.back().start);
        open.pop_back();
      }
      open.push_back(run);
    }
    while (!open.empty() && open.front().end + reach < i + 2) {
      flag(open.front());
      open.pop_front();
    }
  }
  for (const Run& run : open) flag(run);
  std::string out;
  out.reserve(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!flags[i]) {
      out.push_back(log[i]);
    } else if (i == 0 || !flags[i - 1]) {
      out.append(kRedacted);
    }
  }
  return out;
}

std::string CleanRedactedLog(std::string_view log, std::span<const std::string> secrets) {
  std::string text;
  text.reserve(log.size());
  while (!log.empty()) {
    const gosem::DecodedRune d = gosem::DecodeRune(log);
    // An invalid byte decodes as one byte of kRuneError; the character itself is three.
    const bool invalid = d.rune == gosem::kRuneError && d.size == 1;
    if (!invalid && log.front() != '\0') text.append(log.substr(0, d.size));
    log.remove_prefix(d.size);
  }
  return RedactLog(text, secrets);
}

}  // namespace vorn::projectscript
