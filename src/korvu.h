// korvu's four computations, as the entry wrappers in init.cpp call them.
// Each takes its arguments as double vectors that share R's storage and
// writes to none of them.
#ifndef KORVU_KORVU_H
#define KORVU_KORVU_H

#include <Rcpp.h>

namespace korvu {

double dist_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y);
double dist_weighted_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y,
                               Rcpp::NumericVector w);
Rcpp::NumericMatrix simulate_binary_studies(Rcpp::NumericVector n_control,
                                            Rcpp::NumericVector n_treatment,
                                            Rcpp::NumericVector p_control,
                                            Rcpp::NumericVector log_odds_ratio);
Rcpp::NumericMatrix simulate_cont_studies(Rcpp::NumericVector n_control,
                                          Rcpp::NumericVector n_treatment,
                                          Rcpp::NumericVector mean_control,
                                          Rcpp::NumericVector sd_control,
                                          Rcpp::NumericVector sd_treatment,
                                          Rcpp::NumericVector mean_difference);

}  // namespace korvu

#endif  // KORVU_KORVU_H
