/*
 * Serves a list of media properties that is built once and then only read. Initialize has
 * ReadStream fill a local list and swaps it into m_values only on success; GetCount, GetAt and
 * GetValue answer from that list under the same lock. OpenFailure translates the engine's result
 * codes into HRESULTs, and ToVariant copies an entry into a PROPVARIANT. The write methods refuse
 * without looking at the list.
 */
#include "shell/property_handler.h"

#include <new>

#include "engine/flv.h"
#include "reader/stream_source.h"

namespace {

// The value as a variant whose strings the caller frees with PropVariantClear.
HRESULT ToVariant(const PropertyValue &value, PROPVARIANT *variant) {
    PropVariantInit(variant);
    switch (value.type) {
        case VT_UI4:
            variant->ulVal = ULONG(value.number);
            break;
        case VT_UI8:
            variant->uhVal.QuadPart = value.number;
            break;
        case VT_LPWSTR:
            variant->pwszVal = CoTaskMemStringCopy(value.text.c_str(), value.text.size());
            if (variant->pwszVal == nullptr) {
                return E_OUTOFMEMORY;
            }
            break;
        case VT_VECTOR | VT_LPWSTR: {
            // The array and its string are two separate task-memory blocks; PropVariantClear
            // releases both once the variant is typed as a vector.
            LPWSTR *elements = static_cast<LPWSTR *>(CoTaskMemAlloc(sizeof(LPWSTR)));
            if (elements == nullptr) {
                return E_OUTOFMEMORY;
            }
            elements[0] = CoTaskMemStringCopy(value.text.c_str(), value.text.size());
            if (elements[0] == nullptr) {
                // The array is not attached to the variant yet, so nothing else would free it.
                CoTaskMemFree(elements);
                return E_OUTOFMEMORY;
            }
            variant->calpwstr.cElems = 1;
            variant->calpwstr.pElems = elements;
            break;
        }
        default:
            return E_UNEXPECTED;
    }
    // The type is set last: after the failure returns above the variant still reads VT_EMPTY, so
    // clearing it frees nothing.
    variant->vt = value.type;
    return S_OK;
}

// Why an open failed, in the terms of a shell that asked for the properties.
HRESULT OpenFailure(uint32_t result, HRESULT streamFailure) {
    // The stream's own HRESULT wins over the engine's code: STG_E_ACCESSDENIED together with
    // FLV_E_IO returns STG_E_ACCESSDENIED, not ERROR_HANDLE_EOF.
    if (FAILED(streamFailure)) {
        return streamFailure;
    }
    switch (result) {
        case FLV_E_NOT_FLV:
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        case FLV_E_NO_STREAMS:
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        case FLV_E_IO:
            return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        case FLV_E_NOMEM:
            return E_OUTOFMEMORY;
        default:
            return E_FAIL;
    }
}

}  // namespace

CUnknown *CALLBACK CPropertyHandler::CreateInstance(LPUNKNOWN outer, HRESULT *result) {
    CPropertyHandler *handler = new (std::nothrow) CPropertyHandler(outer);
    // With nothrow, exhaustion gives null instead of an exception; result is written only then and
    // otherwise keeps the caller's value.
    if (handler == nullptr && result != nullptr) {
        *result = E_OUTOFMEMORY;
    }
    return handler;
}

CPropertyHandler::CPropertyHandler(LPUNKNOWN outer)
    : CUnknown(NAME("FLV property handler"), outer) {}

