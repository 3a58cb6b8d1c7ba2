#include "platform/base/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vorn {

Expected<SharedLibrary> SharedLibrary::Open(const SharedLibraryName& name) {
  const std::string soname(name.soname);
  // RTLD_NOW: a library that lacks a symbol its own code needs fails here, with the loader's
  // reason, rather than at some later call. RTLD_LOCAL: its symbols stay out of the way of
  // whatever is opened after it.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return Fail(fmt::format("{} needs {} (Debian package {}): {}", name.user, name.soname,
                            name.package, reason != nullptr ? reason : "cannot be opened"),
                ErrorCode::kFailedPrecondition);
  }
  return SharedLibrary(handle, soname);
}

Expected<void*> SharedLibrary::Find(const char* symbol) const {
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address == nullptr) {
    return Fail(fmt::format("{} has no function {} (is the installed version too old?)", soname_,
                            symbol),
                ErrorCode::kFailedPrecondition);
  }
  return address;
}

}  // namespace vorn
