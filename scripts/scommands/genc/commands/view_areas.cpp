/*
 * Splits the selected views of a project into named client areas and narrows view data to one such
 * area. AssignAreas drives the first half: the areas file runs as a script whose area:add lines
 * append to one local vector, then each selected view's ID is matched against the declared
 * patterns and the outcome lands in data.Areas. The second half starts from an area filled that
 * way: AreaProjection merges its views' catalogues, and the two registry functions work on that
 * projection. Assignment has to come first, since a freshly declared area has no views and would
 * project to the default catalogue alone.
 */
#include "scripts/scommands/genc/commands/view_areas.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "scripts/scommands/genc/commands/runtime.h"

namespace vorn::commands {

namespace {

using gosem::Quote;

// The words Go's regexp/syntax gives each kind of error.
std::string_view GoRegexpCode(re2::RE2::ErrorCode code) {
  // Called only once compilation has failed, so the default is reached by a code without a case
  // here, such as RE2's own internal error.
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize: return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// A field whose flag is missing stays empty, and Validate rejects both cases: an empty name fails
// the pattern, an empty match is tested for directly.
struct AreaOptions {
  std::string name;
  std::string match;
};

// Run can return only a Status, so the declared areas leave the command through the vector it
// points to.
class AreaAddCommand : public terminal::CommandBase<AreaAddCommand, AreaOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "area:add",
      .short_desc = "Assign view IDs to a client area",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<AreaOptions> DescribeOptions() {
    return terminal::OptionFields<AreaOptions>()
        .Option("Name", &AreaOptions::name, "name", "name of the client area")
        .Option("Match", &AreaOptions::match, "match", "regular expression matching view IDs");
  }

  explicit AreaAddCommand(std::vector<ViewArea>* areas) : areas_(areas) {}

  Status Run(const Context&) override {
    const AreaOptions& o = options();
    // Names are compared before the pattern is compiled, so a repeated name with a broken pattern
    // is reported as a duplicate.
    for (const ViewArea& area : *areas_) {
      if (area.Name == o.name) {
        return FailInvalid(fmt::format("duplicate client area {}", Quote(o.name)));
      }
    }
    // Compiling here ties a bad pattern to the area that declared it, and lets AssignViewsToAreas
    // dereference match without a check.
    Expected<std::shared_ptr<const re2::RE2>> match = CompileGoRegexp(o.match);
    if (!match) {
      return FailInvalid(fmt::format("area {}: {}", Quote(o.name), match.error().message()));
    }
    // Public starts true and is only ever lowered, by the first view with a route that is not open
    // to visitors.
    areas_->push_back(ViewArea{.Name = o.name, .Public = true, .match = std::move(*match)});
    return Ok();
  }

 protected:
  Status Validate() override {
    // Built on first use and shared by later calls. "site-2" and "a-" pass; "Site", "2site" and
    // the empty string fail.
    static const NoDestructor<re2::RE2> kAreaName("^[a-z][a-z0-9-]*$");
    const AreaOptions& o = options();
    if (!args().empty() || !re2::RE2::FullMatch(o.name, *kAreaName) || o.match.empty()) {
      return FailInvalid("area:add requires a valid --name and --match");
    }
    return Ok();
  }

 private:
  // Not owned: it points to the local vector of RunAreaDeclarations, which has to outlive the
  // command.
  std::vector<ViewArea>* areas_;
};

// The comparison is exact, so any other access value, an empty one included, counts as closed.
bool OpenToVisitors(const protocol::PublishedRoute& route) {
  return route.Access == "public" || route.Access == "guest";
}

}  // namespace

Expected<std::shared_ptr<const re2::RE2>> CompileGoRegexp(std::string_view expression) {
  re2::RE2::Options options;
  // A failure is reported through the returned error alone; without this RE2 would also write it
  // to the log.
  options.set_log_errors(false);
  // RE2 objects cannot be copied, while areas are copied along with the view data; the shared
  // pointer lets the copies use one compiled pattern.
  auto compiled = std::make_shared<const re2::RE2>(expression, options);
  if (compiled->ok()) return compiled;
  std::string_view arg = compiled->error_arg();
  if (compiled->error_code() == re2::RE2::ErrorBadUTF8) {
    // Go names the expression from its first byte that is not UTF-8 on; RE2 names none.
    std::string_view rest = expression;
    // For the bytes a, 0xff, b, ( the loop drops the a and stops at 0xff, leaving the last three
    // bytes. The size test matters because a validly encoded U+FFFD decodes to the same rune but
    // takes three bytes.
    while (!rest.empty()) {
      const gosem::DecodedRune next = gosem::DecodeRune(rest);
      if (next.rune == gosem::kRuneError && next.size == 1) break;
      rest.remove_prefix(next.size);
    }
    arg = rest;
  }
  return FailInvalid(fmt::format("error parsing regexp: {}: `{}`",
                                 GoRegexpCode(compiled->error_code()), arg));
}

Expected<std::vector<ViewArea>> RunAreaDeclarations(const Context& ctx,
                                                    const outside::Outside& outside,
                                                    const std::string& path,
                                                    std::string_view text) {
  // Declared before the terminal so that it is destroyed after it: the registered command keeps a
  // pointer to this vector.
  std::vector<ViewArea> areas;
  const std::unique_ptr<terminal::Terminal> terminal = NewViewScriptTerminal(outside);
  const ClosedOnExit<terminal::Terminal> closed(terminal.get());
  terminal->SetCommand(std::string(AreaAddCommand::kInfo.name),
                       std::make_shared<const AreaAddCommand>(&areas));
  VORN_TRY(terminal->RunCommandsStringAt(ctx, text, terminal::SourceLocation{path, 1}), "");
  return areas;
}

// When this fails, views handled earlier already carry their new Area while data.Areas is still
// the old value.
Status AssignViewsToAreas(ViewTemplateData& data, std::vector<ViewArea> declared) {
  for (SelectedView& view : data.Selected) {
    ViewArea* assigned = nullptr;
    // The search goes on after a hit, because a second match is an error: "site-home" fails when
    // both "site" and "home" are declared.
    for (ViewArea& area : declared) {
      if (!re2::RE2::PartialMatch(view.View.ID, *area.match)) continue;
      if (assigned != nullptr) {
        return FailInvalid(
            fmt::format("view {} matches multiple client areas", Quote(view.View.ID)));
      }
      // The pointer into `declared` stays valid because nothing is added to or erased from that
      // vector until every view is done.
      assigned = &area;
    }
    if (assigned == nullptr) {
      return FailInvalid(fmt::format("view {} has no client area", Quote(view.View.ID)));
    }
    // Set before the push_back, so that the area's copy of the view carries the name too.
    view.Area = assigned->Name;
    assigned->Views.push_back(view);
    // all_of is true for an empty list, so a view without routes leaves the area as public as it
    // was.
    if (!std::all_of(view.Routes.begin(), view.Routes.end(), OpenToVisitors)) {
      assigned->Public = false;
    }
  }
  std::erase_if(declared, [](const ViewArea& area) { return area.Views.empty(); });
  data.Areas = std::move(declared);
  return Ok();
}

Status AssignAreas(const Context& ctx, Runtime& runtime, ViewTemplateData& data,
                   std::string_view areas) {
  // The extension is what follows the last dot, so "areas.vorn.txt" is refused, and so is an empty
  // path, which has no extension.
  if (gosem::IsAbs(areas) || gosem::Ext(areas) != ".vorn") {
    return FailInvalid("expected a project-relative client area .vorn file");
  }
  // Read once where the check placed it: a link swapped in afterwards fails the read.
  VORN_ASSIGN_OR_RETURN(const gencommon::AppGen::ConfinedFile file,
                        runtime.gen().ReadConfinedFile(areas), "");
  VORN_ASSIGN_OR_RETURN(std::vector<ViewArea> declared,
                        RunAreaDeclarations(ctx, runtime.outside(), file.path, file.content), "");
  return AssignViewsToAreas(data, std::move(declared));
}

// The two precedence rules differ: `from` wins for whole entries, `into` wins for single methods.
// Merging the same catalogues in another order can therefore give another result.
void MergeAreaCatalogue(viewdocument::PortableCatalogue& into,
                        const viewdocument::PortableCatalogue& from) {
  for (const auto& [id, component] : from.Components) into.Components.insert_or_assign(id, component);
  for (const auto& [id, type] : from.Types.types()) into.Types.types().insert_or_assign(id, type);
  for (const auto& [id, transport] : from.Transports) into.Transports.insert_or_assign(id, transport);
  for (const auto& [name, service] : from.Services) {
    const auto earlier = into.Services.find(name);
    if (earlier == into.Services.end()) {
      into.Services.emplace(name, service);
      continue;
    }
    // Starts from the later service to take its own fields, then lays the earlier methods over it.
    // Earlier {find, list} and later {list, save} give find and list from the earlier one and save
    // from the later.
    protocol::MethodContainer merged = service;
    // insert_or_assign of the earlier methods: they win on equal keys.
    for (const auto& [key, method] : earlier->second.Methods) {
      merged.Methods.insert_or_assign(key, method);
    }
    earlier->second = std::move(merged);
  }
}

Expected<ViewTemplateData> AreaProjection(const ViewTemplateData& data, const ViewArea& area) {
  viewdocument::PortableCatalogue catalogue = viewdocument::NewPortableCatalogue();
  for (const SelectedView& view : area.Views) {
    // A view without a portable document adds nothing; an area made only of such views ends with
    // the default catalogue.
    if (view.View.Document.Portable == nullptr) continue;
    VORN_ASSIGN_OR_RETURN(const viewdocument::View definition, WebDefinition(data, view), "");
    if (definition.Document.Portable == nullptr) continue;
    MergeAreaCatalogue(catalogue, *definition.Document.Portable->Catalogue);
  }
  // `data` holds the project by shared pointer, so a new project is made; writing through the old
  // pointer would change the runtime for every holder.
  auto project = data.Project ? std::make_shared<viewdocument::Project>(*data.Project)
                              : std::make_shared<viewdocument::Project>();
  // The whole runtime is replaced, not just its Portable member, so other entries such as Contexts
  // are emptied as well.
  project->Runtime = viewdocument::RuntimeCatalogue{.Portable = std::move(catalogue)};
  ViewTemplateData projected = data;
  projected.Project = std::move(project);
  return projected;
}

Expected<std::vector<PortableComponentImport>> AreaRegistryImports(const ViewTemplateData& data,
                                                                   const ViewArea& area) {
  // The projection is built anew on each call and nothing is kept between the two registry
  // functions.
  VORN_ASSIGN_OR_RETURN(const ViewTemplateData projected, AreaProjection(data, area), "");
  return PortableRegistryImports(projected);
}

Expected<std::vector<PortableComponentImport>> AreaRegistryValidators(
    const ViewTemplateData& data, const ViewArea& area) {
  VORN_ASSIGN_OR_RETURN(const ViewTemplateData projected, AreaProjection(data, area), "");
  return PortableRegistryValidators(projected);
}

}  // namespace vorn::commands
