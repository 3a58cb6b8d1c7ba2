#include "scripts/scommands/modulesc/private_home.h"

#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"

namespace vorn::modulesc {

Expected<PrivateHome> PrivateHome::Create(const outside::Outside& world) {
  std::string dir = world.env.Lookup("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(dir), "");
  // The directory is made with mode 0700.
  const Expected<std::string> made =
      world.disk.MakeTempDir(fs::DiskName(absolute), "vorn-module-auth-");
  if (!made) {
    const int error = confined::ErrnoOf(made.error());
    if (error == 0) return Fail(made.error());
    return Fail(ErrnoError("mkdirtemp", dir + "/vorn-module-auth-*", error));
  }
  return PrivateHome(world.disk, "/" + *made);
}

PrivateHome::PrivateHome(PrivateHome&& other) noexcept
    : disk_(other.disk_), path_(std::exchange(other.path_, "")) {}

PrivateHome::~PrivateHome() {
  if (path_.empty()) return;
  IgnoreError(disk_->RemoveAll(fs::DiskName(path_)),
              "nothing is left to tell when removing the private home fails");
}

}  // namespace vorn::modulesc
