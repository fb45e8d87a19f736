// The runtime's allocation functions. Kept alone in this file: a program that defines the
// three functions itself never pulls it out of the library.
#include "codec/memory.h"

#include <cstdlib>

void *FlvMemAlloc(size_t size) {
    return std::malloc(size);
}

void *FlvMemRealloc(void *block, size_t size) {
    return std::realloc(block, size);
}

void FlvMemFree(void *block) {
    std::free(block);
}
