#!/usr/bin/env bash
# Times what durable settings commits cost command-line runs: `Halcyra Bench` (one profile) and
# `Halcyra BenchGroup` (a group of 20 profiles), each profile over the same tree of 20 small files, nothing
# changed, without a display, against the same runs of another build of Halcyra (--old), alternately in the
# same run. The settings and data folders go to a temporary folder in /tmp, removed at the end.
#
#   bench/store_sync.sh --old PATH-TO-OTHER-Halcyra [--bin PATH-TO-Halcyra] [--reps N]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$repo/bench/lib.sh"
bin=$repo/build/bin/Halcyra old="" reps=9
while [[ $# -gt 0 ]]; do
    case $1 in
    --old) old=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    *) echo "usage: $0 --old PATH [--bin PATH] [--reps N]" >&2; exit 2 ;;
    esac
done
[[ -x $old && -x $bin ]] || { echo "usage: $0 --old PATH [--bin PATH] [--reps N]" >&2; exit 2; }
run_bench=$(dirname "$bin")/run_bench

home=$(mktemp -d /tmp/halcyra-sync-bench-XXXXXX)
trap 'rm -rf -- "$home"' EXIT
mkdir -p "$home/tree"
for i in $(seq -w 1 20); do head -c $((1024 * 10#$i)) /dev/urandom >"$home/tree/f$i.dat"; done
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
"$run_bench" init "$home/tree" >/dev/null
"$run_bench" group 20 "$home/tree"

# One command-line run; anything on standard error fails the benchmark.
halcyra_run() {
    local errors
    errors=$("$@" 2>&1 >/dev/null) || { echo "Halcyra failed: $errors" >&2; exit 1; }
    [[ -z $errors ]] || { echo "Halcyra reported: $errors" >&2; exit 1; }
}
for profile in Bench BenchGroup; do
    halcyra_run "$bin" "$profile" # the group's first run stores each member's baseline
    new=() before=()
    for ((i = 0; i < reps; i++)); do
        before+=("$(bench_time /dev/null halcyra_run "$old" "$profile")")
        new+=("$(bench_time /dev/null halcyra_run "$bin" "$profile")")
    done
    read -r best_old med_old <<<"$(bench_stats "${before[@]}")"
    read -r best_new med_new <<<"$(bench_stats "${new[@]}")"
    printf '%-10s  other build: best %s s, median %s s   this build: best %s s, median %s s\n' \
        "$profile" "$best_old" "$med_old" "$best_new" "$med_new"
done
