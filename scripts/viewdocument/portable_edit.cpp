#include "scripts/viewdocument/portable_edit.h"

#include <cstddef>
#include <set>
#include <utility>

#include "app/terminal/syntax/script_parser.h"
#include "platform/base/context.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/format.h"

namespace vorn::viewdocument {
namespace {

// A value as writing it into a declaration and reading it back gives it: a value without a line
// break is written as a quoted word, and the script reader takes each byte of a quoted word
// that is not valid UTF-8 as U+FFFD; a heredoc keeps its bytes. The tree's rewrite starts from
// what the declarations it replaces would read, so it writes what a rewrite of the written tree
// writes.
std::string AsWrittenAndRead(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const gosem::DecodedRune d = gosem::DecodeRune(value.substr(i));
    if (d.size == 1 && d.rune == gosem::kRuneError) {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    out.append(value.substr(i, static_cast<std::size_t>(d.size)));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

constexpr std::string_view kCollectionParents = "collectionParents.";

Status CheckNesting(int depth) {
  if (depth > kMaxVornNesting) return FailInvalid("view nesting exceeds 40");
  return Ok();
}

// The table a command's body is read against, for the commands whose body holds node content
// the tree follows; null for every other command.
const CommandTable* BodyTable(std::string_view command) {
  if (command == "view:add") return &ViewBodyCommands();
  if (command == "screen:add") return &ScreenBodyCommands();
  if (command == "content:set" || command == "slot:set") return &ContentCommands();
  if (command == "component:add" || command == "field:add") return &NodeBodyCommands();
  return nullptr;
}

// The offset of the first byte of every line: the text cut after each line feed.
std::vector<std::size_t> LineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// The options of a declaration in the map's order, which is the byte order of their names.
std::vector<Option> OptionsOf(const std::map<std::string, std::string, std::less<>>& args) {
  std::vector<Option> options;
  options.reserve(args.size());
  for (const auto& [key, value] : args) options.push_back(Option{.key = key, .value = value});
  return options;
}

// Every command of `located` with every option name it is written with anywhere in the block
// (the text after "--" up to the first "="), so that Declarations admits whatever the block
// writes and still refuses words that are no options.
CommandTable WrittenCommands(const std::vector<terminal::DeclarationSyntax>& located) {
  std::map<std::string_view, std::set<std::string_view>> written;
  for (const terminal::DeclarationSyntax& declaration : located) {
    std::set<std::string_view>& names = written[declaration.Arguments.front()];
    for (std::size_t i = 1; i < declaration.Arguments.size(); ++i) {
      const std::string_view token = declaration.Arguments[i];
      if (!token.starts_with("--")) continue;
      const std::string_view name = token.substr(2);
      names.emplace(name.substr(0, name.find('=')));
    }
  }
  CommandTable table;
  for (const auto& [command, names] : written) {
    table.emplace(command, gosem::JoinStrings(
                               std::vector<std::string_view>(names.begin(), names.end()), " "));
  }
  return table;
}

std::string Mapped(std::string_view text, const PortableRenameMap& renames) {
  const auto renamed = renames.find(text);
  return renamed == renames.end() ? std::string(text) : renamed->second;
}

// "collectionParents.ID" or "collectionParents.ID.TAIL" naming an enclosing collection by its
// id, with the new id; any other text unchanged.
std::string RenamedCollectionParent(std::string_view text, const PortableRenameMap& renames) {
  if (!text.starts_with(kCollectionParents)) return std::string(text);
  const std::string_view rest = text.substr(kCollectionParents.size());
  const std::size_t dot = rest.find('.');
  const auto renamed = renames.find(rest.substr(0, dot));
  if (renamed == renames.end()) return std::string(text);
  std::string out(kCollectionParents);
  out.append(renamed->second);
  if (dot != std::string_view::npos) out.append(rest.substr(dot));
  return out;
}

bool NamesCollectionParent(std::string_view option) {
  return option == "from" || option == "initial-from" || option == "other-from" ||
         option == "from-index" || option == "to-index";
}

Expected<std::string> References(std::string_view text, const PortableRenameMap& renames,
                                 std::optional<std::string_view> owner_type, int depth);

using Args = std::map<std::string, std::string, std::less<>>;

std::string_view ArgOf(const Args& args, std::string_view name) {
  const auto it = args.find(name);
  return it == args.end() ? std::string_view() : std::string_view(it->second);
}

// The owner type of the nested block in option `option` of a `command` with `args`, inside a
// block whose owner type is `owner_type`.
std::optional<std::string_view> NestedOwner(std::string_view command, const Args& args,
                                            std::string_view option,
                                            std::optional<std::string_view> owner_type) {
  if (option == "body" && command == "component:add") return ArgOf(args, "type");
  if (option == "body" && command == "field:add") return std::nullopt;
  return owner_type;
}

// The new text of option `option` of a declaration of `command` with `args`.
Expected<std::string> RenamedOption(std::string_view command, const Args& args,
                                    std::string_view option, std::string_view value,
                                    const PortableRenameMap& renames,
                                    std::optional<std::string_view> owner_type, int depth) {
  if (DeclarationSubterminal(command, option, value)) {
    return References(value, renames, NestedOwner(command, args, option, owner_type), depth + 1);
  }
  if (option == "id" && (command.starts_with("dialog:") || command == "form:use")) {
    return Mapped(value, renames);
  }
  if (option == "form" || option == "form-lock") return Mapped(value, renames);
  if (option == "value" && command == "prop:set") {
    return RemapPortableDialogFocusReference(owner_type.value_or(""), ArgOf(args, "name"), value,
                                             renames);
  }
  if (NamesCollectionParent(option)) return RenamedCollectionParent(value, renames);
  return std::string(value);
}

Expected<std::string> References(std::string_view text, const PortableRenameMap& renames,
                                 std::optional<std::string_view> owner_type, int depth) {
  VORN_TRY(CheckNesting(depth), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<terminal::DeclarationSyntax> located,
                        terminal::ParseDeclarationsString(text, "<duplicate>", 1), "");
  VORN_ASSIGN_OR_RETURN(
      const std::vector<Declaration> declared,
      Declarations(Context::Background(), text, WrittenCommands(located)), "");
  std::string out;
  out.reserve(text.size());
  for (const Declaration& declaration : declared) {
    std::vector<Option> options;
    options.reserve(declaration.Arguments.size());
    for (const auto& [option, value] : declaration.Arguments) {
      VORN_ASSIGN_OR_RETURN(std::string renamed,
                            RenamedOption(declaration.Name, declaration.Arguments, option, value,
                                          renames, owner_type, depth),
                            "");
      options.push_back(Option{.key = option, .value = std::move(renamed)});
    }
    out.append(Command(declaration.Name, options)).push_back('\n');
  }
  return out;
}

// The declarations of `text` against `allow`, as PortableEditParse reads them: when they do
// not read, the error is the one the script reader gives for the text under the label "<view>"
// and otherwise Declarations' own. The script reader is run only on that path: Declarations
// runs the same reader over the whole text first, so a text it reads is one the reader reads.
Expected<std::vector<Declaration>> TreeDeclarations(std::string_view text,
                                                    const CommandTable& allow) {
  Expected<std::vector<Declaration>> declared = Declarations(Context::Background(), text, allow);
  if (declared) return declared;
  VORN_TRY(terminal::ParseDeclarationsString(text, "<view>", 1), "");
  return declared;
}

Expected<PortableEditList> ReadTree(std::string_view text, int depth, const CommandTable& allow) {
  VORN_TRY(CheckNesting(depth), "");
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> declared, TreeDeclarations(text, allow), "");
  PortableEditList list;
  list.commands.reserve(declared.size());
  for (Declaration& declaration : declared) {
    PortableEditCommand command{.name = std::move(declaration.Name),
                                .args = std::move(declaration.Arguments)};
    if (const CommandTable* table = BodyTable(command.name)) {
      const auto body = command.args.find("body");
      VORN_ASSIGN_OR_RETURN(
          command.body,
          ReadTree(body == command.args.end() ? std::string_view() : body->second, depth + 1,
                   *table),
          "");
      // The tree holds the body now; the option only records that it was written.
      if (body != command.args.end()) std::string().swap(body->second);
    }
    list.commands.push_back(std::move(command));
  }
  return list;
}

Expected<std::string> TreeReferences(const PortableEditList& list,
                                     const PortableRenameMap& renames,
                                     std::optional<std::string_view> owner_type, int depth) {
  VORN_TRY(CheckNesting(depth), "");
  std::string out;
  std::vector<Option> options;
  for (const PortableEditCommand& command : list.commands) {
    // Written out, a body block becomes the option, added where it was absent unless the
    // block writes nothing.
    const bool body_written =
        command.body && (command.args.contains("body") || !command.body->commands.empty());
    options.clear();
    const auto add = [&](std::string_view option, std::string_view value) -> Status {
      if (option == "body" && command.body) {
        // The block is written from the tree; the option's own text was left empty.
        VORN_ASSIGN_OR_RETURN(
            std::string renamed,
            TreeReferences(*command.body, renames,
                           NestedOwner(command.name, command.args, option, owner_type),
                           depth + 1),
            "");
        options.push_back(Option{.key = std::string(option), .value = std::move(renamed)});
        return Ok();
      }
      VORN_ASSIGN_OR_RETURN(std::string renamed,
                            RenamedOption(command.name, command.args, option,
                                          AsWrittenAndRead(value), renames, owner_type, depth),
                            "");
      options.push_back(Option{.key = std::string(option), .value = std::move(renamed)});
      return Ok();
    };
    // A body block the options do not name yet goes in at its place in name order.
    bool body_pending = body_written && !command.args.contains("body");
    for (const auto& [option, value] : command.args) {
      if (body_pending && std::string_view(option) > "body") {
        VORN_TRY(add("body", ""), "");
        body_pending = false;
      }
      VORN_TRY(add(option, value), "");
    }
    if (body_pending) VORN_TRY(add("body", ""), "");
    out.append(Command(command.name, options)).push_back('\n');
  }
  return out;
}

}  // namespace

Expected<PortableEditList> PortableEditParse(std::string_view text, int depth,
                                             const CommandTable& allow) {
  VORN_TRY(CheckNesting(depth), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<terminal::DeclarationSyntax> located,
                        terminal::ParseDeclarationsString(text, "<view>", 1), "");
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> declared,
                        Declarations(Context::Background(), text, allow), "");
  // Both readers split the text with the same script reader, so the n-th declaration of one is
  // the n-th of the other.
  VORN_CHECK(located.size() == declared.size(), "the two declaration readers disagree");
  const std::vector<std::size_t> starts = LineStarts(text);
  const auto start_of = [&](std::size_t k) {
    return starts[static_cast<std::size_t>(located[k].Source.Line - 1)];
  };

