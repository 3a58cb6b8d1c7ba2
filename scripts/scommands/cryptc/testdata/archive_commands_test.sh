#!/usr/bin/env bash
# encrypt and decrypt through the binary: the password from VORN_ENCRYPT_PASSWORD and from
# password files, the confinement of every path, the option rules and the help texts. The
# binary runs without a controlling terminal, so a command that would ask fails at the open.
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh"

printf 'hello\n' >"$work/a.txt"
export VORN_ENCRYPT_PASSWORD=correct-horse-9
expect "encrypt" 0 "" "" -- encrypt --files a.txt --out arch/a.vornenc
check "the archive starts with its magic" test "$(head -c 8 "$work/arch/a.vornenc")" = VORNENC1
rm "$work/a.txt"
expect "decrypt restores" 0 "" "" -- decrypt --from arch/a.vornenc
check "the content is back" test "$(cat "$work/a.txt")" = hello
expect "decrypt refuses to overwrite" 1 "" "refusing to overwrite a.txt (use --force)" -- \
  decrypt --from arch/a.vornenc
expect "decrypt with --force" 0 "" "" -- decrypt --from arch/a.vornenc --force
VORN_FORCE=0 expect "VORN_FORCE=0 is not force" 1 "" "refusing to overwrite a.txt (use --force)" -- \
  decrypt --from arch/a.vornenc
VORN_FORCE=yes expect "VORN_FORCE=yes is force" 0 "" "" -- decrypt --from arch/a.vornenc

VORN_ENCRYPT_PASSWORD=elevenbytes expect "a short password" 1 "" \
  "password must contain at least 12 bytes" -- encrypt --files a.txt --out x.vornenc
check "no archive after a short password" test ! -e "$work/x.vornenc"

VORN_ENCRYPT_PASSWORD=wrong-password-1 expect "a wrong password" 1 "" \
  "decrypt archive: wrong password or damaged file" -- decrypt --from arch/a.vornenc --to t
check "the destination exists and is empty" test -d "$work/t" -a -z "$(ls -A "$work/t")"
head -c 63 "$work/arch/a.vornenc" >"$work/short.vornenc"
expect "a cut archive" 1 "" "unsupported or damaged encrypted archive" -- \
  decrypt --from short.vornenc --to t
expect "a malformed exclusion" 1 "" '--exclude "[a": syntax error in pattern' -- \
  encrypt --files a.txt --out x.vornenc --exclude '[a'

# Password files win over the environment; they must be private and not empty.
printf 'correct-horse-9' >"$work/pw" && chmod 600 "$work/pw"
VORN_ENCRYPT_PASSWORD=other-password-9 expect "a password file" 0 "" "" -- \
  decrypt --from arch/a.vornenc --to p --password-file pw
check "the password file's archive is extracted" test -f "$work/p/a.txt"
chmod 640 "$work/pw"
expect "a shared password file" 1 "" "archive password file must be private" -- \
  decrypt --from arch/a.vornenc --to p2 --password-file pw
: >"$work/empty" && chmod 600 "$work/empty"
expect "an empty password file" 1 "" "invalid archive password file" -- \
  decrypt --from arch/a.vornenc --to p3 --password-file empty
mkdir "$work/pwdir"
expect "a directory as password file" 1 "" "archive password file must be private" -- \
  decrypt --from arch/a.vornenc --to p4 --password-file pwdir
head -c 1048577 /dev/zero | tr '\0' x >"$work/big" && chmod 600 "$work/big"
expect "a password file over 1 MiB" 1 "" "archive password file must be private" -- \
  decrypt --from arch/a.vornenc --to p5 --password-file big

# Paths outside the working directory fail before any password is asked: without the
# variable, asking would fail at the console instead.
unset VORN_ENCRYPT_PASSWORD
expect "--to outside" 1 "" 'path "../x" must be within the current working directory' -- \
  decrypt --from arch/a.vornenc --to ../x
expect "--from outside" 1 "" 'path "../a.vornenc" must be within the current working directory' -- \
  decrypt --from ../a.vornenc
mkdir -p "$work/sub" && ln -s /etc "$work/sub/lnk"
expect "a link below the root" 1 "" \
  'path "sub/lnk/passwd" must be within the current working directory' -- \
  encrypt --root sub --files lnk/passwd --out x.vornenc
(cd "$work" && setsid -w "$vorn" encrypt --files a.txt --out x.vornenc) \
  >"$work/out.txt" 2>"$work/err.txt" </dev/null
check "no terminal: exit status 1" test $? = 1
check "no terminal: the open's error" \
  grep -qF 'open terminal for password (or set VORN_ENCRYPT_PASSWORD): open /dev/tty: ' "$work/err.txt"

# Option rules: the last --files wins, every --exclude counts.
export VORN_ENCRYPT_PASSWORD=correct-horse-9
mkdir -p "$work/d" && printf 1 >"$work/d/one.txt" && printf 2 >"$work/d/two.log" &&
  printf 3 >"$work/d/three.tmp"
