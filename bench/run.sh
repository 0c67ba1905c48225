#!/bin/sh
# Runs the benchmarks of a build configured with -DZOTAR_BENCH=ON.
#   sh bench/run.sh BUILD_DIR
set -e
build=${1:?usage: run.sh BUILD_DIR}

echo "== Compression filters against gzip, bzip2 and xz"
"$build/bench/compress_bench"

if [ -x "$build/bench/tar_filter_bench" ]; then
    echo
    echo "== Tar member-removal filter against a plain copy"
    "$build/bench/tar_filter_bench"
fi

if [ -x "$build/bench/name_match_bench" ]; then
    echo
    echo "== Member-name matching: a name of 8 MiB, a set of a million names"
    "$build/bench/name_match_bench"
fi

echo
echo "== zotar -d and -u against the decompress | tar | compress pipelines"
sh "$(dirname "$0")/pipeline.sh" "$build/zotar"

echo
echo "== Edits and listings of indexed archives against the decompress-only floor"
sh "$(dirname "$0")/indexed.sh" "$build/zotar"
