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
	libgtest-dev libbenchmark-dev libx11-dev xvfb xdotool openssh-server openssh-client xauth \
	img2pdf

# Only the benchmarks need these: the instruction counts, the peer reader
# and the font of its walls.
BENCH_PACKAGES := valgrind libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng \
	libfreetype-dev fonts-dejavu-core

# Only make fuzz needs these: clang and its libFuzzer runtime.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

MAKEFLAGS += --no-print-directory

.PHONY: setup build test test-sanitize test-robot demo alignment-map vision-map bench bench-setup format \
	clean faults fuzz
.PHONY: cross-setup cross test-cross test-robot-arm64 package package-amd64
.PHONY: wall-sheet

# One line per step; the package manager's and CMake's own output go to logs
# under $(BUILD)/, shown only when a step fails.
setup:
	@mkdir -p $(BUILD); \
	missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -z "$$missing" ]; then \
		echo "set-up: every Debian package needed is installed"; \
	else \
		echo "set-up: installing" $$missing "(log in $(BUILD)/setup.log)"; \
		{ $(SUDO) apt-get -o DPkg::Lock::Timeout=900 update -qq && \
		  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get -o DPkg::Lock::Timeout=900 \
			install -y -qq --no-install-recommends $$missing; } > $(BUILD)/setup.log 2>&1 || \
		{ tail -n 20 $(BUILD)/setup.log; echo "set-up: apt-get failed (log in $(BUILD)/setup.log)"; exit 1; }; \
	fi

$(BUILD)/CMakeCache.txt: | setup
	@echo "set-up: configuring $(BUILD)/ with CMake (log in $(BUILD)/configure.log)"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > $(BUILD)/configure.log 2>&1 || \
		{ cat $(BUILD)/configure.log; rm -f $(BUILD)/CMakeCache.txt; exit 1; }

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

# The device layer and the five programs on the kernel's own drivers, in an
# emulated machine laid out like the robot (docs/robot.md). ROBOT_TEST_FILTER
# picks tests by gtest's filter.
test-robot: build
	nice bash tests/robot/setup.sh
	bash tests/robot/run.sh tests/robot/suite.sh 1800

# The main program on the simulated robot: 80 cm out and 15 degrees off
# square, digits "7 3" on the wall, DIST typed at the prompt. The terminal
# gets the run with each region picture folded into one line; the whole
# output is kept in $(DEMO_DIR)/output.txt.
demo: setup $(BUILD)/CMakeCache.txt
	@echo "set-up: building in $(BUILD)/ (log in $(BUILD)/build.log)"
	@cmake --build $(BUILD) -j $(JOBS) > $(BUILD)/build.log 2>&1 || \
		{ grep -E -A3 'error|Error' $(BUILD)/build.log | head -n 40; \
		  echo "set-up: the build failed (log in $(BUILD)/build.log)"; exit 1; }
	@rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)/img
	@echo "demo: align_read_run on the simulated robot, $(DIST) typed at the prompt"
	@cd $(DEMO_DIR) && { printf '%s\n' "$(DIST)" | ../bin/robot_sim \
		$(if $(WORLD),--world $(abspath $(WORLD))) \
		--trace trace.jsonl --plot trajectory.png --report \
		-- ../bin/align_read_run 2>&1; echo $$? > status; } | tee output.txt | \
		awk -v full=$(DEMO_DIR)/output.txt -f $(CURDIR)/tools/fold_pictures.awk; \
		status=$$(cat status); rm -f status; \
		echo "demo: the whole output in $(DEMO_DIR)/output.txt; the photograph and the stages in $(DEMO_DIR)/img/"; \
		exit $$status

# The built-in world's cone-beam rangers, then the same robot with rays
# for comparison.
alignment-map: build
	$(BUILD)/bin/alignment_map --png $(BUILD)/alignment_map.png
	$(BUILD)/bin/alignment_map --beam ray --png $(BUILD)/alignment_map_ray.png

# The block glyphs the reader was built for, then ordinary type.
vision-map: build
	$(BUILD)/bin/vision_map --png $(BUILD)/vision_map.png
	$(BUILD)/bin/vision_map --font hershey_simplex --png $(BUILD)/vision_map_type.png