expect "several --files and --exclude" 0 "" "" -- \
  encrypt --files a.txt --files d --exclude '*.log' --exclude '*.tmp' --out m.vornenc
expect "extract the selection" 0 "" "" -- decrypt --from m.vornenc --to m
check "only the last --files" test ! -e "$work/m/a.txt"
check "the kept file" test -f "$work/m/d/one.txt"
check "both exclusions" test ! -e "$work/m/d/two.log" -a ! -e "$work/m/d/three.tmp"

# The help texts (the help command ends them with a line break of its own).
"$vorn" help encrypt >"$work/help.txt"
printf '\nCommand: encrypt\nDescription: Compress and encrypt files with a password\n\nFlags:\n  %-20s %s (%s)\n  %-20s %s (%s)\n  %-20s %s (%s)\n  %-20s %s (%s)\n  %-20s %s (%s)\n\n' \
  --exclude "repeatable glob matched against each path and file name" "" \
  --files "comma-separated files or directories to encrypt" "" \
  --out "destination encrypted archive" string \
  --password-file "private project-relative password file" string \
  --root "project-relative archive base directory" string >"$work/want.txt"
check "help encrypt" cmp -s "$work/help.txt" "$work/want.txt"
"$vorn" help decrypt >"$work/help.txt"
printf '\nCommand: decrypt\nDescription: Decrypt and extract a password-protected archive\n\nFlags:\n  %-20s %s (%s)\n  %-20s %s (%s)\n  %-20s %s (%s)\n  %-20s %s (%s)\n\n' \
  --force "overwrite existing extracted files" bool \
  --from "encrypted archive to decrypt" string \
  --password-file "private project-relative password file" string \
  --to "project-relative extraction directory" string >"$work/want.txt"
check "help decrypt" cmp -s "$work/help.txt" "$work/want.txt"

# A kill leaves no plaintext behind: the plain archive of encrypt and the plain copy of
# decrypt have no name in TMPDIR, and the ".vorn-crypt-" files a killed run left beside an
# output or an extracted file go with the next run there once stale (10 minutes untouched).
mkdir -p "$work/tmp" "$work/large"
head -c 24000000 /dev/urandom >"$work/large/blob"
# killed_at DIR -- ARGS...: runs vorn with ARGS and SIGKILLs it once a ".vorn-crypt-" file
# appears in DIR; fails the check when none appears before vorn ends.
killed_at() {
  local dir=$1 pid state
  shift 2
  (cd "$work" && TMPDIR="$work/tmp" exec "$vorn" "$@") </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    if compgen -G "$dir/.vorn-crypt-*" >/dev/null; then
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      return 0
    fi
    state=$(ps -o stat= -p "$pid" || true)
    case "$state" in "" | Z*) break ;; esac
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "FAIL no .vorn-crypt- file appeared in $dir"
  failures=$((failures + 1))
  return 1
}
# no_names GLOB DIR: nothing named GLOB in DIR.
no_names() { test -z "$(find "$2" -name "$1" -print -quit)"; }
crypt_files() { find "$@" -name '.vorn-crypt-*' | wc -l; }
if killed_at "$work/sealed" -- encrypt --files large --out sealed/large.vornenc; then
  check "a killed encrypt leaves no plain archive" no_names 'vorn-archive-*' "$work/tmp"
  check "a killed encrypt leaves its file beside the output" test "$(crypt_files "$work/sealed")" = 1
  TMPDIR="$work/tmp" expect "encrypt beside a fresh leftover" 0 "" "" -- \
    encrypt --files a.txt --out sealed/a.vornenc
  check "a fresh leftover may be a live run's and stays" test "$(crypt_files "$work/sealed")" = 1
  find "$work/sealed" -name '.vorn-crypt-*' -exec touch -d '-11 minutes' {} +
  TMPDIR="$work/tmp" expect "encrypt beside a stale leftover" 0 "" "" -- \
    encrypt --files a.txt --out sealed/a.vornenc
  check "the next encrypt removes the stale leftover" test "$(crypt_files "$work/sealed")" = 0
fi
TMPDIR="$work/tmp" expect "encrypt the large file" 0 "" "" -- \
  encrypt --files large --out sealed/large.vornenc
if killed_at "$work/opened/large" -- decrypt --from sealed/large.vornenc --to opened; then
  check "a killed decrypt leaves no plain copy" no_names 'vorn-plain-*' "$work/tmp"
  find "$work/opened" -name '.vorn-crypt-*' -exec touch -d '-11 minutes' {} +
  TMPDIR="$work/tmp" expect "decrypt beside a stale leftover" 0 "" "" -- \
    decrypt --from sealed/large.vornenc --to opened --force
  check "the next decrypt removes the stale leftover" test "$(crypt_files "$work/opened")" = 0
  check "the file is extracted whole" cmp -s "$work/large/blob" "$work/opened/large/blob"
fi
check "nothing of ours is left in TMPDIR" test -z "$(ls -A "$work/tmp")"
finish
