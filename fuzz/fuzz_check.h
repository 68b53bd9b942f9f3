#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of the code under test: a broken one stops the fuzzer with
// the failing condition.
#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                         #condition);                                                 \
            std::abort();                                                             \
        }                                                                             \
    } while (0)
