#pragma once
// Semantic versions (Semantic Versioning 2.0.0): reading the text and ordering by precedence.

#include <optional>
#include <string_view>

namespace vorn::appdef {

/// The parts of a version text, views into it: three numbers without leading zeros, the
/// pre-release part after "-" and the build metadata after "+" (both empty when absent).
struct SemVer {
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
  std::string_view prerelease;
  std::string_view build;
  bool has_prerelease = false;
};

/// The parts of `text` when it is a semantic version: it matches
/// ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?
/// (?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$ and no pre-release identifier of more than one
/// character that is all digits begins with "0". Nothing else; no length bound.
std::optional<SemVer> ParseSemVer(std::string_view text);

/// Whether ParseSemVer accepts `text`.
bool ValidSemVer(std::string_view text);

/// The precedence of two versions: -1 when `a` is lower, 0 when equal, 1 when higher. When
/// either is not a version the texts are compared byte by byte. Numbers compare as numbers;
/// a release is higher than its pre-releases; pre-release identifiers compare one by one (all
/// digits as numbers and lower than any other, others byte by byte), a longer list higher
/// when one is a prefix of the other; build metadata never counts.
int CompareSemVer(std::string_view a, std::string_view b);

}  // namespace vorn::appdef
