/*
 * Creates the temporary directory behind a PrivateHome and turns a creation failure into a
 * "mkdirtemp" error.
 */
#include "scripts/scommands/modulesc/private_home.h"

#include <string>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"

namespace vorn::modulesc {

Expected<PrivateHome> PrivateHome::Create(const outside::Outside& world) {
  const std::string dir = fs::SystemTempDir(world.env.Lookup("TMPDIR"));
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(dir), "");
  // The directory is made with mode 0700.
  Expected<fs::TempDir> made =
      fs::TempDir::Create(world.disk, fs::DiskName(absolute), "vorn-module-auth-");
  if (!made) {
    // Zero means that the error carries no errno; it is then returned as it is.
    const int error = confined::ErrnoOf(made.error());
    if (error == 0) return Fail(made.error());
    return Fail(ErrnoError("mkdirtemp", dir + "/vorn-module-auth-*", error));
  }
  // The disk's names have no leading slash, so "tmp/x" becomes "/tmp/x". The name is read before
  // the directory is moved from below.
  std::string path = "/" + made->name();
  return PrivateHome(std::move(*made), std::move(path));
}

}  // namespace vorn::modulesc
