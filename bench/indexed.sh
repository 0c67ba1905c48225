#!/bin/sh
# Benchmark of edits of indexed archives: what an edit costs when the archive
# says where its members and compressed pieces lie.
#
#   bench/indexed.sh ZOTAR_BINARY [WORKDIR]
#
# A tar of about 100 MB of this machine's files (/usr/include, /usr/share/doc,
# /usr/lib/python3*) and one of about 1 GB (the same tree ten times, under
# r0/ ... r9/) are compressed by each format's own tool and given an index
# with `zotar -u --index`. Timed on each, medians of RUNS runs, every edit on
# a fresh copy made and synced outside the timed region:
#   floor      decompressing the archive to /dev/null (gzip -dc, zstd -dc,
#              xz -T0 -dc, lbzip2 -dc): what any edit that reads it costs
#   copy       cp of the indexed archive and a sync of the copy: what copying
#              the compressed bytes and one fsync cost on this file system,
#              the least any edit that writes a new file can take
#   keep       zotar --keep-compressed -d MEMBER on the archive without index
#   del1       zotar -d MEMBER     one member in the middle
#   deldir     zotar -d DIR        the directory that holds it
#   upd1       zotar -u MEMBER     the same member stored afresh
#   list       zotar -t            the listing
# Each indexed edit is shown as seconds and as a ratio to the floor; the size
# of the indexed archive against the tool's own archive of the same tar.
#
# Environment:
#   ZOTAR_BENCH_FORMATS  formats to run          (default "gzip zstd xz bzip2")
#   ZOTAR_BENCH_SIZES    tar sizes in MB         (default "100 1000")
#   ZOTAR_BENCH_RUNS     runs per command, odd   (default 3)
#   ZOTAR_BENCH_KEEP=1   keep the work directory made without WORKDIR
# A WORKDIR that already holds the tars of an earlier run is reused.

set -u

