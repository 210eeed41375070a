# Entry points: make (build), make test, make demo, make asan-test, make fuzz.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs.
FUZZ_TIME  ?= 240
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

# CI builds treat warnings as errors.
ifneq ($(CI),)
CMAKE_ARGS += -DKV_WERROR=ON
endif

.PHONY: all deps configure build test demo asan-test fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@./examples/demo.sh $(BUILD)/bin/evaltool

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# libFuzzer targets of the command-file readers, built with clang in their own directory
# and run one after the other from the seed corpus in testdata/fuzz. Not part of `make test`.
FUZZ_TARGETS = fuzz_flatascii fuzz_flatbinary
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) --target cmdlib_fuzz_targets -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		seeds=testdata/fuzz/$${t#fuzz_}; corpus=$(FUZZ_BUILD)/corpus/$$t; \
		mkdir -p $$corpus $(FUZZ_BUILD)/crashes; \
		echo "== $$t for $(FUZZ_TIME) s"; \
		$(FUZZ_BUILD)/bin/$$t -max_total_time=$(FUZZ_TIME) -dict=$$seeds.dict -rss_limit_mb=2048 \
			-artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- $$corpus $$seeds || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
