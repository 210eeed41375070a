# Entry points: make (build), make test, make demo, make install PREFIX=..., make package,
# make asan-test, make tsan-test, make fuzz, make format, make format-check, make lint.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs.
FUZZ_TIME  ?= 240
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

# CI builds treat warnings as errors; other builds say so too, so that a build folder
# configured one way is configured again the other way instead of keeping its old flags.
ifneq ($(CI),)
CMAKE_ARGS += -DKV_WERROR=ON
else
CMAKE_ARGS += -DKV_WERROR=OFF
endif

# The C and C++ sources under version control.
SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)

.PHONY: all deps configure build test demo install package asan-test tsan-test fuzz format format-check lint clean

all: build

deps:
	@./scripts/install-deps.sh

# Configured every time (a second or so when nothing changed), with the arguments of this run.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the programs and libraries the demonstration runs: no test program, no GoogleTest.
demo:
	@./scripts/install-deps.sh --no-tests
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) --target programs -j $(JOBS)
	@./examples/demo.sh $(BUILD)/bin/evaltool

# The install tree under PREFIX (default /usr/local), as cmake --install makes it.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB -B packages

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE 'downstream|python'

# The tests under ThreadSanitizer: every data race between threads that share the model
# table, a model, loggers or oslib's primitives is an error. Left out are the tests it cannot
# judge: two mutex tests release a mutex the thread does not own on purpose (the refusal is
# what they check), and one report test matches a long page with std::regex, whose
# recursion outgrows the sanitizer's own bookkeeping.
TSAN_EXCLUDE ?= ^Mutex\.IsRecursiveAndMustBeReleasedAsOftenAsTaken$$|^Mutex\.AbandonedByDeadOwnerFailsOnceThenWorks$$|^HtmlReport\.ManyPointsAndInputsStayCompact$$
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE 'downstream|python' -E '$(TSAN_EXCLUDE)'

# libFuzzer targets of the readers (command files, status files, point files, formulas),
# built with clang in their own directory and run one after the other, each from its seeds
# in testdata/fuzz/<name> and with testdata/fuzz/<name>.dict when there is one. Not part of
# `make test`. A short pass over all of them: make fuzz FUZZ_TIME=30; one target only:
# make fuzz FUZZ_TARGETS=fuzz_expression; more libFuzzer flags: FUZZ_FLAGS=-malloc_limit_mb=512.
FUZZ_TARGETS ?= fuzz_flatascii fuzz_flatbinary fuzz_statusfile fuzz_pointfile fuzz_expression
FUZZ_FLAGS   ?=
fuzz: deps
	@./scripts/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		seeds=testdata/fuzz/$${t#fuzz_}; corpus=$(FUZZ_BUILD)/corpus/$$t; \
		dict=; [ -f $$seeds.dict ] && dict=-dict=$$seeds.dict; \
		mkdir -p $$corpus $(FUZZ_BUILD)/crashes; \
		echo "== $$t for $(FUZZ_TIME) s"; \
		$(FUZZ_BUILD)/bin/$$t -max_total_time=$(FUZZ_TIME) $$dict -rss_limit_mb=2048 $(FUZZ_FLAGS) \
			-artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- $$corpus $$seeds || exit 1; \
	done

# The house style (.clang-format) applied to every source, or checked without changing one.
format:
	@./scripts/install-deps.sh clang-format
	clang-format -i $(SOURCES)

format-check:
	@./scripts/install-deps.sh clang-format
	clang-format --dry-run --Werror $(SOURCES)

# The checks of .clang-tidy over every library and program source, from the compile commands
# of the build folder.
lint: configure
	@./scripts/install-deps.sh clang-tidy
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/lint.sh $(BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
