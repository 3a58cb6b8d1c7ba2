#include "app/terminal/help.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "platform/base/process_streams.h"

namespace vorn::terminal {
namespace detail {

std::vector<std::string_view> OptionWords(std::string_view prefix, std::string_view word) {
  std::vector<std::string_view> words;
  while (!prefix.empty()) {
    const size_t dot = prefix.find('.');
    words.push_back(prefix.substr(0, dot));
    if (dot == std::string_view::npos) break;
    prefix.remove_prefix(dot + 1);
  }
  words.push_back(word);
  return words;
}

std::string JoinPrefix(std::string_view outer, std::string_view inner) {
  if (inner.empty()) return std::string(outer);
  if (outer.empty()) return std::string(inner);
  return fmt::format("{}.{}", outer, inner);
}

}  // namespace detail

std::string GetDescTag(const DocRecord& record, std::string_view field_name) {
  for (const DocField& f : record.fields) {
    if (f.field == field_name) return f.desc;
  }
  return "";
}

static void AppendDocLines(const DocRecord& record, std::string_view prefix, std::string& out) {
  std::vector<const DocField*> fields;
  fields.reserve(record.fields.size());
  for (const DocField& f : record.fields) fields.push_back(&f);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const DocField* a, const DocField* b) { return a->field < b->field; });
  for (const DocField* f : fields) {
    const std::string field_prefix = detail::JoinPrefix(prefix, f->prefix);
    if (f->group) {
      AppendDocLines(*f->group, field_prefix, out);
      continue;
    }
    if (f->option.empty()) continue;
    const std::string option = field_prefix.empty()
                                   ? fmt::format("--{}", f->option)
                                   : fmt::format("--{}.{}", field_prefix, f->option);
    out += fmt::format("  {:<20} {} ({})\n", option, f->desc, f->type_label);
  }
}

std::string GenerateDoc(const DocRecord& record, std::string_view name, std::string_view desc) {
  std::string doc = fmt::format("\nCommand: {}\nDescription: {}\n\n", name, desc);
  std::string lines;
  AppendDocLines(record, "", lines);
  if (!lines.empty()) doc.append("Flags:\n").append(lines);
  return doc;
}

HelpCommand::HelpCommand(core::AppDef app_def, std::shared_ptr<const CommandMap> commands)
    : app_def_(std::move(app_def)), commands_(std::move(commands)) {}

std::string HelpCommand::Doc() const { return GenerateDoc(DocRecord{}, "help", "Show help"); }

Expected<std::unique_ptr<ParsedCommand>> HelpCommand::Parse(
    ArgDecoder& /*decoder*/, std::span<const std::string> /*args*/) const {
  return std::make_unique<HelpCommand>(*this);
}

std::string HelpCommand::ListText() const {
  std::string text = "Usage: app <command> [options]\n\nAvailable commands:\n";
  if (commands_) {
    for (const auto& [name, command] : *commands_) {
      text += fmt::format("  {:<12} {}\n", name, command ? command->ShortDesc() : "");
    }
  }
  text += "\nRun 'app help <command>' for details.\n";
  return text;
}

Status HelpCommand::Run(const Context& /*ctx*/) {
  std::ostream& out = ProcessStdout();
  out << ListText();
  out.flush();  // write errors are ignored
  return Ok();
}

std::shared_ptr<HelpCommand> NewHelpCommand(core::AppDef app_def,
                                            std::shared_ptr<const CommandMap> commands) {
  return std::make_shared<HelpCommand>(std::move(app_def), std::move(commands));
}

}  // namespace vorn::terminal
