#!/bin/bash
# Builds the seed corpora of the fuzz targets in tests/fuzz/corpus/ from
# small archives that GNU tar writes in each of its formats. Run once by
# hand (GNU tar, gzip, bzip2, xz); the results are kept in the repository.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$corpus"
mkdir -p "$corpus"/{fuzz_tar_remove,fuzz_read_chain,fuzz_command_line,fuzz_pax,fuzz_detect_chain}

# --- the files to archive
src="$work/src"
long="long/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})"
verylong="deep/$(printf 'f%.0s' {1..110})/$(printf 'g%.0s' {1..110})/$(printf 'h%.0s' {1..110})/$(printf 'i%.0s' {1..110})"
mkdir -p "$src/dir/sub" "$src/$long" "$src/$verylong"
printf 'hello\n' > "$src/a.txt"
: > "$src/empty"
head -c 512 /dev/zero | tr '\0' 'z' > "$src/block512"
head -c 1100 /dev/zero | tr '\0' 'b' > "$src/dir/b.txt"
printf 'c\n' > "$src/dir/sub/c.txt"
printf 'long\n' > "$src/$long/file-with-a-rather-long-name.txt"
printf 'very long\n' > "$src/$verylong/file.txt"
ln -s a.txt "$src/link"
ln -s "$long/file-with-a-rather-long-name.txt" "$src/longlink"
# Six islands of data in 48 KiB of holes: more than the four extents that
# fit in an old GNU sparse header, so an extension block follows it.
truncate -s 49152 "$src/sparse"
for k in 0 1 2 3 4 5; do
    printf 'island %d' "$k" | dd of="$src/sparse" bs=1 seek=$((k * 8192)) conv=notrunc status=none
done
printf 'end' | dd of="$src/sparse" bs=1 seek=49149 conv=notrunc status=none

# Blocking factor 1 keeps each archive free of record padding.
mktar() {
    local out=$1
    shift
    tar -C "$src" -b 1 --owner=0 --group=0 --numeric-owner --mtime=2020-01-01 \
        --no-recursion -cf "$work/$out" "$@"
}
mktar gnu.tar --format=gnu -S --hole-detection=raw a.txt dir dir/b.txt link longlink "$long/file-with-a-rather-long-name.txt" sparse
mktar gnu-verylong.tar --format=gnu "$verylong/file.txt" dir/sub/c.txt
mktar oldgnu.tar --format=oldgnu -S --hole-detection=raw a.txt empty block512 sparse "$long/file-with-a-rather-long-name.txt"
mktar posix.tar --format=posix --pax-option=delete=atime,delete=ctime -S --hole-detection=raw \
    "$long/file-with-a-rather-long-name.txt" a.txt dir/b.txt longlink sparse
mktar posix-verylong.tar --format=posix --pax-option=delete=atime,delete=ctime "$verylong/file.txt" empty
mktar posix-sparse1.tar --format=posix --pax-option=delete=atime,delete=ctime,comment=seed -S --hole-detection=raw --sparse-version=1.0 \
    sparse a.txt dir/sub/c.txt
mktar ustar.tar --format=ustar a.txt dir/b.txt link "$long/file-with-a-rather-long-name.txt"
mktar v7.tar --format=v7 a.txt empty dir dir/b.txt link
cat "$work/ustar.tar" "$work/v7.tar" > "$work/concatenated.tar"
archives="gnu gnu-verylong oldgnu posix posix-verylong posix-sparse1 ustar v7 concatenated"

# Archives that GNU tar does not write: a pax "size" record that the
# header's own size field (zeroed) does not repeat; a long-name header that
# announces 8 GiB of name; a size field in base-256.
python3 - "$work" <<'PY'
import io, sys, tarfile
work = sys.argv[1]

def checksum(block):
    block[148:156] = b' ' * 8
    block[148:156] = b'%06o\0 ' % sum(block)

def patch(name, out, index, offset, value):
    data = bytearray(open(f'{work}/{name}', 'rb').read())
    block = data[index * 512:(index + 1) * 512]
    block[offset:offset + len(value)] = value
    checksum(block)
    data[index * 512:(index + 1) * 512] = block
    open(f'{work}/{out}', 'wb').write(data)

buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as tf:
    for name, size in (('pax-sized.txt', 600), ('after.txt', 3)):
        info = tarfile.TarInfo(name)
        info.size = size
        info.mtime = 1577836800
        if size == 600:
            info.pax_headers = {'size': '600'}
        tf.addfile(info, io.BytesIO(b'p' * size))
