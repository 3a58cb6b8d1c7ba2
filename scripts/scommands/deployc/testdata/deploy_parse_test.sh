#!/usr/bin/env bash
# deploy's option parsing through the vorn binary: the spec is parsed first, then the local
# paths and the stage and secrets archive combinations; every refusal prints its message alone
# on standard error and exits 1. A parsed deploy without runtime values and with standard
# input not interactive fails naming the missing values before any program runs.
# usage: deploy_parse_test.sh VORN
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"

project=$work/project
mkdir -p "$project"
E='add:env --name VORN_ADMIN_EMAIL --type email'
C='add:service --name app --image reg.example.com/shop/app:1'
S=$'docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\nremote:docker:compose:up'
spec=(--envs "$E" --compose "$C" --script "$S")
ok=(deploy --scope shop.example.com "${spec[@]}")

expect_exact "scope" 1 "--scope must be a lowercase DNS name" -- deploy --scope shop "${spec[@]}"
expect_exact "restart" 1 "--restart must be one of no, always, on-failure, or unless-stopped" -- \
  "${ok[@]}" --restart Always
expect_exact "env name" 1 "--envs line 1: --name must be a VORN_* environment name" -- \
  deploy --scope shop.example.com --envs 'add:env --name VORN_ --type email' --compose "$C" --script "$S"
expect_exact "script order" 1 \
  "--script must start with docker:build and end with remote:docker:compose:up" -- \
  deploy --scope shop.example.com --envs "$E" --compose "$C" \
  --script 'docker:build --platform linux/amd64 --image reg.example.com/shop/app:1'
expect_exact "declaration numbers" 1 "--envs line 3: environment VORN_A is declared more than once" -- \
  deploy --scope shop.example.com --compose "$C" --script "$S" \
  --envs $'# note\nadd:env --name VORN_A --type email\nadd:env \\\n  --name VORN_B --type secret\nadd:env --name VORN_A --type email'
# A value that is not UTF-8 would reach the container changed: refused, the value not shown.
expect_exact "env value not UTF-8" 1 "--compose line 1: environment Q value must be valid UTF-8" -- \
  deploy --scope shop.example.com --envs "$E" --compose "$C --env=Q='a"$'\xff'"b'" --script "$S"
expect_exact "stage archive alone" 1 "--stage-archive requires --stage" -- \
  "${ok[@]}" --stage-archive s.vornenc
expect_exact "stage alone" 1 "--stage requires an encrypted --stage-archive" -- "${ok[@]}" --stage prod
expect_exact "secrets archive without env file" 1 \
  "--secrets-archive requires --env-file and cannot be combined with stage flags" -- \
  "${ok[@]}" --secrets-archive s.vornenc
expect_exact "secrets archive with stage flags" 1 \
  "--secrets-archive requires --env-file and cannot be combined with stage flags" -- \
  "${ok[@]}" --secrets-archive s.vornenc --env-file deploy.env --stage prod --stage-archive s.vornenc
expect_exact "env file outside" 1 "--env-file: path must stay inside the repository" -- \
  "${ok[@]}" --env-file ../x.env
expect_exact "secrets archive outside" 1 "path must be relative to the repository" -- \
  "${ok[@]}" --env-file deploy.env --secrets-archive /tmp/s.vornenc
ln -s "$work" "$project/up"
expect_exact "env file through a link" 1 "--env-file: path escapes the repository through a symlink" -- \
  "${ok[@]}" --env-file up/x.env
# Standard input is /dev/null here, a character device: CI makes the run non-interactive.
export CI=1
missing="missing declared runtime values: VORN_ADMIN_EMAIL"
expect_exact "parsed, without runtime values" 1 "$missing" -- "${ok[@]}"
mkdir -p "$project/env"
expect_exact "parsed, without env/deploy.env" 1 "$missing" -- "${ok[@]}"
CI= expect_exact "parsed, --non-interactive without CI" 1 "$missing" -- "${ok[@]}" \
  --non-interactive
# with_env ASSIGNMENT... -- NAME STATUS STDERR -- ARGS: expect_exact with the variables set
# (their names may hold "-", which the shell cannot assign).
with_env() {
  local assignments=()
  while [ "$1" != -- ]; do assignments+=("$1"); shift; done
  shift
  local real=$vorn
  printf '#!/usr/bin/env bash\nexec env' >"$work/vorn-env"
  printf ' %q' "${assignments[@]}" "$real" >>"$work/vorn-env"
  printf ' "$@"\n' >>"$work/vorn-env"
  chmod +x "$work/vorn-env"
  vorn=$work/vorn-env
  expect_exact "$@"
  vorn=$real
}
with_env VORN_SCOPE=shop "VORN_ENVS=$E" "VORN_COMPOSE=$C" "VORN_SCRIPT=$S" -- \
  "from the environment" 1 "--scope must be a lowercase DNS name" -- deploy
with_env VORN_RESTART=sometimes -- "restart from the environment" 1 \
  "--restart must be one of no, always, on-failure, or unless-stopped" -- "${ok[@]}"
# The stage options are read from the command line only.
with_env VORN_STAGE-ARCHIVE=s.vornenc -- "stage archive variable ignored" 1 "$missing" -- \
  "${ok[@]}"
with_env VORN_STAGE=prod -- "stage variable ignored" 1 "$missing" -- "${ok[@]}"
with_env VORN_SECRETS-ARCHIVE=s.vornenc -- "secrets archive variable read" 1 \
  "--secrets-archive requires --env-file and cannot be combined with stage flags" -- "${ok[@]}"
finish
