#pragma once
// The state of a template set as the executor sees it, and the entry point that renders one
// template of a set. Internal to the template engine; the public API is template.h.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/gotemplate/parse.h"
#include "platform/gotemplate/template.h"
#include "platform/gotemplate/value.h"

namespace vorn::gotemplate::internal {

/// The shared state of associated templates.
struct TemplateSet {
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> templates;
  FuncMap funcs;
  MissingKey missing_key = MissingKey::kInvalid;
  ExecLimits limits;
};

/// Renders `tree`, the template `name` of `set`, over `data`, appending to `out`; with a
/// `sink`, the output is passed on to it in pieces and at the end. `ctx` is looked at between
/// steps; its error ends the execution unchanged.
[[nodiscard]] Status ExecuteTree(const Context& ctx, const TemplateSet& set, std::string_view name,
                                 const std::shared_ptr<const Tree>& tree, const Value& data,
                                 std::string& out, Writer* sink);

}  // namespace vorn::gotemplate::internal
