# The two commands of the README. Everything else goes through CMake.
BUILD_DIR := build
JOBS := $(shell nproc)
# CI sets ON; passed on every configure so that a later local run goes back to lenient.
WARNINGS_AS_ERRORS ?= OFF
CONFIGURE := cmake -S . -B $(BUILD_DIR) -G Ninja -DQEP_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)

.PHONY: run test

run:
	scripts/install-deps
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(BUILD_DIR)/bin/qep-desktop

test:
	scripts/install-deps
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
