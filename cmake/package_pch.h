// The headers nearly every source of the program includes, directly or through the error and
// context headers: precompiled once for every package library of the release tree (see
// VORN_PACKAGE_PCH in cmake/vorn.cmake). <chrono> alone brings in the streams and the locale
// headers, which a source would otherwise parse again for every file.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "platform/base/context.h"
#include "platform/base/error.h"
