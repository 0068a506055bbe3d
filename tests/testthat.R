library(testthat)
library(kestrun)

test_check("kestrun")
