#!/usr/bin/env bash
# The fake deployment host: a real sshd on 127.0.0.1 (sshd.sh) whose every login runs
# remote-shell, with a home, a directory of fake programs first on the remote PATH and client
# shims for the tool's side.
#   host.sh start ROOT FAKE_TOOL  lays out ROOT and starts the server:
#       ROOT/home     the host's HOME, where remote commands start;
#       ROOT/bin      the host's fake programs: docker (FAKE_TOOL, testing/fake_tool.sh), which
#                     logs to ROOT/docker.log;
#       ROOT/local    the tool's own docker for its PATH (ROOT/local/bin/docker, FAKE_TOOL too),
#                     which logs to ROOT/local/docker.log and keeps a login's standard input in
#                     ROOT/local/docker.password: the registry login and the image build run
#                     on the tool's side;
#       ROOT/client   ssh and scp for the tool's PATH: the real clients with ROOT/ssh's
#                     configuration (OpenSSH reads ~/.ssh from the password database, not
#                     $HOME, so a test cannot point it elsewhere); rsync reaches the host
#                     through this ssh;
#       ROOT/ssh      the server (sshd.sh): port, sshd.log (one "Accepted publickey" per login);
#       ROOT/commands.log  every command line a login ran, one line each (its line feeds
#                     turned into spaces), in order.
#   host.sh stop ROOT  stops the server.
set -eu
command=${1:?usage: host.sh start|stop ROOT [FAKE_TOOL]}
root=${2:?usage: host.sh start|stop ROOT [FAKE_TOOL]}
here=$(cd "$(dirname "$0")" && pwd)

case $command in
start)
  fake_tool=${3:?usage: host.sh start ROOT FAKE_TOOL}
  mkdir -p "$root"
  root=$(cd "$root" && pwd)
  mkdir -p "$root/home" "$root/bin" "$root/client" "$root/local/bin"
  install -m 0755 "$fake_tool" "$root/bin/docker"
  install -m 0755 "$fake_tool" "$root/local/bin/docker"
  install -m 0755 "$here/client-shim" "$root/client/ssh"
  install -m 0755 "$here/client-shim" "$root/client/scp"
  # HOME is set for the login shell too: the user's own shell start-up files (a .bashrc
  # that bash reads for sshd) are never run, which keeps each login quick.
  bash "$here/sshd.sh" start "$root/ssh" \
    "ForceCommand $here/remote-shell" \
    "SetEnv HOME=$root/home VORN_FAKEHOST_HOME=$root/home VORN_FAKEHOST_BIN=$root/bin VORN_FAKEHOST_LOG=$root/commands.log"
  ;;
stop)
  bash "$here/sshd.sh" stop "$root/ssh"
  ;;
*)
  echo "usage: host.sh start|stop ROOT [FAKE_TOOL]" >&2
  exit 2
  ;;
esac
