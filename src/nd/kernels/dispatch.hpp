// Builds of the hot kernels for newer x86-64 processors, chosen when the program loads: the
// baseline build runs everywhere, and a copy compiled for AVX2 (and one with the population
// count instruction, for the bit-counting loops) replaces it where the processor has them.
// Results do not depend on the copy taken: no copy reassociates floating arithmetic.
#pragma once

// The thread checker cannot run the load-time resolvers of these copies, so its builds take the
// baseline.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VELARI_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define VELARI_POPCOUNT_CLONES __attribute__((target_clones("avx2", "popcnt", "default")))
#else
#define VELARI_VECTOR_CLONES
#define VELARI_POPCOUNT_CLONES
#endif
