# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Both install what they need first (scripts/install-deps.sh, quick when nothing is missing):
# make run only what building and running the window needs, and it builds only the window and
# the demo generator; make test adds the test tools and builds everything.

BUILD_DIR  ?= build
ASAN_DIR   ?= build-asan
DEMO_DIR   ?= demo
DEMO_CARDS ?= 300
FUZZ_SECONDS ?= 600

export XDG_RUNTIME_DIR ?= $(shell d=/tmp/cardquery-runtime-$$(id -u); mkdir -p $$d && chmod 700 $$d && echo $$d)

PREFIX ?= /usr/local

.PHONY: deps deps-run build build-run build-asan test run demo bench bench-window bench-startup bench-interactions compare bench-cli-bounds compare-cli compare-query-size fuzz format clean soak install package screenshots fuzz-picture fuzz-query

# What the window needs (make run), and that with the test tools (everything else).
deps-run:
	@bash scripts/install-deps.sh run

deps:
	@bash scripts/install-deps.sh test

# The ordinary build's configuration, for the whole build and for the programs make run starts.
configure = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	@$(configure)
	@cmake --build $(BUILD_DIR)

# Only the window and the demo generator.
build-run: deps-run
	@$(configure)
	@cmake --build $(BUILD_DIR) --target cardquery cardgen

# The unit and window tests and the fuzzers once more under AddressSanitizer and UBSan. clang 16:
# the LeakSanitizer of clang 14 misreads the thread-local storage of Qt's image plugins on
# Debian 12's glibc and crashes at exit.
build-asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 \
	    -DCARDQUERY_SANITIZE=ON -DCARDQUERY_FUZZ=ON -DCARDQUERY_BENCH=OFF \
	    -DCARDQUERY_SYSTEM_TESTS=OFF
	@cmake --build $(ASAN_DIR)

test: build build-asan
	cd $(BUILD_DIR) && ctest --output-on-failure
	cd $(ASAN_DIR) && ctest --output-on-failure

# The query window under a long run of random user actions (make test runs a short one).
# CARDQUERY_SOAK_ACTIONS and CARDQUERY_SOAK_SEED in the environment choose another run.
soak: build
	CARDQUERY_SOAK_ACTIONS=$${CARDQUERY_SOAK_ACTIONS:-50000} QT_QPA_PLATFORM=offscreen \
	    $(BUILD_DIR)/tests/soak_tests

demo: build-run
	@test -f $(DEMO_DIR)/file/ocg.cqdb || $(BUILD_DIR)/tools/cardgen --cards $(DEMO_CARDS) --seed 1 --pictures --out $(DEMO_DIR)

# The window reads file/ocg.cqdb and image/N.jpg under the current directory.
run: demo
	cd $(DEMO_DIR) && ../$(BUILD_DIR)/cardquery

bench: build
	$(BUILD_DIR)/bench/core_bench

# The window's start-up and a whole-list search over a million cards, against the core alone.
bench-window: build
	$(BUILD_DIR)/bench/window_bench

# Start-up at real size under Xvfb: the time until the query window is mapped, against a minimal
# Qt program that shows a dialog of the same size and font and against one that shows the window's
# start-up texts without its logic (STARTUP_RUNS alternating runs each), over STARTUP_CARDS cards
# (from the environment, default 3000): `STARTUP_CARDS=1000000 make bench-startup` measures
# start-up at a million cards.
STARTUP_RUNS ?= 15
bench-startup: build
	bash bench/startup.sh $(BUILD_DIR) $(STARTUP_RUNS)

# Each interaction with the query window over a million cards (INTERACTION_CARDS), on xcb under
# Xvfb, from the input until the widgets it changes have painted: medians and maxima of
# INTERACTION_REPS repetitions.
INTERACTION_CARDS ?= 1000000
INTERACTION_REPS ?= 15
bench-interactions: build
	xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb \
	    $(BUILD_DIR)/bench/interaction_bench --cards $(INTERACTION_CARDS) --reps $(INTERACTION_REPS)

compare: build
	bash bench/compare.sh $(BUILD_DIR)

# cardquery-cli's peak memory on a 1 GiB single-line file and on an endless line from /dev/zero.
bench-cli-bounds: build
	bash bench/cli_bounds.sh $(BUILD_DIR)

# cardquery-cli against grep (one criterion), awk (three --where terms) and iconv (dump as JSON lines).
# COMPARE_BEFORE=BUILD_DIR runs an older build's cardquery-cli in the same alternation.
compare-cli: build
	bash bench/cli_compare.sh $(BUILD_DIR)

# The cost of 10,000 alternatives in one --where and of 3,000 --where terms, against an older build
# of cardquery-cli: `make compare-query-size BEFORE=DIR`.
compare-query-size: build
	bash bench/query_size.sh $(BUILD_DIR) $(BEFORE)

# A long fuzzing session over the loader and the search.
fuzz: build-asan
	mkdir -p $(ASAN_DIR)/fuzz-corpus
	$(ASAN_DIR)/fuzz/fuzz_cards -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -len_control=0 $(ASAN_DIR)/fuzz-corpus fuzz/corpus

# The same for the query language's parser and evaluator.
fuzz-query: build-asan
	mkdir -p $(ASAN_DIR)/fuzz-query-corpus
	$(ASAN_DIR)/fuzz/fuzz_query -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
	    $(ASAN_DIR)/fuzz-query-corpus fuzz/query-corpus

# The same for the picture load sequence.
fuzz-picture: build-asan
	mkdir -p $(ASAN_DIR)/fuzz-picture-corpus
	$(ASAN_DIR)/fuzz/fuzz_picture -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=10 \
	    -malloc_limit_mb=160 $(ASAN_DIR)/fuzz-picture-corpus fuzz/picture-corpus

# `make install PREFIX=...` (default /usr/local; DESTDIR is honoured for staged installs).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A .deb whose dependencies are the Debian runtime packages the program needs.
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@ls $(BUILD_DIR)/*.deb

# The README's pictures of the real windows on the demo database, under Xvfb (docs/screenshots).
screenshots: build
	bash scripts/screenshots.sh $(BUILD_DIR) docs/screenshots

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
