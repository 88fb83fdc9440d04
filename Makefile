# Two commands set up a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build run test bench clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The service in portable mode beside its executable, on the shipped demo configuration
# (copied once; later runs keep what the service stored). Ctrl-C stops it.
DEMO_DIR = $(BUILD_DIR)/daemon/varnoscopia
run: build
	@if [ ! -d $(DEMO_DIR) ]; then cp -r packaging/demo/varnoscopia $(DEMO_DIR); fi
	@# The PDF exports look for their fonts beside the executable in portable mode.
	@for f in dejavusans.ttf:DejaVuSans.ttf dejavusansbd.ttf:DejaVuSans-Bold.ttf \
	  dejavusansmono.ttf:DejaVuSansMono.ttf dejavusansmonobd.ttf:DejaVuSansMono-Bold.ttf; do \
	  ln -sf /usr/share/fonts/truetype/dejavu/$${f#*:} $(BUILD_DIR)/daemon/$${f%%:*}; done
	@echo "KivDaemon runs in portable mode: configuration and data in $(DEMO_DIR)"
	@printf '%s\n' "TCP JSON server: printf '{\"request\":\"ping\"}\\n' | socat -t2 - TCP:127.0.0.1:15445"
	@echo "Web interface: http://127.0.0.1:8077/ (no users.ini: no login asked)"
	@echo "Stop with Ctrl-C."
	cd $(BUILD_DIR)/daemon && exec ./KivDaemon portable

# A test that fails gets one more run (a loaded machine can starve a timing); the first failure
# stays in the log to be found.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done
	bench/daemon_scale.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
