/*
 * Manages media types whose format block and pUnk reference belong to the record that holds them.
 * CopyMediaType and FreeMediaType do the real work: the class calls them to construct, assign and
 * destroy, and CreateMediaType and DeleteMediaType add a record from the task allocator around
 * them. Format blocks come from the same allocator, so a block can be freed by whichever side ends
 * up with the record.
 */
#include "platform/baseclasses/media_type.h"

#include <cstring>

namespace {

bool FormatBlocksEqual(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b) {
    if (a.cbFormat != b.cbFormat) {
        return false;
    }
    // Empty blocks and a shared pointer are equal without a look at the bytes. Beyond this point a
    // null pointer on either side means the blocks differ.
    if (a.cbFormat == 0 || a.pbFormat == b.pbFormat) {
        return true;
    }
    return a.pbFormat != nullptr && b.pbFormat != nullptr &&
           memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    InitMediaType();
}

CMediaType::CMediaType(const GUID *majortype) : CMediaType() {
    SetType(majortype);
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &rt) : AM_MEDIA_TYPE() {
    // The target's old contents are overwritten without being freed, which is right here because
    // the base has just been zeroed.
    CopyMediaType(this, &rt);
}

CMediaType::CMediaType(const CMediaType &rt) : AM_MEDIA_TYPE() {
    CopyMediaType(this, &rt);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &rt) {
    Set(rt);
    return *this;
}

CMediaType &CMediaType::operator=(const CMediaType &rt) {
    Set(rt);
    return *this;
}

bool CMediaType::operator==(const CMediaType &rt) const {
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
           FormatBlocksEqual(*this, rt);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &rt) {
    // Without this test, assigning a type to itself would free the format block before copying it.
    if (&rt == this) {
        return S_OK;
    }
    FreeMediaType(*this);
    return CopyMediaType(this, &rt);
}

BOOL CMediaType::SetFormat(const BYTE *pFormat, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    // A new block first: pFormat may point into the old one.
    BYTE *pNew = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return FALSE;
    }
    memcpy(pNew, pFormat, length);
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return TRUE;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG length) {
    if (pbFormat != nullptr && cbFormat == length) {
        return pbFormat;
    }
    // The old block is freed only once the new one exists, so running out of memory changes
    // nothing.
    BYTE *pNew = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return nullptr;
    }
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    // Whatever the type owns must go before the fields are overwritten, or its pointers would be
    // lost. In the constructor the base is already zero and nothing is freed.
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE &>(*this) = AM_MEDIA_TYPE();
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

BOOL CMediaType::IsPartiallySpecified() const {
    // An open subtype alone does not make a type partial.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::MatchesPartial(const CMediaType *pPartial) const {
    // GUID_NULL is a wildcard only in pPartial. A partial type with just a major type matches
    // every subtype and format of it, while a GUID_NULL on this side fails against a specified
    // value.
    if (pPartial->majortype != GUID_NULL && majortype != pPartial->majortype) {
        return FALSE;
    }
    if (pPartial->subtype != GUID_NULL && subtype != pPartial->subtype) {
        return FALSE;
    }
    if (pPartial->formattype != GUID_NULL) {
        if (formattype != pPartial->formattype) {
            return FALSE;
        }
        // A partial type that names a format type but has no block accepts any block of that
        // format type.
        if (pPartial->cbFormat != 0 && !FormatBlocksEqual(*this, *pPartial)) {
            return FALSE;
        }
    }
    return TRUE;
}

void FreeMediaType(AM_MEDIA_TYPE &mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
    }
    // Clearing the fields lets the record be freed again or reused without a second release.
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return;
    }
    // The contents go first, since the pointers to them live in the record.
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource) {
    *pmtTarget = *pmtSource;
    // The assignment above also copied the source's pointer. It is cleared before any return, or a
    // failed copy would leave two records freeing one block.
    pmtTarget->pbFormat = nullptr;
    pmtTarget->cbFormat = 0;
    if (pmtTarget->pUnk != nullptr) {
        // FreeMediaType releases pUnk for each record, so the copy needs a reference of its own.
        pmtTarget->pUnk->AddRef();
    }
    if (pmtSource->cbFormat == 0 || pmtSource->pbFormat == nullptr) {
        return S_OK;
    }
    pmtTarget->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
        return E_OUTOFMEMORY;
    }
    memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    // The length is set only once the block is filled, so a failed allocation leaves length and
    // pointer both empty.
    pmtTarget->cbFormat = pmtSource->cbFormat;
    return S_OK;
}

AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc) {
    AM_MEDIA_TYPE *pmt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // The failed copy still holds a pUnk reference, so it has to be taken down in full and not
        // just freed.
        DeleteMediaType(pmt);
        return nullptr;
    }
    return pmt;
}
