#!/usr/bin/env bash
# modules:sync through the binary in scratch projects: the project's module manifest and each
# module's manifest, blank and frozen modules on disk, the module directory override, skipped
# aliases, the workspace file, and the path rules of manifests, with their exact messages.
. "$(dirname "$0")/e2e_lib.sh" "$1"

project=$work/project

# check_prefix NAME STDERR_PREFIX -- ARGS: a failure (status 1, or $want_status) whose message
# begins so.
check_prefix() {
  local name=$1 want=$2
  shift 3
  local status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "${want_status:-1}" ] || [ -s "$work/out" ] || [[ "$(cat "$work/err")" != "$want"* ]]; then
    echo "FAIL $name: status $status:"; cat "$work/out" "$work/err"; echo "want prefix: $want"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

# fresh: an empty project (its real path, since messages name resolved paths).
fresh() {
  rm -rf "$project" "$work/ws"
  mkdir -p "$project"
  project=$(cd "$project" && pwd -P)
}

# shop_module: a blank module "shop" whose manifest registers an empty model script.
shop_module() {
  mkdir -p "$project/herd" "$project/.vorn/modules/shop"
  echo 'pull --type=blank --name=shop' >"$project/herd/_modules.vorn"
  echo 'module:model --path=model.vorn' >"$project/.vorn/modules/shop/_module_main.vorn"
  : >"$project/.vorn/modules/shop/model.vorn"
}

fresh
expect_exact "no module manifest" 0 "" -- modules:sync
expect_exact "a positional argument" 1 "modules:sync accepts no arguments" -- modules:sync x
expect_exact "a skipped alias is not checked without a manifest" 0 "" -- modules:sync --skip=../x

shop_module
expect_exact "a blank module" 0 "" -- modules:sync
rm "$project/.vorn/modules/shop/model.vorn"
expect_exact "a missing model script" 1 \
  "module \"shop\" manifest: $project/.vorn/modules/shop/_module_main.vorn:1: stat $project/.vorn/modules/shop/model.vorn: no such file or directory" \
  -- modules:sync
rm "$project/.vorn/modules/shop/_module_main.vorn"
check_prefix "a missing module manifest" \
  'module "shop": required script _module_main.vorn: ' -- modules:sync
rm -r "$project/.vorn/modules/shop"
expect_exact "a missing blank directory" 1 \
  'module "shop": blank module directory ".vorn/modules/shop" does not exist' -- modules:sync
touch "$project/.vorn/modules/shop"
expect_exact "a blank module that is a file" 1 \
  'module "shop": blank module path ".vorn/modules/shop" is not a directory' -- modules:sync

# Git modules: frozen ones are only looked for, the module directory override is followed but
# the message names the default place; a skipped module is not looked at.
fresh
mkdir -p "$project/herd"
echo 'pull --name=lib --from=http://example.invalid/lib.git' >"$project/herd/_modules.vorn"
expect_exact "a frozen git module" 1 \
  'module "lib": frozen module directory ".vorn/modules/lib" does not exist' \
  -- --frozen-modules modules:sync
expect_exact "a frozen git module in the override" 1 \
  'module "lib": frozen module directory ".vorn/modules/lib" does not exist' \
  -- --frozen-modules "--module-dir=$work/elsewhere" modules:sync
mkdir -p "$work/elsewhere/lib"
echo '# nothing to register' >"$work/elsewhere/lib/_module_main.vorn"
expect_exact "a frozen git module found in the override" 0 "" \
  -- --module-dir=/nowhere "--module-dir=$work/elsewhere/x/.." --frozen-modules modules:sync
expect_exact "a plain HTTP module is refused" 1 \
  'module "lib": repository URL "http://example.invalid/lib.git" is not allowed: use https://, ssh:// or user@host:path' \
  -- modules:sync
expect_exact "a skipped git module" 0 "" -- modules:sync --skip=lib
expect_exact "a skipped alias must be an alias" 1 "invalid skipped module alias" \
  -- modules:sync --skip=lib,../x
printf 'pull --name=lib --from=http://example.invalid/lib.git\npull --name=b --from=u\n' \
  >"$project/herd/_modules.vorn"
expect_exact "failures are joined in declaration order" 1 \
  $'module "lib": repository URL "http://example.invalid/lib.git" is not allowed: use https://, ssh:// or user@host:path\nmodule "b": repository URL "u" is not allowed: use https://, ssh:// or user@host:path' \
  -- modules:sync

# The declarations: each error at its line of the manifest.
fresh
mkdir -p "$project/herd" "$project/.vorn/modules/shop"
manifest=$project/herd/_modules.vorn
while IFS='|' read -r line want; do
  printf '# modules\npull --type=blank --name=shop\n%s\n' "$line" >"$manifest"
  expect_exact "declaration: $line" 1 "load herd/_modules.vorn: $manifest:3: $want" -- modules:sync
