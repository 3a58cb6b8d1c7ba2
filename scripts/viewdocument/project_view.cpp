// One view file of the views directory compiled into a View: portable views through the
// portable compiler, tree views through the legacy parsers and the runtime catalogue check.

#include <limits>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/behavior.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/layout.h"
#include "scripts/viewdocument/portable_source.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/publication.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

// The limit counts bytes, not characters, so a title in a multi-byte script reaches it sooner.
// Exactly 240 bytes pass and 241 are refused.
constexpr std::size_t kMaxTitleBytes = 240;

// Go's strconv.Atoi: a decimal integer with an optional sign; 0 when it does not read.
std::int64_t Version(std::string_view text) {
  // "+1" reads as 1, while "", "1x" and a number too large for 64 bits all fail to parse and give
  // 0. Since the caller accepts only 1, that 0 is enough to refuse them.
  const Expected<std::int64_t> version = gosem::ParseInt(text, 10, 64);
  return version ? *version : 0;
}

// The kind is a separate argument because the caller has already replaced an empty one with its
// default; reading it from the line again would refuse views that leave it out.
bool ValidMetadata(const Declaration& line, std::string_view kind) {
  const std::string_view title = line.Arg("title");
  // Blankness is judged on the trimmed title, but the length on the title as written, so
  // surrounding spaces count towards the limit.
  return Matches(IdentifierPattern(), line.Arg("id")) && !gosem::TrimSpace(title).empty() &&
         title.size() <= kMaxTitleBytes &&
         (kind == "mockup" || kind == "component" || kind == "template") &&
         Version(line.Arg("version")) == 1;
}

Expected<View> CompilePortable(std::string_view text, const fs::FileReader* reader,
                               const RuntimeCatalogue* runtime, ViewLoadFlags flags,
                               const SharedPortableCatalogue* shared) {
  // The project's catalogue is required even when a shared one is passed, so this check has to
  // come before the choice between them below.
  if (runtime == nullptr || !runtime->Portable) {
    return FailInvalid("portable view requires portable.catalog.vorn");
  }
  PortableCompileOptions options;
  if (reader != nullptr) {
    // The closure keeps the bare pointer, so the reader must stay alive until the compile has
    // returned. With no reader the option stays unset.
    options.reader = [reader](std::string_view path) -> Expected<std::string> {
      return reader->ReadFile(path);
    };
  }
  if (flags.skip_catalogue_check) options.catalogue_check = PortableCatalogueCheck::kSkip;
  options.skip_artifact_id = flags.skip_artifact_id;
  if (shared != nullptr) return ParsePortable(text, *shared, options);
  return ParsePortable(text, *runtime->Portable, options);
}

// Decides whether a view gets a Behavior at all. A member added to Behavior must be tested here
// too, or a view that uses nothing else would have its behaviour dropped without an error.
bool Empty(const Behavior& behavior) {
  return behavior.Route.empty() && behavior.State.empty() && behavior.Nodes.empty() &&
         behavior.Actions.empty() && behavior.Events.empty();
}

// The steps build on each other: data gives the types and states, the layout takes the states and
// starts the behaviour, the actions extend it, and validation runs on the finished document.
Expected<View> CompileTree(const Declaration& line,
                           std::span<const TypeDescription> model_types,
                           const fs::FileReader* reader, const RuntimeCatalogue* runtime) {
  const std::string kind = line.Arg("kind").empty() ? "mockup" : std::string(line.Arg("kind"));
  if (!ValidMetadata(line, kind)) return FailInvalid("invalid view metadata");
  View view{.ID = std::string(line.Arg("id")),
            .Kind = kind,
            .Title = std::string(line.Arg("title"))};
  VORN_ASSIGN_OR_RETURN(view.Publication, ParsePublication(line.Arg("publish")), "");
  if (view.Publication && kind != "mockup") return FailInvalid("only views can be published");

  // Published with a runtime catalogue, the view sees the runtime types instead of the model's and
  // is checked against the catalogue at the end. Unpublished, it keeps the model types and gets
  // the runtime types as extras. With no catalogue it has the model types alone.
  std::span<const TypeDescription> data_model = model_types;
  std::span<const TypeDescription> extra_types;
  const RuntimeCatalogue* checked_against = nullptr;
  if (runtime != nullptr && view.Publication) {
    data_model = runtime->Types;
    checked_against = runtime;
  } else if (runtime != nullptr) {
    extra_types = runtime->Types;
  }

  Document& document = view.Document;
  document.Version = 1;
  LegacyViewData data;
  VORN_TRY(ParseData(line.Arg("data"), data_model, extra_types, reader, data), "--data");
  document.ModelData = std::move(data.ModelData);
  document.LocalTypes = std::move(data.LocalTypes);
  VORN_ASSIGN_OR_RETURN(Behavior behavior,
                        ParseLayout(document, line.Arg("layout"), std::move(data.States)),
                        "--layout");
  // The layout call returns the Behavior, so the route can only be stored afterwards. It must be
  // set before the Empty test, since a route alone is reason enough to keep the behaviour.
  behavior.Route = data.Route;
  VORN_TRY(ParseActions(behavior, line.Arg("actions"), checked_against), "--actions");
  if (!Empty(behavior)) document.Behavior = std::move(behavior);
  // This relies on the step above having left Behavior unset when it is empty; otherwise each
  // component would be refused, even one without state or actions.
  if (kind == "component" && document.Behavior) {
    return FailInvalid("define state and actions in the containing view");
  }
  VORN_TRY(ValidateWithReader(kind, SourceReader(), document), "");
  NameMap<std::string> data_types;
  // Fills data_types, which the catalogue check on the next line reads, so the two cannot change
  // places.
  VORN_TRY(ValidateBehavior(data.Types, data_types, document), "");
  if (checked_against != nullptr) VORN_TRY(checked_against->Validate(data_types, view), "");
  return view;
}

}  // namespace

Expected<View> ParseView(std::string_view text, std::span<const TypeDescription> model_types,
                         const fs::FileReader* reader, const RuntimeCatalogue* runtime,
                         ViewLoadFlags flags, const SharedPortableCatalogue* shared) {
  // Checked before parsing, so an oversized text costs no parsing work. A text of exactly the
  // limit is accepted.
  if (text.size() > kMaxViewFileBytes) return FailInvalid("view exceeds 2 MiB");
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(Context::Background(), text, LegacyViewCommands()), "");
  if (lines.size() != 1) return FailInvalid("expected one view:add");
  const Declaration& line = lines.front();
  // A portable view is handed over as the whole text, not as the parsed line, because the portable
  // compiler parses it with its own commands. It leaves before the published_only test, so that
  // flag does not skip it.
  if (!line.Arg("format").empty()) return CompilePortable(text, reader, runtime, flags, shared);
  // A skipped view comes back as a success with an empty ID, so a caller must look at the ID
  // before using it. Components are still compiled, though they can carry no publication of their
  // own. The metadata of a skipped view is not checked.
  if (flags.published_only && line.Arg("publish").empty() && line.Arg("kind") != "component") {
    return View{};
  }
  return CompileTree(line, model_types, reader, runtime);
}

}  // namespace vorn::viewdocument
