// The engine's and the codec parsers' allocation functions, kept with the lowest layer so both
// reach them. Every buffer they own is obtained and released through these three, so that a test
// program can supply its own definitions (codec/memory.cpp is then not linked) and make any one
// allocation fail.
#ifndef OSTREL_CODEC_MEMORY_H
#define OSTREL_CODEC_MEMORY_H

#include <cstddef>

// As std::malloc, std::realloc and std::free: null on failure, the block unchanged when a
// reallocation fails, null accepted by the last two.
void *FlvMemAlloc(size_t size);
void *FlvMemRealloc(void *block, size_t size);
void FlvMemFree(void *block);

#endif
