#pragma once
// gen:qtc: queues the compilation of the generated quicktemplate views of the current output
// directory for the end of the top runtime's run. The compile runs the template compiler on
// the host when it is installed, no image is configured and the recipe is trusted; otherwise
// in a Go toolchain container that installs the compiler when the image lacks it.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::commands {

class Runtime;

/// The image of the container compile when VORN_QTC_IMAGE gives none.
inline constexpr std::string_view kQtcDefaultImage = "golang:1.26.5";
/// The compiler the container installs when the image lacks it.
inline constexpr std::string_view kQtcModule = "github.com/valyala/quicktemplate/qtc";
inline constexpr std::string_view kQtcVersion = "v1.8.0";

/// The four lines the container runs, joined by line ends.
std::string QtcContainerScript();
/// The arguments handed to the container runner for compiling `dir` in `image`.
std::vector<std::string> QtcDockerArgs(std::string_view image, std::string_view dir);

/// Compiles `dir` (relative to the working directory) as the choice of image, host program
/// and trust says; the container runner's or the program's error unchanged.
/// Programs run through the launcher of `world`.
[[nodiscard]] Status CompileQuicktemplates(const Context& ctx, const outside::Outside& world,
                                           std::string_view dir);

/// Registers gen:qtc, bound to `runtime`.
void AddQuicktemplateCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
