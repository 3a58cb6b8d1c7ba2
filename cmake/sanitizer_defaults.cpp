// Part of every executable of the sanitized tree (cmake/vorn.cmake, vorn_sanitizer_defaults):
// AddressSanitizer's default options there, which ASAN_OPTIONS extends or overrides. A failed
// undefined-behaviour check executes a trap instruction (see CMakeLists.txt); with
// handle_sigill the trap is reported with its stack, as any other error is.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }
