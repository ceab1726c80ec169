# make run: install, build, start both daemons. make test: install, build, run every test.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: deps build test run bench clean

deps:
	bash scripts/deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	bash scripts/run.sh build/$(PRESET)

bench: build
	bash bench/run.sh build/$(PRESET)

clean:
	rm -rf build
