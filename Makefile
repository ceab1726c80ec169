# make run: install, build, run both daemons in the foreground (make start/stop: in the background). make test: install, build, run every test.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: deps web build test run start stop bench windows clean

deps:
	bash scripts/deps.sh

# The operator page alone (the build embeds it into qorv-base).
web: deps
	cd web && npm run build

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	bash scripts/run.sh build/$(PRESET)

start: build
	bash scripts/start.sh build/$(PRESET)

stop:
	bash scripts/stop.sh build/$(PRESET)

# Builds every program for Windows with mingw-w64 (the installer embeds the others).
windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

bench: build
	bash bench/run.sh build/$(PRESET)

clean:
	rm -rf build
