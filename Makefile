# make run    installs what is missing, builds and starts the application
# make test   installs what is missing, builds and runs every test suite
# make bench  builds and runs the benchmarks
# make fuzz   builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60)
# make load-check   two fresh clones run make test side by side (CORES=0,1 pins both to two cores)
BUILD ?= build
JOBS ?= $(shell nproc)
# Developer and CI builds treat warnings as errors.
CMAKE_FLAGS ?=
CMAKE_ARGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVANE_WERROR=ON $(CMAKE_FLAGS)

.PHONY: deps ui configure build run test bench fuzz load-check clean

deps:
	@./scripts/install-deps.sh

# The interface is built only when its sources, settings or lock file changed.
ui: deps
	@./scripts/build-ui.sh

# CMake runs again only for a new build folder or other flags; the build
# itself notices changed CMake files.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.olvane-cmake-args 2>/dev/null)" != "$(CMAKE_ARGS)" ]; then \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS) > /dev/null && echo "$(CMAKE_ARGS)" > $(BUILD)/.olvane-cmake-args; \
	fi

build: ui configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/olvane-ink

test: build
	@./scripts/run-tests.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target olvane-benchmarks
	@./bench/run.sh $(BUILD)

fuzz: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-60} ./tests/fuzz/run.sh $(BUILD)

load-check:
	@./scripts/load-check.sh $(if $(CORES),--cores $(CORES))

clean:
	rm -rf $(BUILD)
