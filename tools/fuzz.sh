#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (build/fuzz) and runs them.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     fuzz each target for SECONDS (default 60)
#   tools/fuzz.sh --regress [TARGET...]     run each target once over every corpus entry
#   tools/fuzz.sh --check-seeds [TARGET...] only check that every committed seed fits its
#                                           target's input size (no build)
#
# Every mode first checks that no seed of fuzz/corpus/TARGET is longer than the target's
# input size (max_len below), which a fuzzing run would cut short, and fails (status 2)
# naming each seed that is.
# Targets run in parallel, up to the number of cores (FUZZ_JOBS overrides). FUZZ_SEED fixes
# libFuzzer's random seed (0, the default, picks one per run). Each fuzzing run
# starts from a scratch copy of its seeds (fuzz/corpus/TARGET plus the reproducers generated
# below) in build/fuzz/run/TARGET, so the repository's corpus never grows; new inputs stay in
# that scratch directory. The exit status is non-zero when any target crashed, leaked, ran
# out of memory or time; the reproducer paths are printed. Rerun one with
# build/fuzz/fuzz/TARGET_fuzz PATH.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

all_targets=(script_parser script_run dotenv json template flagset flatten_json confined rfc3339 contract_json model_document method_contract model_include markdown video_page contract_values model_lists model_load gen_state model_query workspace_file http_headers listener_request http_response run_memo vorn_format definition_nodes contract_includes portable_edit portable_commands model_source portable_screen portable_catalogue definitions legacy_layout legacy_data portable_view view_file foundation gzip tar_gzip template_archive known_hosts angular_layout area_pattern view_reference markdown_text yaml_compose dockerfile_check dockerfilter_create)

mode=fuzz
seconds=60
if [ "${1:-}" = "--regress" ]; then
  mode=regress
  shift
elif [ "${1:-}" = "--check-seeds" ]; then
  mode=check-seeds
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " =~ " $t " ]]; then
    echo "fuzz: unknown target $t (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

# Per target: the longest input a fuzzing run makes, the memory limit (MiB) and the time one
# input may take (s). Corpus entries run whole in --regress mode, whatever their length.
max_len() {
  case "$1" in
    tar_gzip) echo 65536 ;;
    json | contract_json) echo 32768 ;;
    script_parser | dotenv | model_document | video_page | vorn_format | definition_nodes | contract_includes | portable_edit | portable_commands | model_source | portable_screen | portable_catalogue | definitions | legacy_layout | legacy_data | portable_view | view_file | foundation | gzip | angular_layout | view_reference | yaml_compose | template_archive | known_hosts | markdown_text) echo 16384 ;;
    flatten_json | markdown | script_run) echo 8192 ;;
    template) echo 4096 ;;
    *) echo 1024 ;;
  esac
}
rss_limit() {
  case "$1" in
    script_run | flatten_json) echo 2048 ;;
    *) echo 1024 ;;
  esac
}
input_timeout() {
  case "$1" in
    script_run | flatten_json) echo 30 ;;
    *) echo 10 ;;
  esac
}

# The committed seeds longer than their target's input size, one line each; status 1 when
# there are any.
check_seed_sizes() {
  local status=0 target limit size file
  for target in "$@"; do
    limit=$(max_len "$target")
    while read -r size file; do
      if [ "$size" -gt "$limit" ]; then
        echo "fuzz: seed ${file#"$root/"} is $size bytes, over the $limit of $target (max_len in tools/fuzz.sh)" >&2
        status=1
      fi
    done < <(find "$root/fuzz/corpus/$target" -type f -printf '%s %p\n' | sort -k2)
  done
  return "$status"
}
if ! check_seed_sizes "${targets[@]}"; then
  echo "fuzz: raise the input size of those targets to fit their seeds" >&2
  exit 2
fi
if [ "$mode" = check-seeds ]; then
  echo "fuzz: the seeds of ${#targets[@]} targets fit their input sizes"
  exit 0
fi

build_dir="$root/build/fuzz"
bash "$root/tools/build.sh" fuzz | { grep -v '^\[' || true; }

# Writes COUNT times OPEN, then MIDDLE, then COUNT times CLOSE.
nest() {
  awk -v n="$1" -v o="$2" -v m="$3" -v c="$4" 'BEGIN {
    for (i = 0; i < n; i++) printf "%s", o
    printf "%s", m
    for (i = 0; i < n; i++) printf "%s", c
  }'
}

