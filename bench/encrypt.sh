#!/usr/bin/env bash
# Times `vorn encrypt` and `vorn decrypt` beside the tools a user would pick instead, the two
# of each pair run one after the other in one loop (their order alternated from round to
# round), and prints every pair's ratio (vorn ÷ peer) and the median of each row:
#   - encrypt of one incompressible file of SIZE_MB (1024 unless given) and of 100 MB against
#     `age -p`, and decrypt of the large one against `age -d` (both sides on a tmpfs);
#   - decrypt of FILES small files (10,000 in 100 directories unless given) against
#     `tar xzf` of the same tree and against a bare create-write-fsync-link loop
#     (bench/go/syncloop), on the disk of BENCH_DIR;
#   - the compressed size of a tar.gz of the source tree, as `vorn encrypt` writes it,
#     against `tar czf` (the same zlib level).
#   bash bench/encrypt.sh [ROUNDS] [SIZE_MB] [FILES]
# VORN names the binary to time; unset, the release build of this tree is made and used.
# BENCH_TMPFS names the tmpfs directory (/dev/shm unless given), BENCH_DIR the directory on
# the disk (build/bench-encrypt unless given). age comes from tools/setup.sh, which installs
# it when it is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${1:-3}
size_mb=${2:-1024}
files=${3:-10000}
command -v age >/dev/null || bash "$root/tools/setup.sh" encrypt
command -v script >/dev/null || { echo "encrypt: script (util-linux) is missing" >&2; exit 1; }
if [ -z "${VORN:-}" ]; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
vorn="$VORN"
tmpfs="${BENCH_TMPFS:-/dev/shm}/vorn-bench-encrypt"
disk="${BENCH_DIR:-$root/build/bench-encrypt}"
rm -rf "$tmpfs" "$disk"
mkdir -p "$tmpfs" "$disk"
trap 'rm -rf "$tmpfs" "$disk"' EXIT
password=correct-horse-battery-staple
export VORN_ENCRYPT_PASSWORD=$password

gocache="$root/build/bench-go-cache"
(cd "$root/bench/go/syncloop" && GOCACHE="$gocache" GOPATH="$gocache/path" GO111MODULE=off \
  GOFLAGS= go build -o "$disk/syncloop" .)

# seconds CMD...: the wall time of one run, in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# age asks for the passphrase on its terminal: a pseudo-terminal answers it.
age_encrypt() { printf '%s\n%s\n' "$password" "$password" | script -qec "age -p -o $2 $1" /dev/null; }
age_decrypt() { printf '%s\n' "$password" | script -qec "age -d -o $2 $1" /dev/null; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# pair NAME VORN_CMD PEER_CMD [SETUP]: ROUNDS alternated pairs; prints each ratio and the medians.
pair() {
  local name=$1 ours=$2 peer=$3 setup=${4:-true} a b r
  local ratios=() ours_t=() peer_t=()
  for i in $(seq 1 "$rounds"); do
    if [ $((i % 2)) -eq 1 ]; then
      eval "$setup"; a=$(seconds bash -c "$ours")
      eval "$setup"; b=$(seconds bash -c "$peer")
    else
      eval "$setup"; b=$(seconds bash -c "$peer")
      eval "$setup"; a=$(seconds bash -c "$ours")
    fi
    r=$(echo "$a / $b" | bc -l)
    ratios+=("$r"); ours_t+=("$a"); peer_t+=("$b")
    printf '  %-44s round %d: vorn %.3f s, peer %.3f s, ratio %.2f\n' "$name" "$i" "$a" "$b" "$r"
  done
  printf '%-46s median vorn %.3f s, peer %.3f s, ratio %.2f (load %s)\n' "$name" \
    "$(printf '%s\n' "${ours_t[@]}" | median)" "$(printf '%s\n' "${peer_t[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(cut -d' ' -f1 /proc/loadavg)"
}

export -f age_encrypt age_decrypt
export password

echo "encrypt: $rounds rounds; vorn $vorn; tmpfs $tmpfs; disk $disk"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$tmpfs/large"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$tmpfs/medium"
cd "$tmpfs"
pair "encrypt ${size_mb} MB vs age -p" "$vorn encrypt --files large --out large.enc" \
  "age_encrypt large large.age" "rm -f large.enc large.age"
pair "encrypt 100 MB vs age -p" "$vorn encrypt --files medium --out medium.enc" \
  "age_encrypt medium medium.age" "rm -f medium.enc medium.age"
"$vorn" encrypt --files large --out large.enc
age_encrypt large large.age >/dev/null
rm -f medium medium.enc medium.age
pair "decrypt ${size_mb} MB vs age -d" "$vorn decrypt --from large.enc --to out --force" \
  "age_decrypt large.age out/large.age-out" "rm -rf out; mkdir -p out"
rm -rf "$tmpfs"/*

# Many small files: FILES of 1 KiB in 100 directories.
dirs=100
per_dir=$(((files + dirs - 1) / dirs))
cd "$disk"
mkdir -p src
"$disk/syncloop" src "$dirs" "$per_dir" 1024
"$vorn" encrypt --files src --out small.enc
tar czf small.tar.gz src
rm -rf src
pair "decrypt $((dirs * per_dir)) files vs tar xzf" "$vorn decrypt --from small.enc --to out" \
  "tar xzf small.tar.gz -C out" "rm -rf out; mkdir -p out"
pair "decrypt $((dirs * per_dir)) files vs sync loop" "$vorn decrypt --from small.enc --to out" \
  "$disk/syncloop out $dirs $per_dir 1024" "rm -rf out; mkdir -p out"
rm -rf out

# The compressed size: the source tree as one archive, ours and tar's.
(cd "$root" && git ls-files -z | xargs -0 tar cf "$disk/tree.tar")
mkdir -p tree && tar xf tree.tar -C tree
gzip -6 -c tree.tar >tree.tar.gz
"$vorn" encrypt --files tree --out tree.enc
printf 'size of the source tree: tar %d, gzip -6 %d, vorn encrypt %d bytes (%.4f of gzip)\n' \
  "$(stat -c %s tree.tar)" "$(stat -c %s tree.tar.gz)" "$(stat -c %s tree.enc)" \
  "$(echo "$(stat -c %s tree.enc) / $(stat -c %s tree.tar.gz)" | bc -l)"
