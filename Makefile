# make run   — install what is missing, build, start Vantrel
# make test  — install what is missing, build, run every test suite
# make build — install what is missing and build
BUILD ?= build
# The core and its tests again under AddressSanitizer and UndefinedBehaviorSanitizer, unoptimised
# (the instrumentation costs more compile time than the plain build's optimiser: about one and a
# half times the plain build), and its tests run beside the plain ones.
ASAN_BUILD ?= build-asan
# Debug information is line tables only: backtraces, sanitizer reports and a debugger's stepping
# keep file and line, and the two builds fit in about a third of the disk. (Compressing it, -gz,
# saved a tenth of the objects' size for a tenth more compile time.)
DEBUG_INFO ?= -g1
ASAN_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug '-DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO)' -DVT_SANITIZE=ON
# That tree is compiled with Clang where it is installed: its instrumentation compiles in under
# half GCC's time for the same checks. The plain tree stays with the default compiler.
ASAN_CXX ?= $(shell command -v clang++-16 2>/dev/null)
ASAN_CC ?= $(shell command -v clang-16 2>/dev/null)
ifneq ($(ASAN_CXX),)
ASAN_CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=$(ASAN_CXX) -DCMAKE_C_COMPILER=$(ASAN_CC)
endif
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG'
# A compiler cache, when the machine has one, is shared by every checkout of the tree.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR := 1
endif

# The tests start the interpreter thousands of times. Where python3 is a version manager's shim
# (pyenv runs a dozen shell scripts before each start), the tests get the interpreter it resolves
# to, found once here, first on their PATH.
PYTHON_DIR := $(shell python3 -c 'import os, sys; print(os.path.dirname(os.path.realpath(sys.executable)))' 2>/dev/null)
ifneq ($(PYTHON_DIR),)
test test-core test-frontend test-runtime test-e2e: export PATH := $(PYTHON_DIR):$(PATH)
endif
# The tests start the stand-in's interpreter thousands of times, from fresh copies of it. Its
# compiled code is kept for the run under the build tree (never in the source tree or a copy), so
# that only a copy's first start compiles it, even where the environment asks for no compiled files.
test-core test-e2e: export PYTHONPYCACHEPREFIX := $(CURDIR)/$(BUILD)/pycache
test-core test-e2e: export PYTHONDONTWRITEBYTECODE :=

.PHONY: all setup frontend build build-asan run test test-core test-frontend test-runtime test-e2e bench clean package

all: build

setup:
	@bash scripts/setup.sh

FRONTEND_SOURCES := $(shell find frontend -path frontend/node_modules -prune -o -path frontend/dist -prune -o -path frontend/src/core/generated -prune -o -type f -print 2>/dev/null) src/app/commands.json tools/gen_commands.py VERSION

frontend/dist/index.html: $(FRONTEND_SOURCES)
	cd frontend && npm run build --silent
	@touch $@

frontend: setup frontend/dist/index.html

# The two trees the tests run are test builds: they take the update key that a test signs with from
# the environment. The release package is built apart, without that (see `package`).
TEST_BUILD_FLAGS := -DVT_TEST_UPDATE_KEY=ON

build: setup frontend
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(TEST_BUILD_FLAGS) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup frontend
	@cmake -S . -B $(ASAN_BUILD) -G Ninja $(ASAN_CMAKE_FLAGS) $(filter -DCMAKE_%_LAUNCHER=%,$(CMAKE_FLAGS)) $(TEST_BUILD_FLAGS) > /dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vantrel $(ARGS)

test: build build-asan
	$(MAKE) --no-print-directory test-core test-frontend test-runtime test-e2e

# The plain and the sanitizer test runs go side by side; a run's whole log is shown when it
# failed, its summary when it passed.
test-core:
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) > $(BUILD)/ctest.log 2>&1 & plain=$$!; \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) > $(ASAN_BUILD)/ctest.log 2>&1 & asan=$$!; \
	wait $$plain; plain_rc=$$?; wait $$asan; asan_rc=$$?; \
	for run in "$(BUILD) $$plain_rc" "$(ASAN_BUILD) $$asan_rc"; do \
	  set -- $$run; echo "== core tests in $$1"; \
	  if [ $$2 -eq 0 ]; then grep -E "tests passed|Total Test time" $$1/ctest.log; else cat $$1/ctest.log; fi; \
	done; \
	[ $$plain_rc -eq 0 ] && [ $$asan_rc -eq 0 ]

# One test worker per job: left to itself vitest keeps a core free, which on two cores is one worker.
test-frontend:
	cd frontend && npm test --silent -- --maxWorkers=$(JOBS)

test-runtime:
	@JOBS=$(JOBS) LOG_DIR=$(BUILD)/runtime-tests bash scripts/test_runtime.sh

test-e2e:
	cd e2e && VANTREL_BIN=$(CURDIR)/$(BUILD)/vantrel npm test --silent

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in dispatch_bench bridge_bench list_cases_bench import_scan_bench mcp_status_bench; do echo "== $$b"; $(BUILD)/$$b; done
	bash bench/hash_throughput.sh $(BUILD)/hash_file_bench
	bash bench/startup.sh $(BUILD)/vantrel
	@echo "== search_bench"; $(BUILD)/search_bench
	python3 bench/quote_citation_bench.py $(BUILD)
	python3 bench/word_export_bench.py
	python3 bench/reference_records.py
	python3 bench/import_corpus.py
	python3 bench/import_batch.py $(BUILD)
	@echo "== redact_export_bench"; python3 bench/redact_export_bench.py
	@echo "== live_companion_bench"; $(BUILD)/live_companion_bench
	bash bench/ota_download.sh $(BUILD)
	bash bench/mirror_sync.sh $(BUILD)/mirror_sync_bench
	node bench/page_reload.mjs $(BUILD)/vantrel
	python3 bench/office_corpus.py $(BUILD)

# make package UPDATE_PUBLIC_KEY=<Base64> — the release package dist/Vantrel_<version>.tar.gz,
# built in a tree of its own with the update key compiled in and no test option; sign its
# manifest with tools/sign_manifest.py and the private half of that key.
# VERSION=x.y.z stamps another release version than the file VERSION: the executable, the
# interface (built for the release tree alone) and the package record all report it.
VERSION ?= $(shell cat VERSION)
RELEASE_BUILD ?= build-release
UPDATE_PUBLIC_KEY ?=
package: setup frontend
	@mkdir -p $(RELEASE_BUILD)
	cd frontend && VT_VERSION='$(VERSION)' npx vite build --logLevel warn --emptyOutDir --outDir '$(abspath $(RELEASE_BUILD))/frontend-dist'
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja $(CMAKE_FLAGS) -DVT_TEST_UPDATE_KEY=OFF '-DVANTREL_UPDATE_PUBLIC_KEY=$(UPDATE_PUBLIC_KEY)' '-DVT_VERSION=$(VERSION)' '-DVT_FRONTEND_DIST=$(abspath $(RELEASE_BUILD))/frontend-dist' > /dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vantrel
	sh tools/make_package.sh $(RELEASE_BUILD) dist

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) frontend/dist frontend/src/core/generated
