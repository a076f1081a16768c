# Thin wrapper over the CMake presets. `make test` is all a fresh Debian
# machine needs: it installs the packages, builds and runs every test.
PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: deps build test asan tsan fuzz demo bench clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET)

asan:
	$(MAKE) test PRESET=asan

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
