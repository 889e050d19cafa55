# make test: install what is missing, configure, build, and run every test under Wine.
BUILD ?= build

.PHONY: all setup configure build test clean

all: build

setup:
	scripts/setup.sh

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake --preset mingw -B $(BUILD); fi

build: configure
	cmake --build $(BUILD)

test: build
	BUILD=$(BUILD) scripts/run-tests.sh

clean:
	rm -rf $(BUILD)
