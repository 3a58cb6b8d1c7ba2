/*
 * Compiles the text of one portable view into a View that holds a PortableDocument. ParsePortable
 * expands definitions, rewrites model values, reads the body commands one by one into the
 * document, resolves it, and only then derives the title, encoded source and artifact id. Each
 * stage needs the result of the one before, and the first error ends the compile. Separately,
 * PortableSourceLocations walks the text to map declared names to lines and ignores what it cannot
 * parse, so a bad text costs positions and raises no error. PortableDebounce normalizes a delay to
 * whole milliseconds.
 */
#include "scripts/viewdocument/portable_source.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/base/context.h"
#include "platform/gosem/duration.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/model_values.h"
#include "scripts/viewdocument/portable_presentation.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// The options whose values hold nested declarations, in the order they are walked.
constexpr std::array<std::string_view, 8> kNestedOptions = {
    "body", "content", "success", "error", "unknown", "condition", "then", "else"};

using OptionViews = std::map<std::string_view, std::string_view, std::less<>>;

// The `--name=value` options of a declaration, views into its words.
OptionViews OptionsOf(const terminal::DeclarationSyntax& declaration) {
  // Word 0 is the command name, so the scan starts at 1. The split is at the first '=', so
  // `--id=a=b` gives id the value "a=b"; a word without '=' is skipped, and of a repeated option
  // the last one wins. The map owns no text: the declaration must outlive it.
  OptionViews options;
  for (std::size_t i = 1; i < declaration.Arguments.size(); ++i) {
    std::string_view word = declaration.Arguments[i];
    if (word.starts_with("--")) word.remove_prefix(2);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) continue;
    options.insert_or_assign(word.substr(0, equals), word.substr(equals + 1));
  }
  return options;
}

// An absent option and one given as empty look the same to the caller.
std::string_view OptionOf(const OptionViews& options, std::string_view name) {
  const auto it = options.find(name);
  return it == options.end() ? std::string_view() : it->second;
}

// The key a declaration is located under, or "" when it names nothing that is located.
std::string KeyOf(std::string_view command, const OptionViews& options) {
  // A located command without its id or name still yields a key, the bare prefix "screen:", so ""
  // means only that the command is of another kind. Components and fields share one prefix and
  // therefore one set of names.
  if (command == "screen:add") return "screen:" + std::string(OptionOf(options, "id"));
  if (command == "component:add" || command == "field:add") {
    return "component:" + std::string(OptionOf(options, "id"));
  }
  // The whole command name is the prefix here: a state named draft is located under
  // "state:add:draft".
  if (command == "state:add" || command == "resource:add" || command == "action:define") {
    std::string key(command);
    key += ':';
    key += OptionOf(options, "name");
    return key;
  }
  return "";
}

// Records the declarations of `text`, then recurses into the option values that hold further
// declarations. `first_line` is the line the text starts on in its source, which keeps nested
// positions relative to the outer text and not to the option value.
void WalkLocations(std::string_view text, std::string_view label, int first_line, int depth,
                   NameMap<PortableSourcePosition>& locations) {
  // The outermost text has depth 0 and the limit itself is still walked. Deeper nesting is left
  // without positions, which bounds the recursion on any input.
  if (depth > kMaxSourceLocationDepth) return;
  Expected<std::vector<terminal::DeclarationSyntax>> declarations =
      terminal::ParseDeclarationsString(text, label, first_line);
  // Text that does not parse ends only this branch; positions found elsewhere stay in the map.
  if (!declarations) return;
  for (const terminal::DeclarationSyntax& declaration : *declarations) {
    if (declaration.Arguments.empty()) continue;
    const OptionViews options = OptionsOf(declaration);
    std::string key = KeyOf(declaration.Arguments.front(), options);
    if (!key.empty()) {
      // A later declaration with the same key replaces the earlier position. A parent is recorded
      // before its nested options are walked, so a nested duplicate wins over it.
      locations.insert_or_assign(std::move(key),
                                 PortableSourcePosition{.Line = declaration.Source.Line});
    }
    for (std::string_view name : kNestedOptions) {
      const std::string_view value = OptionOf(options, name);
      if (value.empty()) continue;
      const auto recorded = declaration.ArgumentSources.find(std::string(name));
      // Without a recorded place for the option, its text is taken to start on the line of the
      // declaration. Both branches are lvalues of the same type, so the reference binds to data
      // inside `declaration`, which outlives the recursive call.
      const terminal::SourceLocation& from = recorded == declaration.ArgumentSources.end()
                                                 ? declaration.Source
                                                 : recorded->second;
      WalkLocations(value, from.Path, from.Line, depth + 1, locations);
    }
  }
}

}  // namespace

