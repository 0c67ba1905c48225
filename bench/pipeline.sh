#!/bin/sh
# End-to-end benchmark: zotar against the decompress | tar | recompress
# pipelines that do the same edit with gzip, pigz, bzip2, pbzip2 and xz.
#
#   bench/pipeline.sh ZOTAR_BINARY [WORKDIR]
#
# Builds tar archives of about 10 MB and 100 MB from files of this machine,
# compresses them with gzip, bzip2 and xz at level 6, then times on each
#   delete: zotar -d A DIR    vs  DEC < A | tar --delete -f - DIR | ENC > B
#   update: zotar -u A DIR    vs  DEC < A > T; tar --delete -f T DIR;
#                                 tar -rf T DIR; ENC < T > B
# where DIR holds about a tenth of the data. zotar edits a fresh copy of the
# archive each run; the copy is made outside the timed region. The runs of
# zotar and its peers are interleaved so that a change in machine load hits
# all of them alike, and the best run of each counts. The outputs are then
# decompressed and compared (listing and member contents) with the peers'.
#
# Environment:
#   ZOTAR_BENCH_SIZES    archive sizes in MB               (default "10 100")
#   ZOTAR_BENCH_FORMATS  formats to run                    (default "gzip bzip2 xz")
#   ZOTAR_BENCH_RUNS     most runs per command             (default 3)
#   ZOTAR_BENCH_BUDGET   seconds one command may take over all its runs; slow
#                        cases run fewer times to stay inside it (default 15,
#                        which keeps the whole script near ten minutes on two
#                        idle cores; the 100 MB xz cases alone take about six)
#   ZOTAR_BENCH_KEEP=1   keep the work directory
#   ZOTAR_BENCH_NO_HYPERFINE=1  time with a date loop even where hyperfine is
# A WORKDIR that already holds the corpus and archives of an earlier run is
# reused as it is.

set -u

