# The two commands of a fresh machine: `make demo` and `make check`.
# Three builds: self-contained (runtime linked in statically), shared runtime,
# and the shared-runtime build under AddressSanitizer and UBSan.

JOBS ?= 2
CMAKE_GEN := -G Ninja

# make install: the two programs and their manual pages under
# $(DESTDIR)$(PREFIX). The programs come from BUILD_DIR, which is brought up
# to date first (and made with `make programs` when it does not exist yet).
PREFIX ?= /usr/local
DESTDIR ?=
BUILD_DIR ?= build/shared
BINDIR = $(DESTDIR)$(PREFIX)/bin
MAN1DIR = $(DESTDIR)$(PREFIX)/share/man/man1

.PHONY: demo check tools test-tools programs static shared asan test-static test-shared test-asan bench clean install

tools:
	@bash scripts/ensure-tools.sh

test-tools:
	@bash scripts/ensure-tools.sh --tests

# The two programs alone, without the test framework.
programs: tools
	cmake -S . -B build/shared $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF
	cmake --build build/shared -j$(JOBS) --target zarvik zvarea

static: test-tools
	cmake -S . -B build/static $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_STATIC=ON -DZV_TESTS=ON
	cmake --build build/static -j$(JOBS)

shared: test-tools
	cmake -S . -B build/shared $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=ON
	cmake --build build/shared -j$(JOBS)

asan: test-tools
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON
	cmake --build build/asan -j$(JOBS)

test-static: static
	ctest --test-dir build/static --output-on-failure -j$(JOBS)

test-shared: shared
	ctest --test-dir build/shared --output-on-failure -j$(JOBS)

test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan --output-on-failure -j$(JOBS)

check: test-static test-shared test-asan

demo: programs
	bash scripts/demo.sh build/shared

install:
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake --build $(BUILD_DIR) -j$(JOBS) --target zarvik zvarea; \
	else \
	  $(MAKE) programs; \
	fi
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
