# korvu's developer and CI entry points. CONTRIBUTING.md says what each
# command does; the comments below say how.
#
# `make demo` and `make test`, the README's two commands, set everything up
# on a fresh machine (installing what is missing) and are quick when it is
# all there; they say what each step does as it starts. Every command here
# installs what it needs, and finds korvu in .lib, which R_LIBS names
# first.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
# What `make demo` and `make test` need; the tests also fit one-stage
# models with lme4, selection models with metafor (which takes numDeriv
# for their Hessians) and run replicates on future's and batchtools' backends
# (SimDesign, a heavy build, is tested where it is installed).
DEPS := Rcpp testthat withr metafor
TEST_DEPS := lme4 numDeriv future future.apply future.batchtools
SOURCES := DESCRIPTION NAMESPACE $(wildcard LICENSE R/*.R src/*.cpp src/*.h \
  src/Makevars* man/*.Rd vignettes/*.Rmd inst/*/*)

.PHONY: setup install demo test test-slurm document document-check readme \
  readme-check lint fma-check \
  check check-deps check-package test-parallel bench sanitize valgrind \
  site site-deps site-check

setup:
	@echo "[setup] R packages $(DEPS): installing any that is missing"
	@$(RSCRIPT) tools/setup.R $(DEPS)

# The demo, the tests and the other checks need korvu installed into .lib
# from the current sources; $(INSTALLED) stands for that, and once the
# sources change, the first command to need korvu installs it again. The
# install holds the vignettes, which ?korvu points to (tools/install.sh
# builds them, with knitr, rmarkdown and pandoc, installed when missing,
# and installs korvu without them, saying so, where they cannot be
# built).
INSTALLED := $(LIB)/korvu/DESCRIPTION

$(INSTALLED): $(SOURCES) | setup
	@echo "[install] korvu into $(LIB), with its vignettes"
	@tools/install.sh $(LIB)

install: $(INSTALLED)

demo: $(INSTALLED)
	@echo "[demo] Rscript tools/demo.R"
	@$(RSCRIPT) tools/demo.R

# NOT_CRAN: the slower checks (large inputs, faults) run too.
test: $(INSTALLED)
	@echo "[setup] R packages $(TEST_DEPS): installing any that is missing"
	@$(RSCRIPT) tools/setup.R $(TEST_DEPS)
	@echo "[test] the test suite (tools/test.R$(if $(TESTS), $(TESTS)))"
	@NOT_CRAN=true $(RSCRIPT) tools/test.R $(if $(TESTS),"$(TESTS)")

# The scale-out recipes on a real Slurm cluster of one node:
# tools/slurm-cluster.sh installs Debian's Slurm where missing, starts the
# cluster on 127.0.0.1 with its state in a temporary folder, runs the
# Slurm test files (the template's too) and stops it, leaving no daemon.
# Where the cluster cannot start, the tests on it are skipped, saying why.
SLURM_TEST_DEPS := batchtools future future.apply future.batchtools callr
test-slurm: $(INSTALLED)
	@echo "[setup] R packages $(SLURM_TEST_DEPS): installing any that is" \
	  "missing"
	@$(RSCRIPT) tools/setup.R $(SLURM_TEST_DEPS)
	@echo "[test-slurm] the scale-out recipes on a Slurm cluster of one" \
	  "node (tools/slurm-cluster.sh, tools/test.R slurm)"
	@NOT_CRAN=true tools/slurm-cluster.sh run $(RSCRIPT) tools/test.R slurm

# man/ and NAMESPACE are generated from the roxygen2 comments in R/;
# tools/document.R says how. CI runs document-check.
document:
	@$(RSCRIPT) tools/setup.R roxygen2
	@$(RSCRIPT) tools/document.R

document-check:
	@$(RSCRIPT) tools/setup.R roxygen2
	@$(RSCRIPT) tools/document.R --check

# README.md is generated from README.Rmd, whose code runs with the korvu in
# .lib; tools/readme.R says how. CI runs readme-check.
README_DEPS := knitr metafor
readme: $(INSTALLED)
	@$(RSCRIPT) tools/setup.R $(README_DEPS)
	@$(RSCRIPT) tools/readme.R

readme-check: $(INSTALLED)
	@$(RSCRIPT) tools/setup.R $(README_DEPS)
	@$(RSCRIPT) tools/readme.R --check

# Lints the R code in R/, tests/, tools/, bench/ and the vignette with the
# settings in .lintr, and fails on any lint. korvu is installed first: the
# object usage linter looks up the internal functions that R/ calls in its
# namespace, and the functions of the packages that the vignettes and
# tests attach in theirs, so those (check-deps) are installed too.
lint: $(INSTALLED) check-deps
	@$(RSCRIPT) tools/setup.R lintr
	@$(RSCRIPT) tools/lint.R

# Builds korvu with flags that let the compiler contract a * b + c into a
# fused multiply-add, and checks that every result stays exact.
FMA_LIB := $(CURDIR)/.lib-fma
fma-check: setup
	@mkdir -p $(FMA_LIB)
	@printf 'CXXFLAGS = -O3 -march=native -ffp-contract=fast\n' >$(FMA_LIB)/Makevars
	@R_MAKEVARS_USER=$(FMA_LIB)/Makevars tools/install.sh --no-vignette $(FMA_LIB)
	@grep -q -- '-ffp-contract=fast' $(FMA_LIB)/install.log
	@R_LIBS=$(FMA_LIB) $(RSCRIPT) tools/test.R 'distance|simulate'