// Lines count from 1. A text that does not parse at the top level gives an empty map.
NameMap<PortableSourcePosition> PortableSourceLocations(std::string_view text) {
  NameMap<PortableSourcePosition> locations;
  WalkLocations(text, "<view>", 1, 0, locations);
  return locations;
}

// Empty text means no debounce and stays empty. Otherwise the range is checked in nanoseconds
// before rounding down, so 2500 microseconds becomes "2ms" and a positive delay below one
// millisecond becomes "0ms".
Expected<std::string> PortableDebounce(std::string_view text) {
  if (text.empty()) return std::string();
  const Expected<std::chrono::nanoseconds> delay = gosem::ParseDuration(text);
  if (!delay || delay->count() < 0 || delay->count() > kMaxDebounceNanoseconds) {
    return FailInvalid("invalid debounce {}", text);
  }
  return std::to_string(std::chrono::floor<std::chrono::milliseconds>(*delay).count()) + "ms";
}

// ---- the compiler ----------------------------------------------------------------------------

namespace {

Expected<std::vector<Declaration>> Read(std::string_view text, const CommandTable& table) {
  return Declarations(Context::Background(), text, table);
}

// The commands of the body of `text` when it holds exactly one view:add; none otherwise.
Expected<std::vector<Declaration>> SyntaxList(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> views, Read(text, PortableViewCommands()),
                        "");
  // A wrong number of views is no error here: the caller gets an empty list, and ParsePortable
  // makes its own check on the compiled text.
  if (views.size() != 1) return std::vector<Declaration>();
  return Read(views.front().Arg("body"), ViewBodyCommands());
}

// Builds a state from its options: exactly one initializer, an optional fallback, and a
// persistence rule checked last.
Expected<PortableState> StateOf(const Declaration& command) {
  PortableState state{.Name = std::string(command.Arg("name")),
                      .Type = std::string(command.Arg("type")),
                      .Sensitive = command.Arg("sensitive") == "true",
                      .Persist = std::string(command.Arg("persist"))};
  // Counts options that are present, not those with a value, so `--initial-value=` is a valid
  // initializer holding an empty text. Two initializers fail just as none does.
  int initializers = 0;
  for (const std::string_view option : {"initial-value", "initial-from", "initial"}) {
    if (command.Arguments.contains(option)) ++initializers;
  }
  if (initializers != 1) return FailInvalid("state {} needs one initializer", state.Name);

  PortableBinding& initial = state.Initial;
  if (!command.Arg("initial-from").empty()) {
    initial.From = command.Arg("initial-from");
  } else if (command.Arguments.contains("initial")) {
    // A plain value is kept as a constant; a text that does not read as one for any reason (it
    // binds a source, or is malformed) is read as a tree, whose error is the one reported.
    Expected<json::Value> value = PortableValueInitializer(command.Arg("initial"));
    if (value) {
      initial.Value = std::move(*value);
    } else {
      VORN_ASSIGN_OR_RETURN(PortableValue tree, PortableValueTree(command.Arg("initial")), "");
      initial.Tree = std::make_shared<PortableValue>(std::move(tree));
    }
  } else {
    initial.Value = PortableLiteral(command.Arg("initial-value"));
  }
  // The flag keeps an empty fallback value distinct from having no fallback.
  if (command.Arguments.contains("fallback-value")) {
    initial.HasFallback = true;
    initial.Fallback = PortableLiteral(command.Arg("fallback-value"));
  }
  if (!state.Persist.empty() && (state.Persist != "session" || state.Sensitive)) {
    return FailInvalid("state {}: only non-sensitive session persistence is allowed", state.Name);
  }
  return state;
}

