# make run   sets up this machine, builds, and serves MCP on 127.0.0.1:8091
#            (make run PUBLIC_URL=https://… runs the full node behind a proxy)
# make test  sets up this machine, builds everything and runs every test
# make web   builds the web interface into web/dist (the core module first)
# make sanitize  builds again in build/sanitize under AddressSanitizer and UBSan
#                and runs every test there (make test ends with it)
# make tsan  the same in build/tsan under ThreadSanitizer (not part of make test)
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

BUILD := build
WASM_BUILD := $(BUILD)/wasm
SANITIZE_BUILD := $(BUILD)/sanitize
TSAN_BUILD := $(BUILD)/tsan
JOBS := $(shell nproc)

# Debian's emcc finds acorn and its other Node modules here.
export NODE_PATH := /usr/share/nodejs

.PHONY: deps build wasm web sanitize tsan test run clean
.DEFAULT_GOAL := build

deps:
	scripts/install-deps

# Configure once; afterwards ninja re-runs CMake itself when a list changes.
define native_build
	test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	ninja -C $(BUILD)
endef

# $(call sanitize_test,<build dir>,<build type>)
define sanitize_test
	test -f $(1)/build.ninja || cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2)
	ninja -C $(1)
	ctest --test-dir $(1) --output-on-failure --no-tests=error -j$(JOBS)
endef

define wasm_build
	test -f $(WASM_BUILD)/build.ninja || emcmake cmake -S wasm -B $(WASM_BUILD) -G Ninja
	ninja -C $(WASM_BUILD)
endef

# The web interface (web/dist): the core module, then the page's scripts.
define web_build
	cd web && npx tsc --noEmit -p . && ORVANE_WASM_DIR=$(abspath $(WASM_BUILD)) npx vite build --logLevel warn
endef

build: deps
	$(native_build)

wasm: deps
	$(wasm_build)

web: deps
	$(wasm_build)
	$(web_build)

# The page first: the desktop embeds web/dist when it is built, and its
# tests on the real page exist only then.
test: deps
	$(wasm_build)
	$(web_build)
	$(native_build)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j$(JOBS)
	node wasm/test/check.mjs $(WASM_BUILD)
	cd web && ORVANE_WASM_DIR=$(abspath $(WASM_BUILD)) ORVANE_BUILD_DIR=$(abspath $(BUILD)) npx vitest run
	$(call sanitize_test,$(SANITIZE_BUILD),Sanitize)

sanitize: deps
	$(call sanitize_test,$(SANITIZE_BUILD),Sanitize)

tsan: deps
	$(call sanitize_test,$(TSAN_BUILD),Thread)

run: deps
	$(native_build)
	@echo "orvane-runner on $${ORVANE_DATA_DIR:-$${XDG_DATA_HOME:-$$HOME/.local/share}/orvane} (Ctrl-C stops it)."
	@echo "In another shell: $(BUILD)/bin/orvane-runner mcp-keys add my-client; see README.md, Connecting an MCP client"
	$(if $(PUBLIC_URL),ORVANE_MCP_PUBLIC_URL=$(PUBLIC_URL) $(BUILD)/bin/orvane-runner serve --tick $(or $(TICK),300),$(BUILD)/bin/orvane-runner serve-local --local 127.0.0.1:8091)

clean:
	rm -rf $(BUILD)
