plain_breaks <-
function (y, X, h, M) 
{
    n <- length(y)
    table <- matrix(Inf, n, n)
    for (i in 1:(n - h + 1)) {
        rows <- i:n
        v <- y[rows]
        c11 <- seq_along(rows)
        d1 <- cumsum(v)
        yy <- cumsum(v^2)
        if (ncol(X) == 1) {
            rss <- yy - d1^2/c11
        }
        else {
            x <- X[rows, 2]
            c12 <- cumsum(x)
            c22 <- cumsum(x^2)
            d2 <- cumsum(x * v)
            det <- c11 * c22 - c12^2
            rss <- yy - (c22 * d1^2 - 2 * c12 * d1 * d2 + c11 * 
                d2^2)/det
        }
        j <- (i + h - 1):n
        table[i, j] <- rss[j - i + 1]
    }
    best <- matrix(Inf, M + 1, n)
    last <- matrix(NA_integer_, M + 1, n)
    best[1, ] <- table[1, ]
    for (m in seq_len(M)) {
        for (j in ((m + 1) * h):n) {
            t <- (m * h):(j - h)
            v <- best[m, t] + table[cbind(t + 1, j)]
            w <- which.min(v)
            best[m + 1, j] <- v[w]
            last[m + 1, j] <- t[w]
        }
    }
    ends <- integer(M)
    j <- n
    for (m in M:1) {
        j <- last[m + 1, j]
        ends[m] <- j
    }
    list(rss = best[, n], ends = ends)
}
