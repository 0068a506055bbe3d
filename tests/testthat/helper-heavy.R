# The suite runs in a couple of minutes with the smallest inputs that show
# each fault. A few tests also run at sizes that take much longer (a leak
# must stand out from R's own allocations, an interrupt must land in a call
# that would run for minutes): `make test-heavy`, which .ci/run calls, sets
# KESTRUN_TEST_HEAVY=true for them.
heavy_tests <- function() {
  tolower(Sys.getenv("KESTRUN_TEST_HEAVY")) %in% c("true", "yes", "1")
}

# `quick` in the everyday suite, `heavy` in the heavy run.
test_size <- function(quick, heavy) if (heavy_tests()) heavy else quick
