#!/bin/sh
# make demo: builds a small gzip archive, deletes a directory from it with
# zotar, and shows the listing before and after.
set -eu
zotar=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p project/src project/build/obj
echo 'int main(void) { return 0; }' > project/src/main.c
echo 'all: ; cc -o hello src/main.c' > project/Makefile
echo 'object code' > project/build/obj/main.o
echo 'binary' > project/build/hello
tar -czf project.tar.gz project
echo "== before: tar -tvzf project.tar.gz"
tar -tvzf project.tar.gz
echo
echo "== zotar -d project.tar.gz project/build"
"$zotar" -d project.tar.gz project/build
echo "exit status $?"
echo
echo "== after: tar -tvzf project.tar.gz"
tar -tvzf project.tar.gz
