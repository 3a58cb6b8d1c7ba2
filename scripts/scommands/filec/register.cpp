#include "scripts/scommands/filec/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/filec/render.h"
#include "scripts/scommands/filec/upload.h"

namespace vorn::filec {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  // file:render reaches files and the environment through the context of each run only.
  terminal.SetCommand(std::string(RenderCommand::kInfo.name), std::make_shared<RenderCommand>());
  terminal.SetCommand(std::string(FileUploadCommand::kInfo.name),
                      std::make_shared<FileUploadCommand>(world));
}

}  // namespace vorn::filec