STDMETHODIMP CPropertyHandler::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Each cast selects the base subobject whose vtable belongs to the requested interface, and
    // GetInterface adds the reference the caller releases.
    if (riid == IID_IInitializeWithStream) {
        return GetInterface(static_cast<IInitializeWithStream *>(this), ppv);
    }
    if (riid == IID_IPropertyStore) {
        return GetInterface(static_cast<IPropertyStore *>(this), ppv);
    }
    if (riid == IID_IPropertyStoreCapabilities) {
        return GetInterface(static_cast<IPropertyStoreCapabilities *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPropertyHandler::ReadStream(IStream *stream, std::vector<PropertyValue> *values) {
    CStreamSource source;
    HRESULT hr = source.Attach(stream);
    if (FAILED(hr)) {
        return hr;
    }
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    const uint32_t opened = FlvOpen(&byteSource, &parser);
    if (opened != FLV_OK) {
        // No parser exists on this path, so there is nothing to close.
        return OpenFailure(opened, source.StreamFailure());
    }
    FlvStreamInfo info = {};
    MetadataTexts texts;
    hr = FlvGetStreamInfo(parser, &info) == FLV_OK ? S_OK : E_OUTOFMEMORY;
    const uint64_t duration = FlvGetDuration(parser);
    // A failed FlvGetStreamInfo skips the texts and the description, but control still reaches
    // FlvClose and FlvFreeStreamInfo.
    for (uint32_t which = 0; which < FLV_META_TEXT_COUNT && SUCCEEDED(hr); which++) {
        char text[FLV_META_TEXT_LIMIT + 1];
        if (FlvGetMetadataText(parser, which, text, sizeof text) == FLV_OK) {
            texts.text[which] = text;
        }
    }
    FlvClose(parser);
    if (SUCCEEDED(hr)) {
        *values = DescribeProperties(info, duration, texts);
    }
    FlvFreeStreamInfo(&info);
    return hr;
}

STDMETHODIMP CPropertyHandler::Initialize(IStream *pstream, DWORD grfMode) {
    if (pstream == nullptr) {
        return E_POINTER;
    }
    // STGM_READ is 0 and has no bit to test, so the write bits are tested instead; STGM_READ |
    // STGM_SHARE_DENY_WRITE passes.
    if ((grfMode & (STGM_WRITE | STGM_READWRITE)) != 0) {
        return STG_E_ACCESSDENIED;
    }
    // Held across the whole read, so two concurrent calls cannot both find m_bInitialized false,
    // and a getter waits for the finished list.
    CAutoLock lock(&m_csValues);
    if (m_bInitialized) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    std::vector<PropertyValue> values;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = ReadStream(pstream, &values);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    // m_bInitialized stays false here, so the caller may try again after a failure.
    if (FAILED(hr)) {
        return hr;
    }
    m_values.swap(values);
    m_bInitialized = true;
    return S_OK;
}

STDMETHODIMP CPropertyHandler::GetCount(DWORD *cProps) {
    if (cProps == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csValues);
    *cProps = DWORD(m_values.size());
    return S_OK;
}

STDMETHODIMP CPropertyHandler::GetAt(DWORD iProp, PROPERTYKEY *pkey) {
    if (pkey == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csValues);
    // The index is unsigned, so this one test bounds it; before Initialize succeeds the list is
    // empty and index 0 fails too.
    if (iProp >= m_values.size()) {
        return E_INVALIDARG;
    }
    *pkey = m_values[iProp].key;
    return S_OK;
}

STDMETHODIMP CPropertyHandler::GetValue(REFPROPERTYKEY key, PROPVARIANT *pv) {
    if (pv == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csValues);
    for (const PropertyValue &value : m_values) {
        if (value.key == key) {
            return ToVariant(value, pv);
        }
    }
    // An absent key is still S_OK: the caller tells it from a present one by the variant's type,
    // not by the HRESULT.
    PropVariantInit(pv);
    return S_OK;
}

STDMETHODIMP CPropertyHandler::SetValue(REFPROPERTYKEY, REFPROPVARIANT) {
    return STG_E_ACCESSDENIED;
}

STDMETHODIMP CPropertyHandler::Commit() {
    return STG_E_ACCESSDENIED;
}

STDMETHODIMP CPropertyHandler::IsPropertyWritable(REFPROPERTYKEY) {
    return S_FALSE;
}
