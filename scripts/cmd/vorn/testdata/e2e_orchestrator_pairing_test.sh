#!/usr/bin/env bash
# worker:orchestrator:pair and worker:orchestrator:join through the binary, without network:
# every refusal made before an exchange with the control plane (the binary trusts only the
# system's certificates, so the exchanges themselves are tested in process). Each refusal
# exits 1 with its message alone on standard error, nothing on standard output, the
# provisioning file byte for byte as it was, and no secret or token shown.
. "$(dirname "$0")/e2e_lib.sh" "$1"

group=0b6f4c52-7d1e-4c8a-9a55-3f1e2d4c5b6a
secret=enroll-secret-0123456789abcdefgh   # 32 characters
token=pairing-token-0123456789abcdefghijk
config=$work/orchestrator.json
ranges='["20000-29999","8443"]'

# private FILE CONTENT: FILE holds CONTENT (printf escapes allowed), mode 0600.
private() {
  rm -f "$1"
  printf "$2" >"$1"
  chmod 600 "$1"
}

# provision ORIGIN BINDING RANGES: the provisioning file with that origin, binding and server
# port ranges ("" leaves the binding or the server out).
provision() {
  local text="{\"origin\":\"$1\""
  [ -n "$2" ] && text="$text,\"binding\":$2"
  [ -n "$3" ] && text="$text,\"server\":{\"port_ranges\":$3}"
  private "$config" "$text}"
}

