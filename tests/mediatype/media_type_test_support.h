// What the media type tests share: an allocator that grants what it is told, and expected
// format blocks written field by field at the offsets of the Windows structures.
#ifndef OSTREL_TESTS_MEDIATYPE_MEDIA_TYPE_TEST_SUPPORT_H
#define OSTREL_TESTS_MEDIATYPE_MEDIA_TYPE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace mediatype_test {

using Bytes = std::vector<uint8_t>;

// Grants every request up to `grantLimit` bytes per buffer, or fails with `result`.
class FakeAllocator : public IMemAllocator {
public:
    HRESULT result = S_OK;
    LONG grantLimit = 0x7FFFFFFF;
    int calls = 0;
    ALLOCATOR_PROPERTIES lastRequest = {};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *pRequest,
                                            ALLOCATOR_PROPERTIES *pActual) override {
        ++calls;
        lastRequest = *pRequest;
        if (FAILED(result)) {
            return result;
        }
        *pActual = *pRequest;
        if (pActual->cbBuffer > grantLimit) {
            pActual->cbBuffer = grantLimit;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **, REFERENCE_TIME *, REFERENCE_TIME *,
                                        DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample *) override { return E_NOTIMPL; }
};

// Writes `value` little endian into `size` (at most 8) bytes at `offset`, growing the block
// as needed.
inline void Put(Bytes &block, size_t offset, uint64_t value, size_t size) {
    if (block.size() < offset + size) {
        block.resize(offset + size);
    }
    for (size_t i = 0; i < size; ++i) {
        block[offset + i] = uint8_t(value >> (8 * i));
    }
}

struct WaveFields {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};

// A WAVEFORMATEX at its SDK offsets, cbSize the length of `extra`, then `extra`.
inline Bytes WaveBlock(const WaveFields &f, const Bytes &extra = {}) {
    Bytes block;
    Put(block, 0, f.formatTag, 2);
    Put(block, 2, f.channels, 2);
    Put(block, 4, f.samplesPerSec, 4);
    Put(block, 8, f.avgBytesPerSec, 4);
    Put(block, 12, f.blockAlign, 2);
    Put(block, 14, f.bitsPerSample, 2);
    Put(block, 16, extra.size(), 2);
    block.insert(block.end(), extra.begin(), extra.end());
    return block;
}

// AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT, range at bit 12, matrix 15, primaries 22,
// transfer 27.
constexpr DWORD ColorFlags(DWORD range, DWORD matrix, DWORD primaries, DWORD transfer) {
    return 0x81 | range << 12 | matrix << 15 | primaries << 22 | transfer << 27;
}

inline Bytes FormatBytes(const CMediaType &mt) {
    return Bytes(mt.Format(), mt.Format() + mt.FormatLength());
}

// The fields every media type of the pins shares, and the FOURCC-rule subtype.
inline void ExpectCommonFields(const CMediaType &mt, const GUID &majortype, DWORD subtypeField,
                               const GUID &formattype, BOOL temporalCompression) {
    EXPECT_TRUE(mt.majortype == majortype);
    EXPECT_EQ(mt.subtype.Data1, subtypeField);
    EXPECT_EQ(mt.subtype.Data2, 0x0000);
    EXPECT_EQ(mt.subtype.Data3, 0x0010);
    const Bytes tail(mt.subtype.Data4, mt.subtype.Data4 + 8);
    EXPECT_EQ(tail, (Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
    EXPECT_TRUE(mt.formattype == formattype);
    EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
    EXPECT_EQ(mt.bTemporalCompression, temporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.pUnk, nullptr);
}

}  // namespace mediatype_test

#endif
