# Thin wrapper over the CMake presets. `make test` is all a fresh Debian
# machine needs: it installs the packages, builds and runs every test.
PRESET ?= release
JOBS ?= $(shell nproc)

# `make` alone builds (packages, then the preset); it runs no tests.
.DEFAULT_GOAL := build

.PHONY: deps build test asan tsan fuzz demo bench package clean format format-check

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

# The Debian packages of the release build, build/release/*.deb:
# libthinning-filter1, thinning-filter, thinning-filter-dialog and
# libthinning-filter-dev.
package: build
	cd build/$(PRESET) && cpack -G DEB

# Builds everything, then thins the bundled sample with the built thin and
# plug-in. The pictures land in the build folder.
DEMO_DIR = $(CURDIR)/build/$(PRESET)/demo
demo: build
	@mkdir -p $(DEMO_DIR)
	build/$(PRESET)/host/thin --stats --overlay $(DEMO_DIR)/sample-overlay.png \
	  examples/sample.pbm $(DEMO_DIR)/sample-skeleton.png
	@echo
	@echo "The skeleton of examples/sample.pbm:  $(DEMO_DIR)/sample-skeleton.png"
	@echo "The sample in grey, skeleton in red:  $(DEMO_DIR)/sample-overlay.png"

# Lays out every tracked C and C++ source as .clang-format says; CI checks it.
format: deps
	scripts/check-format --fix

format-check: deps
	scripts/check-format

clean:
	rm -rf build
