#!/usr/bin/env bash
# Runs each fuzz target for SECONDS on one core, starting from its seed
# corpus (the working corpus grows under BUILD/corpus/), and prints what
# each did. A finding is saved under BUILD/findings/TARGET/ and fails the run.
# usage: run.sh BUILD SECONDS [TARGET...]   (every target when none is named)
set -uo pipefail
build=$(cd "$1" && pwd) seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=($(cd "$here/corpus" && ls))
fi

printf '%-16s %8s %12s %10s %8s  %s\n' target seconds executions "per second" corpus result
failed=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    log=$build/findings/$target.log
    seeds=("$here/corpus/$target")
    [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" -max_len=4096 -rss_limit_mb=2048 \
        "$corpus" "${seeds[@]}" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    size=$(find "$corpus" -type f | wc -l)
    if [ $status -eq 0 ]; then
        result=clean
    else
        result="FOUND: $(grep -m1 -E 'check failed|ERROR: ' "$log" | sed 's/^.*\(check failed\|ERROR: \)/\1/')"
        result="$result ($(ls -t "$findings" | head -1), log $log)"
        failed=1
    fi
    printf '%-16s %8s %12s %10s %8s  %s\n' "$target" "$seconds" "${runs:-?}" "${rate:-?}" "$size" "$result"
done
exit $failed
