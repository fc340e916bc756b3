# Entry points: make (build), make test, make demo, make bench.
# Each one installs missing Debian packages first (tools/deps.sh).
# Tests run at twice as many jobs as cores: the load at which timing faults
# of the tests show, so that every landing is checked there.
JOBS    ?= $(shell echo $$((2 * $$(nproc))))
BUILD   := build
SANBUILD := build-san
TSANBUILD := build-tsan

.PHONY: all deps build test test-plain san-build tsan-build test-san test-tsan demo bench clean

all: build

deps:
	@./tools/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Every test of the agent runs three times: in the plain build, under AddressSanitizer
# and UndefinedBehaviorSanitizer, and under ThreadSanitizer (any report, in
# a test or in an agent it started, fails that test). make test builds the
# sanitizer builds at the lowest priority beside the earlier runs
# (tools/run-tests); the targets below run one build's tests alone.
test: build
	@JOBS=$(JOBS) ./tools/run-tests

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

san-build: deps
	@cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DCPE_SANITIZE=ON >/dev/null
	@cmake --build $(SANBUILD) -j $(JOBS)

tsan-build: deps
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=Debug -DCPE_TSAN=ON >/dev/null
	@cmake --build $(TSANBUILD) -j $(JOBS)

test-san: san-build
	@cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS)

test-tsan: tsan-build
	@cd $(TSANBUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@./tools/demo

bench: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCPE_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@./tools/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD)
