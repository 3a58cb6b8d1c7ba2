#!/bin/sh
# The stand-in for outside programs in tests (docker, ssh, qtc, go, claude): installed under the
# program's name in a directory BIN first on PATH, it answers as the test scripted it.
#   - Every call appends its arguments (one per line in brackets) and its working directory
#     ("pwd DIR") to BIN/../NAME.log, and writes its environment to BIN/../NAME.env.
#   - Its answer is the first line of BIN/../NAME.answers, taken out of the file: "STATUS" or
#     "STATUS TEXT", TEXT printed on standard output and STATUS the exit status. Without an
#     answer it prints nothing and exits with the status in BIN/../NAME.status (0 without one).
#   - docker answers image inspections as a daemon without the image would, and records
#     nothing of them, unless BIN/../docker.images has a line "IMAGE VALUE" for the image
#     inspected last on the line: it then prints VALUE (what the inspection's --format asks
#     for: the vorn.untrusted label, "<no value>" for none, or the image id) and succeeds.
#     "tag SOURCE TARGET" (recorded) gives TARGET the line of SOURCE, or SOURCE itself as its
#     value when SOURCE is an image id ("sha256:..."), as a daemon moves a name. "load
#     --input FILE" (recorded) fails unless FILE is a readable file. Volume inspections are answered from
#     BIN/../docker-volumes/NAME.json (none: no such volume) and not recorded either. A
#     "buildx build" whose last argument is "-" copies its standard input (the build context)
#     to BIN/../docker.context. Without a scripted answer it prints what a daemon would for "version",
#     "compose version", "system df", "image prune" and "builder prune"; "login" must be given
#     --password-stdin (else it exits 1) and writes the password it read from standard input to
#     BIN/../docker.password. The file named after a "--file" argument is copied to
#     BIN/../docker.file (the last one given), so a test can see what it was handed. A "docker run" sleeps, once
#     recorded, for the seconds in BIN/../docker.sleep when that file exists (a container that
#     runs until it is stopped). A helper container (a "docker run" with "--network none" and
#     "--log-driver none") runs its command words here instead, its mounts' container paths
#     replaced by their host paths (see below).
#   - ssh must be called as "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o
#     ConnectTimeout=20 -T -- TARGET LINE" (else it exits 255); it then runs LINE with sh -c,
#     as the remote shell would, so the programs LINE names are the fakes of BIN, and exits
#     with LINE's status unless an answer says otherwise.
#   - go "installs" qtc by copying itself next to it.
#   - docker "compose ... run ..." (a one-off service container) prints BIN/../docker.run-output
#     (the container's output, byte for byte) when that file exists; with BIN/../docker.sleep it
#     then sleeps that long as a container BIN/../docker.running names, which "rm -f" stops; and
#     without an answer it exits with the status in BIN/../docker.run-status (0 without one).
#     "ps" prints BIN/../docker.ps (the containers it finds) when that file exists, else nothing;
#     "rm -f ID..." takes those IDs out of it. A cleanup container ("docker run" with
#     "--network=none" and "--entrypoint") without a scripted answer runs its entrypoint here,
#     its "--mount" target replaced by the source (see below).
#   - claude prints BIN/../claude.output (its report, byte for byte) when that file exists,
#     before its answer or status.
self=$(basename "$0")
bindir=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$bindir")
if [ "$self" = docker ] && [ "${1-}" = image ] && [ "${2-}" = inspect ]; then
  for image in "$@"; do :; done
  if [ -f "$root/docker.images" ]; then
    while read -r name label; do
      if [ "$name" = "$image" ]; then
        printf '%s\n' "$label"
        exit 0
      fi
    done <"$root/docker.images"
  fi
  exit 1
fi
# docker volume inspect [--format '{{json .}}'] NAME answers from BIN/../docker-volumes/NAME.json
# (the volume's JSON object; in a list without --format) and exits 1 when there is none.
if [ "$self" = docker ] && [ "${1-}" = volume ] && [ "${2-}" = inspect ]; then
  for name in "$@"; do :; done
  [ -f "$root/docker-volumes/$name.json" ] || exit 1
  if [ "${3-}" = --format ]; then
    cat "$root/docker-volumes/$name.json"
  else
    printf '['; cat "$root/docker-volumes/$name.json"; printf ']\n'
  fi
  exit 0
fi
{
  for arg in "$@"; do printf '[%s]\n' "$arg"; done
  printf 'pwd %s\n' "$(pwd)"
} >>"$root/$self.log"
env >"$root/$self.env"
if [ "$self" = docker ] && [ "${1-} ${2-}" = "buildx build" ]; then
  for last in "$@"; do :; done
  if [ "$last" = - ]; then cat >"$root/docker.context"; fi
fi
if [ "$self" = docker ]; then
  previous=
  for arg in "$@"; do
    if [ "$previous" = --file ] && [ -f "$arg" ]; then cp "$arg" "$root/docker.file"; fi
    previous=$arg
  done
fi

