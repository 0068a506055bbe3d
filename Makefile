# Development targets. R_LIB=dir installs into and tests against a library of
# your own instead of R's default one.
R ?= R
RSCRIPT ?= Rscript
R_LIB ?=
# Libraries for the special builds of `make sanitize` and `make compilers`.
FLAVOURS ?= .lib
# Test files to run (a testthat filter, e.g. TESTS='torture|fuzz'); all if empty.
TESTS ?=
SEED ?= 1
COUNT ?= 10000

ifneq ($(R_LIB),)
export R_LIBS := $(abspath $(R_LIB)):$(R_LIBS)
INSTALL_LIB = --library=$(abspath $(R_LIB))
endif

.PHONY: deps install install-vignette demo test test-heavy doc check bench clean \
	valgrind sanitize tsan fuzz compilers reference site site-check gallery

# The tests of chunked simulations need future, future.apply and progressr;
# those of the tests of a change sandwich (the long-run scale), broom
# (tidy()), zoo and xts (their series).
DEPS = Rcpp parallelly testthat future future.apply progressr sandwich broom zoo xts
# Building the vignettes, which demo and test install with the package.
VIGNETTE_DEPS = knitr rmarkdown
# Building the vignettes needs knitr and rmarkdown (and pandoc, which
# tools/check.sh installs); roxygen2 writes NAMESPACE and man/.
CHECK_DEPS = $(DEPS) knitr rmarkdown
DOC_DEPS = $(DEPS) roxygen2
# The site runs every example and builds the vignettes.
SITE_DEPS = $(CHECK_DEPS) pkgdown
DEMO_PNG ?= kestrun-demo.png

deps:
	@bash tools/install-deps.sh $(DEPS)

# The native units compile in parallel, one job per core.
JOBS ?= $(shell nproc 2>/dev/null || echo 1)

install: deps
	@$(if $(R_LIB),mkdir -p $(R_LIB))
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --preclean --no-multiarch $(INSTALL_LIB) .

# The vignettes, built with the installed package and installed with it, so
# that vignette("kestrun") finds it; the second install compiles nothing.
install-vignette: install
	@bash tools/install-deps.sh $(VIGNETTE_DEPS)
	@bash tools/install-tools.sh pandoc:pandoc
	$(RSCRIPT) tools/build-vignettes.R
	$(R) CMD INSTALL --no-multiarch $(INSTALL_LIB) .

demo: install-vignette
	$(RSCRIPT) tools/demo.R $(DEMO_PNG)

test: install-vignette
	$(RSCRIPT) tools/run-tests.R

# The tests that have heavier sizes (tests/testthat/helper-heavy.R), run at
# those sizes: minutes, for CI rather than every change.
HEAVY_TESTS ?= design
test-heavy: install
	KESTRUN_TEST_HEAVY=true $(RSCRIPT) tools/run-tests.R '$(HEAVY_TESTS)'

doc:
	@bash tools/install-deps.sh $(DOC_DEPS)
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

check:
	@bash tools/install-deps.sh $(CHECK_DEPS)
	R="$(R)" bash tools/check.sh

# The documentation site, from the installed package, into .site/ (not
# tracked): home page from the README, grouped reference with every example
# run, the vignettes, NEWS. Needs no network, and neither do its pages.
site: install
	@bash tools/install-deps.sh $(SITE_DEPS)
	@bash tools/install-tools.sh pandoc:pandoc
	$(RSCRIPT) tools/site.R

# Builds the site, then opens every page in headless Chromium: fails on an
# image that does not load, a broken link within the site or an R error in
# an example or a vignette, and on what else tools/site-check.js lists.
site-check: site
	@bash tools/install-tools.sh chromium:chromium node:nodejs
	node tools/site-check.js .site

# Every kind of plot at 400 x 300 and 800 x 500 pixels, and replayed at the
# other size, into plot-gallery/ (not tracked), to look at.
gallery: install
	$(RSCRIPT) tools/plot-gallery.R plot-gallery

bench: bench-profile bench-gaussian bench-scale bench-chunks bench-p-values bench-cusum bench-exact bench-kernels bench-many bench-progress bench-pool bench-bootstrap \
	bench-breaks bench-breaks-speed bench-breaks-dynamic bench-fluctuation bench-fluctuation-size \
	bench-monitor bench-robust-f bench-sieve bench-tests

# bench-NAME runs bench/NAME.R against the installed package.
bench-%: install
	$(RSCRIPT) bench/$*.R

# The tests under valgrind: any memory error or definite leak makes it exit
# non-zero. Possible leaks don't count: the thread that testthat's progress
# display (cli) runs leaves one behind now and then. TESTS='torture|fuzz|compilers'
# keeps the files that between them reach every native code path (error paths,
# long jumps and the interrupt included).
valgrind: install
	@bash tools/install-tools.sh valgrind:valgrind
	$(R) -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite" \
	  --vanilla --no-echo \
	  -f tools/run-tests.R --args "$(TESTS)"

# The tests and a fuzzing run (SEED, SANITIZE_COUNT calls per routine)
# against a build with GCC's address and undefined-behaviour sanitizers;
# fails on any report.
SANITIZE_COUNT ?= 2000
sanitize: deps
	bash tools/install-flavour.sh sanitize $(FLAVOURS)/sanitize
	bash tools/sanitize-tests.sh $(FLAVOURS)/sanitize "$(TESTS)" $(SEED) $(SANITIZE_COUNT)

# The tests that put threads to work (all of them with TESTS=...) against a
# build with GCC's ThreadSanitizer; fails on any report.
tsan: deps
	bash tools/install-flavour.sh tsan $(FLAVOURS)/tsan
	bash tools/tsan-tests.sh $(FLAVOURS)/tsan "$(TESTS)"

# FUZZ_THREADS threads, with the throttle off, so the small fuzzed calls
# share out their work too.
FUZZ_THREADS ?= 1
fuzz: install
	$(RSCRIPT) tools/fuzz.R $(SEED) $(COUNT) $(FUZZ_THREADS)

# The recorded reference results must come out bit for bit from the default
# build, from clang++ and from -O3 -march=native (GCC and clang++).
compilers: install
	@bash tools/install-tools.sh clang++:clang
	$(RSCRIPT) tools/run-tests.R compilers
	@for flavour in clang native clang-native; do \
	  bash tools/install-flavour.sh $$flavour $(FLAVOURS)/$$flavour && \
	  R_LIBS=$(abspath $(FLAVOURS))/$$flavour:$$R_LIBS $(RSCRIPT) tools/run-tests.R compilers || exit 1; \
	done

# Re-records tests/testthat/fixtures/native-reference.rds from the default
# build; only for a deliberate change of the arithmetic.
reference: install
	$(RSCRIPT) tools/record-reference.R

clean:
	rm -rf src/*.o src/*.so src/kernels/*.o .check .site inst/doc plot-gallery
