# The front door: every target installs what it needs first.
.PHONY: all build test test-asan test-slow demo clean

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

demo: build
	@scripts/demo build/default/src/cli/vorna-pack

clean:
	rm -rf build
