/*
 * Parsing always succeeds here without looking at the arguments; the failure is produced only when
 * the parsed object it returns is run.
 */
#include "scripts/vornterm/unavailable_command.h"

#include <utility>

#include "app/terminal/option_fields.h"
#include "scripts/vornterm/errors.h"

namespace vorn::vornterm {
namespace {

class UnavailableRun : public terminal::ParsedCommand {
 public:
  explicit UnavailableRun(std::string name) : name_(std::move(name)) {}

  Status Run(const Context& /*ctx*/) override {
    return Fail(NotInThisBuild(name_));
  }

 private:
  // An owned string, so the parsed object does not depend on the storage behind the command's
  // view.
  std::string name_;
};

}  // namespace

UnavailableCommand::UnavailableCommand(std::string_view name, std::string_view short_desc,
                                       std::string_view fixed_doc, std::string_view doc_name)
    : name_(name), short_desc_(short_desc), fixed_doc_(fixed_doc), doc_name_(doc_name) {}

std::string UnavailableCommand::Doc() const {
  if (!fixed_doc_.empty()) return std::string(fixed_doc_);
  // Reached only without a fixed text. An empty doc_name_ falls back to name_, so a command given
  // just a name and a short description still gets a page.
  return terminal::GenerateDoc(terminal::DocRecord{}, doc_name_.empty() ? name_ : doc_name_,
                               short_desc_);
}

Expected<std::unique_ptr<terminal::ParsedCommand>> UnavailableCommand::Parse(
    terminal::ArgDecoder& /*decoder*/, std::span<const std::string> /*args*/) const {
  return std::make_unique<UnavailableRun>(std::string(name_));
}

}  // namespace vorn::vornterm
