// What the media type builders of both pins share: appending to a pin's list of types, and the
// pins' buffer policy with the request that applies a buffer size to the downstream allocator.
#ifndef OSTREL_MEDIATYPE_MEDIA_TYPE_LIST_H
#define OSTREL_MEDIATYPE_MEDIA_TYPE_LIST_H

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Appends a copy of mt. A copy that could not get its own format block is removed again and
// reported as false, so a list never offers a type without the format it announces.
bool AppendMediaType(std::vector<CMediaType> &list, const CMediaType &mt);

// The output pins' buffer policy, both halves in one place: what a pin asks its allocator for
// and how many of the buffers it is granted its queue may fill ahead of delivery. It asks for
// BUFFERS_WANTED buffers, as many as fit in BUFFER_BUDGET_BYTES (one when a single buffer
// exceeds the budget). All granted buffers but BUFFERS_LEFT_TO_DOWNSTREAM, and no more than it
// asked for, are spare: the demux thread reads payloads straight into them while the others
// are downstream, so that a payload queued ahead of the filled ones always gets its buffer.
constexpr uint64_t BUFFER_BUDGET_BYTES = 16 * 1024 * 1024;
constexpr LONG BUFFERS_WANTED = 6;
constexpr LONG BUFFERS_LEFT_TO_DOWNSTREAM = 2;
LONG BufferCountFor(uint64_t need);
LONG SpareBufferCount(LONG granted);

// Raises the request to at least BufferCountFor(need) buffers of `need` bytes with an
// alignment of at least 1 and applies it. E_FAIL when `need` exceeds what cbBuffer can hold or
// the allocator grants less than asked; a failure of SetProperties is returned unchanged.
HRESULT RequestBuffers(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, uint64_t need);

#endif
