#pragma once
// The Unicode data behind utf8.h's classes and case mappings, generated from Go's own unicode
// package (testdata/unicodegen) into unicode_tables.cpp. For utf8.cpp; not a public API.

#include <cstddef>
#include <cstdint>

#include "platform/gosem/utf8.h"

namespace vorn::gosem::unicode_tables {

/// The category of each code point below U+0100.
extern const UnicodeCategory kLatin1Categories[256];

/// The code points from `start` up to the next run's start (or U+10FFFF for the last run) all
/// have `category`. The runs are sorted, the first starts at 0, and neighbours differ.
struct CategoryRun {
  char32_t start;
  UnicodeCategory category;
};
extern const CategoryRun kCategoryRuns[];
extern const std::size_t kCategoryRunCount;

/// The simple case mappings of lo..hi: each code point r maps to r + upper and r + lower, or,
/// when `alternate`, the code points pair up from lo as (upper-case, lower-case) pairs and
/// each maps to the member of its own pair.
struct CaseRange {
  char32_t lo;
  char32_t hi;
  std::int32_t upper;
  std::int32_t lower;
  bool alternate;
};
/// Sorted and disjoint; code points outside every range map to themselves.
extern const CaseRange kCaseRanges[];
extern const std::size_t kCaseRangeCount;

}  // namespace vorn::gosem::unicode_tables