# A helper container ("docker run" with "--network none" and "--log-driver none") runs its
# command words on this machine, as root: each "--volume HOST:CONTAINER[:ro]" replaces the
# container path by the host path in every word, the other options (isolation) are recorded
# above and otherwise ignored, and standard input is passed on.
if [ "$self" = docker ] && [ "${1-}" = run ]; then
  case " $* " in
    *" --network none "*"--log-driver none "*)
      shift
      mounts=
      while [ "$#" -gt 0 ]; do
        case $1 in
          --rm | -i) shift ;;
          --volume)
            mounts="$mounts$2
"
            shift 2 ;;
          -*) shift 2 ;;
          *) break ;;
        esac
      done
      shift # the image
      n=$#
      while [ "$n" -gt 0 ]; do
        word=$1
        shift
        while IFS= read -r mount; do
          [ -n "$mount" ] || continue
          host=${mount%%:*}
          rest=${mount#*:}
          word=$(printf '%s' "$word" | sed "s|${rest%%:*}|$host|g")
        done <<MOUNTS
$mounts
MOUNTS
        set -- "$@" "$word"
        n=$((n - 1))
      done
      exec "$@" ;;
  esac
fi

# A docker call whose line holds a line of BIN/../docker.fail fails with status 1; one whose
# line holds the PATTERN of a line "COUNT PATTERN" of BIN/../docker.fail-times fails so while
# COUNT is above 0, each failure lowering COUNT by one (a step that fails a given number of
# times, as a "compose up" or an in-container script may).
# docker compose (after its --project-name, --project-directory, --env-file and --file
# options):
# "exec -T SERVICE sh -c SCRIPT" runs SCRIPT here with its standard input and the variables
# of BIN/../docker-postgres.env (the test's PostgreSQL server: POSTGRES_USER, POSTGRES_DB,
# POSTGRES_PASSWORD, PGHOST) when that file exists; "images -q SERVICE" prints an image id;
# up, stop and start answer as any other call. "save ID" writes a small tar naming ID.
if [ "$self" = docker ] && [ -f "$root/docker.fail" ]; then
  while IFS= read -r pattern; do
    case " $* " in
      *"$pattern"*) echo "fake docker: failing as told ($pattern)" >&2; exit 1 ;;
    esac
  done <"$root/docker.fail"
fi
if [ "$self" = docker ] && [ -f "$root/docker.fail-times" ]; then
  failed=
  : >"$root/docker.fail-times.new"
  while read -r count pattern; do
    case " $* " in
      *"$pattern"*)
        if [ -z "$failed" ] && [ "$count" -gt 0 ]; then
          failed=$pattern
          count=$((count - 1))
        fi ;;
    esac
    printf '%s %s\n' "$count" "$pattern" >>"$root/docker.fail-times.new"
  done <"$root/docker.fail-times"
  mv "$root/docker.fail-times.new" "$root/docker.fail-times"
  if [ -n "$failed" ]; then
    echo "fake docker: failing as told ($failed)" >&2
    exit 1
  fi
fi
if [ "$self" = docker ] && [ "${1-}" = tag ] && [ "$#" = 3 ]; then
  value=
  case $2 in
    sha256:*) value=$2 ;;
    *) [ -f "$root/docker.images" ] &&
         value=$(awk -v n="$2" '$1 == n { sub(/^[^ ]+ /, ""); print; exit }' "$root/docker.images") ;;
  esac
  [ -n "$value" ] || { echo "Error response from daemon: No such image: $2" >&2; exit 1; }
  { [ -f "$root/docker.images" ] && awk -v n="$3" '$1 != n' "$root/docker.images"
    printf '%s %s\n' "$3" "$value"; } >"$root/docker.images.new"
  mv "$root/docker.images.new" "$root/docker.images"
  exit 0
fi
if [ "$self" = docker ] && [ "${1-}" = load ]; then
  [ "${2-}" = --input ] && [ -f "${3-}" ] && [ -r "$3" ] ||
    { echo "fake docker: load needs --input and a readable file" >&2; exit 1; }
  echo "Loaded image ID: sha256:$(sha256sum "$3" | cut -d' ' -f1)"
  exit 0
fi
# The compose subcommand's words, after the project options.
compose_call() {
  shift
  while [ "$#" -gt 0 ]; do
    case $1 in
      --project-name | --project-directory | --env-file | --file) shift 2 ;;
      *) break ;;
    esac
  done
  case "${1-}" in
    exec)
      [ -f "$root/docker-postgres.env" ] || return 0
      shift 3 # exec -T SERVICE
      set -a
      . "$root/docker-postgres.env"
      set +a
      exec "$@" ;;
    images) echo "0123456789ab"; exit 0 ;;
  esac
}
if [ "$self" = docker ] && [ "${1-}" = compose ]; then
  compose_call "$@"
fi
if [ "$self" = docker ] && [ "${1-}" = save ]; then
  saved=$(mktemp -d)
  printf 'image %s\n' "${2-}" >"$saved/image.txt"
  tar -cf - -C "$saved" image.txt
  status=$?
  rm -rf "$saved"
  exit "$status"
fi