# `make check` builds the source tarball (vignette included) and runs
# R CMD check --as-cran on it, then runs the parallel-replicates test that
# CRAN skips. It fails on any ERROR, WARNING or NOTE. Two remote lookups,
# which fail on a machine without network access, are always skipped:
# CRAN's incoming checks (new submission, URLs) and the time server (file
# timestamps are still checked against the local clock).
# Every suggested package: the vignettes use them, and --as-cran wants them.
CHECK_DEPS := knitr rmarkdown future future.apply future.batchtools \
  batchtools callr processx lme4 numDeriv metadat abc rsimsum SimDesign
# pandoc renders the vignette; qpdf lets --as-cran check PDF sizes.
CHECK_TOOLS := pandoc qpdf
CHECK_LOG := korvu.Rcheck/00check.log
MANUAL := $(if $(shell command -v pdflatex 2>/dev/null),,--no-manual)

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

test-parallel: $(INSTALLED) check-deps
	@NOT_CRAN=true $(RSCRIPT) tools/test.R parallel

check: check-package test-parallel

# Memory safety. `make sanitize` builds korvu with AddressSanitizer and
# UndefinedBehaviorSanitizer into .lib-asan and runs the test suite there;
# `make valgrind` runs the suite on the installed korvu under memcheck.
# Both fail on any report. TESTS=<regex> picks test files.
sanitize: setup
	@tools/sanitize.sh $(if $(TESTS),"$(TESTS)")

valgrind: $(INSTALLED)
	@$(RSCRIPT) tools/setup.R callr processx
	@tools/valgrind.sh $(if $(TESTS),"$(TESTS)")

# korvu against its baselines and floors (see bench/README.md).
# bench/measure.R checks and times each question and writes
# bench/results.csv; bench/report.R checks the targets and rewrites the
# figures in bench/README.md. BENCH_QUICK=1 makes a short run that writes
# to bench/quick/ instead. metafor brings the data of the ABC questions
# (dat.bcg).
BENCH_DEPS := Rcpp bench knitr metafor
bench: $(INSTALLED)
	@$(RSCRIPT) tools/setup.R $(BENCH_DEPS)
	@$(RSCRIPT) bench/measure.R
	@$(RSCRIPT) bench/report.R

# The documentation site, laid out by _pkgdown.yml, in docs/ (ignored by git
# and R CMD build). tools/site.R builds it with pkgdown, running the
# examples and the vignettes with a korvu that it installs into a
# temporary library (not .lib); `make site` rebuilds it when the sources
# have changed since. tools/site-check.R checks every page's links,
# anchors and files with xml2, then opens every page in headless Chromium
# with chromote. The site needs pkgdown, fontawesome (its icons) and the
# packages that DESCRIPTION suggests, which the vignettes use.
SITE := docs
SITE_INDEX := $(SITE)/index.html
SITE_CHECK_DEPS := httpuv xml2 chromote
SITE_SOURCES := $(SOURCES) _pkgdown.yml NEWS.md CONTRIBUTING.md tools/site.R \
  bench/README.md \
  $(wildcard man/figures/* vignettes/* vignettes/articles/* pkgdown/*.md \
    pkgdown/templates/*) \
  $(shell find pkgdown/assets -type f 2>/dev/null)

site-deps: setup
	@suggests=$$($(RSCRIPT) tools/site.R --suggests) || exit 1; \
	echo "[setup] R packages pkgdown fontawesome $$suggests: installing" \
	  "any that is missing"; \
	$(RSCRIPT) tools/setup.R pkgdown fontawesome $$suggests
	@command -v pandoc >/dev/null 2>&1 || { \
	  echo "[setup] pandoc (renders the pages): installing it"; \
	  tools/install-system.sh pandoc; }

$(SITE_INDEX): $(SITE_SOURCES) | site-deps
	@echo "[site] the site into $(SITE)/ with pkgdown (tools/site.R)"
	@$(RSCRIPT) tools/site.R

site: site-deps $(SITE_INDEX)

# chromote talks to Chromium through websocket, whose build from source
# needs OpenSSL's headers.
site-check: $(SITE_INDEX)
	@echo "[setup] R packages $(SITE_CHECK_DEPS): installing any that is" \
	  "missing"
	@$(RSCRIPT) -e 'quit(status = !nzchar(system.file(package = "chromote")))' \
	  || pkg-config --exists openssl 2>/dev/null || { \
	  echo "[setup] libssl-dev (to build chromote's websocket): installing it"; \
	  tools/install-system.sh libssl-dev; }
	@$(RSCRIPT) tools/setup.R $(SITE_CHECK_DEPS)
	@[ -n "$$CHROMIUM" ] || command -v chromium >/dev/null 2>&1 || { \
	  echo "[setup] chromium (the headless browser): installing it"; \
	  tools/install-system.sh chromium; }
	@echo "[site-check] the site's links and files with xml2, then its" \
	  "pages in headless Chromium (tools/site-check.R)"
	@$(RSCRIPT) tools/site-check.R
