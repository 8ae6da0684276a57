#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time from its committed seed corpus.
# New inputs go to a scratch corpus in the build directory; the committed one stays as it is.
# The inputs of past findings (fuzz/regressions/<target>/) are replayed first; any of them
# failing fails the run. The corner targets run strict (an OpenCV error is a finding: the
# refinement promises to refuse bad input without one), and a target that executed fewer
# inputs than a floor (5 a second, at least 100) fails too: a fuzz run that did next to
# nothing proves nothing.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [JOBS]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-60}
jobs=${3:-1}
root="$(cd "$(dirname "$0")/.." && pwd)"

status=0
found=0
strict_targets=" refine corners "
floor=$(( seconds * 5 > 100 ? seconds * 5 : 100 ))
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    found=1
    name=$(basename "$bin")
    target=${name#fuzz_}
    seeds="$root/fuzz/corpus/$target"
    work="$build/fuzz-work/$target"
    artifacts="$build/fuzz-artifacts/$target"
    mkdir -p "$work" "$artifacts" "$seeds"
    strict=()
    case "$strict_targets" in *" $target "*) strict=(env TQCV_FUZZ_STRICT=1) ;; esac
    regressions=("$root/fuzz/regressions/$target"/*)
    if [ -e "${regressions[0]}" ]; then
        echo "fuzz: $name replays ${#regressions[@]} regression input(s)"
        for input in "${regressions[@]}"; do
            if ! "${strict[@]}" "$bin" "$input" > "$work/../$target-regression.log" 2>&1; then
                echo "fuzz: $name fails on regression input $input" >&2
                grep -E 'runtime error|ERROR|invariant' "$work/../$target-regression.log" >&2 || true
                status=1
            fi
        done
    fi
    echo "fuzz: $name for ${seconds}s with $jobs job(s)${strict:+, strict}"
    args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1
          -artifact_prefix="$artifacts/")
    if [ "$jobs" -gt 1 ]; then
        # Parallel workers share the scratch corpus; each writes its own log.
        args+=(-fork="$jobs" -ignore_crashes=0)
    fi
    log="$work/../$target.log"
    if ! (cd "$work" && "${strict[@]}" "$bin" "${args[@]}" "$work" "$seeds" > "$log" 2>&1); then
        echo "fuzz: $name found a fault; its input is in $artifacts" >&2
        tail -n 60 "$log" >&2
        status=1
        continue
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+.*DONE)' "$log" || true
    # Inputs executed: the final statistics of one job, or the last count of a forked run.
    runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' |
           tail -n 1)
    [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tr -d '#' | sort -n | tail -n 1)
    if [ "${runs:-0}" -lt "$floor" ]; then
        echo "fuzz: $name executed ${runs:-0} inputs in ${seconds}s, fewer than $floor" >&2
        status=1
    fi
done
[ "$found" = 1 ] || { echo "fuzz: no fuzz targets in $build/fuzz" >&2; exit 1; }
exit $status