answer=
answered=false
if [ -s "$root/$self.answers" ]; then
  answer=$(sed -n 1p "$root/$self.answers")
  sed -i 1d "$root/$self.answers"
  answered=true
fi

# A cleanup container ("docker run" with "--network=none" and "--entrypoint PROGRAM") that has
# no scripted answer runs PROGRAM here with the words after its image, the container path C of
# its "--mount type=bind,source=HOST,target=C" replaced by HOST; the other options are recorded
# above and otherwise ignored. docker.fail and docker.fail-times apply to it as to any call.
if [ "$self" = docker ] && [ "$answered" = false ] && [ "${1-}" = run ]; then
  case " $* " in
    *" --network=none "*" --entrypoint "*)
      shift
      source_dir=
      target_dir=
      entrypoint=
      while [ "$#" -gt 0 ]; do
        case $1 in
          --mount)
            spec=$2
            source_dir=${spec#*source=}
            source_dir=${source_dir%%,*}
            target_dir=${spec#*target=}
            target_dir=${target_dir%%,*}
            shift 2 ;;
          --entrypoint) entrypoint=$2; shift 2 ;;
          --label) shift 2 ;;
          -*) shift ;;
          *) break ;;
        esac
      done
      shift # the image
      n=$#
      while [ "$n" -gt 0 ]; do
        word=$1
        shift
        [ "$word" = "$target_dir" ] && word=$source_dir
        set -- "$@" "$word"
        n=$((n - 1))
      done
      exec "$entrypoint" "$@" ;;
  esac
fi

status=0
if [ "$self" = ssh ]; then
  if [ "$#" -ne 10 ] || [ "$1 $2 $3 $4 $5 $6 $7 $8" != \
    "-o BatchMode=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=20 -T --" ]; then
    echo "fake ssh: unexpected arguments" >&2
    exit 255
  fi
  printf '%s\n' "${10}" >>"$root/ssh.lines"
  sh -c "${10}"
  status=$?
fi
if [ "$self" = docker ] && [ "$answered" = false ]; then
  case "${1-} ${2-}" in
    "version "*) printf 'Client:\n Version: 24.0.0-fake\n\nServer:\n Engine:\n  Version: 24.0.0-fake\n' ;;
    "compose version") echo "Docker Compose version v2.20.0-fake" ;;
    "system df") printf 'TYPE            TOTAL     ACTIVE    SIZE      RECLAIMABLE\nImages          0         0         0B        0B\nContainers      0         0         0B        0B\nLocal Volumes   0         0         0B        0B\nBuild Cache     0         0         0B        0B\n' ;;
    "image prune") echo "Total reclaimed space: 0B" ;;
    "builder prune") echo "Total:	0B" ;;
    "login "*)
      case " $* " in
        *" --password-stdin "*) cat >"$root/docker.password"; echo "Login Succeeded" ;;
        *) echo "fake docker: login reads the password from standard input only" >&2; exit 1 ;;
      esac ;;
  esac
fi
if [ "$self" = docker ] && [ "${1-}" = run ] && [ -f "$root/docker.sleep" ]; then
  sleep "$(cat "$root/docker.sleep")"
fi
if [ "$self" = go ]; then
  cp "$0" "$bindir/qtc"
fi
if [ "$self" = docker ] && [ "${1-}" = compose ]; then
  case " $* " in
    *" run "*)
      if [ -f "$root/docker.run-output" ]; then cat "$root/docker.run-output"; fi
      if [ -f "$root/docker.sleep" ]; then
        sleep "$(cat "$root/docker.sleep")" &
        echo "$!" >"$root/docker.running"
        wait "$!"
        rm -f "$root/docker.running"
      fi
      if [ "$answered" = false ] && [ -f "$root/docker.run-status" ]; then
        exit "$(cat "$root/docker.run-status")"
      fi ;;
  esac
fi
if [ "$self" = docker ] && [ "${1-} ${2-}" = "rm -f" ] && [ -f "$root/docker.running" ]; then
  kill "$(cat "$root/docker.running")" 2>/dev/null
fi
# "rm -f ID..." takes the IDs it removes out of BIN/../docker.ps.
if [ "$self" = docker ] && [ "${1-} ${2-}" = "rm -f" ] && [ -f "$root/docker.ps" ]; then
  for id in "$@"; do
    case $id in rm | -f) continue ;; esac
    grep -vxF -e "$id" "$root/docker.ps" >"$root/docker.ps.new"
    mv "$root/docker.ps.new" "$root/docker.ps"
  done
fi
if [ "$self" = docker ] && [ "${1-}" = ps ] && [ -f "$root/docker.ps" ]; then
  cat "$root/docker.ps"
fi
if [ "$self" = claude ] && [ -f "$root/claude.output" ]; then
  cat "$root/claude.output"
fi
if [ "$answered" = true ]; then
  status=${answer%% *}
  case "$answer" in
    *" "*) printf '%s\n' "${answer#* }" ;;
  esac
elif [ "$self" != ssh ] && [ -f "$root/$self.status" ]; then
  status=$(cat "$root/$self.status")
fi
exit "$status"
