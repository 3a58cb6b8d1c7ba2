/*
 * Keeps symbols unique by sending both ways of adding through Add, which holds the duplicate
 * check.
 */
#include "scripts/gencommon/gencode/gencomm/symbol_set.h"

#include <string>
#include <utility>

#include "platform/base/error.h"
#include "platform/gosem/strconv.h"

namespace vorn::gencomm {

Symbol SymbolSet::Add(Symbol symbol) {
  // Checking before inserting leaves the set unchanged when the Panic is raised.
  if (values_.contains(symbol)) {
    throw Panic("duplicate value detected: " + gosem::Quote(symbol));
  }
  // Inserts a copy, because the argument itself is still needed as the return value.
  values_.insert(symbol);
  return symbol;
}

Symbol SymbolSet::New(std::string_view text) { return Add(Symbol(text)); }

bool SymbolSet::Contains(std::string_view symbol) const { return values_.contains(symbol); }

std::vector<Symbol> SymbolSet::Values() const { return {values_.begin(), values_.end()}; }

SymbolSet SymbolSet::Copy() const { return *this; }

}  // namespace vorn::gencomm

namespace vorn::gencomm {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<SymbolSet>& b) {
  // Only the reading methods are bound, so templates cannot add symbols through this binding.
  b.Name("gencomm.SymbolSet")
      .Method("Contains", &SymbolSet::Contains)
      .Method("Values", &SymbolSet::Values);
}

}  // namespace vorn::gencomm

VORN_GOTEMPLATE_RECORD(vorn::gencomm::SymbolSet);
