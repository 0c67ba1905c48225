#!/bin/sh
# End-to-end benchmark: zotar against the shell pipelines and tools that do
# the same edit, on one tar archive of about 100 MB, in one run.
#
#   bench/pipeline.sh ZOTAR_BINARY [WORKDIR]
#
# The archive holds files of this machine (/usr/include, /usr/share/doc,
# /usr/lib/python3*). For every format it is compressed once by the format's
# own tool at its default level, then each case is timed:
#   delete     zotar -d A DIR         DIR: a directory in the middle, about a
#                                     tenth of the data
#   update     zotar -u A FILE        FILE: one member near the end
# against the peers, each doing the same edit:
#   DEC < A | tar --delete -f - DIR | ENC > B                (delete)
#   DEC < A > T; tar --delete -f T FILE; tar -rf T FILE; ENC < T > B (update)
# with DEC/ENC each single-threaded and parallel tool of the format (gzip,
# pigz, and the fastest pair Debian ships: igzip to decode, libdeflate-gzip
# to encode; bzip2, pbzip2, lbzip2; xz, xz -T0; zstd -T0), and for a plain
# tar the safe way with tar alone (cp A T; tar --delete -f T; sync; mv T A).
# The size of zotar's output is shown against the first peer's.
# With --keep-compressed zotar is timed against the floor of merely
# decompressing the archive (gzip -dc, lbzip2 -dc, xz -T0 -dc, zstd -dc to
# /dev/null; gzip also against igzip -dc, the fastest inflater); its xz
# archive has 4 MiB blocks (xz -T0 --block-size=4MiB).
# The cases: delete of DIR, delete of the last member, update of FILE.
# Pipe mode (zotar -d - DIR < A > B) is timed against the file mode's delete.
#
# Every command runs RUNS times, zotar and its peers interleaved so that a
# change of machine load hits all alike; the median counts. zotar edits a
# fresh copy each run, made and synced outside the timed region (the peers
# read an archive that is long on disk). Every result is
# decompressed and compared with the first peer's (listing and contents).
#
# Environment:
#   ZOTAR_BENCH_MB       archive size in MB             (default 100)
#   ZOTAR_BENCH_FORMATS  formats to run                 (default "gzip bzip2 xz zstd plain")
#   ZOTAR_BENCH_RUNS     runs per command, odd          (default 3)
#   ZOTAR_BENCH_KEEP=1   keep the work directory
# A WORKDIR that already holds the corpus of an earlier run is reused.

set -u

