#pragma once
// Angular layouts of a portable view, compiled against a platform template: the template is
// cut into named fragments by "<!-- vorn:begin NAME -->" and "<!-- vorn:end NAME -->" lines, its
// fragment "node-types" into one component case per node type, and every list of nodes its
// markup lists through a template outlet becomes a numbered slot template whose nodes refer to
// numbered control templates. Everything is private to one call.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::commands {

/// One screen's template.
struct AngularScreenLayout {
  std::string ID;
  std::string Template;
  /// The screen's position, from 0.
  int Index = 0;
};

/// One named template: a slot ("slot%d") or a control ("control%d").
struct AngularSlotLayout {
  std::string Name;
  std::string Content;
};

/// The Angular markup of one view.
struct AngularLayoutData {
  /// The fragment "screen-preamble".
  std::string Preamble;
  /// The fragment "attempt-status".
  std::string Status;
  /// The fragment "controls" with its content outlet compiled.
  std::string Controls;
  /// The fragment "node-wrapper".
  std::string NodeWrapper;
  std::vector<AngularScreenLayout> Screens;
  std::vector<AngularSlotLayout> Slots;
  std::vector<AngularSlotLayout> NodeTemplates;
};

/// The layout of `view` against the platform template text `platform`. Fails with "%s:
/// Angular layout requires a portable view" (the file key) without a portable document, with
/// the errors of RendererFragments and RendererCases, "unexpected action slot %s.%s",
/// "unexpected screen slot %s.%s", and the node errors of a screen as "%s screen %s: %w" (file
/// key, screen id) with one "node %s: " per level of nesting.
[[nodiscard]] Expected<AngularLayoutData> AngularLayout(const SelectedView& view,
                                                        std::string_view platform);

/// The fragments of a platform template by name, each without its nested markers and trimmed
/// of its indentation. Errors: "duplicate platform template fragment %s", "platform template
/// fragment %s has no beginning", "missing platform template fragment %s" (the first of the
/// eleven required fragments absent, empty or left open).
[[nodiscard]] Expected<viewdocument::NameMap<std::string>> RendererFragments(
    std::string_view platform);

/// The component cases of the fragment "node-types" by node type, the default case under
/// "default"; a later case of a type replaces an earlier one. Errors: "unclosed component
/// fragment near %q", "platform template is missing its default component fragment".
[[nodiscard]] Expected<viewdocument::NameMap<std::string>> RendererCases(std::string_view text);

/// `text` without its common indentation of blanks and tabs, its trailing white space and its
/// leading and trailing line ends.
[[nodiscard]] std::string TrimAngularIndent(std::string_view text);

/// What a slot outlet compiles to: given the owner ("screen", "tab" or "n"), the slot name
/// and whether the outlet lists navigation nodes, the template reference or an error.
using AngularSlotCallback = std::function<Expected<std::string>(
    std::string_view owner, std::string_view slot, bool navigation)>;

/// `text` with each slot outlet, left to right, rewritten to the reference `slot` gives (its
/// error unchanged). Fails with "uncompiled component slot in %q" when a nodes outlet is left.
[[nodiscard]] Expected<std::string> ReplaceAngularSlots(std::string_view text,
                                                        const AngularSlotCallback& slot);

void BindRecord(gotemplate::Binding<AngularScreenLayout>& b);
void BindRecord(gotemplate::Binding<AngularSlotLayout>& b);
void BindRecord(gotemplate::Binding<AngularLayoutData>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularScreenLayout);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularSlotLayout);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularLayoutData);