  PortableEditList list;
  if (declared.empty()) {
    list.prefix = text;
    return list;
  }
  list.prefix = text.substr(0, start_of(0));
  list.commands.reserve(declared.size());
  for (std::size_t k = 0; k < declared.size(); ++k) {
    const std::size_t start = start_of(k);
    const std::size_t end = k + 1 < declared.size() ? start_of(k + 1) : text.size();
    PortableEditCommand command{.name = std::move(declared[k].Name),
                                .args = std::move(declared[k].Arguments),
                                .raw = std::string(text.substr(start, end - start))};
    if (const CommandTable* table = BodyTable(command.name)) {
      const auto body = command.args.find("body");
      VORN_ASSIGN_OR_RETURN(
          command.body,
          PortableEditParse(body == command.args.end() ? std::string_view() : body->second,
                            depth + 1, *table),
          "");
    }
    list.commands.push_back(std::move(command));
  }
  return list;
}

std::string PortableEditEncode(PortableEditList& list) {
  std::string out = list.prefix;
  for (PortableEditCommand& command : list.commands) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    if (command.body) {
      std::string body = PortableEditEncode(*command.body);
      const auto current = command.args.find("body");
      if (body != (current == command.args.end() ? std::string_view() : current->second)) {
        command.args.insert_or_assign("body", std::move(body));
        command.changed = true;
      }
    }
    if (command.changed) {
      out.append(Command(command.name, OptionsOf(command.args))).push_back('\n');
    } else {
      out.append(command.raw);
    }
  }
  return out;
}

Expected<std::string> PortableEditReferences(std::string_view text,
                                             const PortableRenameMap& renames,
                                             std::optional<std::string_view> owner_type) {
  return References(text, renames, owner_type, 0);
}

Expected<PortableEditList> PortableEditParseTree(std::string_view text, int depth,
                                                 const CommandTable& allow) {
  return ReadTree(text, depth, allow);
}

Expected<std::string> PortableEditTreeReferences(const PortableEditList& list,
                                                 const PortableRenameMap& renames,
                                                 std::optional<std::string_view> owner_type) {
  return TreeReferences(list, renames, owner_type, 0);
}

}  // namespace vorn::viewdocument
