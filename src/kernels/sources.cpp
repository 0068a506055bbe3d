// Where a reference's draws take their errors from: the exact reference's
// independent normal errors, or a bootstrap of the data's residuals. Every
// source turns a draw's standard normal deviates (R's stream, in order) into
// the OLS residuals of the draw's design, so that any test's kernel gets
// every kind of reference unchanged and set.seed() reproduces each.
//
// * none: u = z, the exact reference under independent normal errors.
// * wild: u_i = e_i v_i with e the data's residuals and v_i independent
//   multipliers of mean 0 and variance 1 (Wu, Annals of Statistics 14, 1986;
//   Liu, Annals of Statistics 16, 1988): Rademacher (the sign of z_i), N(0,
//   1) (z_i itself) or Mammen's two-point law (Mammen, Annals of Statistics
//   21, 1993), -(sqrt 5 - 1) / 2 with probability (sqrt 5 + 1) / (2 sqrt 5),
//   else (sqrt 5 + 1) / 2, chosen by comparing z_i with the normal quantile
//   of that probability.
// * dependent: u_i = e_i v_i with v a stationary Gaussian series whose
//   correlation at lag h is the Bartlett kernel's 1 - h / L (0 from L on):
//   the dependent wild bootstrap (Shao, Journal of the American Statistical
//   Association 105, 2010). v_i = (z_i + ... + z_(i+L-1)) / sqrt(L), so a
//   draw takes n + L - 1 deviates.
// * recursive: the response rebuilt from the fitted dynamic model, y*_t =
//   x*_t' b + u*_t, where the columns of x*_t that are lags of the response
//   take y*_(t-l) once t > l and the data's own values before (the initial
//   values), the other regressors stay the data's, and u*_t is a residual of
//   the data drawn with replacement (rescaled by sqrt(n / (n - k)) to the
//   estimated error variance) or sigma z_t: the recursive (model-based)
//   bootstrap of a dynamic regression (Freedman, Annals of Statistics 12,
//   1984; Davison and Hinkley, Bootstrap Methods, 1997, section 8.2). Each
//   draw refits the model to its own regressors, so its residuals and the
//   basis of its model matrix are its own. A residual is drawn by where z_t
//   falls among the normal quantiles of 1/n, ..., (n-1)/n: each of the n
//   equally likely, from comparisons alone.
// * sieve: the data's residuals as an autoregression of the order AIC
//   chooses (fitted by Yule-Walker in R), its centred innovations drawn
//   with replacement as the recursive source draws residuals and filtered,
//   x*_t = phi_1 x*_(t-1) + ... + phi_p x*_(t-p) + eps*_t from zeros, the
//   first B values (the burn-in) dropped so that the draw starts near the
//   fitted process's stationary law: the sieve bootstrap (Buhlmann,
//   Bernoulli 3, 1997). A draw takes n + B deviates, the errors of the
//   design fixed as the data's.

#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "../rounded_products.h"

namespace {

// u less its projection on the columns of Q (n x k, orthonormal), in place:
// the OLS residuals of errors u. `coefficients` holds k doubles of scratch.
void project_out(const double* Q, int n, int k, double* u, double* coefficients) {
    for (int c = 0; c < k; ++c) {
        const double* column = Q + static_cast<R_xlen_t>(c) * n;
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += column[i] * u[i];
        coefficients[c] = dot;
    }
    for (int c = 0; c < k; ++c) {
        const double* column = Q + static_cast<R_xlen_t>(c) * n;
        const double a = coefficients[c];
        for (int i = 0; i < n; ++i) u[i] -= column[i] * a;
    }
}

[[noreturn]] void source_error(const char* name, const char* problem) {
    throw std::invalid_argument(std::string("The residual source: `") + name + "` " + problem +
                                ".");
}

std::string source_string(SEXP source, const char* name) {
    SEXP names = Rf_getAttrib(source, R_NamesSymbol);
    if (TYPEOF(source) == VECSXP && TYPEOF(names) == STRSXP) {
        for (R_xlen_t i = 0; i < XLENGTH(source); ++i) {
            if (std::string(CHAR(STRING_ELT(names, i))) != name) continue;
            SEXP element = VECTOR_ELT(source, i);
            if (TYPEOF(element) != STRSXP || XLENGTH(element) != 1 ||
                STRING_ELT(element, 0) == NA_STRING)
                source_error(name, "must be a single string");
            return CHAR(STRING_ELT(element, 0));
        }
    }
    source_error(name, "is missing");
}

// The exact reference's errors: the deviates themselves.
class normal_source : public residual_source {
  public:
    normal_source(const double* Q, int n, int k) : Q_(Q), n_(n), k_(k) {}
    int deviates() const override { return n_; }
    std::size_t scratch_size() const override { return static_cast<std::size_t>(k_); }
    double cost() const override { return 20.0 * n_ + 4.0 * n_ * k_; }
    bool residuals(double* deviates, double* e, double*, double* scratch) const override {
        std::copy(deviates, deviates + n_, e);
        project_out(Q_, n_, k_, e, scratch);
        return true;
    }

