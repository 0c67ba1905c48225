#!/bin/sh
# Runs the benchmarks of a build configured with -DZOTAR_BENCH=ON.
#   sh bench/run.sh BUILD_DIR
set -e
build=${1:?usage: run.sh BUILD_DIR}

echo "== Compression filters against gzip, bzip2 and xz"
"$build/bench/compress_bench"