open(f'{work}/paxsize-raw.tar', 'wb').write(buf.getvalue())
# block 0 is the 'x' header, 1 its data, 2 the member's header
patch('paxsize-raw.tar', 'paxsize.tar', 2, 124, b'00000000000\0')
# block 0 of gnu.tar is a.txt; block 2 its long-name header? find it
data = open(f'{work}/gnu.tar', 'rb').read()
longname = next(i for i in range(len(data) // 512) if data[i * 512 + 156:i * 512 + 157] == b'L')
patch('gnu.tar', 'hugename.tar', longname, 124, b'77777777777\0')
patch('ustar.tar', 'base256.tar', 0, 124, b'\x80' + b'\0' * 10 + b'\x06')

# A pax "size" of 0 that the header's field (1000) does not repeat; a hard
# link to a file with a GNU long name (a 'K' header for the link); a name
# of 2000 components; names that differ only in trailing blanks and case;
# an archive followed by blocks that are no header.
def build(out, members, fmt):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=fmt) as tf:
        for name, data, kind, link, pax in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1577836800
            info.type = kind
            info.linkname = link
            info.size = len(data)
            info.pax_headers = pax
            tf.addfile(info, io.BytesIO(data))
    open(f'{work}/{out}', 'wb').write(buf.getvalue())

R, H = tarfile.REGTYPE, tarfile.LNKTYPE
build('paxzero-raw.tar', [('zero', b'', R, '', {'size': '0'}), ('after', b'a' * 600, R, '', {})], tarfile.PAX_FORMAT)
patch('paxzero-raw.tar', 'paxzero.tar', 2, 124, b'00000001750\0')
target = 'dir/' + 't' * 120
build('hardlink.tar', [(target, b'data', R, '', {}), ('link', b'', H, target, {}), ('x', b'x', R, '', {})],
      tarfile.GNU_FORMAT)
build('deep.tar', [('a/' * 2000 + 'f', b'deep', R, '', {}), ('a/b', b'b', R, '', {})], tarfile.GNU_FORMAT)
build('blanks.tar', [(n, b'n', R, '', {}) for n in ('x', 'x ', 'x\t', 'X', '/x/')], tarfile.GNU_FORMAT)
data = open(f'{work}/ustar.tar', 'rb').read()
open(f'{work}/trailing.tar', 'wb').write(data + b'no header here. ' * 64 + b'tail')
PY
archives="$archives paxsize hugename base256 paxzero hardlink deep blanks trailing"

# --- fuzz_tar_remove: names (each ending in a backslash and one more
# byte), the archive, then the trailer that the provider reads from the end:
# fill byte, filler selector, schedule (last entry first), schedule length,
# name count, flags (1 stopAtEnd, 2 matchParents, 4 seekable).
seed_remove() {
    local out=$1 tarfile=$2 flags=$3 schedule=$4
    shift 4
    {
        for name in "$@"; do printf '%s\\\n' "$name"; done
        cat "$tarfile"
        printf '\x00\x00'
        local bytes=($schedule) i
        for ((i = ${#bytes[@]} - 1; i >= 0; i--)); do printf "\\x${bytes[i]}"; done
        printf "\\x$(printf %02x ${#bytes[@]})\\x$(printf %02x $#)\\x$(printf %02x "$flags")"
    } > "$corpus/fuzz_tar_remove/$out"
}
for a in $archives; do
    seed_remove "$a-keep" "$work/$a.tar" 0 ""
done
seed_remove gnu-drop "$work/gnu.tar" 0 "" a.txt sparse
seed_remove gnu-parents-chunked "$work/gnu.tar" 3 "05 c8 00 40 81 ff" dir "long"
seed_remove oldgnu-drop-sparse "$work/oldgnu.tar" 4 "" sparse
seed_remove posix-drop "$work/posix.tar" 2 "07 90" "$long/file-with-a-rather-long-name.txt" longlink
seed_remove posix-verylong-drop "$work/posix-verylong.tar" 0 "" "$verylong/file.txt"
seed_remove posix-sparse1-drop "$work/posix-sparse1.tar" 1 "" sparse
seed_remove ustar-drop-prefix "$work/ustar.tar" 0 "c1 41" "$long/file-with-a-rather-long-name.txt"
seed_remove concatenated-stop "$work/concatenated.tar" 1 "" link
seed_remove concatenated-drop "$work/concatenated.tar" 2 "" DIR A.TXT
seed_remove paxsize-drop "$work/paxsize.tar" 0 "" pax-sized.txt
seed_remove base256-drop "$work/base256.tar" 0 "" a.txt
seed_remove paxzero-drop "$work/paxzero.tar" 0 "" after
seed_remove hardlink-refused "$work/hardlink.tar" 2 "" dir
seed_remove hardlink-both "$work/hardlink.tar" 2 "" DIR link
seed_remove deep-drop-parent "$work/deep.tar" 2 "" a/a/a
seed_remove blanks-drop "$work/blanks.tar" 2 "" "x " /x//
seed_remove trailing-drop "$work/trailing.tar" 0 "" a.txt
seed_remove gnu-repair-checksums "$work/gnu.tar" 18 "" a.txt

# --- fuzz_read_chain: one selector byte (format, flags, piece size), then
# the compressed archive.
seed_chain() {
    local out=$1 selector=$2 file=$3
    { printf "\\x$(printf %02x "$selector")"; cat "$file"; } > "$corpus/fuzz_read_chain/$out"
}
for a in $archives; do
    gzip -9 -n -c "$work/$a.tar" > "$work/$a.tar.gz"
    # Small blocks and dictionaries keep the decoders' allocations, and so
    # each fuzz run, small; the "default" seeds below have the usual sizes.
    bzip2 -1 -c "$work/$a.tar" > "$work/$a.tar.bz2"
    xz --lzma2=preset=6,dict=64KiB -c "$work/$a.tar" > "$work/$a.tar.xz"
    seed_chain "$a.gz" 0 "$work/$a.tar.gz"
    seed_chain "$a.bz2" 1 "$work/$a.tar.bz2"
    seed_chain "$a.xz" 2 "$work/$a.tar.xz"
done
# stopAtEnd and matchParents, with the compressed bytes in odd pieces
seed_chain gnu-flags.gz $((0 + 3 + 6 + 12 * 3)) "$work/gnu.tar.gz"
seed_chain posix-flags.bz2 $((1 + 3 + 12 * 7)) "$work/posix.tar.bz2"
seed_chain concatenated-flags.xz $((2 + 6 + 12 * 20)) "$work/concatenated.tar.xz"
bzip2 -9 -c "$work/gnu.tar" > "$work/default.bz2"
seed_chain gnu-default.bz2 1 "$work/default.bz2"
xz -6 -c "$work/gnu.tar" > "$work/default.xz"
seed_chain gnu-default.xz 2 "$work/default.xz"
cat "$work/ustar.tar.bz2" "$work/v7.tar.bz2" > "$work/two-streams.bz2"
seed_chain two-streams.bz2 1 "$work/two-streams.bz2"
cat "$work/ustar.tar.xz" "$work/v7.tar.xz" > "$work/two-streams.xz"
seed_chain two-streams.xz 2 "$work/two-streams.xz"

# --- fuzz_pax: the data of real 'x' headers (mode byte 0 at the end), a
# few written by hand, and one input for the record writer (mode byte 1).
seed_pax() {
    local out=$1
    { cat; printf '\x00'; } > "$corpus/fuzz_pax/$out"
}
dd if="$work/posix.tar" bs=512 skip=1 count=1 status=none | seed_pax gnu-tar-path
dd if="$work/posix-verylong.tar" bs=512 skip=1 count=2 status=none | seed_pax gnu-tar-two-blocks
dd if="$work/posix-sparse1.tar" bs=512 skip=1 count=1 status=none | seed_pax gnu-tar-global
dd if="$work/posix-sparse1.tar" bs=512 skip=3 count=1 status=none | seed_pax gnu-tar-sparse1
printf '16 path=a/b.txt\n13 size=1234\n8 SIZE=\n' | seed_pax hand-size
printf '28 GNU.sparse.name=dir/file\n11 path=xy\n99 path=bad\n13 path=last' | seed_pax hand-last-unterminated
printf 'garbage\n15 path=a\nb=c\n1 \n' | seed_pax hand-malformed
printf '\x03\x21\x00\x00\x00\x07\x10\x00\x05seed\x01' > "$corpus/fuzz_pax/writer"

# --- fuzz_command_line: the list file (ending in a backslash and one more
# byte), then the arguments separated by NUL bytes. "@x" and
# "--files-from=x" name the list file; "@!x" a file that does not exist.
seed_args() {
    local out=$1 list=$2
    shift 2
    { printf '%s\\\n' "$list"; printf '%s\0' "$@"; } > "$corpus/fuzz_command_line/$out"
}
seed_args delete $'a.txt\ndir\n' -d arc.tgz name @L
seed_args update-list $'x\r\ny\n\nz' -ub arc.tbz --files-from=L x X
seed_args missing-list '' -x arc.txz --FILES-FROM=!missing
seed_args help '' --help -d
seed_args bad-switch '' -dq arc.tgz
seed_args empty-args 'n' '' '' arc '' --verbose -- --=x @L --files-from
seed_args long-line "$(printf 'w%.0s' {1..4200})" -dx arc @L @L

du -sh "$corpus"

# --- fuzz_detect_chain: whole archive files of every format, as zotar
# detects them: zstd (one and several frames, a skippable frame first),
# bzip2 (one and several streams), gzip, xz and plain tar.
for a in gnu posix concatenated; do
    zstd -q -c "$work/$a.tar" > "$corpus/fuzz_detect_chain/$a.zst"
    cp "$work/$a.tar" "$corpus/fuzz_detect_chain/$a.tar"
    bzip2 -1 -c "$work/$a.tar" > "$corpus/fuzz_detect_chain/$a.bz2"
done
cat "$corpus/fuzz_detect_chain/gnu.zst" "$corpus/fuzz_detect_chain/posix.zst" > "$corpus/fuzz_detect_chain/two-frames.zst"
{ printf '\x50\x2a\x4d\x18\x04\x00\x00\x00skip'; cat "$corpus/fuzz_detect_chain/gnu.zst"; } > "$corpus/fuzz_detect_chain/skippable.zst"
cat "$corpus/fuzz_detect_chain/gnu.bz2" "$corpus/fuzz_detect_chain/posix.bz2" > "$corpus/fuzz_detect_chain/two-streams.bz2"
cp "$work/gnu.tar.gz" "$corpus/fuzz_detect_chain/gnu.gz"
cp "$work/gnu.tar.xz" "$corpus/fuzz_detect_chain/gnu.xz"
