#pragma once
// board:list, board:show and the nine task: commands: one command type whose behaviour
// follows the name it is registered under. Each decodes and checks its options, calls one
// operation of the boards client and prints the result as aligned text or, with --json, as
// indented JSON.

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/boards/boards.h"

namespace vorn::boardc {

/// The eleven names, in the order they are registered.
inline constexpr std::string_view kActions[] = {
    "board:list", "board:show",  "task:list",        "task:show",   "task:add",     "task:update",
    "task:move",  "task:attach", "task:attachments", "task:detach", "task:download"};

/// The options of every name, fields in declared order; each name declares its own share.
struct BoardOptions {
  std::vector<std::string> Files;
  std::string Attachment;
  std::string Out;
  bool Backlog = false;
  std::string Board;
  std::string Task;
  std::string Column;
  std::string Before;
  std::string Title;
  std::string Category;
  std::string Description;
  bool JSON = false;
};

class Command : public terminal::CommandBase<Command, BoardOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "board:list",
                                               .short_desc = "Manage online task boards",
                                               .positional = terminal::PositionalArgs::kSome};

  /// `world` (not owned) must outlive the command and its parsed copies. Without `client` the
  /// command builds the account client of `world` when it runs; without `output` it writes to
  /// world.out.
  Command(const outside::Outside& world, std::string action,
          std::shared_ptr<const boards::Client> client = nullptr, std::ostream* output = nullptr);

  const std::string& Action() const { return action_; }
  /// "Manage online task boards: " and the name.
  std::string ShortDesc() const override;
  void AppendShortDesc(std::string& out) const override;
  /// The generated help of all twelve options under the name.
  std::string Doc() const override;

  /// The name's boards operation; its result printed. A failure prints nothing.
  Status Run(const Context& ctx) override;

  bool title_set() const { return title_set_; }
  bool description_set() const { return description_set_; }
  bool category_set() const { return category_set_; }

 protected:
  /// For task:add and task:update, notes which of --title, --description and --category the
  /// line gives itself; the words stay as they are.
  Expected<std::optional<std::vector<std::string>>> ArrangeWords(
      std::span<const std::string> args) const override;
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;
  Status Validate() override;

 private:
  const outside::Outside* world_;
  std::string action_;
  std::shared_ptr<const boards::Client> client_;
  std::ostream* output_;
  // Written by ArrangeWords on the parsed copy.
  mutable bool title_set_ = false;
  mutable bool description_set_ = false;
  mutable bool category_set_ = false;
};

/// Every byte below 32, and 127, replaced by a blank; bytes of invalid UTF-8 each become
/// U+FFFD.
std::string oneLine(std::string_view text);

}  // namespace vorn::boardc
