# Developer and CI entry points. `make demo` and `make test` set everything
# up on a fresh machine (installing what is missing) and are quick when it
# is all there.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
DEPS := Rcpp testthat withr metafor
SOURCES := DESCRIPTION NAMESPACE $(wildcard LICENSE R/*.R src/*.cpp src/*.h \
  src/Makevars* man/*.Rd vignettes/*.Rmd)

.PHONY: setup install demo test fma-check

setup:
	@$(RSCRIPT) tools/setup.R $(DEPS)

# Built as a source tarball with the vignette (tools/install.sh), from a
# copy of the sources.
$(LIB)/korvu/DESCRIPTION: $(SOURCES) | setup
	@tools/install.sh $(LIB)
	@echo "korvu installed in $(LIB)"

install: setup $(LIB)/korvu/DESCRIPTION

demo: install
	@$(RSCRIPT) tools/demo.R

test: install
	@NOT_CRAN=true $(RSCRIPT) tools/test.R

# Builds korvu with flags that let the compiler contract a * b + c into a
# fused multiply-add, and checks that every result stays exact.
FMA_LIB := $(CURDIR)/.lib-fma
fma-check: setup
	@mkdir -p $(FMA_LIB)
	@printf 'CXXFLAGS = -O3 -march=native -ffp-contract=fast\n' >$(FMA_LIB)/Makevars
	@R_MAKEVARS_USER=$(FMA_LIB)/Makevars tools/install.sh --no-vignette $(FMA_LIB)
	@grep -q -- '-ffp-contract=fast' $(FMA_LIB)/install.log
	@R_LIBS=$(FMA_LIB) $(RSCRIPT) tools/test.R 'distance|simulate'

# --- lint ---
# `make lint` lints the R code in R/, tests/, tools/, bench/ and the
# vignette with the settings in .lintr, and fails on any lint. korvu is
# installed first: the object usage linter looks up the internal functions
# that R/ calls in its namespace.
.PHONY: lint
lint: install
	@$(RSCRIPT) tools/setup.R lintr
	@$(RSCRIPT) tools/lint.R
# --- end lint ---

# --- package check ---
# `make check` builds the source tarball (vignette included) and runs
# R CMD check --as-cran on it, then runs the parallel-replicates test that
# CRAN skips. It fails on any ERROR, WARNING or NOTE. Two remote lookups,
# which fail on a machine without network access, are always skipped:
# CRAN's incoming checks (new submission, URLs) and the time server (file
# timestamps are still checked against the local clock).
CHECK_DEPS := $(DEPS) knitr rmarkdown future future.apply callr processx metafor
# pandoc renders the vignette; qpdf lets --as-cran check PDF sizes.
CHECK_TOOLS := pandoc qpdf
CHECK_LOG := korvu.Rcheck/00check.log
MANUAL := $(if $(shell command -v pdflatex 2>/dev/null),,--no-manual)

.PHONY: check check-deps check-package test-parallel

check-deps: setup
	@$(RSCRIPT) tools/setup.R $(CHECK_DEPS)
	@missing=; for tool in $(CHECK_TOOLS); do \
	  command -v $$tool >/dev/null 2>&1 || missing="$$missing $$tool"; \
	done; \
	[ -z "$$missing" ] || tools/install-system.sh $$missing

check-package: check-deps
	@rm -rf korvu.Rcheck korvu_*.tar.gz
	@tools/build.sh $(MANUAL) >korvu-build.log 2>&1 \
	  || { cat korvu-build.log; rm -f korvu-build.log; exit 1; }
	@rm -f korvu-build.log
	@_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran $(MANUAL) korvu_*.tar.gz; status=$$?; \
	if ! grep -q '^Status: OK$$' $(CHECK_LOG); then \
	  grep -E -A8 '\.\.\. (NOTE|WARNING|ERROR)$$' $(CHECK_LOG); status=1; \
	fi; \
	if [ $$status -ne 0 ]; then echo "R CMD check is not clean" >&2; exit 1; fi; \
	echo "R CMD check is clean (see $(CHECK_LOG))"

test-parallel: install check-deps
	@NOT_CRAN=true $(RSCRIPT) tools/test.R parallel

check: check-package test-parallel
# --- end package check ---

# --- benchmarks ---
# `make bench`: korvu against its baselines and floors (see bench/README.md).
# bench/measure.R checks and times each question and writes
# bench/results.csv; bench/report.R checks the targets and rewrites the
# figures in bench/README.md. BENCH_QUICK=1 makes a short run that writes
# to bench/quick/ instead.
BENCH_DEPS := Rcpp bench knitr
.PHONY: bench
bench: install
	@$(RSCRIPT) tools/setup.R $(BENCH_DEPS)
	@$(RSCRIPT) bench/measure.R
	@$(RSCRIPT) bench/report.R
# --- end benchmarks ---

# --- reliability ---
# Memory safety. `make sanitize` builds korvu with AddressSanitizer and
# UndefinedBehaviorSanitizer into .lib-asan and runs the test suite there;
# `make valgrind` runs the suite on the installed korvu under memcheck.
# Both fail on any report. TESTS=<regex> picks test files.
.PHONY: sanitize valgrind
sanitize: setup
	@tools/sanitize.sh $(TESTS)

valgrind: install
	@$(RSCRIPT) tools/setup.R callr processx
	@tools/valgrind.sh $(TESTS)
# --- end reliability ---
