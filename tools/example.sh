#!/usr/bin/env bash
# Installs what is missing, builds the release binary and runs it on the bundled example
# project, generating its application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" release
cd "$root/examples/shop"
vorn="$root/build/release/vorn"
"$vorn" help
"$vorn" help flow:if
"$vorn" run:scope --body='flow:if --test=exists --path=herd/_model.vorn --then="args:allow"'
"$vorn" gen
echo "generated files:"
find app -type f | sort
