# Every command here does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS ?= $(shell nproc)
DIST ?= 50
WORLD ?=
DEMO_DIR := $(BUILD)/demo

PACKAGES := cmake g++ make pkg-config git clang-format \
	libopencv-dev nlohmann-json3-dev libcli11-dev libgpiod-dev libi2c-dev \
	libgtest-dev libbenchmark-dev xvfb xdotool openssh-server openssh-client xauth

# Only make fuzz needs these: clang and its libFuzzer runtime.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup build test test-sanitize demo alignment-map vision-map bench format clean faults fuzz

setup:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DROBOT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900

# The main program on the simulated robot: 80 cm out and 15 degrees off
# square, digits "7 3" on the wall, DIST typed at the prompt.
demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)/img
	cd $(DEMO_DIR) && printf '%s\n' "$(DIST)" | ../bin/robot_sim \
		$(if $(WORLD),--world $(abspath $(WORLD))) \
		--trace trace.jsonl --plot trajectory.png --report \
		-- ../bin/align_read_run
	@echo "robot_sim: photographs in $(abspath $(DEMO_DIR))/img/"

alignment-map: build
	$(BUILD)/bin/alignment_map --png $(BUILD)/alignment_map.png

vision-map: build
	$(BUILD)/bin/vision_map --png $(BUILD)/vision_map.png

bench: build
	for b in $(BUILD)/bench/bench_*; do $$b; done

# Every program under every fault, bad input and signal; writes docs/reliability.md.
faults: build
	$(BUILD)/tests/fault_campaign --jobs $(JOBS) --markdown docs/reliability.md

# Each fuzz target FUZZ_SECONDS on one core (FUZZ_TARGETS: only those).
fuzz: setup
	@$(MAKE) --no-print-directory setup PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROBOT_FUZZ=ON \
		-DROBOT_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
