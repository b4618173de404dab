# The two commands of the README. Everything else goes through CMake presets.
.PHONY: test run bench install package fuzz

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 600

# The lab's applications are installed with the rest, so that a missing one stops the run early.
test:
	scripts/bootstrap lab
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)
	scripts/test-desktop -- ctest --preset desktop
	scripts/test-desktop --microphone none -- ctest --preset e2e
	scripts/test-desktop --microphone none -- ctest --preset lab

# Builds only what it starts: the program, its Whisper helper and the Parakeet library.
run:
	scripts/bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	build/release/src/ui/murla

# Installs what `make run` builds, with the menu entry and the icons, below PREFIX.
install:
	scripts/bootstrap
	cmake --preset release
	cmake --build --preset install -j $(JOBS)
	cmake --install build/release --prefix $(PREFIX)

# The Debian package (build/release/murla_<version>_<arch>.deb), checked by lintian: a warning
# fails it as an error does.
package:
	scripts/bootstrap package
	cmake --preset release
	cmake --build --preset install -j $(JOBS)
	cd build/release && cpack -G DEB
	lintian --fail-on warning build/release/murla_*.deb

# Not part of `make test`: the benchmark programs of bench/, run by hand.
bench:
	scripts/bootstrap
	cmake --preset release
	cmake --build --preset bench -j $(JOBS)

# Not part of `make test`: every fuzz target for FUZZ_SECONDS each.
fuzz:
	scripts/bootstrap fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz $(FUZZ_SECONDS)
