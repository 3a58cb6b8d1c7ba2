#include "scripts/vornterm/unavailable_command.h"

#include <utility>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"

namespace vorn::vornterm {
namespace {

class UnavailableRun : public terminal::ParsedCommand {
 public:
  explicit UnavailableRun(std::string name) : name_(std::move(name)) {}

  Status Run(const Context& /*ctx*/) override {
    return Fail(fmt::format("{} is not available in this build", name_), ErrorCode::kUnimplemented);
  }

 private:
  std::string name_;
};

}  // namespace

UnavailableCommand::UnavailableCommand(std::string name, std::string short_desc,
                                       std::optional<std::string> doc)
    : name_(std::move(name)), short_desc_(std::move(short_desc)), doc_(std::move(doc)) {}

std::string UnavailableCommand::Doc() const {
  if (doc_) return *doc_;
  return terminal::GenerateDoc(terminal::DocRecord{}, name_, short_desc_);
}

Expected<std::unique_ptr<terminal::ParsedCommand>> UnavailableCommand::Parse(
    terminal::ArgDecoder& /*decoder*/, std::span<const std::string> /*args*/) const {
  return std::make_unique<UnavailableRun>(name_);
}

}  // namespace vorn::vornterm