die() { echo "pipeline.sh: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: bench/pipeline.sh ZOTAR_BINARY [WORKDIR]"
case $1 in
    /*) ZOTAR=$1 ;;
    *) ZOTAR=$(pwd)/$1 ;;
esac
[ -x "$ZOTAR" ] || die "$ZOTAR is not an executable"

SIZES=${ZOTAR_BENCH_SIZES:-10 100}
FORMATS=${ZOTAR_BENCH_FORMATS:-gzip bzip2 xz}
MAXRUNS=${ZOTAR_BENCH_RUNS:-3}
BUDGET=${ZOTAR_BENCH_BUDGET:-15}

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

# --- tools -----------------------------------------------------------------

have() { command -v "$1" >/dev/null 2>&1; }

install_missing() {
    missing=""
    have pigz || missing="$missing pigz"
    have pbzip2 || missing="$missing pbzip2"
    [ -x /usr/bin/time ] || missing="$missing time"
    have hyperfine || missing="$missing hyperfine"
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" = 0 ] && have apt-get; then
        note "installing:$missing"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >>"$LOG" 2>&1 ||
            { apt-get update -qq >>"$LOG" 2>&1 &&
              DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >>"$LOG" 2>&1; } ||
            note "could not install$missing; going on without"
    else
        note "missing:$missing (not root: going on without)"
    fi
}
install_missing
for t in tar gzip bzip2 xz awk find du cksum; do
    have $t || die "$t is needed"
done
tar --version 2>/dev/null | grep -q 'GNU tar' || die "GNU tar is needed (for --delete)"
HAVE_HYPERFINE=0
have hyperfine && [ "${ZOTAR_BENCH_NO_HYPERFINE:-0}" != 1 ] && HAVE_HYPERFINE=1
TIMEV=""; [ -x /usr/bin/time ] && TIMEV=/usr/bin/time

# Format table: zotar switch, single-threaded and parallel peer, with the
# decoder and encoder each peer uses.
fmt_setup() {
    case $1 in
        gzip)  ZFLAG="";   EXT=gz;  P1=gzip;  D1="gzip -dc";  E1="gzip -6"
               P2=pigz;   D2="pigz -dc";    E2="pigz -6" ;;
        bzip2) ZFLAG=-b;   EXT=bz2; P1=bzip2; D1="bzip2 -dc"; E1="bzip2 -6"
               P2=pbzip2; D2="pbzip2 -dc";  E2="pbzip2 -6" ;;
        xz)    ZFLAG=-x;   EXT=xz;  P1=xz;    D1="xz -dc";    E1="xz -6"
               P2=xz-T0;  D2="xz -T0 -dc";  E2="xz -6 -T0" ;;
        *) die "unknown format $1" ;;
    esac
    HAVE_P2=1
    have "${E2%% *}" || HAVE_P2=0
}

# --- arithmetic and timing helpers -------------------------------------------

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%s\", $* }"; }
fmin() {
    case "$1$2" in
        *n/a*) echo n/a ;;
        *) if [ -z "$1" ]; then echo "$2"; else calc "($1 < $2) ? $1 : $2"; fi ;;
    esac
}

# Runs CMD once (after PREP, which is not timed); prints the wall-clock
# seconds it took and the CPU seconds (user + system) of all its processes,
# or FAIL. Each command goes to a script file that hyperfine starts without a
# shell of its own, so that every command pays the same start of one sh.
time_once() { # PREP CMD
    printf '%s\n' "$1" >"$WORK/prep.sh"
    printf '%s\n' "$2" >"$WORK/cmd.sh"
    if [ "$HAVE_HYPERFINE" = 1 ]; then
        csv=$WORK/hf.csv
        rm -f "$csv"
        hyperfine -N --runs 1 --style basic --export-csv "$csv" \
            --prepare "sh '$WORK/prep.sh'" "sh '$WORK/cmd.sh'" >>"$LOG" 2>&1 ||
            { echo FAIL; return; }
        # Counted from the right: user, system, min, max.
        sed -n 2p "$csv" | awk -F, '{ print $(NF-1), $(NF-3) + $(NF-2) }'
    else
        sh "$WORK/prep.sh" >>"$LOG" 2>&1 || { echo FAIL; return; }
        t0=$(now)
        sh "$WORK/cmd.sh" >>"$LOG" 2>&1 || { echo FAIL; return; }
        t1=$(now)
        echo "$(calc "$t1 - $t0") n/a"
    fi
}

# --- corpus ----------------------------------------------------------------

# Picks about TARGET bytes of regular files, shared among the source roots,
# whole directories first (sorted by path), and copies them with their paths
# (usr/...) into DEST.
build_corpus() { # TARGET_BYTES DEST
    target=$1 dest=$2
    roots=""
    for r in /usr/include /usr/share/doc /usr/lib/python3*; do
        [ -d "$r" ] && roots="$roots $r"
    done
    [ -n "$roots" ] || die "none of /usr/include /usr/share/doc /usr/lib/python3* exists"
    nroots=$(echo $roots | wc -w)
    list=$dest.list
    : >"$list"
    left=$target
    i=0
    for r in $roots; do
        i=$((i + 1))
        share=$((left / (nroots - i + 1)))
        # Plain names only, so that names pass the shell and tar -T unharmed;
        # no single file over 4 MB, so that a few big files do not make up
        # the whole corpus.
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
pick_dir() { # DEST
    total=$(du -sb "$1/usr" | awk '{ print $1 }')
    (cd "$1" && du -b usr) | awk -v t="$((total / 10))" '
        $2 == "usr" || $2 !~ /^[A-Za-z0-9._\/+-]+$/ { next }
        { d = $1 - t; if (d < 0) d = -d; if (best == "" || d < bd) { bd = d; best = $2; bs = $1 } }
        END { print best, bs }'
}

# --- setup -----------------------------------------------------------------

SETUP_START=$(now)
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
note "work directory: $WORK"
note "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
note "timer: $([ "$HAVE_HYPERFINE" = 1 ] && hyperfine --version || echo 'date +%s.%N loop')"

for mb in $SIZES; do
    d=$WORK/s$mb
    if [ -f "$d/ready" ]; then
        note "${mb}MB: reusing $d"
        continue
    fi
    rm -rf "$d"
    mkdir -p "$d"
    note "${mb}MB: building the corpus"
    build_corpus $((mb * 1000000)) "$d/tree"
    (cd "$d/tree" && tar -cf "$d/a.tar" usr) || die "tar -c failed"
    set -- $(pick_dir "$d/tree")
    echo "$1" >"$d/name"
    # A few touched files, so that the update has something to refresh; all
    # tools see the same tree.
    find "$d/tree/$1" -type f | head -3 | while read -r f; do touch "$f"; done
    for fmt in $FORMATS; do
        fmt_setup "$fmt"
        t0=$(now)
        $E1 <"$d/a.tar" >"$d/a.tar.$EXT" || die "$E1 failed"
        t1=$(now)
        calc "$t1 - $t0" >"$d/ctime.$fmt"
        note "${mb}MB: $E1 took $(cat "$d/ctime.$fmt") s"
    done
    touch "$d/ready"
done

# --- checks ----------------------------------------------------------------

# Prints "listing-checksum content-checksum" of a compressed archive, or FAIL.
digest() { # DECODER FILE
    t=$WORK/check.tar
    $1 <"$2" >"$t" 2>>"$LOG" || { echo FAIL; return; }
    l=$(tar -tvf "$t" 2>>"$LOG" | cksum) || { echo FAIL; return; }
    c=$(tar -xOf "$t" 2>>"$LOG" | cksum) || { echo FAIL; return; }
    rm -f "$t"
    echo "$l/$c" | tr ' ' '-'
}

# --- benchmark -------------------------------------------------------------

RESULTS=$WORK/results
: >"$RESULTS"
RATIOS=$WORK/ratios
: >"$RATIOS"
CPU=$WORK/cpu
: >"$CPU"
BAD=0

ratio() { case "$1$2" in *FAIL*|*n/a*) echo n/a ;; *) calc "sprintf(\"%.2f\", $1 / $2)" ;; esac; }
fmt3() { case $1 in *FAIL*|*n/a*) echo "$1" ;; *) calc "sprintf(\"%.3f\", $1)" ;; esac; }

max_rss_mib() { # TIME_V_OUTPUT
    [ -s "$1" ] || { echo n/a; return; }
    awk -F: '/Maximum resident set size/ { if ($2 + 0 > m) m = $2 + 0 }
             END { if (m == "") print "n/a"; else printf "%.1f", m / 1024 }' "$1"
}

run_case() { # MB FORMAT OP
    mb=$1 fmt=$2 op=$3
    d=$WORK/s$mb
    fmt_setup "$fmt"
    name=$(cat "$d/name")
    a=$d/a.tar.$EXT
    w=$d/z.tar.$EXT
    b1=$d/p1.tar.$EXT
    b2=$d/p2.tar.$EXT
    t1=$d/p1.tar
    t2=$d/p2.tar
    mem=$d/mem.$fmt.$op
    rm -f "$w" "$b1" "$b2" "$mem" "$w.tmp"

    # Enough runs to stay within the budget: recompression dominates every
    # command, so the time the setup took to compress the archive predicts it.
    ct=$(cat "$d/ctime.$fmt")
    runs=$(awk -v b="$BUDGET" -v c="$ct" -v m="$MAXRUNS" \
        'BEGIN { n = int(b / (c > 0.01 ? c : 0.01)); if (n < 1) n = 1; if (n > m) n = m; print n }')

    timer=""
    [ -n "$TIMEV" ] && timer="$TIMEV -v -a -o '$mem'"
    zprep="cp '$a' '$w'"
    if [ "$op" = delete ]; then
        zcmd="$timer '$ZOTAR' -d $ZFLAG '$w' '$name'"
        c1="$D1 <'$a' | tar --delete -f - '$name' | $E1 >'$b1'"
        c2="$D2 <'$a' | tar --delete -f - '$name' | $E2 >'$b2'"
    else
        zcmd="cd '$d/tree' && $timer '$ZOTAR' -u $ZFLAG '$w' '$name'"
        c1="cd '$d/tree' && $D1 <'$a' >'$t1' && tar --delete -f '$t1' '$name' && tar -rf '$t1' '$name' && $E1 <'$t1' >'$b1'"
        c2="cd '$d/tree' && $D2 <'$a' >'$t2' && tar --delete -f '$t2' '$name' && tar -rf '$t2' '$name' && $E2 <'$t2' >'$b2'"
    fi

    note "${mb}MB $fmt $op of $name: $runs run(s) each"
    zbest="" p1best="" p2best="" zcpu="" p1cpu="" p2cpu=""
    r=0
    while [ $r -lt "$runs" ]; do
        r=$((r + 1))
        set -- $(time_once "$zprep" "$zcmd")
        [ "$1" = FAIL ] && { zbest=FAIL; break; }
        zbest=$(fmin "$zbest" "$1"); zcpu=$(fmin "$zcpu" "$2")
        set -- $(time_once ":" "$c1")
        [ "$1" = FAIL ] && { p1best=FAIL; break; }
        p1best=$(fmin "$p1best" "$1"); p1cpu=$(fmin "$p1cpu" "$2")
        if [ "$HAVE_P2" = 1 ]; then
            set -- $(time_once ":" "$c2")
            [ "$1" = FAIL ] && { p2best=FAIL; break; }
            p2best=$(fmin "$p2best" "$1"); p2cpu=$(fmin "$p2cpu" "$2")
        fi
    done
    rm -f "$t1" "$t2"
    [ -n "$p2best" ] || p2best=n/a
    [ -n "$p1best" ] || p1best=n/a
    [ -n "$zcpu" ] || zcpu=n/a
    [ -n "$p1cpu" ] || p1cpu=n/a
    [ -n "$p2cpu" ] || p2cpu=n/a
    rss=$(max_rss_mib "$mem")

    # Equivalence: same listing (names, sizes, modes, times) and same member
    # contents as the peers' results, and the named directory gone or back.
    check=ok
    if [ "$zbest" = FAIL ] || [ "$p1best" = FAIL ] || [ "$p2best" = FAIL ]; then
        check=FAILED-RUN
    else
        dz=$(digest "$D1" "$w")
        d1=$(digest "$D1" "$b1")
        [ "$dz" != FAIL ] && [ "$dz" = "$d1" ] || check="DIFF-vs-$P1"
        if [ "$HAVE_P2" = 1 ]; then
            d2=$(digest "$D1" "$b2")
            [ "$dz" = "$d2" ] || check="DIFF-vs-$P2"
        fi
        members=$($D1 <"$w" | tar -tf - | grep -c -e "^$name/" -e "^$name\$")
        if [ "$op" = delete ] && [ "$members" != 0 ]; then check=NAME-STILL-THERE; fi
        if [ "$op" = update ] && [ "$members" = 0 ]; then check=NAME-MISSING; fi
    fi
    [ "$check" = ok ] || BAD=1

    r1=$(ratio "$zbest" "$p1best")
    r2=$(ratio "$zbest" "$p2best")
    printf '%-6s %5s %-7s %4s %9s  %-7s %9s %6s  %-7s %9s %6s  %8s  %s\n' \
        "$fmt" "${mb}MB" "$op" "$runs" "$(fmt3 "$zbest")" \
        "$P1" "$(fmt3 "$p1best")" "$r1" "$P2" "$(fmt3 "$p2best")" "$r2" "$rss" "$check" >>"$RESULTS"
    echo "RATIO $op $fmt ${mb}MB zotar/$P1-pipeline = $r1" >>"$RATIOS"
    echo "RATIO $op $fmt ${mb}MB zotar/$P2-pipeline = $r2" >>"$RATIOS"
    echo "MEMORY $op $fmt ${mb}MB zotar-max-rss-MiB = $rss" >>"$RATIOS"
    printf '%-6s %5s %-7s %9s  %-7s %9s %6s  %-7s %9s %6s\n' \
        "$fmt" "${mb}MB" "$op" "$(fmt3 "$zcpu")" \
        "$P1" "$(fmt3 "$p1cpu")" "$(ratio "$zcpu" "$p1cpu")" \
        "$P2" "$(fmt3 "$p2cpu")" "$(ratio "$zcpu" "$p2cpu")" >>"$CPU"
    rm -f "$w" "$b1" "$b2"
    tail -n 1 "$RESULTS" >&2
}

START=$(now)
for mb in $SIZES; do
    for fmt in $FORMATS; do
        for op in delete update; do
            run_case "$mb" "$fmt" "$op"
        done
    done
done
END=$(now)

# --- report ----------------------------------------------------------------

echo
echo "zotar end-to-end benchmark of $ZOTAR"
echo "  $(nproc) cores; load average at start $LOAD_START, at end $(cut -d' ' -f1-3 /proc/loadavg)"
for mb in $SIZES; do
    d=$WORK/s$mb
    echo "  ${mb}MB: tar $(calc "sprintf(\"%.1f\", $(stat -c %s "$d/a.tar") / 1e6)") MB," \
        "$(find "$d/tree" -type f | wc -l) files, edited directory $(cat "$d/name")" \
        "($(du -sb "$d/tree/$(cat "$d/name")" | awk '{ printf "%.1f", $1 / 1e6 }') MB)"
done
echo "  seconds are the best of 'runs' runs (zotar and peers interleaved);" \
    "ratio = zotar / peer (below 1: zotar faster); max RSS of zotar (an update includes its tar child)"
echo
printf '%-6s %5s %-7s %4s %9s  %-7s %9s %6s  %-7s %9s %6s  %8s  %s\n' \
    format size op runs zotar_s peer1 peer1_s ratio peer2 peer2_s ratio rss_MiB check
cat "$RESULTS"
echo
echo "CPU seconds (user + system of all processes of the command, best run; less"
echo "disturbed by other load than the wall clock; parallel peers spend more CPU than wall time)"
printf '%-6s %5s %-7s %9s  %-7s %9s %6s  %-7s %9s %6s\n' \
    format size op zotar_cpu peer1 peer1_cpu ratio peer2 peer2_cpu ratio
cat "$CPU"
echo
cat "$RATIOS"
echo
echo "timed cases $(calc "sprintf(\"%.0f\", $END - $START)") s, with setup $(calc "sprintf(\"%.0f\", $END - $SETUP_START)") s"
[ "$BAD" = 0 ] || { echo "SOME CHECKS FAILED (details in $LOG)"; ZOTAR_BENCH_KEEP=1; exit 1; }
exit 0
