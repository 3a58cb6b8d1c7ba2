#!/usr/bin/env bash
# view:validate on a whole project through the binary in scratch projects: the herd and views
# directories, the module manifest and the pulled modules' model scripts, the foundation
# generation source and the view files, each failure reported alone and success silent.
. "$(dirname "$0")/e2e_lib.sh" "$1"

project=$work/project

# fresh: an empty project directory.
fresh() { rm -rf "$project" && mkdir -p "$project"; }

# padded FILE SIZE TEXT: FILE holding TEXT and comment characters up to exactly SIZE bytes.
padded() {
  { printf '%s\n#' "$3"; head -c $(($2 - ${#3} - 3)) /dev/zero | tr '\0' 'x'; echo; } >"$1"
}

fresh
expect_exact "an empty directory" 0 "" -- view:validate
expect_exact "an extra argument" 1 "view:validate takes no arguments" -- view:validate extra

mkdir -p "$project/real"
ln -s real "$project/herd"
expect_exact "herd a link to a directory" 1 "herd must be a directory" -- view:validate
fresh && echo "app --name=shop" >"$project/herd"
expect_exact "herd a file" 1 "herd must be a directory" -- view:validate
fresh && mkdir -p "$project/herd" && : >"$project/herd/views"
expect_exact "herd/views a file" 1 "herd/views must be a directory" -- view:validate
fresh && mkdir -p "$project/herd"
expect_exact "herd without views" 0 "" -- view:validate

mkdir -p "$project/herd/views"
echo 'view:add --id=home --title=Home' >"$project/herd/views/home.view.vorn"
expect_exact "a view without version" 1 "herd/views/home.view.vorn: invalid view metadata" \
  -- view:validate
rm "$project/herd/views/home.view.vorn"

# Modules.
echo 'pull --name=m1' >"$project/herd/_modules.vorn"
expect_exact "a missing checkout is skipped" 0 "" -- view:validate
mkdir -p "$project/.vorn/modules/m1"
echo 'run:script --path=_module_main.vorn' >"$project/.vorn/modules/m1/_module_main.vorn"
expect_exact "a module include cycle" 1 \
  "module m1: invalid model include graph at _module_main.vorn" -- view:validate
echo 'entity:add --name=widget --properties="id:id"' >"$project/.vorn/modules/m1/_module_main.vorn"
expect_exact "a module model" 0 "" -- view:validate
mkdir -p "$project/.vorn/modules/-x"
echo 'run:script --path=_module_main.vorn' >"$project/.vorn/modules/-x/_module_main.vorn"
printf 'pull --name=-x\npull --name=m1\nrun:script --path=nowhere.vorn\n' \
  >"$project/herd/_modules.vorn"
expect_exact "a pull named with a hyphen first is ignored" 0 "" -- view:validate
cat >"$project/herd/_model.vorn" <<'MODEL'
repository:define --name=widgets --doc=Widgets --model=widget --body="implementation:use --name=impl --go-package=example.com/widgets --go-name=Widgets"
MODEL
: >"$project/herd/views/portable.catalog.vorn"
expect_exact "a repository of a module's entity" 0 "" -- view:validate
mv "$project/herd/_modules.vorn" "$project/herd/modules.txt"
expect_exact "the same repository without the module" 1 "repository widgets: unknown model widget" \
  -- view:validate
mv "$project/herd/modules.txt" "$project/herd/_modules.vorn"
rm "$project/herd/_model.vorn" "$project/herd/views/portable.catalog.vorn"
padded "$project/herd/_modules.vorn" 524288 'pull --name=m1'
expect_exact "a manifest of 512 KiB" 0 "" -- view:validate
padded "$project/herd/_modules.vorn" 524289 'pull --name=m1'
expect_exact "a manifest over 512 KiB" 1 "invalid module manifest" -- view:validate
echo 'pull --name=m1' >"$project/herd/real_modules.vorn"
rm "$project/herd/_modules.vorn" && ln -s real_modules.vorn "$project/herd/_modules.vorn"
expect_exact "a manifest link" 1 "invalid module manifest" -- view:validate
rm "$project/herd/_modules.vorn" && mkdir "$project/herd/_modules.vorn"
expect_exact "a manifest directory" 1 "invalid module manifest" -- view:validate
rm -r "$project/herd/_modules.vorn"

# The foundation generation source.
padded "$project/herd/views/foundation.vorn" 2097153 ''
expect_exact "a foundation source over 2 MiB" 1 "invalid foundation generation source" \
  -- view:validate
rm "$project/herd/views/foundation.vorn" && mkdir "$project/herd/views/foundation.vorn"
expect_exact "a foundation source directory" 1 "invalid foundation generation source" \
  -- view:validate
rm -r "$project/herd/views/foundation.vorn"

finish
