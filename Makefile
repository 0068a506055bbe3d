# Development targets. R_LIB=dir installs into and tests against a library of
# your own instead of R's default one.
R ?= R
RSCRIPT ?= Rscript
R_LIB ?=

ifneq ($(R_LIB),)
export R_LIBS := $(abspath $(R_LIB)):$(R_LIBS)
INSTALL_LIB = --library=$(abspath $(R_LIB))
endif

.PHONY: deps install demo test bench bench-profile bench-gaussian clean

deps:
	@bash tools/install-deps.sh Rcpp testthat

install: deps
	@$(if $(R_LIB),mkdir -p $(R_LIB))
	$(R) CMD INSTALL --preclean --no-multiarch $(INSTALL_LIB) .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

bench: bench-profile bench-gaussian

bench-profile: install
	$(RSCRIPT) bench/profile.R

bench-gaussian: install
	$(RSCRIPT) bench/gaussian.R

clean:
	rm -f src/*.o src/*.so
