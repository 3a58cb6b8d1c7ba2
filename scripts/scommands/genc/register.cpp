#include "scripts/scommands/genc/register.h"

#include <memory>
#include <string>

#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/gen.h"

namespace vorn::genc {
namespace {

// The formatter and the launcher it runs gofmt through, kept together for the process.
struct GoFormatter {
  process::PosixProcessLauncher launcher;
  gofmt::Formatter formatter{launcher};
};

}  // namespace

void RegisterCommands(terminal::Terminal& terminal, const sservices::VornCLIServices& services,
                      std::ostream& warnings) {
  auto go = std::make_shared<GoFormatter>();
  std::shared_ptr<const gofmt::Formatter> formatter(go, &go->formatter);
  terminal.SetCommand(std::string(GenCodeCommand::kInfo.name),
                      std::make_shared<GenCodeCommand>(services, std::move(formatter), warnings));
}

}  // namespace vorn::genc
