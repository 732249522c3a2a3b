#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property ends the run at once, so libFuzzer keeps the input and
// the replay test fails on it.
#define KX_FUZZ_CHECK(cond)                                                                  \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)
