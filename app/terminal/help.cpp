#include "app/terminal/help.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"
#include "platform/base/process_streams.h"

namespace vorn::terminal {

HelpCommand::HelpCommand(core::AppDef app_def, std::shared_ptr<const CommandMap> commands)
    : app_def_(std::move(app_def)), commands_(std::move(commands)) {}

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

template <typename Sink>
void HelpCommand::EmitList(Sink& emit) const {
  emit("Usage: app <command> [options]\n\nAvailable commands:\n");
  std::string line;
  // One line: the name padded to 12 columns, then the command's line (`command` or `desc`).
  const auto emit_line = [&](std::string_view name, const Command* command,
                             std::string_view desc) {
    // An ASCII name's width is its length; fmt measures any other (the list is printed at
    // every bare start, so the common case stays cheap).
    line.clear();
    if (!IsAscii(name)) {
      line = command != nullptr ? fmt::format("  {:<12} {}\n", name, command->ShortDesc())
                                : fmt::format("  {:<12} {}\n", name, desc);
    } else {
      line += "  ";
      line += name;
      if (name.size() < 12) line.append(12 - name.size(), ' ');
      line += ' ';
      if (command != nullptr) {
        command->AppendShortDesc(line);
      } else {
        line += desc;
      }
      line += '\n';
    }
    emit(std::string_view(line));
  };
  if (commands_) {
    // The table and the deferred commands not made yet, both in byte order, merged.
    std::span<const DeferredCommand> rows;
    if (deferred_ != nullptr && !deferred_->all_registered()) rows = deferred_->rows();
    auto row = rows.begin();
    const auto next_row = [&] {
      while (row != rows.end() && deferred_->registered(row->group)) ++row;
    };
    next_row();
    for (const auto& [name, command] : *commands_) {
      for (; row != rows.end() && row->name < name; ++row, next_row()) {
        emit_line(row->name, nullptr, row->short_desc);
      }
      emit_line(name, command.get(), {});
    }
    for (; row != rows.end(); ++row, next_row()) emit_line(row->name, nullptr, row->short_desc);
  }
  emit("\nRun 'app help <command>' for details.\n");
}

std::string HelpCommand::ListText() const {
  std::string text;
  auto append = [&text](std::string_view piece) { text += piece; };
  EmitList(append);
  return text;
}

Status HelpCommand::Run(const Context& /*ctx*/) {
  // Into the stream a few kilobytes at a time: the list is never held whole, and the stream
  // is not entered once per line.
  constexpr std::size_t kChunk = 4096;
  std::string chunk;
  chunk.reserve(kChunk);
  const auto flush_chunk = [&] {
    WriteProcessStdout(chunk);
    chunk.clear();
  };
  auto write = [&](std::string_view piece) {
    if (chunk.size() + piece.size() > kChunk && !chunk.empty()) flush_chunk();
    chunk += piece;
  };
  EmitList(write);
  flush_chunk();  // write errors are ignored
  return Ok();
}

std::shared_ptr<HelpCommand> NewHelpCommand(core::AppDef app_def,
                                            std::shared_ptr<const CommandMap> commands) {
  return std::make_shared<HelpCommand>(std::move(app_def), std::move(commands));
}

}  // namespace vorn::terminal