// Turns a resource:add into a resource. The operation comes from either `from` or `operation`;
// only `from` is checked here against the methods the catalogue publishes.
Expected<PortableResource> ResourceOf(const Declaration& command,
                                      const PortableCatalogue& catalogue) {
  PortableResource resource{.Name = std::string(command.Arg("name")),
                            .Operation = std::string(command.Arg("operation")),
                            .Load = std::string(command.Arg("load")),
                            .Concurrency = std::string(command.Arg("concurrency")),
                            .EmptyFrom = std::string(command.Arg("empty-from"))};
  const std::string_view from = command.Arg("from");
  if (!from.empty()) {
    if (!resource.Operation.empty()) {
      return FailInvalid("resource cannot combine --from and --operation");
    }
    if (!IsPublicMethod(catalogue, from)) {
      return FailInvalid("resource references unpublished method {}", from);
    }
    resource.Operation = from;
  }
  // The cache option is only validated and not stored: leaving it out and writing "none" mean the
  // same.
  const std::string_view cache = command.Arg("cache");
  if (!cache.empty() && cache != "none") return FailInvalid("unsupported resource cache {}", cache);
  // Load and concurrency have no default, so a resource that leaves either out is rejected.
  if (resource.Load != "on-enter" && resource.Load != "on-arguments" &&
      resource.Load != "manual") {
    return FailInvalid("resource requires on-enter, on-arguments or manual load");
  }
  if (resource.Concurrency != "latest") return FailInvalid("resource requires latest concurrency");
  VORN_ASSIGN_OR_RETURN(resource.Debounce, PortableDebounce(command.Arg("debounce")), "");
  VORN_ASSIGN_OR_RETURN(resource.Arguments, PortableArguments(command.Arg("arguments")), "");
  VORN_ASSIGN_OR_RETURN(resource.Success, PortableCommands(command.Arg("success")), "");
  VORN_ASSIGN_OR_RETURN(resource.Error, PortableCommands(command.Arg("error")), "");
  return resource;
}

// The list comes into being with its first entry, so a document without such commands keeps it
// unset, which readers can tell from an empty list.
template <class T>
void Append(OptionalList<T>& list, T entry) {
  if (!list) list.emplace();
  list->push_back(std::move(entry));
}

// Applies one command of the view body to `document`. Commands that only the definition pass
// reads add nothing.
Status ApplyBodyCommand(PortableDocument& document, const Declaration& command) {
  // Entries are appended in body order. The document's catalogue must already be set, since the
  // resource branch dereferences it.
  const std::string_view name = command.Name;
  if (name == "state:add") {
    VORN_ASSIGN_OR_RETURN(PortableState state, StateOf(command), "");
    Append(document.States, std::move(state));
  } else if (name == "resource:add") {
    VORN_ASSIGN_OR_RETURN(PortableResource resource, ResourceOf(command, *document.Catalogue), "");
    Append(document.Resources, std::move(resource));
  } else if (name == "screen:add") {
    VORN_ASSIGN_OR_RETURN(PortableScreen screen,
                          ParsePortableScreen(command.Arg("id"), command.Arg("body")), "");
    document.Screens.push_back(std::move(screen));
  } else if (name == "catalog:use") {
    Append(document.Catalogs, std::string(command.Arg("id")));
  } else if (name == "context:use") {
    if (!document.Context.empty()) return FailInvalid("duplicate context");
    document.Context = command.Arg("destination");
  } else if (name == "action:define") {
    std::string action(command.Arg("name"));
    // Checked before the body is read, because emplace on an existing name would silently keep the
    // first action and drop the second.
    if (document.Actions.contains(action)) return FailInvalid("duplicate action");
    VORN_ASSIGN_OR_RETURN(std::vector<PortableCommand> body, PortableCommands(command.Arg("body")),
                          "");
    document.Actions.emplace(std::move(action), std::move(body));
  } else if (name == "access:require" || name == "access:use") {
    // Both access commands build the same entry and differ only in the Required flag.
    VORN_ASSIGN_OR_RETURN(NameMap<PortableBinding> arguments,
                          PortableArguments(command.Arg("arguments")), "");
    Append(document.Access, PortableAccess{.Name = std::string(command.Arg("name")),
                                           .Permission = std::string(command.Arg("permission")),
                                           .Required = name == "access:require",
                                           .Arguments = std::move(arguments)});
  }
  return Ok();
}

// The legacy screen that stands for `screen` in code that only knows legacy views.
Screen CompatibilityScreen(const PortableScreen& screen) {
  // The title is the text's key, not a translation, and the root is a page node without children:
  // screen "home" gets the root "home-root".
  const auto title = screen.Texts.find("title");
  return Screen{.ID = screen.ID,
                .Title = title == screen.Texts.end() ? std::string() : title->second.Key,
                .Root = Node{.ID = screen.ID + "-root", .Type = "page"}};
}

