# Shared by the end-to-end scripts that wait for another process to hold a lock. They read
# /proc/locks and never probe with a lock of their own: a probe holds the lock for an instant,
# and a holder that fails at once on a busy lock (run:lock) could meet it and give up.

# holds_lock PATH [PID]: whether a lock is held on the file at PATH (by process PID, when given).
holds_lock() {
  local inode
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  awk -v inode="$inode" -v pid="${2:-}" '
    $2 != "->" && (pid == "" || $5 == pid) { n = split($6, id, ":"); if (id[n] == inode) found = 1 }
    END { exit !found }' /proc/locks
}

# wait_for_lock PATH [PID [SECONDS]]: waits until the lock is held (by PID, when given), for up
# to SECONDS (30 by default; a loaded machine may take a while to start the holder); fails
# when the time runs out or PID ends first.
wait_for_lock() {
  local tries=$((${3:-30} * 20))
  while [ "$tries" -gt 0 ]; do
    holds_lock "$1" "${2:-}" && return 0
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}
