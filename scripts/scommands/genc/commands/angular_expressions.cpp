/*
 * Turns portable values, conditions and bindings into the source text of TypeScript expressions.
 * `base` is the expression that reaches the current node in the declaration, and it grows with
 * each step down the tree. Literals are not written into the code but read from the declaration
 * through that path, while paths in From become calls to runtime.read. The first part that cannot
 * be compiled ends the work with its error.
 */
#include "scripts/scommands/genc/commands/angular_expressions.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"

namespace vorn::commands {

// The builders recurse along value trees and conditions, whose depth the view parsers bound
// at 40 levels (method_bindings.h), as the JSON writers of the portable records do.

namespace {

using gosem::Quote;
using viewdocument::PortableCondition;
using viewdocument::PortableValue;

// The path becomes a quoted string literal: user.name gives runtime.read("user.name", scope).
std::string ReadCode(std::string_view path) {
  return fmt::format("runtime.read({}, scope)", Quote(path));
}

// The codes of the sub-conditions, each in parentheses; every one is compiled before the
// caller judges their number, so the first failing one is the error.
Expected<std::vector<std::string>> SubConditionCodes(std::string_view base,
                                                     const PortableCondition& condition) {
  std::vector<std::string> codes;
  codes.reserve(condition.Conditions.size());
  for (std::size_t i = 0; i < condition.Conditions.size(); ++i) {
    VORN_ASSIGN_OR_RETURN(
        const std::string code,
        AngularConditionCode(fmt::format("{}.conditions![{}]!", base, i), condition.Conditions[i]),
        "");
    // The parentheses keep a part whole under "!", "&&" and "||". Without them, negating x != null
    // would give !x != null, which negates x first.
    codes.push_back("(" + code + ")");
  }
  return codes;
}

// `none` stands for an empty list: "all" of nothing is true and "any" of nothing is false.
std::string Joined(const std::vector<std::string>& codes, std::string_view separator,
                   std::string_view none) {
  if (codes.empty()) return std::string(none);
  return fmt::format("{}", fmt::join(codes, separator));
}

}  // namespace

// For the base declaration.tree!, a list of the path "a" and a literal gives [runtime.read("a",
// scope), declaration.tree!.items![1]!.value].
Expected<std::string> AngularValueCode(std::string_view base, const PortableValue& value) {
  if (value.Kind == "literal") return std::string(base) + ".value";
  if (value.Kind == "from") return ReadCode(value.From);
  if (value.Kind == "list") {
    std::vector<std::string> items;
    items.reserve(value.Items.size());
    for (std::size_t i = 0; i < value.Items.size(); ++i) {
      VORN_ASSIGN_OR_RETURN(
          std::string code,
          AngularValueCode(fmt::format("{}.items![{}]!", base, i), value.Items[i]), "");
      items.push_back(std::move(code));
    }
    return fmt::format("[{}]", fmt::join(items, ", "));
  }
  if (value.Kind == "record") {
    // Fields is a map ordered by byte comparison of its keys.
    std::vector<std::string> entries;
    entries.reserve(value.Fields.size());
    for (const auto& [key, field] : value.Fields) {
      VORN_ASSIGN_OR_RETURN(
          const std::string code,
          AngularValueCode(fmt::format("{}.fields![{}]!", base, Quote(key)), field), "");
      // A computed key makes an ordinary property of any name, even "__proto__", which as a plain
      // quoted key would set the object's prototype.
      entries.push_back(fmt::format("[{}]: {}", Quote(key), code));
    }
    // The doubled braces are literal ones. The outer parentheses keep the object from being read
    // as a block where a statement or arrow body could begin; no fields give ({}).
    return fmt::format("({{{}}})", fmt::join(entries, ", "));
  }
  return FailInvalid(fmt::format("unsupported portable value {}", Quote(value.Kind)));
}

Expected<std::string> AngularConditionCode(std::string_view base,
                                           const PortableCondition& condition) {
  const std::string read = ReadCode(condition.From);
  const std::string& kind = condition.Kind;
  if (kind == "all" || kind == "any" || kind == "not") {
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> codes, SubConditionCodes(base, condition),
                          "");
    if (kind == "all") return Joined(codes, " && ", "true");
    if (kind == "any") return Joined(codes, " || ", "false");
    // The code is already in parentheses, so "!" covers all of it. No sub-condition, or more than
    // one, falls through to the error.
    if (codes.size() == 1) return "!" + codes.front();
    return FailInvalid(fmt::format("unsupported portable condition {}", Quote(kind)));
  }
  // The right-hand side is another path when OtherFrom is set, and otherwise the literal stored at
  // this node.
  const std::string other =
      condition.OtherFrom.empty() ? std::string(base) + ".value" : ReadCode(condition.OtherFrom);
  if (kind == "equals") return fmt::format("portableEqual({}, {})", read, other);
  if (kind == "includes") return fmt::format("compiledIncludes({}, {})", read, other);
  // The loose comparison is false for both null and undefined, so 0, "" and false count as
  // present.
  if (kind == "present") return read + " != null";
  const std::string form = Quote(condition.Form);
  if (kind == "form-dirty") return fmt::format("runtime.formDirty({})", form);
  if (kind == "form-current-equals") {
    return fmt::format("runtime.formCurrentEquals({}, {})", form, read);
  }
  // The has() test comes first, so an unknown form gives false and get() is not dereferenced for
  // it.
  if (kind == "form-baseline-equals") {
    return fmt::format(
        "(runtime.forms.has({0}) && portableEqual(runtime.forms.get({0})!.baseline, {1}))", form,
        read);
  }
  return FailInvalid(fmt::format("unsupported portable condition {}", Quote(kind)));
}

// A tree takes precedence over a path, and a path over the declaration's plain value.
Expected<std::string> AngularBindingCode(const viewdocument::PortableBinding& binding) {
  std::string code;
  if (binding.Tree != nullptr) {
    VORN_ASSIGN_OR_RETURN(code, AngularValueCode("declaration.tree!", *binding.Tree), "");
  } else if (!binding.From.empty()) {
    code = ReadCode(binding.From);
  } else {
    code = "declaration.value";
  }
  if (binding.HasFallback) return "(" + code + " ?? declaration.fallback)";
  return code;
}

}  // namespace vorn::commands
