#!/usr/bin/env bash
# view:validate --published-dir, view:format and format through the binary in scratch projects:
# the publications of a directory checked together, files formatted in place only when every
# one of them formats, check mode writing nothing, and the selection's refusals.
. "$(dirname "$0")/e2e_lib.sh" "$1"

project=$work/project

# expect_same NAME FILE WANT: the file's exact content (WANT with printf escapes).
expect_same() {
  if [ "$(od -c "$2")" != "$(printf "$3" | od -c)" ]; then
    echo "FAIL $1: $2 holds:"; cat "$2"; failures=$((failures + 1)); return
  fi
  echo "ok   $1"
}

# published DIR FILE ID PATH NAME: a legacy view with one screen published at PATH as NAME.
published() {
  cat >"$project/$1/$2" <<VIEW
view:add --id=$3 --version=1 --title=$3 --publish="route:add --name=$5 --path=$4 --access=public" --layout=<<LAYOUT
node:add --id=p --type=page
screen:add --id=main --title=Main --root=p
LAYOUT
VIEW
}

# views DIR B_PATH B_NAME: runtime.vorn and the views a (at /a, named a) and b in DIR.
views() {
  rm -rf "$project"
  mkdir -p "$project/$1"
  echo "runtime:add" >"$project/$1/runtime.vorn"
  published "$1" a.view.vorn a /a a
  published "$1" b.view.vorn b "$2" "$3"
}

for dir in herd/views pub; do
  views "$dir" /a b
  expect_exact "overlapping paths in $dir" 1 \
    'overlapping publication paths "/a" (herd/views/a.view.vorn) and "/a" (herd/views/b.view.vorn)' \
    -- view:validate --published-dir="$dir"
  views "$dir" /b a
  expect_exact "duplicate names in $dir" 1 "duplicate route name a" -- view:validate --published-dir="$dir"
  views "$dir" /b b
  expect_exact "distinct routes in $dir" 0 "" -- view:validate --published-dir="$dir"
done

views herd/views /b b
expect_exact "validate takes no arguments" 1 "view:validate takes no arguments" -- view:validate x
expect_exact "the whole project with its published views" 0 "" -- view:validate
# A POSIX shell cannot export the hyphenated name; env can set it.
if (cd "$project" && env VORN_PUBLISHED-DIR=herd/views "$vorn" view:validate) >"$work/out" 2>&1
then echo "ok   the directory from the environment"
else
  echo "FAIL the directory from the environment:"; cat "$work/out"; failures=$((failures + 1))
fi

rm -rf "$project" && mkdir -p "$project/herd/views"
expect_exact "an empty directory" 1 "publication requires herd/views/runtime.vorn" \
  -- view:validate --published-dir=herd/views
published herd/views a.view.vorn a /a a
expect_exact "a publication without runtime.vorn" 1 \
  "herd/views/a.view.vorn: publication requires runtime.vorn" \
  -- view:validate --published-dir=herd/views
rm "$project/herd/views/a.view.vorn"
echo "runtime:add" >"$project/herd/views/runtime.vorn"
echo 'view:add --id=draft --version=1 --title=Draft --kind=mockup' \
  >"$project/herd/views/draft.view.vorn"
expect_exact "an unpublished mockup is skipped" 0 "" -- view:validate --published-dir=herd/views
published herd/views home.view.vorn home /home home
sed -i 's/ --version=1//' "$project/herd/views/home.view.vorn"
expect_exact "a published view without version" 1 "herd/views/home.view.vorn: invalid view metadata" \
  -- view:validate --published-dir=herd/views
rm "$project/herd/views/home.view.vorn"
: >"$project/herd/views/runtime.vorn"
expect_exact "an empty runtime.vorn" 1 "runtime.vorn: expected one runtime:add" \
  -- view:validate --published-dir=herd/views