# Reproducers too large to keep in the repository, written at every run: deep JSON (around
# the reader's depth limit of 10,000), and scripts of nested blocks (5,000 run:scope levels;
# 1,000 levels cycling through every block command).
generate_seeds() {
  local target=$1 dir=$2
  case "$target" in
    json | flatten_json)
      nest 10001 '[' '' ']' >"$dir/repro_deep_arrays_10001.json"
      nest 9999 '[' '' ']' >"$dir/repro_deep_arrays_9999.json"
      nest 5000 '{"a":' '1' '}' >"$dir/repro_deep_objects_5000.json"
      nest 3000 '[{"k":' '"v"' '}]' >"$dir/repro_deep_mixed_3000.json"
      ;;
    script_parser | script_run)
      awk 'BEGIN {
        n = 5000
        for (i = 1; i <= n; i++) printf "run:scope --body=<<E%d\n", i
        print "set deepest = 1"
        for (i = n; i >= 1; i--) printf "E%d\n", i
      }' >"$dir/repro_nested_run_scope_5000.vorn"
      awk 'BEGIN {
        n = 1000
        split("run:scope --body;flow:if --test=eq --left=a --right=a --then;flow:for --var=v --items=\047[\"x\"]\047 --body;flow:retry --attempts=1 --body;flow:try --body;run:lock --path=l.lock --body", open, ";")
        for (i = 1; i <= n; i++) printf "%s=<<E%d\n", open[(i - 1) % 6 + 1], i
        print "set deepest = 1"
        for (i = n; i >= 1; i--) printf "E%d\n", i
      }' >"$dir/repro_nested_blocks_1000.vorn"
      ;;
    portable_edit)
      # 2,000 component:add and slot:set bodies in turn, each heredoc under its own delimiter,
      # read as a content list (the first byte "D" picks that table).
      awk 'BEGIN {
        n = 2000
        printf "D"
        for (i = 1; i <= n; i++) printf "%s --body=<<E%d\n", (i % 2 ? "component:add --id=c" i : "slot:set --name=s"), i
        print "dialog:open --id=a"
        for (i = n; i >= 1; i--) printf "E%d\n", i
      }' >"$dir/repro_nested_bodies_2000.vorn"
      ;;
    portable_commands)
      # Command blocks and condition operands nested just within and far past their bound of
      # 40 levels.
      for n in 40 41 2000; do
        awk -v n="$n" 'BEGIN {
          for (i = 1; i < n; i++) printf "invoke --operation=o --success=<<E%d\n", i
          print "feedback:clear"
          for (i = n - 1; i >= 1; i--) printf "E%d\n", i
        }' >"$dir/repro_nested_blocks_$n.vorn"
        awk -v n="$n" 'BEGIN {
          print "if --then=feedback:clear --condition=<<C0"
          for (i = 1; i < n; i++) printf "not --condition=<<C%d\n", i
          print "present --from=state.a"
          for (i = n - 1; i >= 0; i--) printf "C%d\n", i
        }' >"$dir/repro_nested_conditions_$n.vorn"
      done
      ;;
    model_source)
      # Group bodies nested to the pass's last level (40) and one past it.
      for n in 40 41; do
        awk -v n="$n" 'BEGIN {
          for (i = 1; i <= n; i++) printf "group --body=<<E%d\n", i
          print "state:add --name=s --initial-from=model.limit"
          for (i = n; i >= 1; i--) printf "E%d\n", i
        }' >"$dir/repro_nested_groups_$n.vorn"
      done
      ;;
    portable_view)
      # Views whose content nests stacks in stacks: within the 40 text levels the model value
      # pass reads (18 node levels), one node level past them, and far past them.
      for n in 18 19 200; do
        awk -v n="$n" 'BEGIN {
          print "view:add --id=deep --format=portable-ui/1.0 --body=<<V"
          print "context:use --destination=shop.home"
          print "screen:add --id=main --body=<<S"
          print "content:set --body=<<C0"
          for (i = 1; i <= n; i++) printf "component:add --id=c%d --type=core.stack --body=<<B%d\ncontent:set --body=<<C%d\n", i, i, i
          print "component:add --id=leaf --type=core.text"
          for (i = n; i >= 1; i--) printf "C%d\nB%d\n", i, i
          print "C0"
          print "S"
          print "V"
        }' >"$dir/repro_nested_content_$n.vorn"
      done
      ;;
    markdown)
      # Lists nested just within and just past their bound; a line just past the line bound.
      awk 'BEGIN { for (i = 0; i <= 100; i++) printf "%*s- x\n", 2 * i, "" }' \
        >"$dir/repro_list_nesting_100.md"
      awk 'BEGIN { for (i = 0; i <= 101; i++) printf "%*s- x\n", 2 * i, "" }' \
        >"$dir/repro_list_nesting_101.md"
      awk 'BEGIN { for (i = 0; i < 2000000; i++) printf " "; printf "\n" }' \
        >"$dir/repro_long_line.md"
      ;;
  esac
}

# The seeds of one target: the committed corpus and the generated reproducers.
prepare_seeds() {
  local target=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$root/fuzz/corpus/$target/"* "$dir/"
  generate_seeds "$target" "$dir"
}

dict_flag() {
  local dict="$root/fuzz/dict/$1.dict"
  if [ -f "$dict" ]; then echo "-dict=$dict"; fi
}

