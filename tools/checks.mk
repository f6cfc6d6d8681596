# The checks of tools/test.sh and what each one needs, for make to run side by side under one job
# budget (make -j N): the four builds share the budget through make's job server (their recipes
# are marked + and their scripts leave out a -j of their own, tools/jobs.bash), clang-tidy goes
# file by file beside the builds, and the fixed-length fuzz runs, the package check and the
# untimed browser tests, which leave most of their cores idle, overlap the compiles. The tests
# that start X servers or hold a page to the clock come afterwards, on a machine that nothing else
# loads: there a window's events or a race's pace would come late.
# Run from the top of the tree: make -f tools/checks.mk -j"$(nproc)" --output-sync=recurse
# (recurse and not target: make holds back the output of the recipes marked + only so, and each
# check's output is then shown whole when it ends). Any failing check stops the run.
CHECKS_MK := $(lastword $(MAKEFILE_LIST))
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.DELETE_ON_ERROR:

CORES := $(shell nproc)
# The untimed browser tests' processes side by side, a test class each at a time: mostly waiting
# on pages, but each a browser beside the compiles, so one for every four cores, up to three.
WEB_TEST_JOBS := $(shell echo $$(( $(CORES) < 4 ? 1 : ($(CORES) < 12 ? $(CORES) / 4 : 3) )))
# For the marks of the files clang-tidy passed: each run checks every file again, so they go to a
# directory of the run's own (tools/test.sh makes it and removes it afterwards; run without it,
# make leaves its own in /tmp).
ifndef CHECKS_DIR
CHECKS_DIR := $(shell mktemp -d)
endif
TIDY_SOURCES := $(shell find host services coursefile game maker tests tools -name '*.cpp' | sort)
STARTED := $(shell date +%s)
# The last line of each check's output: when it passed, counted from the start of the checks.
passed = @echo "== $@ passed $$(($$(date +%s) - $(STARTED))) s into the checks"

.PHONY: all configure-normal native-programs build-normal package tidy tidy-files fuzz \
        configure-sanitize build-sanitize web-build web-test ctest-normal ctest-sanitize \
        web-test-timed
all: build-sanitize web-test tidy package fuzz ctest-normal ctest-sanitize web-test-timed

# What loads the machine.
BUSY := native-programs build-normal build-sanitize web-build fuzz tidy package web-test

# The normal build, with compiler warnings as errors, and the Debian package made from it: its
# contents, an unpacked copy run, lintian.
configure-normal:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKIVO_WERROR=ON \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
build-normal: native-programs
	+cmake --build build
	$(passed)
# What the browser tests need of it, built first: the programs for their headless references, the
# relay for the shared page's, and the guest that plays a match against the page from behind a
# home router.
native-programs: configure-normal
	+cmake --build build --target kivo kivomake kivo-relay match_guest
package: build-normal
	bash tools/package_test.sh build
	$(passed)

# clang-tidy on the normal build's compile commands (no generated header is included, so they
# need the configured build only), a file a job; only the output of files with findings is shown,
# and any finding fails. The files go in a make of their own, which takes its jobs from the job
# server as the builds do: in this one they would queue ahead of the checks that the builds let
# start later.
tidy: configure-normal
	+$(MAKE) -f $(CHECKS_MK) CHECKS_DIR=$(CHECKS_DIR) tidy-files
	@echo "clang-tidy: no findings in $(words $(TIDY_SOURCES)) files"
	$(passed)
tidy-files: $(TIDY_SOURCES:%.cpp=$(CHECKS_DIR)/tidy/%.ok)
$(CHECKS_DIR)/tidy/%.ok: %.cpp
	@mkdir -p $(@D)
	@clang-tidy -p build --quiet $< >$@.log 2>&1 || { cat $@.log; exit 1; }
	@touch $@

# The readers fuzzed for a short while (FUZZ_SECONDS, default 30) in build-fuzz/.
fuzz:
	+bash tools/fuzz.sh
	$(passed)

# The AddressSanitizer + UndefinedBehaviorSanitizer build.
configure-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SANITIZE=ON \
	  -DKIVO_BENCHMARKS=OFF -DBUILD_TESTING=ON -DKIVO_WERROR=ON >/dev/null
build-sanitize: configure-sanitize
	+cmake --build build-sanitize
	$(passed)

# The browser build: the site built with Emscripten into build-web/, driven in headless Chromium
# and compared picture by picture with the headless host of the normal build.
web-build:
	+bash tools/web.sh --build
	$(passed)
web-test: web-build native-programs
	python3 tools/web_test.py --site build-web --native build --jobs $(WEB_TEST_JOBS) --timed none
	$(passed)

# The quiet checks: the tests in the normal build and in the sanitizer build side by side, the
# cores shared between them, then the timed browser tests alone. They wait for what loads the
# machine when all the checks run; one asked for by name waits only for what it needs and has all
# the cores.
ifeq ($(filter-out all,$(or $(MAKECMDGOALS),all)),)
QUIET_ORDER := yes
CTEST_NORMAL_JOBS := $(shell echo $$(( ($(CORES) + 1) / 2 )))
CTEST_SANITIZE_JOBS := $(shell echo $$(( $(CORES) > 1 ? $(CORES) / 2 : 1 )))
else
CTEST_NORMAL_JOBS := $(CORES)
CTEST_SANITIZE_JOBS := $(CORES)
endif
ctest-normal: build-normal $(if $(QUIET_ORDER),$(BUSY))
	ctest --test-dir build --output-on-failure -j$(CTEST_NORMAL_JOBS)
	$(passed)
ctest-sanitize: build-sanitize $(if $(QUIET_ORDER),$(BUSY))
	ctest --test-dir build-sanitize --output-on-failure -j$(CTEST_SANITIZE_JOBS)
	$(passed)
web-test-timed: web-build native-programs $(if $(QUIET_ORDER),ctest-normal ctest-sanitize)
	python3 tools/web_test.py --site build-web --native build --timed only
	$(passed)
