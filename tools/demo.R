# A short example of the profile maxima: for each row, the larger of 0 and the
# best value less level times penalty, at every level of the grid.
library(kestrun)
values <- rbind(c(1.0, 4.0, 2.5), c(-1.0, -3.0, 0.5))
penalty <- c(0, 2, 1)
grid <- c(0, 0.5, 1, 2, 5)
cat("values:\n"); print(values)
cat("\npenalty:", penalty, "\ngrid:   ", grid, "\n\nprofile maxima:\n")
print(.Call("_kestrun_direct_profile_cpp", values, penalty, grid, PACKAGE = "kestrun"))
