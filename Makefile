# The two commands of the README. Everything else goes through CMake.
BUILD_DIR := build
JOBS := $(shell nproc)
# ON in every build, CI's too, so that both share build/ without rebuilding it; OFF (a full
# rebuild) only for a compiler with warnings that ours lacks.
WARNINGS_AS_ERRORS ?= ON
BUILD := scripts/install-deps \
  && cmake -S . -B $(BUILD_DIR) -G Ninja -DQEP_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS) \
  && cmake --build $(BUILD_DIR) -j $(JOBS)
# Two makes in one clone take turns over build/ while they install, build and test; qep-desktop
# runs outside the lock, so an open window keeps no make waiting.
LOCKED := scripts/build-lock $(BUILD_DIR)

.PHONY: run test

run:
	$(LOCKED) sh -c '$(BUILD)'
	$(BUILD_DIR)/bin/qep-desktop

test:
	$(LOCKED) sh -c '$(BUILD) && ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300'
