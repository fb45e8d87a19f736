#include "mediatype/media_type_list.h"

#include <limits>

bool AppendMediaType(std::vector<CMediaType> &list, const CMediaType &mt) {
    list.push_back(mt);
    if (list.back().FormatLength() == mt.FormatLength()) {
        return true;
    }
    list.pop_back();
    return false;
}

HRESULT RequestBuffers(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, uint64_t need) {
    if (need > uint64_t(std::numeric_limits<LONG>::max())) {
        return E_FAIL;
    }
    if (request->cBuffers < 1) {
        request->cBuffers = 1;
    }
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
