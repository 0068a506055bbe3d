// Products rounded before sums (no FMA contraction), so that any compiler
// and any -march give the same bits. A pragma, not a declaration: it holds
// for the functions defined after the point of inclusion, so a file includes
// this after its other headers.

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