die() { echo "pipeline.sh: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: bench/pipeline.sh ZOTAR_BINARY [WORKDIR]"
case $1 in
    /*) ZOTAR=$1 ;;
    *) ZOTAR=$(pwd)/$1 ;;
esac
[ -x "$ZOTAR" ] || die "$ZOTAR is not an executable"

MB=${ZOTAR_BENCH_MB:-100}
FORMATS=${ZOTAR_BENCH_FORMATS:-gzip bzip2 xz zstd plain}
RUNS=${ZOTAR_BENCH_RUNS:-3}

if [ $# -eq 2 ]; then
    WORK=$2
    mkdir -p "$WORK" || die "cannot create $WORK"
    WORK=$(cd "$WORK" && pwd)
    OWNWORK=0
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zotar-bench.XXXXXX") || die "cannot create a work directory"
    OWNWORK=1
fi
cleanup() {
    if [ "$OWNWORK" = 1 ] && [ "${ZOTAR_BENCH_KEEP:-0}" != 1 ]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
LOG=$WORK/bench.log
: >"$LOG"

have() { command -v "$1" >/dev/null 2>&1; }
for t in tar gzip bzip2 xz zstd pigz pbzip2 lbzip2 igzip libdeflate-gzip awk find du cksum; do
    have $t || die "$t is needed (make bench installs it)"
done
tar --version 2>/dev/null | grep -q 'GNU tar' || die "GNU tar is needed (for --delete)"
TIMEV=""; [ -x /usr/bin/time ] && TIMEV=/usr/bin/time

# --- the format table -------------------------------------------------------

# EXT, the compressing tool, the decoder the checks use, FLOOR (decompress
# only, for --keep-compressed), FLOOR2 (a second such floor, or empty) and
# PEERS: "label|decoder|encoder" each, with + for the blanks inside a command.
fmt_setup() {
    FLOOR2=""
    case $1 in
        gzip)  EXT=gz;  MAKE="gzip -6";  DEC="gzip -dc";  FLOOR="gzip -dc"; FLOOR2="igzip -dc"
               PEERS="gzip|gzip+-dc|gzip+-6 pigz|pigz+-dc|pigz+-6 igz+ldf|igzip+-dc|libdeflate-gzip+-6"
               KEEPMAKE=$MAKE ;;
        bzip2) EXT=bz2; MAKE="bzip2 -6"; DEC="bzip2 -dc"; FLOOR="lbzip2 -dc"
               PEERS="bzip2|bzip2+-dc|bzip2+-6 pbzip2|pbzip2+-dc|pbzip2+-6 lbzip2|lbzip2+-dc|lbzip2+-6"
               KEEPMAKE=$MAKE ;;
        xz)    EXT=xz;  MAKE="xz -6";    DEC="xz -dc";    FLOOR="xz -T0 -dc"
               PEERS="xz|xz+-dc|xz+-6 xz-T0|xz+-T0+-dc|xz+-6+-T0"
               KEEPMAKE="xz -6 -T0 --block-size=4MiB" ;;
        zstd)  EXT=zst; MAKE="zstd -3 -q"; DEC="zstd -dcq"; FLOOR="zstd -dcq"
               PEERS="zstd-T0|zstd+-dcq|zstd+-3+-T0+-q"
               KEEPMAKE=$MAKE ;;
        plain) EXT=tar; MAKE="cat";      DEC="cat";       FLOOR=""
               PEERS="tar|safe|safe"
               KEEPMAKE="" ;;
        *) die "unknown format $1" ;;
    esac
}

# --- timing ------------------------------------------------------------------

calc() { awk "BEGIN { printf \"%s\", $* }"; }
now() { date +%s.%N; }

# Runs PREP (untimed), then CMD; appends the seconds CMD took to FILE, or
# FAIL.
time_into() { # FILE PREP CMD
    sh -c "$2" >>"$LOG" 2>&1 || { echo FAIL >>"$1"; return; }
    t0=$(now)
    if sh -c "$3" >>"$LOG" 2>&1; then
        t1=$(now)
        calc "$t1 - $t0" >>"$1"
        echo >>"$1"
    else
        echo "command failed: $3" >>"$LOG"
        echo FAIL >>"$1"
    fi
}

# Two commands RUNS times each, interleaved (see time_into).
time_pairs() { # FILE_A PREP_A CMD_A FILE_B PREP_B CMD_B
    r=0
    while [ $r -lt "$RUNS" ]; do
        r=$((r + 1))
        time_into "$1" "$2" "$3"
        time_into "$4" "$5" "$6"
    done
}

median() { # FILE
    if grep -q FAIL "$1"; then echo FAIL; return; fi
    sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else printf "%.3f", v[int((NR + 1) / 2)] }'
}

ratio() { case "$1$2" in *FAIL*|*n/a*) echo n/a ;; *) calc "sprintf(\"%.2f\", $1 / $2)" ;; esac; }

max_rss_mib() { # TIME_V_OUTPUT
    [ -s "$1" ] || { echo n/a; return; }
    awk -F: '/Maximum resident set size/ { if ($2 + 0 > m) m = $2 + 0 }
             END { if (m == "") print "n/a"; else printf "%.1f", m / 1024 }' "$1"
}

# Prints "listing-checksum/content-checksum" of an archive, or FAIL.
digest() { # DECODER FILE
    t=$WORK/check.tar
    $1 <"$2" >"$t" 2>>"$LOG" || { echo FAIL; return; }
    l=$(tar -tvf "$t" 2>>"$LOG" | cksum) || { echo FAIL; return; }
    c=$(tar -xOf "$t" 2>>"$LOG" | cksum) || { echo FAIL; return; }
    rm -f "$t"
    echo "$l/$c" | tr ' ' '-'
}

# --- corpus ------------------------------------------------------------------

# Copies about TARGET bytes of regular files with plain names (usr/...) into
# DEST, whole directories first, shared among the source roots.
build_corpus() { # TARGET_BYTES DEST
    target=$1 dest=$2
    roots=""
    for r in /usr/include /usr/share/doc /usr/lib/python3*; do
        [ -d "$r" ] && roots="$roots $r"
    done
    nroots=$(echo $roots | wc -w)
    list=$dest.list
    : >"$list"
    left=$target
    i=0
    for r in $roots; do
        i=$((i + 1))
        share=$((left / (nroots - i + 1)))
        took=$(find "$r" -type f -printf '%s %p\n' 2>/dev/null | LC_ALL=C sort -k2 |
            awk -v max="$share" -v out="$list" '
                { size = $1; path = substr($0, index($0, " ") + 1) }
                path !~ /^[A-Za-z0-9._\/+-]+$/ || size > 4194304 { next }
                { if (sum >= max) exit; sum += size; print substr(path, 2) >> out }
                END { printf "%d", sum }')
        left=$((left - took))
    done
    mkdir -p "$dest"
    tar -C / -cf - -T "$list" 2>>"$LOG" | tar -C "$dest" -xf - || die "copying the corpus failed"
}

# The directory whose data come closest to a tenth of the corpus.
pick_dir() { # TREE
    total=$(du -sb "$1/usr" | awk '{ print $1 }')
    (cd "$1" && du -b usr) | awk -v t="$((total / 10))" '
        $2 == "usr" || $2 !~ /^[A-Za-z0-9._\/+-]+$/ { next }
        { d = $1 - t; if (d < 0) d = -d; if (best == "" || d < bd) { bd = d; best = $2 } }
        END { print best }'
}

D=$WORK/s$MB
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
note "work directory: $WORK; $(nproc) cores, load $LOAD_START"
if [ ! -f "$D/ready" ]; then
    rm -rf "$D"
    mkdir -p "$D"
    note "building a ${MB} MB corpus"
    build_corpus $((MB * 1000000)) "$D/tree"
    (cd "$D/tree" && tar -cf "$D/a.tar" usr) || die "tar -c failed"
    pick_dir "$D/tree" >"$D/dir"
    # One member near the end (at 90% of the listing) and the very last one.
    tar -tf "$D/a.tar" | grep -v '/$' >"$D/members"
    n=$(wc -l <"$D/members")
    sed -n "$((n * 9 / 10 + 1))p" "$D/members" >"$D/file"
    tail -n 1 "$D/members" >"$D/last"
    touch "$D/tree/$(cat "$D/file")"
    touch "$D/ready"
fi
DIR=$(cat "$D/dir"); FILE=$(cat "$D/file"); LAST=$(cat "$D/last")
for fmt in $FORMATS; do
    fmt_setup "$fmt"
    [ -f "$D/a.$EXT" ] || $MAKE <"$D/a.tar" >"$D/a.$EXT" || die "$MAKE failed"
    if [ -n "$KEEPMAKE" ] && [ ! -f "$D/k.$EXT" ]; then
        $KEEPMAKE <"$D/a.tar" >"$D/k.$EXT" || die "$KEEPMAKE failed"
    fi
done

# --- one case ------------------------------------------------------------------

RESULTS=$WORK/results; : >"$RESULTS"
BAD=0

# The peer's command for OP on archive A into B (T: a scratch tar).
peer_cmd() { # OP DEC ENC A B T
    # The safe way edits a copy and moves it over the archive (B, a copy of
    # A made untimed), so that it too pays for freeing the old file.
    if [ "$3" = safe ]; then
        if [ "$1" = delete ]; then
            echo "cp '$5' '$6' && tar --delete -f '$6' '$DIR' && sync && mv '$6' '$5'"
        else
            echo "cd '$D/tree' && cp '$5' '$6' && tar --delete -f '$6' '$FILE' && tar -rf '$6' '$FILE' && sync && mv '$6' '$5'"
        fi
    elif [ "$1" = delete ]; then
        echo "$2 <'$4' | tar --delete -f - '$DIR' | $3 >'$5'"
    else
        echo "cd '$D/tree' && $2 <'$4' >'$6' && tar --delete -f '$6' '$FILE' && tar -rf '$6' '$FILE' && $3 <'$6' >'$5'"
    fi
}

# zotar's plain edit against every peer of the format.
run_edit() { # FORMAT OP
    fmt=$1 op=$2
    fmt_setup "$fmt"
    a=$D/a.$EXT w=$D/z.$EXT mem=$D/mem
    rm -f "$mem" "$D"/t.* "$D"/p*.out
    timer=""
    [ -n "$TIMEV" ] && timer="$TIMEV -v -a -o '$mem'"
    if [ "$op" = delete ]; then
        zcmd="$timer '$ZOTAR' -d '$w' '$DIR'"
    else
        zcmd="cd '$D/tree' && $timer '$ZOTAR' -u '$w' '$FILE'"
    fi
    r=0
    while [ $r -lt "$RUNS" ]; do
        r=$((r + 1))
        time_into "$D/t.zotar" "cp '$a' '$w' && sync" "$zcmd"
        i=0
        for p in $PEERS; do
            i=$((i + 1))
            pd=$(echo "$p" | cut -d'|' -f2 | tr + ' ') pe=$(echo "$p" | cut -d'|' -f3 | tr + ' ')
            prep="rm -f '$D/p$i.out'"
            [ "$pe" = safe ] && prep="cp '$a' '$D/p$i.out'"
            time_into "$D/t.p$i" "$prep" "$(peer_cmd "$op" "$pd" "$pe" "$a" "$D/p$i.out" "$D/p$i.tmp")"
            rm -f "$D/p$i.tmp"
        done
    done
    zt=$(median "$D/t.zotar")
    check=ok
    dz=$(digest "$DEC" "$w")
    [ "$dz" = "$(digest "$DEC" "$D/p1.out")" ] && [ "$dz" != FAIL ] || check=DIFF
    [ "$check" = ok ] || BAD=1
    line=$(printf '%-6s %-7s %8s' "$fmt" "$op" "$zt")
    i=0
    for p in $PEERS; do
        i=$((i + 1))
        pt=$(median "$D/t.p$i")
        line="$line $(printf ' %-7s %8s %5s' "$(echo "$p" | cut -d'|' -f1)" "$pt" "$(ratio "$zt" "$pt")")"
        echo "RATIO $op $fmt zotar/$(echo "$p" | cut -d'|' -f1) = $(ratio "$zt" "$pt")" >>"$WORK/ratios"
    done
    rss=$(max_rss_mib "$mem")
    echo "MEMORY $op $fmt zotar-max-rss-MiB = $rss" >>"$WORK/ratios"
    zs=$(stat -c %s "$w" 2>/dev/null || echo 0) ps=$(stat -c %s "$D/p1.out" 2>/dev/null || echo 0)
    sd=$(calc "sprintf(\"%+.2f\", ($zs - $ps) * 100 / ($ps > 0 ? $ps : 1))")
    echo "SIZE $op $fmt zotar/$(echo "$PEERS" | cut -d'|' -f1) = $sd%" >>"$WORK/ratios"
    echo "$line   rss $rss MiB  size $zs ($sd% vs $(echo "$PEERS" | cut -d'|' -f1))  $check" | tee -a "$RESULTS" >&2
    rm -f "$w" "$D"/p*.out
}

# zotar --keep-compressed against the decompress-only floor; the output must
# decode to what the plain edit gives.
run_keep() { # FORMAT CASE
    fmt=$1 kase=$2
    fmt_setup "$fmt"
    [ -n "$KEEPMAKE" ] || return 0
    a=$D/k.$EXT w=$D/z.$EXT ref=$D/r.$EXT
    rm -f "$D"/t.*
    case $kase in
        delete-dir)  args="-d '$w' '$DIR'" ; rargs="-d '$ref' '$DIR'" ;;
        delete-last) args="-d '$w' '$LAST'"; rargs="-d '$ref' '$LAST'" ;;
        update-file) args="-u '$w' '$FILE'"; rargs="-u '$ref' '$FILE'" ;;
    esac
    r=0
    while [ $r -lt "$RUNS" ]; do
        r=$((r + 1))
        time_into "$D/t.keep" "cp '$a' '$w' && sync" "cd '$D/tree' && '$ZOTAR' --keep-compressed $args"
        time_into "$D/t.floor" ":" "$FLOOR <'$a' >/dev/null"
        [ -z "$FLOOR2" ] || time_into "$D/t.floor2" ":" "$FLOOR2 <'$a' >/dev/null"
    done
    (cp "$a" "$ref" && cd "$D/tree" && eval "'$ZOTAR' $rargs") >>"$LOG" 2>&1
    kt=$(median "$D/t.keep") ft=$(median "$D/t.floor")
    check=ok
    [ "$(digest "$DEC" "$w")" = "$(digest "$DEC" "$ref")" ] || check=DIFF
    [ "$check" = ok ] || BAD=1
    ws=$(stat -c %s "$w" 2>/dev/null || echo 0) rs=$(stat -c %s "$ref" 2>/dev/null || echo 0)
    # The size to expect: the old archive's, less the removed data's share
    # (in uncompressed bytes, so a removed part that compresses unlike the
    # rest moves it).
    os=$(stat -c %s "$a") ot=$($DEC <"$a" | wc -c) nt=$($DEC <"$w" 2>/dev/null | wc -c)
    es=$(calc "sprintf(\"%.0f\", $os * $nt / ($ot > 0 ? $ot : 1))")
    echo "RATIO keep-compressed $kase $fmt zotar/decompress-only = $(ratio "$kt" "$ft")" >>"$WORK/ratios"
    second=""
    if [ -n "$FLOOR2" ]; then
        f2=$(median "$D/t.floor2")
        second=$(printf '  %s %8s %5s' "$(echo "$FLOOR2" | cut -d' ' -f1)" "$f2" "$(ratio "$kt" "$f2")")
        echo "RATIO keep-compressed $kase $fmt zotar/$(echo "$FLOOR2" | cut -d' ' -f1) = $(ratio "$kt" "$f2")" \
            >>"$WORK/ratios"
    fi
    printf '%-6s %-12s %8s  floor %8s %5s%s   size %s (expected %s, %+.2f%%; rewritten %s)  %s\n' "$fmt" "$kase" \
        "$kt" "$ft" "$(ratio "$kt" "$ft")" "$second" "$ws" "$es" "$(calc "($ws - $es) * 100 / ($es > 0 ? $es : 1)")" \
        "$rs" "$check" | tee -a "$WORK/keep" >&2
    rm -f "$w" "$ref"
}

# zotar's pipe mode (standard input to standard output) against its file
# mode, the same delete: the pipe must add no copy.
run_pipe() { # FORMAT
    fmt=$1
    fmt_setup "$fmt"
    a=$D/a.$EXT w=$D/z.$EXT o=$D/pipe.out
    rm -f "$D"/t.*
    time_pairs "$D/t.file" "cp '$a' '$w' && sync" "'$ZOTAR' -d '$w' '$DIR'" \
        "$D/t.pipe" "rm -f '$o'" "'$ZOTAR' -d - '$DIR' <'$a' >'$o'"
    pt=$(median "$D/t.pipe") ft=$(median "$D/t.file")
    check=ok
    [ "$(digest "$DEC" "$o")" = "$(digest "$DEC" "$w")" ] || check=DIFF
    [ "$check" = ok ] || BAD=1
    echo "RATIO pipe delete $fmt zotar-pipe/zotar-file = $(ratio "$pt" "$ft")" >>"$WORK/ratios"
    printf '%-6s pipe %8s  file %8s %5s  %s\n' "$fmt" "$pt" "$ft" "$(ratio "$pt" "$ft")" "$check" |
        tee -a "$WORK/pipe" >&2
    rm -f "$w" "$o"
}

: >"$WORK/ratios"; : >"$WORK/keep"; : >"$WORK/pipe"
START=$(now)
for fmt in $FORMATS; do
    for op in delete update; do
        run_edit "$fmt" "$op"
    done
done
for fmt in $FORMATS; do
    run_pipe "$fmt"
done
if "$ZOTAR" --help 2>/dev/null | grep -q -- --keep-compressed; then
    for fmt in $FORMATS; do
        for kase in delete-dir delete-last update-file; do
            run_keep "$fmt" "$kase"
        done
    done
fi
END=$(now)

echo
echo "zotar end-to-end benchmark of $ZOTAR"
echo "  $(nproc) cores; load average at start $LOAD_START, at end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  tar $(calc "sprintf(\"%.1f\", $(stat -c %s "$D/a.tar") / 1e6)") MB, $(find "$D/tree" -type f | wc -l) files;" \
    "delete: $DIR ($(du -sb "$D/tree/$DIR" | awk '{ printf "%.1f", $1 / 1e6 }') MB); update: $FILE"
echo "  seconds: median of $RUNS runs, zotar and peers interleaved; ratio = zotar / peer (below 1: zotar faster)"
echo
echo "format op        zotar_s   peer   peer_s ratio ..."
cat "$RESULTS"
if [ -s "$WORK/pipe" ]; then
    echo
    echo "pipe mode (zotar -d - DIR < A > B) against file mode (zotar -d A DIR), delete"
    cat "$WORK/pipe"
fi
if [ -s "$WORK/keep" ]; then
    echo
    echo "--keep-compressed against decompressing the archive (xz: 4 MiB blocks)"
    cat "$WORK/keep"
fi
echo
cat "$WORK/ratios"
echo
echo "timed cases $(calc "sprintf(\"%.0f\", $END - $START)") s"
[ "$BAD" = 0 ] || { echo "SOME CHECKS FAILED (details in $LOG)"; ZOTAR_BENCH_KEEP=1; exit 1; }
exit 0
