// Part of every executable of the sanitized tree (cmake/vorn.cmake, vorn_sanitizer_defaults):
// AddressSanitizer's default options there, which ASAN_OPTIONS extends or overrides. A failed
// undefined-behaviour check executes a trap instruction (see CMakeLists.txt); with
// handle_sigill the trap is reported with its stack, as any other error is.
// intercept_tls_get_addr=0: the runtime of g++ 12 guesses the bounds of a thread-local block of
// a library opened at run time (libssh's) from the bytes before it whenever the block happens to
// begin 16 bytes into a page, and LeakSanitizer then faults scanning that made-up range at exit.
// The blocks are allocations of the dynamic loader, which LeakSanitizer scans as roots anyway.
extern "C" const char* __asan_default_options() { return "handle_sigill=1:intercept_tls_get_addr=0"; }
