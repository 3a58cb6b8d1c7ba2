#pragma once
// The image rule of the Docker API filter: the registry of a reference and the allow-list
// every image a sandbox names passes (CheckImage), and the registries allowed by default.
// The pull handler, ensureImage and imageInfo are members of Filter (filter.h).

#include <array>
#include <string>
#include <string_view>

namespace vorn::dockerfilter {

/// The registry of every reference that names none: Docker Hub under its canonical name.
inline constexpr std::string_view defaultRegistry = "docker.io";

/// The registries allowed when Config::Registries is empty, in this order. A "*." entry
/// admits every host below its domain that carries no port.
inline constexpr std::array<std::string_view, 13> defaultRegistries = {
    defaultRegistry,      "index.docker.io",     "registry-1.docker.io", "ghcr.io",
    "quay.io",            "gcr.io",              "*.gcr.io",             "*.pkg.dev",
    "mcr.microsoft.com",  "registry.k8s.io",     "public.ecr.aws",       "registry.gitlab.com",
    "docker.elastic.co",
};

/// The registry of `reference`: the part before the first "/" (the digest dropped), in lower
/// case, when it holds "." or ":" or is "localhost"; else defaultRegistry.
std::string Registry(std::string_view reference);

}  // namespace vorn::dockerfilter