  private:
    const double* Q_;
    int n_, k_;
};

enum class multiplier_law { rademacher, normal, mammen };

// The data's residuals times independent multipliers (wild), or times a
// moving sum of L deviates over sqrt(L) (dependent; L = 1 is the wild
// bootstrap with normal multipliers).
class multiplier_source : public residual_source {
  public:
    multiplier_source(SEXP source, const double* Q, int n, int k, bool dependent)
        : Q_(Q), n_(n), k_(k) {
        residuals_ = setup_doubles(source, "source", "residuals", n);
        if (dependent) {
            law_ = multiplier_law::normal;
            window_ = setup_count(source, "source", "window", 1, n);
        } else {
            const std::string law = source_string(source, "multipliers");
            if (law == "rademacher") {
                law_ = multiplier_law::rademacher;
            } else if (law == "normal") {
                law_ = multiplier_law::normal;
            } else if (law == "mammen") {
                law_ = multiplier_law::mammen;
            } else {
                source_error("multipliers", "must be \"rademacher\", \"normal\" or \"mammen\"");
            }
        }
        const double root5 = std::sqrt(5.0);
        low_ = -(root5 - 1) / 2;
        high_ = (root5 + 1) / 2;
        threshold_ = R::qnorm((root5 + 1) / (2 * root5), 0.0, 1.0, 1, 0);
        root_window_ = std::sqrt(static_cast<double>(window_));
    }

    int deviates() const override { return n_ + window_ - 1; }
    std::size_t scratch_size() const override { return static_cast<std::size_t>(k_); }
    double cost() const override {
        return 20.0 * (n_ + window_ - 1) + 1.0 * n_ * window_ + 4.0 * n_ * k_;
    }

    bool residuals(double* deviates, double* e, double*, double* scratch) const override {
        for (int i = 0; i < n_; ++i) e[i] = residuals_[i] * multiplier(deviates + i);
        project_out(Q_, n_, k_, e, scratch);
        return true;
    }

  private:
    double multiplier(const double* z) const {
        switch (law_) {
        case multiplier_law::rademacher:
            return z[0] > 0 ? 1.0 : -1.0;
        case multiplier_law::mammen:
            return z[0] < threshold_ ? low_ : high_;
        case multiplier_law::normal:
            break;
        }
        if (window_ == 1) return z[0];
        double sum = 0;
        for (int j = 0; j < window_; ++j) sum += z[j];
        return sum / root_window_;
    }

    const double* Q_;
    int n_, k_;
    const double* residuals_ = nullptr;
    multiplier_law law_ = multiplier_law::normal;
    int window_ = 1;
    double low_ = 0, high_ = 0, threshold_ = 0, root_window_ = 1;
};

// The response rebuilt from the fitted dynamic model, draw by draw.
class recursive_source : public residual_source {
  public:
    recursive_source(SEXP source, int n, int k) : n_(n), k_(k) {
        X_ = setup_doubles(source, "source", "X", static_cast<R_xlen_t>(n) * k);
        coefficients_ = setup_doubles(source, "source", "coefficients", k);
        R_xlen_t lags = 0;
        const double* columns = setup_doubles(source, "source", "lag_columns", -1, &lags);
        const double* orders = setup_doubles(source, "source", "lag_orders", lags);
        if (lags < 1 || lags >= k) source_error("lag_columns", "must name 1 to k - 1 columns");
        for (R_xlen_t l = 0; l < lags; ++l) {
            if (!(columns[l] >= 1 && columns[l] <= k && columns[l] == std::floor(columns[l])))
                source_error("lag_columns", "must hold column numbers from 1 to k");
            if (!(orders[l] >= 1 && orders[l] < n && orders[l] == std::floor(orders[l])))
                source_error("lag_orders", "must hold whole numbers from 1 to n - 1");
            lag_columns_.push_back(static_cast<int>(columns[l]) - 1);
            lag_orders_.push_back(static_cast<int>(orders[l]));
        }
        const std::string errors = source_string(source, "errors");
        if (errors == "resample") {
            const double* residuals = setup_doubles(source, "source", "residuals", n);
            const double inflation = std::sqrt(static_cast<double>(n) / (n - k));
            for (int i = 0; i < n; ++i) pool_.push_back(residuals[i] * inflation);
            for (int i = 1; i < n; ++i)
                quantiles_.push_back(R::qnorm(static_cast<double>(i) / n, 0.0, 1.0, 1, 0));
        } else if (errors == "normal") {
            sigma_ = setup_doubles(source, "source", "sigma", 1)[0];
            if (!(sigma_ > 0 && std::isfinite(sigma_))) source_error("sigma", "must be positive");
        } else {
            source_error("errors", "must be \"resample\" or \"normal\"");
        }
    }

    int deviates() const override { return n_; }
    bool redesigns() const override { return true; }
    std::size_t scratch_size() const override {
        return static_cast<std::size_t>(n_) * (k_ + 1) + static_cast<std::size_t>(k_);
    }
    double cost() const override {
        return 20.0 * n_ + 2.0 * n_ * k_ + 10.0 * n_ * k_ * k_ +
               (pool_.empty() ? 0.0 : 2.0 * n_ * std::log2(static_cast<double>(n_)));
    }

