// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the helpers for media types
// that travel through COM (allocated with the task allocator, freed by whoever receives them).
#pragma once

#include "platform/win32.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An initialised type (see InitMediaType).
    CMediaType();
    explicit CMediaType(const GUID *majortype);
    // A copy that fails to get memory for the format block has none; Set reports it.
    CMediaType(const AM_MEDIA_TYPE &rt);
    CMediaType(const CMediaType &rt);
    ~CMediaType();

    CMediaType &operator=(const AM_MEDIA_TYPE &rt);
    CMediaType &operator=(const CMediaType &rt);

    // Equal when major type, subtype, format type, format length and format bytes are.
    bool operator==(const CMediaType &rt) const;
    bool operator!=(const CMediaType &rt) const { return !(*this == rt); }

    // Replaces this type by a copy of rt; E_OUTOFMEMORY leaves it without a format block.
    HRESULT Set(const AM_MEDIA_TYPE &rt);

    BOOL IsValid() const { return majortype != GUID_NULL; }
    const GUID *Type() const { return &majortype; }
    const GUID *Subtype() const { return &subtype; }
    const GUID *FormatType() const { return &formattype; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE *Format() const { return pbFormat; }

    void SetType(const GUID *ptype) { majortype = *ptype; }
    void SetSubtype(const GUID *ptype) { subtype = *ptype; }
    void SetFormatType(const GUID *ptype) { formattype = *ptype; }

    // Replaces the format block by a copy of length bytes; FALSE when out of memory, leaving
    // the old block.
    BOOL SetFormat(const BYTE *pFormat, ULONG length);
    // A format block of length bytes, the current one when it has that length already, or
    // null when out of memory (the old block then stays). The contents are undefined.
    BYTE *AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    // Everything zero and no format block, except fixed-size samples of size 1.
    void InitMediaType();
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    // 0 means variable-size samples and leaves lSampleSize as it is.
    void SetSampleSize(ULONG size);
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

    // A type that leaves its major type or format type open (GUID_NULL) describes a set of
    // types; the connection protocol takes it as a filter on the candidates.
    BOOL IsPartiallySpecified() const;
    // TRUE when every field that pPartial specifies has the same value here; a format block
    // counts only when pPartial has a format type and a format block.
    BOOL MatchesPartial(const CMediaType *pPartial) const;
};

// Releases the format block and the pUnk reference of mt, leaving it without either.
void FreeMediaType(AM_MEDIA_TYPE &mt);
// FreeMediaType, then CoTaskMemFree of the record itself; null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE *pmt);
// A deep copy into *pmtTarget, whose previous contents are not freed. E_OUTOFMEMORY leaves the
// target without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource);
// A deep copy in a record from CoTaskMemAlloc, or null when out of memory.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc);
