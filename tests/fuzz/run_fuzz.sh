#!/bin/bash
# Runs every fuzz target for SECONDS_PER_TARGET seconds, one after the other:
# first the inputs that once broke it (tests/fuzz/regressions/TARGET/*), then
# libFuzzer on a scratch copy of its seed corpus (with TARGET.dict beside
# this script as its dictionary, when there is one), so the committed
# corpus never grows. Exits non-zero on any crash, leak, timeout or memory blow-up;
# the input that caused it is left in BUILD_DIR/fuzz-artifacts/.
#
#   tests/fuzz/run_fuzz.sh SECONDS_PER_TARGET [BUILD_DIR]
#
# BUILD_DIR (default build-fuzz in the source tree) is configured with clang
# and ZOTAR_FUZZ=ON when it has not been configured yet.
set -u

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS_PER_TARGET [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}
targets="fuzz_tar_remove fuzz_read_chain fuzz_command_line fuzz_pax fuzz_detect_chain fuzz_splice fuzz_archive_index"

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZOTAR_FUZZ=ON -DZOTAR_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
fi
cmake --build "$build" --target fuzz_targets -j "$(nproc)" || exit 1

# UBSan findings must stop the run like ASan's; leaks are reported at exit.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
# The console code page is looked up for every argument; under the C locale
# that costs no locale file, which triples the command line target's speed.
export LC_ALL=C
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)

artifacts="$build/fuzz-artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

passed=0
failed=0
for target in $targets; do
    exe="$build/fuzz/$target"
    log="$scratch/$target.log"
    ok=1

    shopt -s nullglob
    regressions=("$here/regressions/$target"/*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "== $target: replaying ${#regressions[@]} regression input(s)"
        if ! "$exe" "${limits[@]}" "${regressions[@]}" > "$log" 2>&1; then
            tail -n 60 "$log"
            echo "== $target: a regression input fails again"
            ok=0
        fi
    fi

    if [ $ok = 1 ]; then
        echo "== $target: fuzzing for $seconds s"
        mkdir -p "$scratch/$target"
        cp -R "$here/corpus/$target/." "$scratch/$target/"
        dict=()
        [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
        if "$exe" "${limits[@]}" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$artifacts/$target-" "$scratch/$target" > "$log" 2>&1; then
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
            rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
            cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
            echo "== $target: ${runs:-?} executions, ${rate:-?} exec/s, $cov"
        else
            tail -n 80 "$log"
            echo "== $target: FAILED; inputs in $artifacts"
            ok=0
        fi
    fi

    if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

echo "fuzz: $passed passed, $failed failed"
[ $failed = 0 ]
