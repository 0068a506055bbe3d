# Development targets. R_LIB=dir installs into and tests against a library of
# your own instead of R's default one.
R ?= R
RSCRIPT ?= Rscript
R_LIB ?=

ifneq ($(R_LIB),)
export R_LIBS := $(abspath $(R_LIB)):$(R_LIBS)
INSTALL_LIB = --library=$(abspath $(R_LIB))
endif

.PHONY: deps install demo test doc check bench bench-profile bench-gaussian clean

DEPS = Rcpp testthat
# Building the vignette needs knitr and rmarkdown (and pandoc, which
# tools/check.sh installs); roxygen2 writes NAMESPACE and man/.
CHECK_DEPS = $(DEPS) knitr rmarkdown
DOC_DEPS = $(DEPS) roxygen2
DEMO_PNG ?= kestrun-demo.png

deps:
	@bash tools/install-deps.sh $(DEPS)

install: deps
	@$(if $(R_LIB),mkdir -p $(R_LIB))
	$(R) CMD INSTALL --preclean --no-multiarch $(INSTALL_LIB) .

demo: install
	$(RSCRIPT) tools/demo.R $(DEMO_PNG)

test: install
	$(RSCRIPT) tools/run-tests.R

doc:
	@bash tools/install-deps.sh $(DOC_DEPS)
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

check:
	@bash tools/install-deps.sh $(CHECK_DEPS)
	R="$(R)" bash tools/check.sh

bench: bench-profile bench-gaussian

bench-profile: install
	$(RSCRIPT) bench/profile.R

bench-gaussian: install
	$(RSCRIPT) bench/gaussian.R

clean:
	rm -rf src/*.o src/*.so .check
