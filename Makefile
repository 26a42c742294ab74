# The two commands of a fresh machine: `make demo` and `make check`.
# Two build folders: build/ (Release) links every program twice from the same
# objects, on the shared runtime in build/shared/ and self-contained (runtime
# linked in statically) in build/static/; build/asan/ is the shared-runtime
# build under AddressSanitizer and UBSan.

JOBS ?= 2
CMAKE_GEN := -G Ninja

# make install: the two programs and their manual pages under
# $(DESTDIR)$(PREFIX). The programs come from BUILD_DIR, brought up to date
# first: the build folder above it (build/ for build/shared and build/static,
# build/asan/ for build/asan/shared) builds what changed since, and is made
# when it is not there yet.
PREFIX ?= /usr/local
DESTDIR ?=
BUILD_DIR ?= build/shared
BINDIR = $(DESTDIR)$(PREFIX)/bin
MAN1DIR = $(DESTDIR)$(PREFIX)/share/man/man1
PROGRAM_DIR = $(patsubst %/,%,$(BUILD_DIR))
BUILD_TREE = $(patsubst %/,%,$(dir $(PROGRAM_DIR)))
INSTALL_TARGETS = $(if $(filter static,$(notdir $(PROGRAM_DIR))),zarvik_static zvarea_static,zarvik zvarea)

.PHONY: demo check tools test-tools programs release asan test-release test-asan bench clean install install-files

tools:
	@bash scripts/ensure-tools.sh

test-tools:
	@bash scripts/ensure-tools.sh --tests

# The two programs on the shared runtime, without the test framework.
programs: tools
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j$(JOBS) --target zarvik zvarea

release: test-tools
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=ON
	cmake --build build -j$(JOBS)

asan: test-tools
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON
	cmake --build build/asan -j$(JOBS)

# Every test twice: against the shared-runtime and the self-contained build.
test-release: release
	ctest --test-dir build --output-on-failure -j$(JOBS)

test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan --output-on-failure -j$(JOBS)

check: test-release test-asan

demo: programs
	bash scripts/demo.sh build/shared

install: tools
	@[ -f $(BUILD_TREE)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD_TREE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_TREE) -j$(JOBS) --target $(INSTALL_TARGETS)
	@$(MAKE) --no-print-directory install-files

# The copying alone, of the programs as BUILD_DIR holds them.
install-files:
	install -d $(BINDIR) $(MAN1DIR)
	install -m 755 $(BUILD_DIR)/zarvik $(BUILD_DIR)/zvarea $(BINDIR)/
	install -m 644 man/zarvik.1 man/zvarea.1 $(MAN1DIR)/

bench: programs
	bash bench/run.sh build/shared

clean:
	rm -rf build demo-run bench-run

# Fuzzing with clang's libFuzzer (not part of check): builds the targets of
# fuzz/ in build/fuzz and runs each for FUZZ_SECONDS seconds, one after
# another. `make fuzz-merge` minimises what they found into fuzz/corpus/.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-merge
fuzz:
	bash scripts/fuzz.sh build
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh run

fuzz-merge:
	bash scripts/fuzz.sh build
	bash scripts/fuzz.sh merge
