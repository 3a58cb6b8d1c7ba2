#pragma once
// Go's fmt.Sprint, Sprintln and Sprintf over template values: the default formats of every kind
// (lists as "[a b]", maps as "map[k:v]" in key order, records as "{1 2}" or "{A:1 B:2}"), the
// verbs with their flags, widths and precisions, and Go's in-band error forms such as
// "%!d(string=x)", "%!v(MISSING)" and "%!(EXTRA int=1)".

#include <span>
#include <string>
#include <string_view>

#include "platform/gotemplate/value.h"

namespace vorn::gotemplate {

/// Appends fmt.Sprintf(format, args...) to `out`.
void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args);
/// Appends fmt.Sprint(args...): operands are separated by a space when neither is a string.
void AppendSprint(std::string& out, std::span<const Value> args);
/// Appends fmt.Sprintln(args...): operands separated by spaces, then a newline.
void AppendSprintln(std::string& out, std::span<const Value> args);

std::string Sprintf(std::string_view format, std::span<const Value> args);
std::string Sprint(std::span<const Value> args);
std::string Sprintln(std::span<const Value> args);

/// Appends the value as fmt.Print prints a single operand (%v).
void AppendValue(std::string& out, const Value& value);

}  // namespace vorn::gotemplate