# Formatting.
rm -rf "$project" && mkdir -p "$project/.vorn/modules"
printf 'view:add --id=a' >"$project/a.vorn"
printf 'view:add --id=a' >"$project/b.vorn"
echo "# readme" >"$project/README.md"
chmod 0600 "$project/b.vorn"
expect_exact "check mode lists the files" 1 "Vorn files require formatting: a.vorn, b.vorn" \
  -- format --check
(cd "$project" && VORN_CHECK=TRUE "$vorn" format) >/dev/null 2>"$work/err" || true
expect_same "check mode from the environment" "$work/err" \
  'Vorn files require formatting: a.vorn, b.vorn\n'
expect_same "check mode writes nothing" "$project/a.vorn" 'view:add --id=a'
(cd "$project" && VORN_CHECK=0 "$vorn" format) >/dev/null 2>&1
expect_same "VORN_CHECK=0 formats" "$project/a.vorn" 'view:add --id=a\n'
printf 'view:add --id=a' >"$project/a.vorn"
expect_exact "format" 0 "" -- format
expect_same "a.vorn ends in one line feed" "$project/a.vorn" 'view:add --id=a\n'
expect_same "b.vorn ends in one line feed" "$project/b.vorn" 'view:add --id=a\n'
if [ "$(stat -c %a "$project/b.vorn")" = 600 ]; then echo "ok   the mode is kept"
else echo "FAIL the mode is kept: $(stat -c %a "$project/b.vorn")"; failures=$((failures + 1)); fi
expect_exact "formatted files pass the check" 0 "" -- format --check

ln -s a.vorn "$project/link.vorn"
expect_exact "a link given as the path" 1 "cannot format symlink: link.vorn" -- format --path=link.vorn
expect_exact "a link met in the walk" 0 "" -- format --check
printf 'view:add --id=c' >"$project/c.vorn"
{ printf 'view:add --id=big\n'; head -c $((2 * 1024 * 1024 + 1 - 18)) /dev/zero | tr '\0' '#'; } \
  >"$project/big.vorn"
expect_exact "a source over 2 MiB" 1 "big.vorn: Vorn source exceeds 2 MiB" -- format
expect_same "no file changes" "$project/c.vorn" 'view:add --id=c'
rm "$project/big.vorn"

mkdir -p "$project/dist" "$project/herd/views"
printf 'x' >"$project/dist/out.vorn"
expect_exact "a relative path with ./" 1 'invalid project-relative path "./a.vorn"' \
  -- format --path=./a.vorn
expect_exact "not a .vorn file" 1 "not a .vorn file: README.md" -- format --path=README.md
expect_exact "no match" 1 'no Vorn files match "zz*.vorn"' -- format --path='zz*.vorn'
expect_exact "the module checkouts" 1 "excluded generated or local path: .vorn/modules" \
  -- format --path=.vorn/modules
expect_exact "a file below dist" 1 "excluded generated or local path: dist/out.vorn" \
  -- format --path=dist/out.vorn
expect_exact "a positional argument" 1 "format takes no positional arguments; use --path" -- format x
expect_exact "view:format without views" 1 'no Vorn files match "herd/views/*.view.vorn"' -- view:format
expect_exact "a malformed pattern" 1 "syntax error in pattern" -- format --path='[.vorn'
printf 'view:add --id=v' >"$project/herd/views/v.view.vorn"
expect_exact "view:format formats only the views" 0 "" -- view:format
expect_same "the view is formatted" "$project/herd/views/v.view.vorn" 'view:add --id=v\n'
expect_same "other files are left alone" "$project/c.vorn" 'view:add --id=c'

for name in view:format format view:validate; do
  (cd "$project" && "$vorn" help "$name") >"$work/out" 2>&1
  case $name in
    view:validate) want="view directory with runtime.vorn and .view.vorn files" ;;
    *) want="report formatting differences without writing files" ;;
  esac
  if grep -qF -- "$want" "$work/out" && grep -qF -- "$name" "$work/out"; then echo "ok   help $name"
  else echo "FAIL help $name:"; cat "$work/out"; failures=$((failures + 1)); fi
done

finish
