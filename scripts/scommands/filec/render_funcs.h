#pragma once
// The functions file:render offers its templates, beside the template engine's own: text
// helpers, quoting for Go, POSIX shells and PowerShell, JSON in and out, defaults and required
// values, the script environment, confined file reads, and list and object builders.

#include <cstddef>

#include "app/terminal/data_load.h"
#include "platform/base/context.h"
#include "platform/gotemplate/value.h"

namespace vorn::filec {

/// The largest file file:render reads (a data file, a variable file, the template, a file the
/// template reads): data:load's bound, as the command runs in untrusted recipes too.
inline constexpr std::size_t kMaxRenderFileBytes = terminal::kMaxDataFileBytes;

/// The 24 functions by name: join, split, lower, upper, trim, trimPrefix, trimSuffix, replace,
/// contains, hasPrefix, hasSuffix, quote, shellQuote, psQuote, json, fromJSON, default,
/// required, env, readFile, fileExists, list, dict and pluck. `env`, `readFile` and
/// `fileExists` answer as the running script sees the environment and the working directory
/// of `ctx`, which must outlive every execution that uses the map. Failures stop the
/// execution with these messages: "join needs a list, got %T", "dict needs key and value
/// pairs", "dict keys must be strings", "pluck needs a list of objects, got %T", "pluck needs
/// a list of objects, got an item of %T", "%s is required", the JSON reader's and writer's
/// errors for fromJSON and json, and ReadFileWithin's for readFile.
gotemplate::FuncMap RenderFuncs(const Context& ctx);

/// Whether `value` counts as empty for `default` and `required`: absent or nil, false, the
/// empty text, an empty list or object. Every number is set, 0 included.
bool IsEmptyValue(const gotemplate::Value& value);

}  // namespace vorn::filec
