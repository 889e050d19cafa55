# make test: install what is missing, configure, build, and run every test under Wine.
# make demo: the same set-up and build, then the sample clients print a card on the simulator.
# make benchmark: the same set-up and build, then the benchmarks (not run by make test).
BUILD ?= build

.PHONY: all setup configure build test demo benchmark clean

all: build

setup:
	scripts/setup.sh

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake --preset mingw -B $(BUILD); fi

build: configure
	cmake --build $(BUILD)

test: build
	BUILD=$(BUILD) scripts/run-tests.sh

demo: build
	BUILD=$(BUILD) scripts/demo.sh

benchmark: build
	BUILD=$(BUILD) scripts/run-benchmarks.sh

clean:
	rm -rf $(BUILD)
