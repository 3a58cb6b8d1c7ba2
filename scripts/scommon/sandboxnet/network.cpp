#include "scripts/scommon/sandboxnet/network.h"

#include <re2/re2.h>

#include "platform/base/no_destructor.h"

namespace vorn::sandboxnet {

bool ValidNetwork(std::string_view name) {
  static const NoDestructor<RE2> kPattern("^vorn-sbx-[0-9a-f]{12}-agent$");
  return RE2::FullMatch(name, *kPattern);
}

bool ValidAlias(std::string_view alias) {
  static const NoDestructor<RE2> kPattern(R"(^[a-z0-9](?:[a-z0-9-]{0,38}[a-z0-9])?\.vorn\.internal$)");
  return RE2::FullMatch(alias, *kPattern);
}

}  // namespace vorn::sandboxnet
