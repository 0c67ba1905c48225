# Front door of the zotar build: installs what is missing, builds, tests.
#   make           install missing packages, build build/zotar
#   make test      the whole suite: release build, sanitizer build, and every
#                  fuzz target for 30 seconds
#   make demo      delete a member from a small archive and show the listings
#   make bench     the benchmarks against gzip, bzip2, xz, pigz and tar
#   make fuzz      the fuzz targets, 10 minutes in all
#   make install   install zotar and its man page (PREFIX=/usr/local)

PREFIX ?= /usr/local
JOBS   ?= $(shell nproc)
BUILD  := build
ASAN   := build-asan
TSAN   := build-tsan
# The tests that run threads of their own, under ThreadSanitizer.
TSAN_FILTER := *Parallel*:*Deflate*:*Ordered*:*Async*:*Thread*:*Xz*:*Zstd*:*Splice*:*WriteAbort*:*TrailingData*:*Budget*:*IndexedWrite*

BUILD_PKGS := cmake g++ make zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev libdeflate-dev libgtest-dev libgmock-dev tar
TEST_PKGS  := gzip bzip2 xz-utils zstd pigz isal libdeflate-tools pbzip2 lbzip2 pixz libarchive-tools python3 groff-base acl attr
BENCH_PKGS := libbenchmark-dev time gzip bzip2 xz-utils zstd pigz isal libdeflate-tools pbzip2 lbzip2
FUZZ_PKGS  := clang libclang-rt-14-dev

.PHONY: all deps test-deps fuzz-deps build test test-release test-asan test-tsan demo bench fuzz fuzz-smoke install clean

all: build

# Install the Debian packages in $(1) that are missing (as root), or say
# which apt-get line would do it.
define ensure_pkgs
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    (apt-get update -qq || true) && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call ensure_pkgs,$(BUILD_PKGS))

test-deps: deps
	$(call ensure_pkgs,$(TEST_PKGS))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target zotar

test: test-deps test-release test-asan test-tsan fuzz-smoke

test-release:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZOTAR_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: build
	@sh tests/demo.sh $(BUILD)/zotar

# The threaded stream code under ThreadSanitizer (clang): the codecs' own
# tests, which is where the threads are.
test-tsan: fuzz-deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOTAR_TSAN=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(TSAN) -j $(JOBS) --target streams_tests
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ./tests/streams_tests --gtest_filter='$(TSAN_FILTER)'

# The fuzz targets need clang and its sanitizer runtimes.
fuzz-deps: deps
	$(call ensure_pkgs,$(FUZZ_PKGS))

fuzz: fuzz-deps
	bash tests/fuzz/run_fuzz.sh 150 $(CURDIR)/build-fuzz

fuzz-smoke: fuzz-deps
	bash tests/fuzz/run_fuzz.sh 30 $(CURDIR)/build-fuzz

bench: deps
	$(call ensure_pkgs,$(BENCH_PKGS))
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZOTAR_BENCH=ON -DZOTAR_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	sh bench/run.sh $(CURDIR)/build-bench

install: build
	install -D -m 755 $(BUILD)/zotar $(DESTDIR)$(PREFIX)/bin/zotar
	@if [ -f zotar.1 ]; then install -D -m 644 zotar.1 $(DESTDIR)$(PREFIX)/share/man/man1/zotar.1; fi

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) build-bench build-fuzz
