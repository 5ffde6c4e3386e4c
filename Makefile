# The two set-up commands of the README:
#   make run    installs what is missing, builds the Release engine and starts it here,
#               where the shipped weights file `eval` lies
#   make test   the same set-up, then builds everything and runs the whole test suite

BUILD_DIR ?= build
# The builds' own makes would print every folder they enter and leave.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 6 ] && n=6; echo $$n)
PACKAGES := cmake g++ libgtest-dev libcli11-dev help2man

.PHONY: run test deps configure clean check-sanitize fuzz

run: configure
	cmake --build $(BUILD_DIR) --target orvane -j $(JOBS)
	./$(BUILD_DIR)/orvane

# On a terminal ctest shows its progress on one line, redrawn; into a log a line a test.
test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && if [ -t 1 ]; then progress=--progress; fi; ctest --output-on-failure -j $(JOBS) $${progress-}

configure: deps
	$(call configure_native,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release)

# The engine and orvane-dev of a build for this machine are profile-guided: an instrumented
# build beside it runs orvane-dev bench first, and the compiler lays the code out by the
# counts it gathered (cmake/profile_build.sh, docs/speed.md). PROFILE=off builds without.
# Cross builds and the sanitizer builds never are.
PROFILE ?= on
ifeq ($(filter on off,$(PROFILE)),)
$(error PROFILE=$(PROFILE): give on or off)
endif
# $(call configure_native,DIR,CMAKE_ARGUMENTS) configures DIR for this machine.
configure_native = $(if $(filter on,$(PROFILE)),JOBS=$(JOBS) sh cmake/profile_build.sh $(1) $(2),cmake --log-level=WARNING -S . -B $(1) $(2) -DORVANE_PROFILE=)

# Installs the Debian packages that are not installed yet, as root or through sudo.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then sudo=""; \
	  elif command -v sudo >/dev/null 2>&1; then sudo="sudo"; \
	  else echo "missing packages:$$missing (install them as root)" >&2; exit 1; fi; \
	  echo "installing:$$missing"; \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get update && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

clean:
	rm -rf $(BUILD_DIR)

# make check-sanitize: the whole suite, then four-thread searches of a few seconds each
# through the real engine, under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, each build in a folder of its own. Any report fails the run.
SANITIZE_BUILDS := asan:address,undefined tsan:thread
SANITIZE_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
                ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
SANITIZE_SEARCH_MS ?= 3000

check-sanitize: deps
	@set -e; for build in $(SANITIZE_BUILDS); do \
	  dir=build-$${build%%:*}; sanitizers=$${build#*:}; \
	  echo "== $$dir: -fsanitize=$$sanitizers"; \
	  cmake -S . -B $$dir -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=$$sanitizers \
	    -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all; \
	  cmake --build $$dir -j $(JOBS); \
	  (cd $$dir && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)); \
	  $(SANITIZE_ENV) ORVANE_SEARCH_MS=$(SANITIZE_SEARCH_MS) \
	    $$dir/orvane_tests --gtest_filter=UciStress.ThreadedSearches; \
	done

# make check-docs: the documented examples (every block marked runnable) at a small size,
# each page's in a fresh clone of HEAD, with this build's programs (tests/docs/check_examples.sh).
.PHONY: check-docs

check-docs: PACKAGES += git
check-docs: configure
	cmake --build $(BUILD_DIR) --target orvane orvane-dev orvane_tests -j $(JOBS)
	sh tests/docs/check_examples.sh $(BUILD_DIR)

# make fuzz: builds the libFuzzer targets with clang in build-fuzz, then runs each for
# FUZZ_SECONDS on a scratch corpus grown from the committed seeds (docs/testing.md).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fen uci weights data

fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) clang libclang-rt-14-dev"
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) $(foreach t,$(FUZZ_TARGETS),--target fuzz_$(t))
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus-$$t; \
	  build-fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=3 -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/finding-$$t- build-fuzz/corpus-$$t fuzz/corpus/$$t; \
	done

# Builds that users install:
#   make install PREFIX=DIR   the engine, orvane-dev, the weights, the launcher `orvane` and
#                             the manual pages under DIR
#   make package              a Debian package for any 64-bit PC, checked by unpacking it
#   make check-package        the same, then checked by lintian, Debian's package checker
# The package's maintainer is DEBFULLNAME <DEBEMAIL> when they are set (cmake/install.cmake).
# ARCH picks the processor (native, x86-64-v2, x86-64-v3, x86-64; see cmake/arch.cmake).
ARCH ?= native
PREFIX ?= /usr/local
PACKAGE_DIR ?= build-package
PACKAGE_ARCH ?= x86-64-v2

.PHONY: install package check-package

