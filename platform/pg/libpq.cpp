/*
 * Opens libpq at run time and fills a table of its functions, once for the process: the first
 * caller runs the load and later ones share its outcome, success or failure.
 */
#include "platform/pg/libpq.h"

#include "platform/base/no_destructor.h"
#include "platform/base/shared_library.h"

namespace vorn::pg::detail {
namespace {

Expected<LibpqFunctions> OpenLibpq() {
  VORN_ASSIGN_OR_RETURN(
      const SharedLibrary library,
      SharedLibrary::Open({"libpq.so.5", "the PostgreSQL client", "libpq5"}), "");
  LibpqFunctions functions;
// Each name in the list becomes one lookup that fills the member of the same name; the first
// failure returns from OpenLibpq.
#define VORN_LIBPQ_BIND(name) VORN_TRY(library.Bind(#name, functions.name), "");
  VORN_LIBPQ_FUNCTIONS(VORN_LIBPQ_BIND)
#undef VORN_LIBPQ_BIND
  return functions;
}

const Expected<LibpqFunctions>& Loaded() {
  static const NoDestructor<Expected<LibpqFunctions>> loaded(OpenLibpq());
  return *loaded;
}

}  // namespace

Expected<const LibpqFunctions*> LoadLibpq() {
  const Expected<LibpqFunctions>& loaded = Loaded();
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

const LibpqFunctions& Libpq() {
  const Expected<LibpqFunctions>& loaded = Loaded();
  VORN_CHECK(loaded.has_value(), "libpq used before it was loaded");
  return *loaded;
}

}  // namespace vorn::pg::detail
