#pragma once
// SharedLibrary: a shared library opened while the program runs instead of at its start. The
// large client libraries (libcurl, libpq and what they pull in) are reached this way, so that
// a command that never talks to a server does not pay for mapping and relocating them.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn {

/// Which library to open, and what a message about it says.
struct SharedLibraryName {
  /// The file name the dynamic loader looks for, with its ABI version: "libpq.so.5".
  std::string_view soname;
  /// The part of the program that needs it: "the PostgreSQL client".
  std::string_view user;
  /// The Debian package that installs it: "libpq5".
  std::string_view package;
};

class SharedLibrary {
 public:
  /// Opens the library with every symbol bound at once and none added to the global scope.
  /// It is never closed: the functions taken from it stay valid for the life of the process.
  /// Opening a library that is already open is cheap and gives the same library.
  ///
  /// Fails with kFailedPrecondition "USER needs SONAME (Debian package PACKAGE): REASON",
  /// REASON being the loader's own ("libpq.so.5: cannot open shared object file: No such
  /// file or directory"). Safe to call from several threads at once.
  [[nodiscard]] static Expected<SharedLibrary> Open(const SharedLibraryName& name);

  /// Sets `function` to the library's function `symbol`. Fails with kFailedPrecondition
  /// "SONAME has no function SYMBOL (is the installed version too old?)".
  template <typename F>
  [[nodiscard]] Status Bind(const char* symbol, F*& function) const {
    auto address = Find(symbol);
    if (!address) return Fail(address.error());
    function = reinterpret_cast<F*>(*address);
    return Ok();
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}

  [[nodiscard]] Expected<void*> Find(const char* symbol) const;

  void* handle_;
  std::string soname_;
};

}  // namespace vorn
