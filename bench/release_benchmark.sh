# shellcheck shell=bash
# Sourced by the benchmark scripts that build one benchmark of the release tree: sets root to
# the checkout and defines build_release_benchmark TARGET, which configures build/release with
# the benchmarks (statically linked, no tests) and builds TARGET in it quietly.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_release_benchmark() {
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF \
    -DVORN_STATIC_LINK=ON -DVORN_BENCHMARKS=ON >/dev/null
  cmake --build "$root/build/release" --target "$1" -- -j"${VORN_JOBS:-$(nproc)}" >/dev/null
}