# The built-in wall at true size, one A4 page a digit: PNG at 300 dpi, and
# all pages in one PDF of the same size.
wall-sheet: build
	rm -rf $(BUILD)/wall-sheet && mkdir -p $(BUILD)/wall-sheet
	$(BUILD)/bin/wall_sheet --out $(BUILD)/wall-sheet/wall-sheet
	img2pdf --pagesize 210mmx297mm --imgsize 210mmx297mm -o $(BUILD)/wall-sheet/wall-sheet.pdf \
		$(BUILD)/wall-sheet/wall-sheet-*.png
	@echo "wall sheet: $(abspath $(BUILD))/wall-sheet/wall-sheet.pdf"

# The benchmarks' own packages, installed as setup installs the others.
bench-setup: setup
	@missing=$$(for p in $(BENCH_PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "bench: installing" $$missing "(log in $(BUILD)/bench-setup.log)"; \
		{ $(SUDO) apt-get -o DPkg::Lock::Timeout=900 update -qq && \
		  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get -o DPkg::Lock::Timeout=900 \
			install -y -qq --no-install-recommends $$missing; } > $(BUILD)/bench-setup.log 2>&1 || \
		{ tail -n 20 $(BUILD)/bench-setup.log; echo "bench: apt-get failed (log in $(BUILD)/bench-setup.log)"; exit 1; }; \
	fi


# One table, printed and written to docs/performance.md. The configure step
# runs again so that it finds the peer reader just installed.
bench: bench-setup $(BUILD)/CMakeCache.txt
	@cmake -S . -B $(BUILD) > $(BUILD)/configure.log 2>&1 || { cat $(BUILD)/configure.log; exit 1; }
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/bench_report --out docs/performance.md

# Every program under every fault, bad input and signal; writes docs/reliability.md.
faults: build
	$(BUILD)/tests/fault_campaign --jobs $(JOBS) --markdown docs/reliability.md

# Each fuzz target FUZZ_SECONDS on one core (FUZZ_TARGETS: only those).
fuzz: setup
	@$(MAKE) setup PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROBOT_FUZZ=ON \
		-DROBOT_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The robot's arm64 build: cross-compiled against a sysroot of Debian's arm64
# packages, its tests run under qemu-user.
SYSROOT ?= $(BUILD)/sysroot-arm64
CROSS_BUILD ?= $(BUILD)/arm64
CROSS_PACKAGES := g++-aarch64-linux-gnu qemu-user qemu-user-binfmt mmdebstrap dpkg-dev file

cross-setup:
	@$(MAKE) --no-print-directory setup PACKAGES="$(CROSS_PACKAGES)"
	sh cmake/arm64-sysroot.sh $(SYSROOT)

# The arm64 tests drive the programs from this machine's simulator unless
# CROSS_SIM=emulated: emulated, its start-up alone takes longer than the first
# fault of some worlds is set to wait. Chosen here, as it is compiled into the
# tests.
CROSS_SIM ?= native
CROSS_SIM_PROGRAM := $(abspath $(if $(filter native,$(CROSS_SIM)),$(BUILD),$(CROSS_BUILD)))/bin/robot_sim

cross: cross-setup
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		-DROBOT_SYSROOT=$(abspath $(SYSROOT)) -DROBOT_SIM_PROGRAM=$(CROSS_SIM_PROGRAM)
	cmake --build $(CROSS_BUILD) -j $(JOBS)

# The programs a test starts run through binfmt_misc. CROSS_TESTS picks tests
# by ctest's -R.
CROSS_TESTS ?=
test-cross: cross $(if $(filter native,$(CROSS_SIM)),build)
	$(SUDO) sh cmake/qemu-binfmt.sh
	cd $(CROSS_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900 \
		$(if $(CROSS_TESTS),-R '$(CROSS_TESTS)')

# The same device tests in an emulated arm64 machine (Debian's arm64 kernel,
# the arm64 programs). Its own cross build, as its tests start the arm64
# simulator; the directory is the one the machine looks in (machine.sh).
ROBOT_ARM64_BUILD := $(BUILD)/arm64-vm
test-robot-arm64: cross-setup
	cmake -S . -B $(ROBOT_ARM64_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		-DROBOT_SYSROOT=$(abspath $(SYSROOT)) \
		-DROBOT_SIM_PROGRAM=$(abspath $(ROBOT_ARM64_BUILD))/bin/robot_sim
	cmake --build $(ROBOT_ARM64_BUILD) -j $(JOBS) --target robot_kernel_test
	ARCH=arm64 nice bash tests/robot/setup.sh
	ARCH=arm64 SYSROOT=$(abspath $(SYSROOT)) bash tests/robot/run.sh tests/robot/suite.sh 3600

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
