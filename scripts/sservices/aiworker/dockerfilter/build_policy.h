#pragma once
// The Dockerfile policy of sandboxed image builds: every image a Dockerfile starts from or
// copies from is found (ARG defaults and build arguments resolved), and an ADD that would make
// the Engine fetch from the network is refused. Refusals are 403 "vorn sandbox: …" errors.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::dockerfilter {

/// One image a Dockerfile refers to.
struct BuildImage {
  std::string Ref;    // the reference after variable resolution
  bool Base = false;  // a FROM image; false for the image of COPY --from

  friend bool operator==(const BuildImage&, const BuildImage&) = default;
};

/// Build variables by name.
using BuildVariables = std::map<std::string, std::string>;

/// Checks one Dockerfile (CR LF read as LF) with "\" as its escape character and, when a line
/// sets the escape directive to "`", once more with the backtick; the images of both passes.
/// `variables` may be null (none).
[[nodiscard]] Expected<std::vector<BuildImage>> CheckDockerfile(std::string_view text,
                                                                const BuildVariables* variables);

/// One pass over the Dockerfile's logical lines with escape character `escape`.
[[nodiscard]] Expected<std::vector<BuildImage>> checkDockerfile(std::string_view text, char escape,
                                                                const BuildVariables* variables);

/// The arguments of one COPY or ADD: the sources (all arguments but the destination) and the
/// leading "--name[=value]" flags by lower-case name (the last one wins). A JSON array form
/// that does not read is refused: "invalid instruction %q".
struct InstructionArguments {
  std::vector<std::string> sources;
  std::map<std::string, std::string> flags;
};
[[nodiscard]] Expected<InstructionArguments> instructionArguments(std::string_view text);

/// `name` with its "$NAME" and "${NAME}" references replaced by the build variable or else the
/// ARG default of that name; refused when a name is in neither, or when a "$" or "\" is left.
[[nodiscard]] Expected<std::string> resolveImageName(std::string_view name,
                                                     const BuildVariables* variables,
                                                     const BuildVariables& defaults);

}  // namespace vorn::dockerfilter
