# Entry points: make (build), make test, make demo, make install PREFIX=..., make uninstall,
# make package, make python, make asan-test, make tsan-test, make fuzz, make format,
# make format-check, make lint.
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

# A new build folder starts without the tests, so that a first build on a machine without
# GoogleTest neither installs it nor warns about it; make test turns them on and the folder
# keeps them from then on.
FIRST_TIME_ARGS = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKV_BUILD_TESTS=OFF)

# The C and C++ sources under version control.
SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)

.PHONY: all deps build-deps configure build python test demo install uninstall package asan-test tsan-test fuzz \
	format format-check lint clean

all: build

# Everything make test needs: the build tools, GoogleTest, the packaging checks' tools and
# the Python package's build and test dependencies.
deps:
	@./scripts/install-deps.sh

# Only what the programs and libraries are built with (make, CMake, Ninja, g++).
build-deps:
	@./scripts/install-deps.sh --no-tests

# Configured every time (a second or so when nothing changed), with the arguments of this run.
configure: build-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(FIRST_TIME_ARGS) $(CMAKE_ARGS)

# The programs, the libraries and, where python3-dev and pybind11-dev are installed, the
# Python package: everything make install and make package put in place, no test.
build: configure
	cmake --build $(BUILD) --target toolkit -j $(JOBS)

# The Python package too, installing what it is built with and what its estimators use.
python:
	@./scripts/install-deps.sh --no-tests python3-dev pybind11-dev python3-numpy python3-sklearn
	@$(MAKE) --no-print-directory build

test: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the programs and libraries the demonstration runs, which it leaves in $(BUILD)/demo.
demo: configure
	cmake --build $(BUILD) --target programs -j $(JOBS)
	@./examples/demo.sh $(BUILD)

# The install tree under PREFIX (default /usr/local), as cmake --install makes it; the
# folders it makes are noted for make uninstall. Through sudo (make && sudo make install)
# it installs what make built and builds nothing, so that no file of the build folder
# changes hands to root and the next make as its owner still works.
install: $(if $(SUDO_USER),,build)
	@./scripts/install.sh $(BUILD) $(PREFIX)

# Removes what make install put in place from this build folder (listed in
# $(BUILD)/installed_files.txt), and the folders it made once they are empty.
uninstall:
	@./scripts/uninstall.sh $(BUILD)

# The Debian package, in $(BUILD)/packages.
package: build
	@./scripts/install-deps.sh --no-tests dpkg-dev file
	cd $(BUILD) && cpack -G DEB -B packages

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE 'downstream|python'

# The tests under ThreadSanitizer: every data race between threads that share the model
# table, a model, loggers or oslib's primitives is an error. Left out are the tests it cannot
# judge: two mutex tests release a mutex the thread does not own on purpose (the refusal is
# what they check), one report test matches a long page with std::regex, whose recursion
# outgrows the sanitizer's own bookkeeping, and the comparison of compiled formulas with the
# parser on 3,000 random formulas runs on one thread and takes 90 of its 120 seconds there.
TSAN_EXCLUDE ?= ^Mutex\.IsRecursiveAndMustBeReleasedAsOftenAsTaken$$|^Mutex\.AbandonedByDeadOwnerFailsOnceThenWorks$$|^HtmlReport\.ManyPointsAndInputsStayCompact$$|^CompiledFormula\.AgreesWithTheParserOnRandomFormulas$$
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE 'downstream|python' -E '$(TSAN_EXCLUDE)'

# libFuzzer targets of the readers (command files, status files, point files, formulas),
# built with clang in their own directory and run one after the other, each from its seeds
# in testdata/fuzz/<name> and with testdata/fuzz/<name>.dict when there is one. Not part of
# `make test`. A short pass over all of them: make fuzz FUZZ_TIME=30; one target only:
# make fuzz FUZZ_TARGETS=fuzz_expression; more libFuzzer flags: FUZZ_FLAGS=-malloc_limit_mb=512.
FUZZ_TARGETS ?= fuzz_flatascii fuzz_flatbinary fuzz_statusfile fuzz_pointfile fuzz_expression fuzz_studyrequest \
		fuzz_studychunks fuzz_csvtable fuzz_designspace fuzz_journal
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
