// What the media type builders of both pins share: appending to a pin's list of types and
// applying a buffer size to the downstream allocator.
#ifndef OSTREL_MEDIATYPE_MEDIA_TYPE_LIST_H
#define OSTREL_MEDIATYPE_MEDIA_TYPE_LIST_H

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Appends a copy of mt. A copy that could not get its own format block is removed again and
// reported as false, so a list never offers a type without the format it announces.
bool AppendMediaType(std::vector<CMediaType> &list, const CMediaType &mt);

// The buffers a pin asks for: enough for the demux thread to read payloads straight into a
// few of them while the others are downstream, within BUFFER_BUDGET_BYTES in all; one when a
// single buffer exceeds the budget.
constexpr uint64_t BUFFER_BUDGET_BYTES = 16 * 1024 * 1024;
constexpr LONG BUFFERS_WANTED = 6;
LONG BufferCountFor(uint64_t need);

// Raises the request to at least BufferCountFor(need) buffers of `need` bytes with an
// alignment of at least 1 and applies it. E_FAIL when `need` exceeds what cbBuffer can hold or
// the allocator grants less than asked; a failure of SetProperties is returned unchanged.
HRESULT RequestBuffers(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, uint64_t need);

#endif
