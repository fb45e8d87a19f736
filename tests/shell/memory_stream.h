// What the shell's tests share: an IStream over bytes in memory that records its calls, can be
// made to fail or to hand out short reads, and counts its references without ever freeing
// itself, so that a test on the stack sees whether a handler let go of it; and the FLV files the
// tests open.
#ifndef OSTREL_TESTS_SHELL_MEMORY_STREAM_H
#define OSTREL_TESTS_SHELL_MEMORY_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/property_system.h"
#include "tests/support/flv_writer.h"

namespace shelltest {

struct Span {
    int64_t position;
    int64_t length;
    bool operator==(const Span &other) const {
        return position == other.position && length == other.length;
    }
};

class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++references); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--references); }

    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override {
        reads.push_back({position, int64_t(cb)});
        if (readFailure != S_OK) {
            return readFailure;
        }
        const uint64_t left = position < int64_t(data.size()) ? data.size() - position : 0;
        const ULONG count = ULONG(std::min<uint64_t>({cb, left, largestRead}));
        if (count > 0) {
            std::memcpy(pv, data.data() + position, count);
        }
        position += count;
        bytesRead += count;
        if (pcbRead != nullptr) {
            *pcbRead = count;
        }
        return count == cb ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER *plibNewPosition) override {
        ++seeks;
        if (dwOrigin == STREAM_SEEK_END) {
            ++endSeeks;
        }
        if (seekFailure != S_OK) {
            return seekFailure;
        }
        const int64_t base = dwOrigin == STREAM_SEEK_SET   ? 0
                             : dwOrigin == STREAM_SEEK_CUR ? position
                                                           : int64_t(data.size());
        if (dwOrigin > STREAM_SEEK_END || base + dlibMove.QuadPart < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        position = base + dlibMove.QuadPart;
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = uint64_t(position);
        }
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream **) override { return E_NOTIMPL; }

    std::vector<uint8_t> data;
    int64_t position = 0;
    uint64_t largestRead = UINT64_MAX;  // no Read hands out more
    HRESULT readFailure = S_OK;         // returned by every Read while not S_OK
    HRESULT seekFailure = S_OK;         // returned by every Seek while not S_OK
    std::vector<Span> reads;
    int seeks = 0;
    int endSeeks = 0;
    uint64_t bytesRead = 0;
    long references = 1;  // the test's own
};

// H.264 with B-frames and AAC, 25 frames/s, with onMetaData's frame rate, bit rates and texts,
// `frames` video frames of `frameSize` bytes (every 25th a key frame) and an audio frame after
// each.
inline fixture::Bytes AvcAacFile(int frames, size_t frameSize) {
    using fixture::Amf;
    fixture::FlvWriter writer;
    writer.Script(fixture::OnMetaData({{"duration", Amf::Num(frames / 25.0)},
                                       {"framerate", Amf::Num(25)},
                                       {"videodatarate", Amf::Num(500)},
                                       {"audiodatarate", Amf::Num(62.5)},
                                       {"title", Amf::Str("Caf\xC3\xA9 \xF0\x9D\x84\x9E")},
                                       {"artist", Amf::Str("Band")},
                                       {"copyright", Amf::Str("(c) 2025")},
                                       {"comment", Amf::Str("Notes")}}));
    writer.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    writer.AacSequenceHeader(0, {0x12, 0x10});
    for (int i = 0; i < frames; i++) {
        const uint32_t time = uint32_t(i * 40);
        writer.AvcNalu(i % 25 == 0 ? 1 : 2, time, 80, fixture::Pattern(frameSize, uint32_t(i)));
        writer.AacRaw(time, fixture::Pattern(200, uint32_t(i + 1000)));
    }
    return writer.bytes();
}

}  // namespace shelltest

#endif