die() { echo "indexed.sh: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: bench/indexed.sh ZOTAR_BINARY [WORKDIR]"
case $1 in
    /*) ZOTAR=$1 ;;
    *) ZOTAR=$(pwd)/$1 ;;
esac
[ -x "$ZOTAR" ] || die "$ZOTAR is not an executable"
FORMATS=${ZOTAR_BENCH_FORMATS:-gzip zstd xz bzip2}
SIZES=${ZOTAR_BENCH_SIZES:-100 1000}
RUNS=${ZOTAR_BENCH_RUNS:-3}
OWNWORK=0
if [ $# -eq 2 ]; then
    WORK=$2
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zotar-indexed.XXXXXX") || die "no work directory"
    OWNWORK=1
fi
mkdir -p "$WORK" && WORK=$(cd "$WORK" && pwd) || die "cannot use $WORK"
cleanup() {
    if [ "$OWNWORK" = 1 ] && [ "${ZOTAR_BENCH_KEEP:-0}" != 1 ]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
LOG=$WORK/bench.log
: >"$LOG"

fmt_setup() {
    case $1 in
        gzip)  EXT=gz;  MAKE="pigz -6 -c";      FLOOR="gzip -dc" ;;
        zstd)  EXT=zst; MAKE="zstd -3 -T0 -q -c"; FLOOR="zstd -dcq" ;;
        xz)    EXT=xz;  MAKE="xz -6 -T0 -c";    FLOOR="xz -T0 -dc" ;;
        bzip2) EXT=bz2; MAKE="lbzip2 -6 -c";    FLOOR="lbzip2 -dc" ;;
        *) die "unknown format $1" ;;
    esac
}

calc() { awk "BEGIN { printf \"%s\", $* }"; }

# Seconds that CMD takes, timed inside one bash (EPOCHREALTIME, C locale),
# so that neither starting a shell nor running `date` is counted: the two
# cost some 8 ms on the bench machine, a third of a listing from the index.
seconds_of() { # CMD
    LC_ALL=C bash -c 't0=$EPOCHREALTIME; eval "$1" >>"$2" 2>&1 || exit 1; t1=$EPOCHREALTIME; echo "$t1 - $t0"' \
        _ "$1" "$LOG"
}

# Seconds of CMD (after PREP, untimed), RUNS times; prints the median or FAIL.
timed() { # PREP CMD
    out=$WORK/times
    : >"$out"
    r=0
    while [ $r -lt "$RUNS" ]; do
        r=$((r + 1))
        sh -c "$1" >>"$LOG" 2>&1 || { echo FAIL; return; }
        span=$(seconds_of "$2") || { echo "failed: $2" >>"$LOG"; echo FAIL; return; }
        calc "$span" >>"$out"
        echo >>"$out"
    done
    sort -n "$out" | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'
}

ratio() { case "$1$2" in *FAIL*) echo n/a ;; *) calc "sprintf(\"%.3f\", $1 / $2)" ;; esac; }

# The tree: about 100 MB of regular files with plain names, under tree/usr.
make_tree() {
    [ -d "$WORK/tree/usr" ] && return
    note "copying the tree"
    mkdir -p "$WORK/tree"
    find /usr/include /usr/share/doc /usr/lib/python3* -type f -size -4M -printf '%s %p\n' 2>/dev/null |
        LC_ALL=C sort -k2 | awk '$2 ~ /^[A-Za-z0-9._\/+-]+$/ { sum += $1; print substr($2, 2); if (sum >= 100000000) exit }' \
        >"$WORK/tree.list"
    tar -C / -cf - -T "$WORK/tree.list" | tar -C "$WORK/tree" -xf - || die "copying the tree failed"
}

# tar of SIZE MB: the tree once under usr/, or ten times under r0/ ... r9/
# (links to the tree, so that an update finds the files).
make_tar() { # SIZE
    t=$WORK/t$1.tar
    [ -s "$t" ] && return
    if [ "$1" -le 100 ]; then
        tar -C "$WORK/tree" -cf "$t" usr || die "tar failed"
        return
    fi
    i=0
    while [ $i -lt 10 ]; do
        ln -sfn usr "$WORK/tree/r$i"
        tar -C "$WORK/tree" -rf "$t" --dereference "r$i" || die "tar -r failed"
        i=$((i + 1))
    done
}

# A regular file in the middle of the tar, and its directory.
pick_member() { # TAR
    tar -tvf "$1" | awk '$1 ~ /^-/ { print $NF }' >"$WORK/members"
    n=$(wc -l <"$WORK/members")
    MEMBER=$(sed -n "$((n / 2))p" "$WORK/members")
    DIR=$(dirname "$MEMBER")
}

# The listing and the contents of an archive's tar, as tar reads them.
tar_digest() { # ARCHIVE
    echo "$($FLOOR <"$1" | tar -tvf - | cksum) $($FLOOR <"$1" | tar -xOf - | cksum)"
}

bench_one() { # FORMAT SIZE
    fmt_setup "$1"
    t=$WORK/t$2.tar
    plain=$WORK/t$2.plain.$EXT
    indexed=$WORK/t$2.indexed.$EXT
    [ -s "$plain" ] || { note "compressing $2 MB with $MAKE"; $MAKE <"$t" >"$plain" || die "$MAKE failed"; }
    if [ ! -s "$indexed" ]; then
        note "indexing $2 MB $1"
        cp "$plain" "$indexed" && "$ZOTAR" -u --index "$indexed" >>"$LOG" 2>&1 || die "zotar -u --index failed"
    fi
    pick_member "$t"
    a=$WORK/a.$EXT
    fresh_plain="cp $plain $a && sync"
    fresh="cp $indexed $a && sync"
    floor=$(timed "true" "$FLOOR < $indexed > /dev/null")
    copy=$(timed "rm -f $WORK/c.$EXT && sync" "cp $indexed $WORK/c.$EXT && sync $WORK/c.$EXT")
    rm -f "$WORK/c.$EXT"
    keep=$(timed "$fresh_plain" "$ZOTAR --keep-compressed -d $a $MEMBER")
    del1=$(timed "$fresh" "$ZOTAR -d $a $MEMBER")
    deldir=$(timed "$fresh" "$ZOTAR -d $a $DIR")
    upd1=$(timed "$fresh" "cd $WORK/tree && $ZOTAR -u $a $MEMBER")
    list=$(timed "true" "$ZOTAR -t $indexed > /dev/null")
    sp=$(stat -c %s "$plain")
    si=$(stat -c %s "$indexed")
    printf '%-6s %5s MB  floor %7s  copy %7s (%s)  keep %7s (%s)  del1 %7s (%s)  deldir %7s (%s)  upd1 %7s (%s)  -t %7s (%s)  size %+.2f%%\n' \
        "$1" "$2" "$floor" "$copy" "$(ratio "$copy" "$floor")" "$keep" "$(ratio "$keep" "$floor")" "$del1" "$(ratio "$del1" "$floor")" \
        "$deldir" "$(ratio "$deldir" "$floor")" "$upd1" "$(ratio "$upd1" "$floor")" \
        "$list" "$(ratio "$list" "$floor")" "$(calc "($si - $sp) * 100 / $sp")"
    # The indexed edit must give the tar that a full pass gives.
    cp "$indexed" "$a" && "$ZOTAR" -d "$a" "$DIR" >>"$LOG" 2>&1
    cp "$indexed" "$WORK/b.$EXT" && "$ZOTAR" --no-index -d "$WORK/b.$EXT" "$DIR" >>"$LOG" 2>&1
    # (xz and bzip2 decode to the tar followed by the index: what tar reads
    # of each is compared.)
    if [ "$(tar_digest "$a")" != "$(tar_digest "$WORK/b.$EXT")" ]; then
        echo "  $1 $2 MB: the indexed delete differs from the full pass"
    fi
    rm -f "$a" "$WORK/b.$EXT"
}

make_tree
echo "zotar edits of indexed archives: seconds, medians of $RUNS, (ratio to the floor)"
for size in $SIZES; do
    make_tar "$size"
    for f in $FORMATS; do
        bench_one "$f" "$size"
    done
done
