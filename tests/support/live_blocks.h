// A replacement of the engine's allocation seam (codec/memory.h) that counts the blocks it hands
// out, for the test programs that check an open or a close keeps nothing: such a program lists
// live_blocks.cpp among its sources, in place of codec/memory.cpp.
#ifndef OSTREL_TESTS_SUPPORT_LIVE_BLOCKS_H
#define OSTREL_TESTS_SUPPORT_LIVE_BLOCKS_H

#include <cstdint>

namespace fixture {

// Blocks obtained through FlvMemAlloc or FlvMemRealloc and not yet released.
int64_t LiveBlocks();

}  // namespace fixture

#endif
