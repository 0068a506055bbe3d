# Results must not depend on the compiler or its flags: fused multiply-adds
# (-march=native on FMA processors) or another compiler must not change a bit.
# `make compilers` runs this file under clang++ and under -O3 -march=native;
# the reference comes from the default build (`make reference`).

test_that("both routines reproduce the recorded results bit for bit", {
  cases <- readRDS(test_path("fixtures", "native-reference.rds"))
  for (case in cases) {
    if (case$routine == "profile") {
      result <- dotcall_profile(case$args)
    } else {
      result <- with_generator(if (is.null(case$kind)) "Mersenne-Twister" else case$kind,
        "Inversion", {
          set.seed(case$seed)
          dotcall_gaussian(case$args)
        })
    }
    expect_identical(result, case$result, label = case$name)
  }
})
