/*
 * Answers help requests from a table row and puts off failure until Run, so parsing such a command
 * succeeds whatever its arguments.
 */
#include "app/terminal/unavailable_command.h"

#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"

namespace vorn::terminal {
namespace {

class UnavailableRun final : public ParsedCommand {
 public:
  explicit UnavailableRun(std::string_view name) : name_(name) {}

  Status Run(const Context& /*ctx*/) override { return Fail(NotInThisBuild(name_)); }

 private:
  std::string_view name_;  // a view of the row, which outlives the command
};

}  // namespace

std::string UnavailableCommand::Doc() const {
  // A fixed text wins outright; doc_name matters only without one.
  if (!row_.fixed_doc.empty()) return std::string(row_.fixed_doc);
  return GenerateDoc(DocRecord{}, row_.doc_name.empty() ? row_.name : row_.doc_name,
                     row_.short_desc);
}

Expected<std::unique_ptr<ParsedCommand>> UnavailableCommand::Parse(
    ArgDecoder& /*decoder*/, std::span<const std::string> /*args*/) const {
  // The view refers to the table's text, not to this object, so the parsed command may outlive it.
  return std::make_unique<UnavailableRun>(row_.name);
}

}  // namespace vorn::terminal
