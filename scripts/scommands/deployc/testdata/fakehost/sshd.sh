#!/usr/bin/env bash
# A real OpenSSH server on 127.0.0.1 for tests, in a directory of its own.
#   sshd.sh start DIR [--host-key-type=TYPE] [--log-level=LEVEL] [--sftp-server=COMMAND]
#       [CONFIG_LINE...]  generates a host key (ed25519 unless TYPE says otherwise) and a user
#       key (ed25519), writes the server configuration (LogLevel VERBOSE and OpenSSH's
#       sftp-server unless the options say otherwise, extra lines appended) and a client
#       configuration, starts /usr/sbin/sshd on a free port and writes
#       the port to DIR/port. The client configuration (DIR/client_config) logs in with the
#       user key, knows only the host key and never asks.
#   sshd.sh stop DIR  stops the server by its PidFile.
# sshd must be started by its absolute path and with an absolute -f, or its re-exec fails.
set -eu
command=${1:?usage: sshd.sh start|stop DIR [CONFIG_LINE...]}
dir=${2:?usage: sshd.sh start|stop DIR [CONFIG_LINE...]}
shift 2
host_key_type=ed25519
log_level=VERBOSE
sftp_server=/usr/lib/openssh/sftp-server
while [ $# -gt 0 ]; do
  case $1 in
  --host-key-type=*) host_key_type=${1#*=} ;;
  --log-level=*) log_level=${1#*=} ;;
  --sftp-server=*) sftp_server=${1#*=} ;;
  *) break ;;
  esac
  shift
done

stop() {
  local pidfile=$dir/sshd.pid pid i
  [ -s "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
}

case $command in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  ssh-keygen -q -t "$host_key_type" -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  {
    cat <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
LogLevel $log_level
Subsystem sftp $sftp_server
CONFIG
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$dir/sshd_config"
  mkdir -p /run/sshd
  if ! /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"; then
    echo "sshd did not start:" >&2
    cat "$dir/sshd.log" >&2
    exit 1
  fi
  # The daemon writes its PidFile once it listens.
  for ((i = 0; i < 200; i++)); do
    [ -s "$dir/sshd.pid" ] && break
    sleep 0.025
  done
  [ -s "$dir/sshd.pid" ] || { echo "sshd wrote no PidFile" >&2; exit 1; }
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >"$dir/known_hosts"
  cat >"$dir/client_config" <<CONFIG
Host *
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
CONFIG
  echo "$port" >"$dir/port"
  ;;
stop)
  stop
  ;;
*)
  echo "usage: sshd.sh start|stop DIR [--host-key-type=TYPE] [--log-level=LEVEL] [--sftp-server=COMMAND] [CONFIG_LINE...]" >&2
  exit 2
  ;;
esac
