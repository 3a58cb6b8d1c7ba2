#pragma once
// SymbolSet: a set of unique keys whose addition refuses a key that is already there; an
// entity keeps its property and relation names apart with one.

#include <set>
#include <string_view>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gencomm/name.h"

namespace vorn::gencomm {

/// A set of symbols, each held at most once. Copies are independent. Not synchronised: the
/// thread that builds the model is its only user.
class SymbolSet {
 public:
  /// An empty set.
  SymbolSet() = default;

  /// Stores `symbol` and returns it. Raises vorn::Panic with "duplicate value detected: %q"
  /// (the symbol as a Go-quoted string) when it is already there; the set is then unchanged.
  Symbol Add(Symbol symbol);
  /// Add of `text` as a symbol.
  Symbol New(std::string_view text);
  bool Contains(std::string_view symbol) const;
  /// A new list holding every symbol once, in ascending byte order.
  std::vector<Symbol> Values() const;
  /// A new set with the same symbols; later changes to either do not reach the other.
  SymbolSet Copy() const;

  friend bool operator==(const SymbolSet&, const SymbolSet&) = default;

 private:
  std::set<Symbol, std::less<>> values_;
};

/// Templates see a SymbolSet as gencomm.SymbolSet; its symbols stay private, as in Go, and are
/// read through Values and Contains.
void BindRecord(gotemplate::Binding<SymbolSet>& b);

}  // namespace vorn::gencomm

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gencomm::SymbolSet);
