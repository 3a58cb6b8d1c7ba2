// The one source of vorn_package_pch, the target that builds the package libraries' shared
// precompiled header (cmake/package_pch.h).
