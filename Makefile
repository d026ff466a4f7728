# Every command here does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
DIST ?= 50
WORLD ?=
DEMO_DIR := $(BUILD)/demo

PACKAGES := cmake g++ make pkg-config git clang-format \
	libopencv-dev nlohmann-json3-dev libcli11-dev libgpiod-dev libi2c-dev \
	libgtest-dev libbenchmark-dev xvfb xdotool openssh-server openssh-client xauth

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup build test test-sanitize demo alignment-map vision-map bench format clean
.PHONY: cross-setup cross test-cross package package-amd64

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

# The robot's arm64 build: cross-compiled against a sysroot of Debian's arm64
# packages, its tests run under qemu-user.
SYSROOT ?= $(BUILD)/sysroot-arm64
CROSS_BUILD ?= $(BUILD)/arm64
CROSS_PACKAGES := g++-aarch64-linux-gnu qemu-user qemu-user-binfmt mmdebstrap dpkg-dev file

cross-setup:
	@$(MAKE) --no-print-directory setup PACKAGES="$(CROSS_PACKAGES)"
	sh cmake/arm64-sysroot.sh $(SYSROOT)

cross: cross-setup
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		-DROBOT_SYSROOT=$(abspath $(SYSROOT))
	cmake --build $(CROSS_BUILD) -j $(JOBS)

# The programs a test starts run through binfmt_misc. The simulator is this
# machine's own unless CROSS_SIM=emulated: emulated, its start-up alone takes
# longer than the first fault of some worlds is set to wait.
CROSS_SIM ?= native
test-cross: cross $(if $(filter native,$(CROSS_SIM)),build)
	$(SUDO) sh cmake/qemu-binfmt.sh
	cmake $(CROSS_BUILD) -DROBOT_SIM_PROGRAM=$(abspath \
		$(if $(filter native,$(CROSS_SIM)),$(BUILD),$(CROSS_BUILD)))/bin/robot_sim
	cmake --build $(CROSS_BUILD) -j $(JOBS)
	cd $(CROSS_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

# Debian packages of the programs and objects, for amd64 and for arm64, each
# checked: contents, Depends against what the programs link, programs run.
package: build cross
	cd $(BUILD) && cpack
	cd $(CROSS_BUILD) && cpack
	sh tests/package/package_test.sh $(BUILD) $(CROSS_BUILD) $(SYSROOT)

# The amd64 package alone, without the arm64 sysroot and build.
package-amd64: build
	cd $(BUILD) && cpack
	sh tests/package/package_test.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
