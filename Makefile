# Front door of the build. `make run` starts the simulated board, `make test`
# builds every configuration and runs every test. Both install what is
# missing first (tools/setup.sh is quick when nothing is).

JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev
HOST    := build/host
ASAN    := build/asan
STRESS  := build/stress
TARGET  := build/target

.PHONY: all setup host asan stress target run test test-host test-asan test-stress clean

all: host

setup:
	@sh tools/setup.sh

$(HOST)/build.ninja: | setup
	$(CMAKE) -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo

host: setup $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

asan: setup
	@test -f $(ASAN)/build.ninja || $(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTALLOW_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

stress: setup
	@test -f $(STRESS)/build.ninja || $(CMAKE) -S . -B $(STRESS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOW_GC_STRESS=ON
	cmake --build $(STRESS) -j $(JOBS)

target: setup
	@test -f $(TARGET)/build.ninja || $(CMAKE) -S . -B $(TARGET) -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
	cmake --build $(TARGET) -j $(JOBS)
	@sh tools/target_size.sh $(TARGET)

run: host
	$(HOST)/tallow $(ARGS)

test-host: host
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)
	sh tools/check_static_init.sh $(HOST)

test-asan: asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

test-stress: stress
	cd $(STRESS) && ctest --output-on-failure -j $(JOBS)

test: test-host test-asan test-stress target

clean:
	rm -rf build
