/*
 * Stores media types in a pin's list and turns a byte size into an allocator request, with the
 * buffer counts for both sides of that request.
 */
#include "mediatype/media_type_list.h"

#include <algorithm>
#include <limits>

bool AppendMediaType(std::vector<CMediaType> &list, const CMediaType &mt) {
    list.push_back(mt);
    // A failed format copy shows only as a differing length.
    if (list.back().FormatLength() == mt.FormatLength()) {
        return true;
    }
    list.pop_back();
    return false;
}

LONG BufferCountFor(uint64_t need) {
    // A need of 0 must not reach the division. 4 MiB gives 4 buffers; 20 MiB gives 0, raised to 1.
    const uint64_t fitting = need == 0 ? BUFFERS_WANTED : BUFFER_BUDGET_BYTES / need;
    if (fitting < 1) {
        return 1;
    }
    return fitting < uint64_t(BUFFERS_WANTED) ? LONG(fitting) : BUFFERS_WANTED;
}

LONG SpareBufferCount(LONG granted) {
    // 8 granted buffers leave 6 spare, 1 leaves none.
    return std::clamp(granted - BUFFERS_LEFT_TO_DOWNSTREAM, LONG(0), BUFFERS_WANTED);
}

HRESULT RequestBuffers(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, uint64_t need) {
    if (need > uint64_t(std::numeric_limits<LONG>::max())) {
        return E_FAIL;
    }
    const LONG count = BufferCountFor(need);
    if (request->cBuffers < count) {
        request->cBuffers = count;
    }
    // The range check above makes this cast lossless.
    if (request->cbBuffer < LONG(need)) {
        request->cbBuffer = LONG(need);
    }
    if (request->cbAlign < 1) {
        request->cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}