    bool residuals(double* deviates, double* e, double* basis, double* scratch) const override {
        const int n = n_, k = k_;
        double* X = scratch;
        double* y = scratch + static_cast<R_xlen_t>(n) * k;
        double* coefficients = y + n;
        std::copy(X_, X_ + static_cast<R_xlen_t>(n) * k, X);
        for (int t = 0; t < n; ++t) {
            for (std::size_t l = 0; l < lag_columns_.size(); ++l)
                if (t >= lag_orders_[l])
                    X[t + static_cast<R_xlen_t>(lag_columns_[l]) * n] = y[t - lag_orders_[l]];
            double fitted = 0;
            for (int c = 0; c < k; ++c) fitted += X[t + static_cast<R_xlen_t>(c) * n] * coefficients_[c];
            y[t] = fitted + error(deviates[t]);
        }
        for (int t = 0; t < n; ++t)
            if (!std::isfinite(y[t])) return false;
        if (!orthonormal_basis(X, n, k, basis)) return false;
        std::copy(y, y + n, e);
        project_out(basis, n, k, e, coefficients);
        return true;
    }

  private:
    double error(double z) const {
        if (pool_.empty()) return sigma_ * z;
        const std::size_t at = static_cast<std::size_t>(
            std::upper_bound(quantiles_.begin(), quantiles_.end(), z) - quantiles_.begin());
        return pool_[at];
    }

    int n_, k_;
    const double* X_ = nullptr;
    const double* coefficients_ = nullptr;
    std::vector<int> lag_columns_, lag_orders_;
    std::vector<double> pool_, quantiles_;
    double sigma_ = 0;
};

// The data's residuals as an autoregression, redrawn from its innovations.
class sieve_source : public residual_source {
  public:
    sieve_source(SEXP source, const double* Q, int n, int k) : Q_(Q), n_(n), k_(k) {
        R_xlen_t order = 0;
        coefficients_ = setup_doubles(source, "source", "coefficients", -1, &order);
        if (order >= n) source_error("coefficients", "must hold fewer than n values");
        order_ = static_cast<int>(order);
        for (int i = 0; i < order_; ++i)
            if (!std::isfinite(coefficients_[i]))
                source_error("coefficients", "must be finite");
        R_xlen_t count = 0;
        const double* innovations = setup_doubles(source, "source", "innovations", -1, &count);
        if (count < 1 || count > n) source_error("innovations", "must hold 1 to n values");
        pool_.assign(innovations, innovations + count);
        for (R_xlen_t i = 1; i < count; ++i)
            quantiles_.push_back(R::qnorm(static_cast<double>(i) / count, 0.0, 1.0, 1, 0));
        burn_in_ = setup_count(source, "source", "burn_in", 0, 100000);
    }

    int deviates() const override { return n_ + burn_in_; }
    std::size_t scratch_size() const override {
        return static_cast<std::size_t>(n_ + burn_in_) + static_cast<std::size_t>(k_);
    }
    double cost() const override {
        const double length = n_ + burn_in_;
        return length * (20.0 + 2.0 * order_ + 2.0 * std::log2(pool_.size() + 1.0)) +
               4.0 * n_ * k_;
    }

    bool residuals(double* deviates, double* e, double*, double* scratch) const override {
        const int length = n_ + burn_in_;
        double* x = scratch;
        double* coefficients = scratch + length;
        for (int t = 0; t < length; ++t) {
            double sum = 0;
            for (int i = 1; i <= order_ && i <= t; ++i) sum += coefficients_[i - 1] * x[t - i];
            x[t] = sum + innovation(deviates[t]);
        }
        std::copy(x + burn_in_, x + length, e);
        project_out(Q_, n_, k_, e, coefficients);
        return true;
    }

  private:
    double innovation(double z) const {
        const std::size_t at = static_cast<std::size_t>(
            std::upper_bound(quantiles_.begin(), quantiles_.end(), z) - quantiles_.begin());
        return pool_[at];
    }

    const double* Q_;
    int n_, k_, order_ = 0, burn_in_ = 0;
    const double* coefficients_ = nullptr;
    std::vector<double> pool_, quantiles_;
};

} // namespace

std::unique_ptr<residual_source> make_source(SEXP source, const double* Q, int n, int k) {
    if (TYPEOF(source) != VECSXP) source_error("source", "must be a named list");
    const std::string type = source_string(source, "type");
    if (type == "none") return std::unique_ptr<residual_source>(new normal_source(Q, n, k));
    if (type == "wild" || type == "dependent")
        return std::unique_ptr<residual_source>(
            new multiplier_source(source, Q, n, k, type == "dependent"));
    if (type == "recursive")
        return std::unique_ptr<residual_source>(new recursive_source(source, n, k));
    if (type == "sieve")
        return std::unique_ptr<residual_source>(new sieve_source(source, Q, n, k));
    source_error("type",
                 "must be \"none\", \"wild\", \"dependent\", \"recursive\" or \"sieve\"");
}