install: deps
	$(call configure_native,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release -DORVANE_ARCH=$(ARCH))
	cmake --build $(BUILD_DIR) --target orvane orvane-dev orvane_docs -j $(JOBS)
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

package: PACKAGES += dpkg-dev file
package: deps
	$(call configure_native,$(PACKAGE_DIR),-DCMAKE_BUILD_TYPE=Release -DORVANE_ARCH=$(PACKAGE_ARCH) -DORVANE_INSTALL_BINDIR=games)
	cmake --build $(PACKAGE_DIR) --target orvane orvane-dev orvane_docs -j $(JOBS)
	rm -f $(PACKAGE_DIR)/orvane_*.deb
	cd $(PACKAGE_DIR) && cpack -G DEB
	sh tests/install/launcher_test.sh deb $(PACKAGE_DIR)/orvane_*.deb games

check-package: PACKAGES += lintian
check-package: package
	sh tests/install/lintian_check.sh $(PACKAGE_DIR)/orvane_*.deb

# Other systems, cross-built here (README: "Other systems"):
#   make windows           the engine for 64-bit Windows, build-windows/orvane.exe, linked
#                          statically (WINDOWS_ARCH as ARCH above; x86-64-v2 by default)
#   make windows-package   build-windows/orvane-VERSION-windows-x86-64.zip: orvane.exe, eval,
#                          LICENSE.txt and README.txt
#   make package-arm64     the Debian package for 64-bit ARM, made as `make package` makes
#                          the PC's: build-package-arm64/orvane_VERSION_arm64.deb (its
#                          orvane-dev runs under qemu-aarch64 for the manual page)
#   make check-package-arm64   the same, then checked by lintian
#   make check-cross       all three, checked by running them under wine64 and qemu-aarch64
#                          against this machine's build (tests/cross)
WINDOWS_DIR ?= build-windows
WINDOWS_ARCH ?= x86-64-v2
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix
ARM64_PACKAGE_DIR ?= build-package-arm64
ARM64_PACKAGES := g++-aarch64-linux-gnu dpkg-dev file qemu-user
CROSS_CHECK_PACKAGES := wine64

.PHONY: windows windows-package package-arm64 check-package-arm64 check-cross

windows: PACKAGES += $(WINDOWS_PACKAGES)
windows: deps
	cmake -S . -B $(WINDOWS_DIR) --toolchain cmake/toolchain-x86-64-windows.cmake -DCMAKE_BUILD_TYPE=Release -DORVANE_ARCH=$(WINDOWS_ARCH)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

windows-package: windows
	rm -f $(WINDOWS_DIR)/orvane-*-windows-x86-64.zip
	cd $(WINDOWS_DIR) && cpack -G ZIP

package-arm64: PACKAGES += $(ARM64_PACKAGES)
package-arm64: deps
	cmake -S . -B $(ARM64_PACKAGE_DIR) --toolchain cmake/toolchain-arm64-linux.cmake -DCMAKE_BUILD_TYPE=Release -DORVANE_ARCH=armv8-a -DORVANE_INSTALL_BINDIR=games
	cmake --build $(ARM64_PACKAGE_DIR) -j $(JOBS)
	rm -f $(ARM64_PACKAGE_DIR)/orvane_*.deb
	cd $(ARM64_PACKAGE_DIR) && cpack -G DEB

check-package-arm64: PACKAGES += lintian
check-package-arm64: package-arm64
	sh tests/install/lintian_check.sh $(ARM64_PACKAGE_DIR)/orvane_*.deb

check-cross: PACKAGES += $(WINDOWS_PACKAGES) $(ARM64_PACKAGES) $(CROSS_CHECK_PACKAGES)
check-cross: configure
	cmake --build $(BUILD_DIR) --target orvane orvane-dev orvane_cross_check orvane_eval_bits -j $(JOBS)
	@$(MAKE) --no-print-directory windows-package PACKAGES="$(PACKAGES)"
	@$(MAKE) --no-print-directory package-arm64 PACKAGES="$(PACKAGES)"
	sh tests/cross/windows_check.sh $(BUILD_DIR) $(WINDOWS_DIR)
	sh tests/cross/arm64_check.sh $(BUILD_DIR) $(ARM64_PACKAGE_DIR)

# make check-cluster: starts a one-node Slurm cluster on this machine (tests/cluster/cluster.sh,
# all its daemons on the loopback address, stopped at the end) and runs the cluster checks
# on it: the scheduler's own commands, then the training loop through the scheduler
# against the same loop run here. Needs root; installs Debian's munge and slurm-wlm.
.PHONY: check-cluster

check-cluster: PACKAGES += munge slurm-wlm iproute2
check-cluster: configure
	cmake --build $(BUILD_DIR) --target orvane-dev -j $(JOBS)
	bash tests/cluster/cluster.sh bash tests/cluster/check.sh $(BUILD_DIR)
