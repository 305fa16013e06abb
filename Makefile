# The front door: every target installs what it needs first.
.PHONY: all build test test-asan test-slow release thread-safety demo clean windows test-windows \
        test-win32 test-i386 fuzz

all: build

build:
	@scripts/deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	ctest --preset default

test-asan:
	@scripts/deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	ctest --preset asan

test-slow: build
	ctest --preset slow

# A packager's Release build (-O3), tests included, with warnings as errors:
# some warnings only show once the optimiser inlines deeply.
release:
	@scripts/deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# The lock rules checked: the libraries, the tool and the tests built with
# clang, whose -Wthread-safety the project's warnings include for it, with
# warnings as errors (core/threads/thread_annotations.h); then the tests run
# as clang built them.
thread-safety:
	@scripts/deps thread-safety
	@cmake --preset thread-safety >/dev/null
	@cmake --build --preset thread-safety
	ctest --preset thread-safety

# The product: a static Windows 32-bit x86 exe, and the C API's DLL, that
# import system DLLs only.
windows:
	@scripts/deps windows
	@cmake --preset windows-i686 >/dev/null
	@cmake --build --preset windows-i686
	@scripts/check-imports build/win-i686/src/cli/vorna-pack.exe
	@scripts/check-imports build/win-i686/src/capi/vorna-pack.dll

# The Win32 platform layer, run for real: the x86_64 Windows build's tests
# under wine64.
test-windows:
	@scripts/deps windows
	@cmake --preset windows-x64 >/dev/null
	@cmake --build --preset windows-x64
	scripts/wine-ctest

# The product itself on its target: the i686 exe under wine's 32-bit loader,
# every 32-bit instruction emulated by qemu-i386, with one worker thread;
# a smoke suite of about six program starts, each taking about a minute.
test-win32: windows
	@scripts/deps windows win32
	@scripts/i386-binfmt
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target vorna-pack
	tests/win32/smoke build/win-i686/src/cli/vorna-pack.exe build/default/src/cli/vorna-pack

# 32-bit semantics, run for real: a static -m32 Linux build's tests under
# qemu-i386.
test-i386:
	@scripts/deps windows
	@cmake --preset linux-i386 >/dev/null
	@cmake --build --preset linux-i386
	ctest --preset linux-i386

# Runs each fuzz target of FUZZ_TARGETS (unpack_fuzzer: PackReader and the ZIP
# reader; pack_reader_fuzzer: PackReader and the C API) for FUZZ_SECONDS (60 by default),
# each starting from a copy of the crafted packs; a finding is saved under
# build/fuzz/findings/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= unpack_fuzzer pack_reader_fuzzer
fuzz:
	@scripts/deps fuzz
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORNA_FUZZ=ON -DBUILD_TESTING=OFF -DVORNA_WERROR=ON >/dev/null
	@cmake --build build/fuzz --target $(FUZZ_TARGETS)
	@mkdir -p build/fuzz/findings
	@for target in $(FUZZ_TARGETS); do \
	  rm -rf build/fuzz/corpus/$$target && mkdir -p build/fuzz/corpus/$$target && \
	  cp tests/fixtures/packs/*.pack build/fuzz/corpus/$$target/ && \
	  echo "fuzz: $$target" && \
	  build/fuzz/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build/fuzz/findings/$$target- \
	    build/fuzz/corpus/$$target || exit 1; \
	done

# Packs and unpacks the benchmark corpora with vorna-pack, zip -9/unzip,
# bsdtar and Python's zipfile, and reads one entry with examples/embed's and
# examples/c's programs against unzip -p: BENCH_RUNS measured runs (5 by
# default) after one warm-up round. The examples are built against the
# library installed into build/bench/install. The corpora are built once
# into build/bench/corpus; the table goes to build/bench/results.md.
# BENCH_MILLION=1 adds the table of a million files, whose tree is built
# once too; BENCH_CPUS=N runs every measured command on N processors only.
.PHONY: bench
BENCH_RUNS ?= 5
BENCH_MILLION ?=
BENCH_CPUS ?=
bench:
	@scripts/deps bench
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target vorna-pack vorna_pack_c proof_floor
	@cmake --install build/default --prefix build/bench/install >/dev/null
	@cmake -S examples/embed -B build/bench/embed -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_PREFIX_PATH=$(CURDIR)/build/bench/install >/dev/null
	@cmake --build build/bench/embed
	@cmake -S examples/c -B build/bench/c -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_PREFIX_PATH=$(CURDIR)/build/bench/install >/dev/null
	@cmake --build build/bench/c
	@test -f build/bench/corpus/STATS.txt || python3 bench/make_corpus.py build/bench/corpus
	@test -z "$(BENCH_MILLION)" || test -f build/bench/corpus/MILLION.txt || \
	  python3 bench/make_corpus.py --million build/bench/corpus
	python3 bench/run_bench.py --vorna-pack build/default/src/cli/vorna-pack \
	  --proof-floor build/default/bench/proof_floor \
	  --embed-reader build/bench/embed/embed-reader --c-reader build/bench/c/c-reader \
	  $(if $(BENCH_MILLION),--million build/bench/corpus/million) \
	  $(if $(BENCH_CPUS),--cpus $(BENCH_CPUS)) \
	  --corpus build/bench/corpus --work build/bench/work --runs $(BENCH_RUNS) \
	  --out build/bench/results.md

# The Windows path at its floor: the x86-64 Windows build under wine64
# against two Win32 floors of the bench's own (bench/win32/) on the same
# corpora, pinned to two processors, BENCH_WINDOWS_RUNS measured runs (3 by
# default) after one warm-up round, on BENCH_WINDOWS_CORPORA (text-web and
# mixed by default). The table goes to build/bench/windows-results.md.
.PHONY: bench-windows
BENCH_WINDOWS_RUNS ?= 3
BENCH_WINDOWS_CORPORA ?=
bench-windows:
	@scripts/deps windows bench
	@cmake --preset windows-x64 >/dev/null
	@cmake --build --preset windows-x64 --target vorna-pack pack_floor unpack_floor
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target vorna-pack
	@test -f build/bench/corpus/STATS.txt || python3 bench/make_corpus.py build/bench/corpus
	python3 bench/run_bench_windows.py --exe build/win-x64/src/cli/vorna-pack.exe \
	  --pack-floor build/win-x64/bench/pack_floor.exe \
	  --unpack-floor build/win-x64/bench/unpack_floor.exe \
	  --linux build/default/src/cli/vorna-pack \
	  --corpus build/bench/corpus --work build/bench/windows --runs $(BENCH_WINDOWS_RUNS) \
	  --out build/bench/windows-results.md $(BENCH_WINDOWS_CORPORA)

# Installs the tool, the libraries, their headers and the CMake package
# vorna-pack under PREFIX.
.PHONY: install test-install
PREFIX ?= /usr/local
install: build
	cmake --install build/default --prefix $(PREFIX)

# Installs the native and the Windows i686 builds into temporary prefixes,
# builds examples/embed against each and runs the native one.
test-install: build windows
	scripts/test-install

# The bindings of the C interface (Python, C#) and its clients (Go, Rust),
# each tested against the default build's C library, on packs that its
# tool makes: bindings/run-tests.
.PHONY: test-bindings
test-bindings:
	@scripts/deps bindings
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target vorna_pack_c vorna-pack
	bindings/run-tests build/default

demo: build
	@scripts/demo build/default/src/cli/vorna-pack

clean:
	rm -rf build