done <<'CASES'
pull --type=svn --name=x|unsupported pull type "svn"
pull --name=|invalid --name ""
pull --name=-x --from=u|invalid --name "-x"
pull --name=x|--from is required
pull --name=x --from=u --tag=a --branch=b|only one of --tag, --branch, and --commit may be used
pull --type=blank --name=x --tag=a --commit=c|only one of --tag, --branch, and --commit may be used
pull --type=blank --name=x --tag=a|--type=blank does not accept --from, --tag, --branch, or --commit
pull --type=blank --name=x --from=u|--type=blank does not accept --from, --tag, --branch, or --commit
pull --type=blank --name=shop|module "shop" is declared more than once
module:model --path=x|Unknown command: module:model
CASES
printf 'pull --type=blank --name=shop\npull --bogus\n' >"$manifest"
check_prefix "declaration: the option parser's error" \
  "load herd/_modules.vorn: $manifest:2: flag provided but not defined: -bogus" -- modules:sync

# A module manifest's path rules and its files:copy declarations.
fresh
shop_module
module=$project/.vorn/modules/shop
mkdir -p "$module/inside" "$work/outside"
echo x >"$work/outside/secret"
ln -s "$work/outside" "$module/out"
ln -s inside "$module/in"
: >"$module/inside/m.vorn"
while IFS='|' read -r line want; do
  printf 'module:model --path=model.vorn\n%s\n' "$line" >"$module/_module_main.vorn"
  expect_exact "module manifest: $line" 1 "module \"shop\" manifest: $module/_module_main.vorn:2: $want" \
    -- modules:sync
done <<'CASES'
module:model --path=../x|module path "../x" escapes module
module:generate --path=a/../../x|module path "a/../../x" escapes module
module:translations --path=/etc/hostname|absolute module path is not allowed
module:model --path=out/secret|module path "out/secret" follows a symlink outside module
module:model|--path is required
files:copy --from=files|--from and --to are required
files:copy --to=app|--from and --to are required
files:copy --from=files --to=app --replace=a=>b --replace=a|invalid --replace "a"; expected old=>new
pull --name=x --from=u|Unknown command: pull
CASES
printf 'module:model --path=in/m.vorn\nfiles:copy --from=../anything --to=/x\n' \
  >"$module/_module_main.vorn"
expect_exact "a link inside the module; copies are only declared" 0 "" -- modules:sync

# The workspace file: a module resolved there is used in place, even when frozen.
fresh
mkdir -p "$work/ws/app/herd" "$work/ws/mods/shop" "$work/ws/bare" "$work/ws/other"
echo 'pull --name=shop --from=https://example.invalid/shop.git' >"$work/ws/app/herd/_modules.vorn"
echo 'module:model --path=model.vorn' >"$work/ws/mods/shop/_module_main.vorn"
: >"$work/ws/mods/shop/model.vorn"
ln -s "$work/outside" "$work/ws/link"
project=$work/ws/app
ws=$work/ws/ws.json
workspace() { printf '%s' "$1" >"$ws"; }
workspace '{"version":1,"projects":{"app":"app"},"modules":{"shop":"mods/shop"}}'
expect_exact "a workspace module" 0 "" -- "--workspace=$ws" modules:sync
expect_exact "a frozen workspace module" 0 "" -- "--workspace=$ws" --frozen-modules modules:sync
# Git's own exit status is the tool's.
want_status=128 check_prefix "without the workspace the module is fetched" \
  'module "shop": git clone -- https://example.invalid/shop.git ' -- modules:sync
while IFS='|' read -r content want; do
  workspace "$content"
  expect_exact "workspace: $content" 1 "$want" -- "--workspace=$ws" modules:sync
done <<'CASES'
{"version":1,"projects":{"app":"app"},"extra":1}|parse workspace file: json: unknown field "extra"
{"version":2,"projects":{"app":"app"}}|unsupported workspace version 2
{"projects":{"app":"app"}}|unsupported workspace version 0
{"version":1,"projects":{"other":"other"},"modules":{"shop":"mods/shop"}}|application root is not declared as a project in the workspace
{"version":1,"projects":{"app":"app","up":"../x"}}|project "up": path "../x" escapes the workspace
{"version":1,"projects":{"app":"app"},"modules":{"shop":"../mods/shop"}}|module "shop": path "../mods/shop" escapes the workspace
{"version":1,"projects":{"app":"app"},"modules":{"shop":"link"}}|module "shop": path "link" escapes the workspace through a symlink
{"version":1,"projects":{"app":"app"},"modules":{"shop":"bare"}}|module "shop" has no _module_main.vorn
{"version":1,"projects":{"app":"app"},"modules":{"shop":""}}|module "shop": path must be a non-empty relative path
{"version":1,|parse workspace file: unexpected EOF
CASES
expect_exact "a missing workspace file" 1 \
  "resolve workspace file: lstat $work/ws/none.json: no such file or directory" \
  -- "--workspace=$work/ws/none.json" modules:sync
# The workspace file is not read for a project without modules.
rm "$project/herd/_modules.vorn"
expect_exact "no manifest, broken workspace" 0 "" -- "--workspace=$work/ws/none.json" modules:sync

finish
