#!/bin/bash
# Benchmark of zotar --keep-compressed against the decompress-only floor.
#
#   bench/keep_compressed.sh ZOTAR_BINARY [WORKDIR]
#
# Builds a tar of about 100 MB from /usr/include (copies of it appended
# under other names until it is that large), compresses it with gzip -6,
# lbzip2 -9 and xz -6 -T0 --block-size=4MiB, and times on each
#   delete of a directory in the middle, delete of the last member, update
#   of one member
# with --keep-compressed, and without it for reference, against
#   gzip -dc, lbzip2 -dc, xz -T0 -dc > /dev/null
# on the same archive. Each edit runs on a fresh copy (copied outside the
# timed region); the best of ZOTAR_BENCH_RUNS (default 2) runs counts. Every
# result is checked: the same tar data with and without the option.
#
# Output: a table of seconds and ratios to the floor, and the size of each
# result against the old size less the removed data's share (taken in
# uncompressed bytes, so a removed part that compresses unlike the rest
# moves it) and against plain zotar's fully recompressed result:
#   KEEP delete-middle gzip time=… floor=… ratio=… size=… expected=… diff%=… plain-size=…
# ZOTAR_BENCH_FORMATS (default "gzip bzip2 xz") chooses the formats;
# ZOTAR_BENCH_PLAIN=0 skips the plain runs (xz's take minutes), and with
# them the comparison of the results.
set -u
die() { echo "keep_compressed.sh: $*" >&2; exit 1; }
[ $# -ge 1 ] || die "usage: bench/keep_compressed.sh ZOTAR_BINARY [WORKDIR]"
case $1 in /*) ZOTAR=$1 ;; *) ZOTAR=$(pwd)/$1 ;; esac
WORK=${2:-$(mktemp -d /tmp/zotar-keep-bench.XXXXXX)}
RUNS=${ZOTAR_BENCH_RUNS:-2}
mkdir -p "$WORK" && cd "$WORK" || die "no work directory"

now() { date +%s.%N; }
# best wall-clock seconds of RUNS runs of "$@" (a shell command string)
best() {
    local b= t0 t1 d
    for _ in $(seq "$RUNS"); do
        [ -n "${PREP:-}" ] && eval "$PREP"
        t0=$(now); eval "$1" >/dev/null 2>&1 || echo "FAILED: $1" >&2; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
    done
    printf '%.2f' "$b"
}

if [ ! -f inc.tar ]; then
    tar -cf inc.tar -C / usr/include || die "tar failed"
    k=1
    while [ "$(stat -c %s inc.tar)" -lt 100000000 ]; do
        tar -rf inc.tar -C / --transform "s,^usr/include,usr/include-copy$k," usr/include || die "tar -r failed"
        k=$((k + 1))
    done
fi
tar -tf inc.tar > list.txt
total=$(stat -c %s inc.tar)
# The directory right below usr/include* nearest the middle of the archive,
# and the last member.
middle=$(awk -v n="$(wc -l < list.txt)" 'NR >= n/2 { split($0, p, "/"); if (p[3] != "" && p[4] != "") { print p[1] "/" p[2] "/" p[3]; exit } }' list.txt)
last=$(tail -n 1 list.txt)
member=$(grep -m1 '^usr/include/stdio.h$' list.txt || echo usr/include/stdio.h)
removed_middle=$(tar -tvf inc.tar "$middle" | awk '{ s += $3 } END { print s + 0 }')
removed_last=$(tar -tvf inc.tar "$last" | awk '{ s += $3 } END { print s + 0 }')
echo "tar: $total bytes; middle directory $middle ($removed_middle bytes), last member $last"

[ -f inc.tar.gz ] || gzip -6 -c inc.tar > inc.tar.gz
[ -f inc.tar.bz2 ] || lbzip2 -9 -c inc.tar > inc.tar.bz2
[ -f inc.tar.xz ] || xz -6 -T0 --block-size=4MiB -c inc.tar > inc.tar.xz

printf '%-14s %-6s %8s %8s %8s %7s %12s %12s %7s %12s\n' edit format keep plain floor ratio size expected diff% \
    plain-size
for fmt in ${ZOTAR_BENCH_FORMATS:-gzip bzip2 xz}; do
    case $fmt in
        gzip) arc=inc.tar.gz sw= floor="gzip -dc inc.tar.gz" dec="gzip -dc" ;;
        bzip2) arc=inc.tar.bz2 sw=-b floor="lbzip2 -dc inc.tar.bz2" dec="lbzip2 -dc" ;;
        xz) arc=inc.tar.xz sw=-x floor="xz -T0 -dc inc.tar.xz" dec="xz -T0 -dc" ;;
    esac
    PREP= ; tfloor=$(best "$floor > /dev/null")
    old=$(stat -c %s $arc)
    for edit in delete-middle delete-last update-one; do
        case $edit in
            delete-middle) op="-d"; names=$middle; removed=$removed_middle ;;
            delete-last) op="-d"; names=$last; removed=$removed_last ;;
            update-one) op="-u"; names=$member; removed=0 ;;
        esac
        PREP="cp $arc $WORK/k.arc"
        tkeep=$(best "cd / && $ZOTAR $sw --keep-compressed $op $WORK/k.arc $names; cd $WORK")
        PREP="cp $arc $WORK/p.arc"
        if [ "${ZOTAR_BENCH_PLAIN:-1}" = 0 ]; then
            eval "$PREP"; tplain=-
        else
            tplain=$(best "cd / && $ZOTAR $sw $op $WORK/p.arc $names; cd $WORK")
        fi
        size=$(stat -c %s k.arc)
        expected=$(echo "$old * (1 - $removed / $total)" | bc -l)
        if [ "$tplain" != - ] && ! cmp -s <($dec k.arc) <($dec p.arc); then echo "MISMATCH $edit $fmt" >&2; fi
        plainsize=0
        [ "$tplain" = - ] || plainsize=$(stat -c %s p.arc)
        ratio=$(echo "$tkeep / $tfloor" | bc -l)
        diff=$(echo "100 * ($size - $expected) / $expected" | bc -l)
        printf '%-14s %-6s %8s %8s %8s %7.2f %12d %12.0f %7.2f %12d\n' "$edit" "$fmt" "$tkeep" "$tplain" "$tfloor" \
            "$ratio" "$size" "$expected" "$diff" "$plainsize"
        echo "KEEP $edit $fmt time=$tkeep plain=$tplain floor=$tfloor ratio=$(printf %.2f "$ratio") size=$size" \
             "expected=$(printf %.0f "$expected") diff%=$(printf %.2f "$diff") plain-size=$plainsize" \
             >> keep_results.txt
    done
done
[ -n "${ZOTAR_BENCH_KEEP:-}" ] || [ $# -ge 2 ] || rm -rf "$WORK"
