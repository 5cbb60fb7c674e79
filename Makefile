# Developer and CI entry points. `make demo` and `make test` set everything
# up on a fresh machine (installing what is missing) and are quick when it
# is all there.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
DEPS := Rcpp testthat withr
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/*.h src/Makevars*)

.PHONY: setup install demo test fma-check

setup:
	@$(RSCRIPT) tools/setup.R $(DEPS)

$(LIB)/korvu/DESCRIPTION: $(SOURCES) | setup
	@mkdir -p $(LIB)
	@$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . >$(LIB)/install.log 2>&1 \
	  || { cat $(LIB)/install.log; exit 1; }
	@echo "korvu installed in $(LIB)"

install: setup $(LIB)/korvu/DESCRIPTION

demo: install
	@$(RSCRIPT) tools/demo.R

test: install
	@$(RSCRIPT) tools/test.R

# Builds korvu with flags that let the compiler contract a * b + c into a
# fused multiply-add, and checks that every result stays exact.
FMA_LIB := $(CURDIR)/.lib-fma
fma-check: setup
	@mkdir -p $(FMA_LIB)
	@printf 'CXXFLAGS = -O3 -march=native -ffp-contract=fast\n' >$(FMA_LIB)/Makevars
	@R_MAKEVARS_USER=$(FMA_LIB)/Makevars $(R) CMD INSTALL --preclean --no-multiarch \
	  -l $(FMA_LIB) . >$(FMA_LIB)/install.log 2>&1 || { cat $(FMA_LIB)/install.log; exit 1; }
	@grep -q -- '-ffp-contract=fast' $(FMA_LIB)/install.log
	@R_LIBS=$(FMA_LIB) $(RSCRIPT) tools/test.R 'distance|simulate'
