# Development targets. R_LIB=dir installs into and tests against a library of
# your own instead of R's default one.
R ?= R
RSCRIPT ?= Rscript
R_LIB ?=

ifneq ($(R_LIB),)
export R_LIBS := $(abspath $(R_LIB)):$(R_LIBS)
INSTALL_LIB = --library=$(abspath $(R_LIB))
endif

.PHONY: deps install demo test bench clean

deps:
	@bash tools/install-deps.sh Rcpp testthat future future.apply progressr

install: deps
	@$(if $(R_LIB),mkdir -p $(R_LIB))
	$(R) CMD INSTALL --preclean --no-multiarch $(INSTALL_LIB) .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

bench: install
	$(RSCRIPT) bench/profile.R

clean:
	rm -f src/*.o src/*.so
