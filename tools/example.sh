#!/usr/bin/env bash
# Installs what is missing, builds the release binary and runs it on the bundled example
# project: examples/shop/check.sh generates the shop under examples/shop/app, lists what it
# wrote and checks it (Go formats and vets, the migration applies, the TypeScript type-checks,
# a second run rewrites nothing, an edited file is kept).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" release
mkdir -p "$root/build/release/example-go"
GO_CACHE_DIR="$root/build/release/example-go" \
  bash "$root/examples/shop/check.sh" "$root/build/release/vorn"