// The first screen's title key, or its English "other" text where the catalogue has one.
std::string TitleOf(const PortableDocument& document) {
  // No screen or no title text gives "". From there on every missing step falls back to the key:
  // with key "orders.title" and an English "other" text "Orders" the result is "Orders", without
  // that text it is "orders.title".
  if (document.Screens.empty()) return "";
  const NameMap<PortableText>& texts = document.Screens.front().Texts;
  const auto title = texts.find("title");
  if (title == texts.end()) return "";
  const std::string& key = title->second.Key;
  const auto message = document.Catalogue->Messages.find(key);
  if (message == document.Catalogue->Messages.end()) return key;
  const auto english = message->second.Locales.find("en");
  if (english == message->second.Locales.end()) return key;
  const auto other = english->second.find("other");
  if (other == english->second.end() || other->second.empty()) return key;
  return other->second;
}

}  // namespace

Expected<View> ParsePortable(std::string_view source, const PortableCatalogue& catalogue,
                             const PortableCompileOptions& options) {
  return ParsePortable(source, SharedPortableCatalogue(catalogue), options);
}

// `shared` must not be null: it is dereferenced at once, and the document keeps it for later
// lookups.
Expected<View> ParsePortable(std::string_view source, const SharedPortableCatalogue& shared,
                             const PortableCompileOptions& options) {
  const PortableCatalogue& catalogue = *shared;
  VORN_ASSIGN_OR_RETURN(CompiledDefinitions expanded,
                        CompileDefinitions(source, options.label, options.reader, &catalogue,
                                           /*one_view=*/true),
                        "");
  // Must run before the next step, which moves expanded.text away. It captures the commands as
  // written before model values are rewritten.
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> syntax, SyntaxList(expanded.text), "");

  Expected<std::string> text = CompileModelSource(std::move(expanded.text), catalogue);
  if (!text) return std::unexpected(Error::Wrap(options.label, text.error()));
  // The limit applies to the compiled text, so a short source that expands too far is rejected as
  // well.
  if (text->size() > kMaxPortableSourceBytes) return FailInvalid("portable source exceeds 2 MiB");

  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> views, Read(*text, PortableViewCommands()),
                        "");
  if (views.size() != 1 || views.front().Arg("format") != kPortableFormat) {
    return FailInvalid("expected {}", kPortableFormat);
  }
  const Declaration& view_add = views.front();
  if (!Matches(IdentifierPattern(), view_add.Arg("id"))) return FailInvalid("invalid view id");
  View view{.ID = std::string(view_add.Arg("id")), .Kind = "mockup"};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> body,
                        Read(view_add.Arg("body"), ViewBodyCommands()), "");

  auto document = std::make_shared<PortableDocument>();
  document->Format = kPortableFormat;
  document->Catalogue = shared;
  // Positions come from the caller's own text and not the expanded one, so the lines match what
  // was passed in.
  document->SourceLocations = PortableSourceLocations(source);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Model values rewrite options in place and never add or drop a command, so the syntax
    // list lines up with the body.
    if (i < syntax.size()) {
      document->Syntax.push_back(
          PortableCommand{.Name = syntax[i].Name, .Arguments = syntax[i].Arguments});
    }
    VORN_TRY(ApplyBodyCommand(*document, body[i]), "");
  }
  // Runs once the whole body is applied, so a command may refer to a name that is declared after
  // it.
  VORN_TRY(ResolvePortable(*document, options.catalogue_check), "");

  view.Document.Format = kPortableFormat;
  view.Document.Portable = document;
  view.Document.Version = 1;
  for (const PortableScreen& screen : document->Screens) {
    view.Document.Screens.push_back(CompatibilityScreen(screen));
  }
  view.Title = TitleOf(*document);
  // The view already shares this document, so the original text set here is visible to
  // EncodePortable, whose result then replaces it.
  if (HasDefinitions(source)) document->Source = source;
  document->Source = EncodePortable(view);
  document->DefinitionDependencies = std::move(expanded.imports);
  // Computed last, when the encoded source and the imports are already in the document.
  if (!options.skip_artifact_id) view.ArtifactID = PortableArtifactID(*document);
  return view;
}

Expected<View> ParsePortableWithReader(std::string_view source, const SourceReader& reader,
                                       const PortableCatalogue& catalogue) {
  return ParsePortable(source, catalogue, PortableCompileOptions{.reader = reader});
}

}  // namespace vorn::viewdocument
