/*
 * Walks a filter's pins and a pin's media types for COM callers. An enumerator keeps no list, only
 * its parent and a position, and asks the parent again as it advances. The reference taken on the
 * parent in the constructor and dropped in the destructor keeps that parent alive for as long as
 * the enumerator is.
 */
#include "platform/baseclasses/enumerators.h"

#include <new>

CEnumPins::CEnumPins(CBaseFilter *pFilter, int position)
    : CUnknown(NAME("Pin enumerator"), nullptr), m_pFilter(pFilter), m_Position(position) {
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IEnumPins) {
        return GetInterface(static_cast<IEnumPins *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) {
    if (ppPins == nullptr) {
        return E_POINTER;
    }
    // A caller asking for one pin may leave pcFetched out, because the return code alone tells it
    // whether the pin came.
    if (cPins > 1 && pcFetched == nullptr) {
        return E_INVALIDARG;
    }
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_pFilter->GetPinCount()) {
        CBasePin *pPin = m_pFilter->GetPin(m_Position);
        if (pPin == nullptr) {
            break;
        }
        m_Position++;
        ppPins[fetched++] = pPin;
        // This reference belongs to the caller, who must release the pin.
        pPin->AddRef();
    }
    if (pcFetched != nullptr) {
        *pcFetched = fetched;
    }
    // With three pins and the position at 2, Next(2) hands out one pin, sets the count to 1 and
    // returns S_FALSE.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    const int count = m_pFilter->GetPinCount();
    // The position can lie beyond the count after pins were removed. At position 3 with two pins
    // left, the plain difference of -1 would turn into a huge unsigned number, so it becomes 0.
    const ULONG remaining = m_Position < count ? static_cast<ULONG>(count - m_Position) : 0;
    if (cPins > remaining) {
        m_Position = count;
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumPins *pClone = new (std::nothrow) CEnumPins(m_pFilter, m_Position);
    if (pClone == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    // The new object has no references yet; this query adds the one the caller receives.
    return pClone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void **>(ppEnum));
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin *pPin, int position)
    : CUnknown(NAME("Media type enumerator"), nullptr), m_pPin(pPin), m_Position(position) {
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IEnumMediaTypes) {
        return GetInterface(static_cast<IEnumMediaTypes *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes,
                                   ULONG *pcFetched) {
    if (ppMediaTypes == nullptr) {
        return E_POINTER;
    }
    if (cMediaTypes > 1 && pcFetched == nullptr) {
        return E_INVALIDARG;
    }
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    while (fetched < cMediaTypes) {
        CMediaType mt;
        // The pin offers no count of its types, so any result but S_OK is taken as the end of the
        // list.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
            break;
        }
        // mt frees its format block at the end of this turn, so the caller needs a deep copy of
        // its own.
        AM_MEDIA_TYPE *pmt = CreateMediaType(&mt);
        if (pmt == nullptr) {
            hr = E_OUTOFMEMORY;
            break;
        }
        m_Position++;
        ppMediaTypes[fetched++] = pmt;
    }
    if (FAILED(hr)) {
        // A failure hands out nothing.
        while (fetched > 0) {
            // The position goes back with each freed record: after two records taken from position
            // 4 it returns from 6 to 4, so a retry starts with the same types.
            DeleteMediaType(ppMediaTypes[--fetched]);
            m_Position--;
        }
    } else if (fetched < cMediaTypes) {
        hr = S_FALSE;
    }
    if (pcFetched != nullptr) {
        *pcFetched = fetched;
    }
    return hr;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    // Each type has to be fetched to learn whether it exists. With three types and the position at
    // 1, Skip(5) stops at 3 and returns S_FALSE.
    for (ULONG i = 0; i < cMediaTypes; i++) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
            return S_FALSE;
        }
        m_Position++;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumMediaTypes *pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, m_Position);
    if (pClone == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return pClone->NonDelegatingQueryInterface(IID_IEnumMediaTypes,
                                               reinterpret_cast<void **>(ppEnum));
}
