#!/usr/bin/env bash
# `vorn file:upload` of a tree of many small files against OpenSSH's `sftp -b` (`put -r`) and
# `scp -r` of the same tree to the same throw-away sshd on 127.0.0.1 (the test server of
# scripts/scommands/deployc/testdata/fakehost/sshd.sh, started here and stopped at the end).
# The programs run in turn, vorn sftp scp vorn sftp scp ..., in one loop, each into a fresh
# remote directory; the median wall times and the ratios vorn / sftp and vorn / scp are
# printed. Alternating keeps the comparison fair when the machine's speed drifts.
#
#   bash bench/sftp_upload.sh [FILES] [ROUNDS]
#
# FILES small files (default 10000, 100 to a directory, two directory levels, 100 to 4,000
# bytes each), ROUNDS rounds (default 5). VORN names the binary to time; unset, the release
# build of this tree is made and used. BENCH_DIR names where the tree, the server and the
# remote copies live (build/bench-upload unless given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files=${1:-10000}
rounds=${2:-5}
for tool in /usr/sbin/sshd sftp scp ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "sftp_upload: $tool is missing (tools/setup.sh)" >&2; exit 1; }
done
if [ -z "${VORN:-}" ]; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
vorn=$(realpath "$VORN")
work="${BENCH_DIR:-$root/build/bench-upload}"
sshd_sh="$root/scripts/scommands/deployc/testdata/fakehost/sshd.sh"

rm -rf "$work"
mkdir -p "$work/project" "$work/home" "$work/remote"
work=$(cd "$work" && pwd)
trap 'bash "$sshd_sh" stop "$work/ssh"' EXIT
bash "$sshd_sh" start "$work/ssh" --log-level=ERROR >/dev/null

python3 - "$files" "$work/project/tree" <<'PY'
import os, random, sys
files, tree = int(sys.argv[1]), sys.argv[2]
rng = random.Random(135)
for i in range(files):
    d = os.path.join(tree, f"d{i // 1000:02d}", f"e{i // 100 % 10:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:05d}.txt"), "wb") as f:
        f.write(rng.randbytes(rng.randint(50, 2000)).hex().encode())
PY

python3 - "$rounds" "$vorn" "$work" "$(id -un)" "$(cat "$work/ssh/port")" "$files" <<'PY'
import os, shutil, statistics, subprocess, sys, time

rounds, vorn, work, user, port, files = (int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4],
                                        sys.argv[5], int(sys.argv[6]))
ssh, remote, tree = f"{work}/ssh", f"{work}/remote", f"{work}/project/tree"
env = dict(os.environ, HOME=f"{work}/home", SSH_AUTH_SOCK="")

def run(name, argv, target, stdin=None):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=f"{work}/project", env=env, input=stdin, text=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"sftp_upload: {name} failed: {done.stderr}")
    return took

def programs():
    return [
        ("vorn", lambda t: run("vorn", [vorn, "file:upload", f"--ssh={user}@127.0.0.1", f"--port={port}",
                                        "--source=tree", f"--target={t}",
                                        f"--known-hosts={ssh}/known_hosts",
                                        f"--identity={ssh}/user_key"], t)),
        ("sftp", lambda t: run("sftp", ["sftp", "-q", "-F", f"{ssh}/client_config", "-P", port,
                                        "-b", "-", f"{user}@127.0.0.1"], t,
                               stdin=f"put -r {tree} {t}\n")),
        ("scp", lambda t: run("scp", ["scp", "-q", "-r", "-F", f"{ssh}/client_config", "-P", port,
                                      tree, f"{user}@127.0.0.1:{t}"], t)),
    ]

times = {}
for r in range(rounds):
    for name, go in programs():
        target = f"{remote}/{name}-{r}"
        times.setdefault(name, []).append(go(target))
        copied = sum(len(f) for _, _, f in os.walk(target))
        if copied != files:
            sys.exit(f"sftp_upload: {name} left {copied} files in {target}, not {files}")
        shutil.rmtree(target)
    print(f"round {r + 1}: " + "  ".join(f"{n} {times[n][-1]:.2f} s" for n in times), flush=True)

m = {n: statistics.median(v) for n, v in times.items()}
print(f"median of {rounds} rounds: " + "  ".join(f"{n} {m[n]:.2f} s" for n in m))
print(f"ratio vorn / sftp -b: {m['vorn'] / m['sftp']:.2f}   vorn / scp -r: {m['vorn'] / m['scp']:.2f}")
PY
