# make run   — install what is missing, build, start Vantrel
# make test  — install what is missing, build, run every test suite
# make build — install what is missing and build
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A compiler cache, when the machine has one, is shared by every checkout of the tree.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR := 1
endif

.PHONY: all setup frontend build run test test-core test-frontend test-runtime test-e2e bench clean

all: build

setup:
	@bash scripts/setup.sh

FRONTEND_SOURCES := $(shell find frontend -path frontend/node_modules -prune -o -path frontend/dist -prune -o -path frontend/src/core/generated -prune -o -type f -print 2>/dev/null) src/app/commands.json tools/gen_commands.py

frontend/dist/index.html: $(FRONTEND_SOURCES)
	cd frontend && npm run build --silent
	@touch $@

frontend: setup frontend/dist/index.html

build: setup frontend
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vantrel $(ARGS)

test: build
	$(MAKE) --no-print-directory test-core test-frontend test-runtime test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-frontend:
	cd frontend && npm test --silent

test-runtime:
	python3 -m unittest discover -s runtime/tests -t runtime -v
	@if [ -d tools/tests ]; then python3 -m unittest discover -s tools/tests -t tools -v; fi

test-e2e:
	cd e2e && VANTREL_BIN=$(CURDIR)/$(BUILD)/vantrel npm test --silent

bench: build
	@for b in dispatch_bench bridge_bench list_cases_bench import_scan_bench; do echo "== $$b"; $(BUILD)/$$b; done
	bash bench/hash_throughput.sh $(BUILD)/hash_file_bench
	bash bench/startup.sh $(BUILD)/vantrel
	@echo "== search_bench"; $(BUILD)/search_bench

clean:
	rm -rf $(BUILD) frontend/dist frontend/src/core/generated