# refused NAME STDERR -- ARGS: exit status 1, STDERR exactly, the rest as above.
refused() {
  local name=$1 want_err=$2
  shift 3
  local status=0
  cp -p "$config" "$work/config.before"
  (cd "$work" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status, stdout and stderr:"; cat "$work/out" "$work/err"
    echo "want stderr: $want_err"; failures=$((failures + 1)); return
  fi
  if ! cmp -s "$config" "$work/config.before"; then
    echo "FAIL $name: the provisioning file changed"; failures=$((failures + 1)); return
  fi
  if grep -qF -e "$secret" -e "$token" "$work/out" "$work/err"; then
    echo "FAIL $name: a secret was shown"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

paths="an absolute --config path and no positional arguments are required"
bad_group="--group must be the server group ID"
bad_name="--name must use lowercase letters, digits, - or _, starting with a letter"
bad_ranges="server.port_ranges must list ports or ranges such as 20000-29999"
bad_secret_file="secret file must be a private regular file (0600)"
https="invalid HTTPS machine provisioning"
warning="warning: --secret is visible in shell history and process lists; rotate the group's enrollment secret after onboarding"

# Joining: parsing.
provision https://127.0.0.1:9 "" "$ranges"
private "$work/secret" "$secret\n"
join=(worker:orchestrator:join "--config=$config" "--group=$group")
refused "join: a relative config" "$paths" -- worker:orchestrator:join --config=orchestrator.json \
  "--group=$group" --name=web1
refused "join: a positional argument" "$paths" -- "${join[@]}" --name=web1 extra
refused "join: an upper-case group" "$bad_group" -- worker:orchestrator:join "--config=$config" \
  "--group=${group^^}" --name=web1
refused "join: the name Web1" "$bad_name" -- "${join[@]}" --name=Web1
refused "join: the name 1web" "$bad_name" -- "${join[@]}" --name=1web
refused "join: a name of 49 characters" "$bad_name" -- "${join[@]}" "--name=w$(printf 'e%.0s' {1..48})"
refused "join: both secrets" "use either --secret or --secret-file, not both" -- "${join[@]}" \
  --name=web1 "--secret=$secret" "--secret-file=$work/secret"
refused "join: a relative secret file" "--secret-file must be an absolute path" -- "${join[@]}" \
  --name=web1 --secret-file=secret

# Joining: the secret.
refused "join: a secret of 31 characters" "$warning
invalid enrollment secret" -- "${join[@]}" --name=web1 "--secret=${secret:1}"
private "$work/secret" "$secret"
chmod 644 "$work/secret"
refused "join: a secret file of mode 0644" "$bad_secret_file" -- "${join[@]}" --name=web1 \
  "--secret-file=$work/secret"
private "$work/secret" "$secret$(printf ' %.0s' {1..993})"
refused "join: a secret file of 1025 bytes" "$bad_secret_file" -- "${join[@]}" --name=web1 \
  "--secret-file=$work/secret"
private "$work/real-secret" "$secret"
rm -f "$work/secret"
ln -s "$work/real-secret" "$work/secret"
refused "join: a secret file that is a link" "$bad_secret_file" -- "${join[@]}" --name=web1 \
  "--secret-file=$work/secret"
rm -f "$work/secret"
private "$work/secret" "$secret\n"

# Joining: the provisioning.
provision https://127.0.0.1:9 '{"project":"p","target":"t","stages":["prod"],"branches":["main"]}' ""
refused "join: a project-bound provisioning" \
  "this provisioning is paired with a project; use a separate file for a server group" -- \
  "${join[@]}" --name=web1 "--secret-file=$work/secret"
for bad in '["0"]' '["70000"]' '["30000-20000"]' "[$(printf '"80",%.0s' {1..32})\"80\"]"; do
  provision https://127.0.0.1:9 "" "$bad"
  refused "join: the port ranges $bad" "$bad_ranges" -- "${join[@]}" --name=web1 \
    "--secret-file=$work/secret"
done
# Valid ranges and a name of 48 characters pass, to the origin's refusal.
provision http://127.0.0.1:9 "" "$ranges"
refused "join: an http origin" "$https" -- "${join[@]}" --name=web1 "--secret-file=$work/secret"
refused "join: a name of 48 characters" "$https" -- "${join[@]}" \
  "--name=w$(printf 'e%.0s' {1..47})" "--secret-file=$work/secret"
# A secret from the environment is never shown in the usage text.
status=0
(cd "$work" && VORN_SECRET=$secret "$vorn" "${join[@]}" --name=web1 --bogus) \
  >"$work/out" 2>"$work/err" </dev/null || status=$?
check "join: VORN_SECRET stays out of the usage text" test "$status" = 1 -a -s "$work/err"
check "join: VORN_SECRET is not shown" ! grep -qF "$secret" "$work/out" "$work/err"

# Pairing.
binding='{"project":"p","target":"t","stages":["prod"],"branches":["main"]}'
provision https://127.0.0.1:9 "$binding" ""
private "$work/token" "$token\n"
pair=(worker:orchestrator:pair "--config=$config" "--pairing-file=$work/token")
private_only="pairing token file must be private"
refused "pair: a relative config" "absolute config and pairing-file are required" -- \
  worker:orchestrator:pair --config=orchestrator.json "--pairing-file=$work/token"
refused "pair: a relative pairing file" "absolute config and pairing-file are required" -- \
  worker:orchestrator:pair "--config=$config" --pairing-file=token
refused "pair: a positional argument" "absolute config and pairing-file are required" -- \
  "${pair[@]}" extra
provision https://127.0.0.1:9 '{"project":"p","target":"t","branches":["main"]}' ""
refused "pair: an invalid binding" "invalid provisioned binding" -- "${pair[@]}"
provision https://127.0.0.1:9 "$binding" ""
chmod 644 "$work/token"
refused "pair: a pairing file of mode 0644" "$private_only" -- "${pair[@]}"
private "$work/token" "$token$(printf ' %.0s' {1..990})"
refused "pair: a pairing file of 1025 bytes" "$private_only" -- "${pair[@]}"
private "$work/real-token" "$token"
rm -f "$work/token"
ln -s "$work/real-token" "$work/token"
refused "pair: a pairing file that is a link" "$private_only" -- "${pair[@]}"
rm -f "$work/token"
private "$work/token" "$token\n"
provision http://127.0.0.1:9 "$binding" ""
refused "pair: an http origin" "$https" -- "${pair[@]}"

finish
