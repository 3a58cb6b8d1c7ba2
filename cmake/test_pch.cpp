// The one source of vorn_test_pch, the target that builds the test executables' shared
// precompiled header (cmake/test_pch.h).