# Runs every seed of a target once, each whole. After a failure the remaining seeds still
# run; every failing seed is listed in regress.failed with the first line that tells why.
regress_one() {
  local target=$1 run="$build_dir/run/$1"
  local bin="$build_dir/fuzz/${target}_fuzz" seeds="$run/seeds" round=0
  mapfile -t files < <(find "$seeds" -type f | sort)
  rm -f "$run"/regress*
  : >"$run/regress.failed"
  while [ "${#files[@]}" -gt 0 ]; do
    round=$((round + 1))
    local log="$run/regress.$round.log"
    if (cd "$run" && TMPDIR="$tmp_root/$target" VORN_FUZZ_DEADLINE_MS=15000 "$bin" \
      -rss_limit_mb="$(rss_limit "$target")" -timeout="$(input_timeout "$target")" \
      -artifact_prefix="$run/regress-" "${files[@]}") >"$log" 2>&1; then
      break
    fi
    local failed why
    failed=$(grep '^Running: ' "$log" | tail -n 1 | sed 's/^Running: //')
    why=$(grep -m 1 -E '^SUMMARY: |check failed: ' "$log" | sed 's/ (\/[^)]*)//; s/(BuildId: [0-9a-f]*)//' || true)
    if [ -z "$failed" ]; then
      echo "(before any seed ran): ${why:-see $log}" >>"$run/regress.failed"
      break
    fi
    echo "$failed: ${why:-see $log}" >>"$run/regress.failed"
    local rest=() seen=0
    for f in "${files[@]}"; do
      if [ "$seen" = 1 ]; then rest+=("$f"); fi
      if [ "$f" = "$failed" ]; then seen=1; fi
    done
    files=("${rest[@]}")
  done
}

fuzz_one() {
  local target=$1 run="$build_dir/run/$1"
  local bin="$build_dir/fuzz/${target}_fuzz"
  rm -rf "$run/artifacts"
  mkdir -p "$run/artifacts"
  # shellcheck disable=SC2046
  (cd "$run" && TMPDIR="$tmp_root/$target" "$bin" "$run/corpus" -max_total_time="$seconds" \
    -max_len="$(max_len "$target")" -rss_limit_mb="$(rss_limit "$target")" -timeout="$(input_timeout "$target")" \
    -artifact_prefix="$run/artifacts/" -print_final_stats=1 -seed="${FUZZ_SEED:-0}" \
    $(dict_flag "$target")) \
    >"$run/fuzz.log" 2>&1 || true
}

# Seeds are written here, before any target runs, so that a failure to write them stops the
# script instead of leaving a target with fewer seeds.
# Each target's sandbox (see fuzz/fuzz_support.h) lives in its own TMPDIR, in memory where
# /dev/shm allows (several times faster to rebuild than on disk), removed when this script
# ends, so a process that crashed leaves nothing behind.
tmp_root="$build_dir/tmp"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_root="/dev/shm/vorn-fuzz-$$"; fi
trap 'rm -rf "$tmp_root"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$build_dir/run/$target" "$tmp_root/$target"
  if [ "$mode" = regress ]; then
    prepare_seeds "$target" "$build_dir/run/$target/seeds"
  else
    prepare_seeds "$target" "$build_dir/run/$target/corpus"
  fi
done

jobs=${FUZZ_JOBS:-$(nproc)}
start=$SECONDS
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  if [ "$mode" = regress ]; then
    regress_one "$target" &
  else
    fuzz_one "$target" &
  fi
done
wait

status=0
for target in "${targets[@]}"; do
  run="$build_dir/run/$target"
  if [ "$mode" = regress ]; then
    count=$(find "$run/seeds" -type f | wc -l)
    if [ -s "$run/regress.failed" ]; then
      status=1
      echo "fuzz: $target: FAILED on $(wc -l <"$run/regress.failed") of $count corpus entries (logs $run/regress.*.log):"
      sed 's/^/  /' "$run/regress.failed"
    else
      echo "fuzz: $target: $count corpus entries pass"
    fi
    continue
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/fuzz.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/fuzz.log" | tail -n 1)
  # libFuzzer also keeps inputs slower than 10 s as slow-unit-*: worth a look, not a failure.
  mapfile -t found < <(find "$run/artifacts" -type f ! -name 'slow-unit-*' | sort)
  mapfile -t slow < <(find "$run/artifacts" -type f -name 'slow-unit-*' | sort)
  for f in "${slow[@]}"; do echo "fuzz: $target: slow input (over 10 s): $f"; done
  if [ "${#found[@]}" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    echo "fuzz: $target: FAILED after ${execs:-?} runs (log $run/fuzz.log)"
    for f in "${found[@]}"; do echo "  reproducer: $f"; done
    { grep -E '^SUMMARY: |check failed: ' "$run/fuzz.log" || true; } | head -n 3 | sed 's/^/    /'
  else
    echo "fuzz: $target: ${execs} runs in ${seconds}s (${rate} per second), nothing found"
  fi
done
echo "fuzz: $mode of ${#targets[@]} targets took $((SECONDS - start))s"
exit "$status"
