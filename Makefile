# make run    installs what is missing, builds and starts the application
# make test   installs what is missing, builds and runs every test suite
# make bench  builds and runs the benchmarks
# make fuzz   builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test bench fuzz clean

deps:
	@./scripts/install-deps.sh

build: deps
	@cd ui && npm run build --silent > /dev/null
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/olvane-ink

test: build
	@./scripts/run-tests.sh $(BUILD)

bench: build
	@./bench/run.sh $(BUILD)

fuzz: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-60} ./tests/fuzz/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
