#pragma once
// Contract declaration bodies: the generic reader that splits a body script into allowed
// command lines with their options (a statement table of the terminal whose statements read
// their words by the body's own rules), and the two bodies of a contract type built on it (the
// type body of constraints, presentations, error keys, storage and normalisation, and the
// options body of an enum).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::typecontract {

/// Command name to the names of its options, written as one text separated by single spaces
/// ("kind value left right message-key").
using AllowList = std::map<std::string, std::string, std::less<>>;

/// The allow-list of a type body: constraint:add, component:use, error:map, storage:set and
/// normalize:add.
AllowList TypeBodyAllowList();
/// The allow-list of the columns option of storage:set: column:add.
AllowList ColumnsBodyAllowList();
/// The allow-list of the settings option of component:use: prop:set.
AllowList SettingsBodyAllowList();
/// The allow-list of an enum's options body: add.
AllowList OptionsBodyAllowList();

/// The command lines of `body` in body order, each admitted by `allow`. Every remaining word
/// of a line must be an option "--name", "--name=value" or "--name value" of that command; a
/// bare "--name" followed by another option or by nothing means "true". The options required,
/// nullable, sensitive, override and back take only "true" or "false".
///
/// Errors (the first failing line stops the parse): the script syntax errors unchanged;
/// "command %s is unavailable in this subterminal"; "%s: unknown argument %s" (command, word);
/// "duplicate --%s"; "%s: --%s requires a boolean".
/// `ctx` is the caller's: a cancelled one stops the read between lines.
[[nodiscard]] Expected<std::vector<Declaration>> Declarations(const Context& ctx,
                                                              std::string_view body,
                                                              const AllowList& allow);

/// Applies a type body to `type`, in place and line by line: constraints, presentations (with
/// their settings body), error message keys, storage (with its columns body) and
/// normalisation steps. On failure `type` keeps the effects of the lines before the failing
/// one. Errors: those of Declarations; "invalid component mode"; "duplicate presentation";
/// "constraint %s requires --value"; the number reader's error for a constraint value that is
/// not a number (strconv.ParseFloat: parsing "ten": invalid syntax).
[[nodiscard]] Status ParseBody(const Context& ctx, Type& type, std::string_view body);

/// Replaces the storage of `type` with the one a storage:set line (or a line with the same
/// options) describes: --strategy, the column:add lines of --columns in order and, when not
/// empty, the comma pieces of --search-paths (empty pieces kept). Errors: those of
/// Declarations for the columns.
[[nodiscard]] Status ApplyStorage(const Context& ctx, Type& type, const Declaration& line);

/// The options of an enum from its body of add lines, in body order. Duplicates and label keys
/// are left to Registry::Check. Errors: those of Declarations.
[[nodiscard]] Expected<std::vector<Option>> ParseOptions(const Context& ctx, std::string_view body);

}  // namespace vorn::typecontract
