library(testthat)
library(korvu)

test_check("korvu")
