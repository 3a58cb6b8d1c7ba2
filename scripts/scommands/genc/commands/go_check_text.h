#pragma once
// The fixed texts of the Go normalizer and validator records (go_normalization.cpp,
// go_validation.cpp): function name prefixes, the normalisation steps, the compiled checks
// and the messages. Written out by a script, never edited by hand.

#include <array>
#include <string_view>

namespace vorn::commands::go_check_text {

inline constexpr std::string_view kNormalizePrefix = "normalize";
inline constexpr std::string_view kValidatePrefix = "validate";
/// Normalisation step name and the Go function a normalizer calls for it.
inline constexpr std::array<std::array<std::string_view, 2>, 4> kSteps = {{
    {"trim-space", "strings.TrimSpace"},
    {"collapse-space", "collapsePanelSpace"},
    {"lower-ascii", "lowerPanelASCII"},
    {"upper-ascii", "upperPanelASCII"},
}};
inline constexpr std::string_view kNamesCollide = "type normalizer names collide for %s and %s";
inline constexpr std::string_view kNoContract = "type %s has no normalization contract";
inline constexpr std::string_view kUnsupportedStep = "type %s has unsupported normalization %q";
inline constexpr std::string_view kIncorrect = "incorrect";
inline constexpr std::string_view kInvalidOption = "invalid_option";
inline constexpr std::string_view kModifiedNative = "type %s: cannot compile modified platform validation %s";
/// The kinds whose constraints compile.
inline constexpr std::array<std::string_view, 6> kCompiledKinds = {
    "simple", "enum", "json", "list", "object", "implemented"};
inline constexpr std::string_view kNoValidation = "type %s: cannot compile validation for %s";
inline constexpr std::string_view kNoConstraint = "type %s: cannot compile constraint %s";
inline constexpr std::string_view kNoParameters = "nil";
inline constexpr std::string_view kRequired = "required";
inline constexpr std::string_view kRequiredTest = "value == nil || value == \"\"";
inline constexpr std::string_view kLessOrEqual = "less-or-equal";
inline constexpr std::string_view kOrderedTest = "!checks.Ordered(value, %q, %q)";
/// The bounds: the measure of the value for each part after the kind's first "-".
inline constexpr std::array<std::array<std::string_view, 2>, 3> kMeasures = {{
    {"length", "checks.TextLength(value)"},
    {"items", "checks.ListLength(value)"},
    {"value", "checks.Number(value)"},
}};
inline constexpr std::string_view kMin = "min";
inline constexpr std::string_view kMax = "max";
inline constexpr std::string_view kBelow = "<";
inline constexpr std::string_view kAbove = ">";
inline constexpr std::string_view kBoundParameters = "map[string]any{%q: float64(%s)}";

}  // namespace vorn::commands::go_check_text
