/*
 * Passes the engine's allocation calls to the C heap while counting the blocks still held.
 */
#include "tests/support/live_blocks.h"

#include <cstdlib>

#include "codec/memory.h"

namespace {

int64_t gLiveBlocks = 0;

}  // namespace

void *FlvMemAlloc(size_t size) {
    void *block = std::malloc(size);
    if (block)
        ++gLiveBlocks;
    return block;
}

void *FlvMemRealloc(void *block, size_t size) {
    void *grown = std::realloc(block, size);
    // Only a null block makes this an allocation; a resize leaves the count unchanged.
    if (grown && !block)
        ++gLiveBlocks;
    return grown;
}

void FlvMemFree(void *block) {
    if (block)
        --gLiveBlocks;
    std::free(block);
}

int64_t fixture::LiveBlocks() {
    return gLiveBlocks;
}
