#!/usr/bin/env bash
# Installs the Debian packages that building and testing vorn need, and only those missing.
# Quiet when everything is present; runs apt-get update at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev libre2-dev nlohmann-json3-dev
  golang-go
  # The time-zone database the program embeds (platform/timezone).
  tzdata
  libsodium-dev libcrypt-dev
  # Argon2id with several lanes (platform/crypto), linked statically in the release build.
  libargon2-dev
  # gzip streams (platform/compress), linked statically in the release build.
  zlib1g-dev libdeflate-dev
  # YAML node trees (platform/yaml), linked statically in the release build.
  libyaml-dev
  # Unicode normalization (platform/unicode), linked statically in the release build.
  libutf8proc-dev
  # The HTTP client and, for its tests, a loopback HTTPS server.
  libcurl4-openssl-dev ca-certificates libboost-dev libssl-dev
  # The PostgreSQL client, and a real server for its tests.
  libpq-dev postgresql-15
  # The fuzz build (tools/fuzz.sh): clang 19 and its runtimes (libFuzzer, the sanitizers).
  clang-19 libclang-rt-19-dev
  # A real sshd on 127.0.0.1 for the Git module and deployment tests, and rsync, which the
  # deployment uploads run.
  openssh-server rsync
  # The SSH client of file:upload (libssh, opened on first use), and ssh-agent for its tests.
  libssh-dev openssh-client
  # The gateway's end-to-end test asks its Unix socket with curl.
  curl
  # The whole-run generator benchmark (bench/gen_project.sh).
  hyperfine
  # The release link orders the code a start runs (scripts/cmd/vorn/CMakeLists.txt).
  lld
  # The AI worker checks its runner releases with gpgv; the tests sign one with gpg.
  gpgv gnupg
)

# What a benchmark script needs besides, installed only when that script runs
# (`tools/setup.sh NAME` from bench/NAME.sh).
for bench in "$@"; do
  case "$bench" in
    encrypt) packages+=(age) ;;
    *) echo "setup: no packages are known for benchmark $bench" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The TypeScript compiler and zod that check the generated schema modules (versions pinned in
# tools/tscheck/package-lock.json; the directory's node_modules is not committed). A failed
# install only makes that test skip itself.
if command -v npm >/dev/null 2>&1; then
  (cd "$(dirname "$0")/tscheck" && npm ci --no-audit --no-fund >/dev/null) ||
    echo "setup: npm ci in tools/tscheck failed; the TypeScript check will be skipped" >&2
fi
