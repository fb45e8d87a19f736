// A minimal filter that owns one output pin of the splitter, as CFilter owns its pins, and the
// seeking owner that records what the pin passes on.
#ifndef OSTREL_TESTS_FILTER_PIN_HOST_H
#define OSTREL_TESTS_FILTER_PIN_HOST_H

#include <string>
#include <vector>

#include "filter/output_pin.h"
#include "platform/com_ptr.h"

// 16-bit linear PCM: the audio pin's buffers hold channels x rate x 2 bytes.
inline FlvStreamInfo PcmInfo(uint32_t sampleRate, uint32_t channels) {
    FlvStreamInfo info = {};
    info.flags = FLV_INFO_AUDIO;
    info.audioCodec = FLV_CODEC_PCM_LE;
    info.sampleRate = sampleRate;
    info.bitsPerSample = 16;
    info.channels = channels;
    return info;
}

template <PinKind Kind>
class CPinHost : public CBaseFilter {
public:
    // The pin's construction result is in Result(); the pin is kept whatever it says.
    static ComPtr<CPinHost> Create(const FlvStreamInfo &info, ISharedSeeking *seeking = nullptr) {
        return ComPtr<CPinHost>(new CPinHost(info, seeking));
    }
    ~CPinHost() override { delete m_pPin; }

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

    COutputPin *OutputPin() const { return m_pPin; }
    HRESULT Result() const { return m_hrPin; }

private:
    CPinHost(const FlvStreamInfo &info, ISharedSeeking *seeking)
        : CBaseFilter(NAME("pin host"), nullptr, &m_csFilter, GUID_NULL),
          m_pPin(new COutputPin(Kind, this, &m_csFilter, seeking, info, &m_hrPin)) {}

    CCritSec m_csFilter;
    HRESULT m_hrPin = S_OK;
    COutputPin *const m_pPin;
};

using CAudioHost = CPinHost<PIN_AUDIO>;
using CVideoHost = CPinHost<PIN_VIDEO>;

// Answers every call with its own distinct result and records the call with its arguments.
class CRecordingSeeking : public ISharedSeeking {
public:
    struct Call {
        std::string method;
        const void *first;  // the first pointer argument (the pin, for SetPositionsFromPin)
        LONGLONG value;     // ConvertTimeFormat's Source
        DWORD flags[2];
        double rate;
    };

    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetCapabilities(DWORD *p) override { return Record("GetCapabilities", p, 1); }
    STDMETHODIMP CheckCapabilities(DWORD *p) override { return Record("CheckCapabilities", p, 2); }
    STDMETHODIMP IsFormatSupported(const GUID *p) override {
        return Record("IsFormatSupported", p, 3);
    }
    STDMETHODIMP QueryPreferredFormat(GUID *p) override {
        return Record("QueryPreferredFormat", p, 4);
    }
    STDMETHODIMP GetTimeFormat(GUID *p) override { return Record("GetTimeFormat", p, 5); }
    STDMETHODIMP IsUsingTimeFormat(const GUID *p) override {
        return Record("IsUsingTimeFormat", p, 6);
    }
    STDMETHODIMP SetTimeFormat(const GUID *p) override { return Record("SetTimeFormat", p, 7); }
    STDMETHODIMP GetDuration(LONGLONG *p) override { return Record("GetDuration", p, 8); }
    STDMETHODIMP GetStopPosition(LONGLONG *p) override { return Record("GetStopPosition", p, 9); }
    STDMETHODIMP GetCurrentPosition(LONGLONG *p) override {
        return Record("GetCurrentPosition", p, 10);
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *, LONGLONG Source,
                                   const GUID *) override {
        calls.push_back({"ConvertTimeFormat", pTarget, Source, {0, 0}, 0});
        return Result(11);
    }
    STDMETHODIMP SetPositions(LONGLONG *p, DWORD, LONGLONG *, DWORD) override {
        return Record("SetPositions", p, 12);
    }
    STDMETHODIMP GetPositions(LONGLONG *p, LONGLONG *) override {
        return Record("GetPositions", p, 13);
    }
    STDMETHODIMP GetAvailable(LONGLONG *p, LONGLONG *) override {
        return Record("GetAvailable", p, 14);
    }
    STDMETHODIMP SetRate(double dRate) override {
        calls.push_back({"SetRate", nullptr, 0, {0, 0}, dRate});
        return Result(15);
    }
    STDMETHODIMP GetRate(double *p) override { return Record("GetRate", p, 16); }
    STDMETHODIMP GetPreroll(LONGLONG *p) override { return Record("GetPreroll", p, 17); }
    HRESULT SetPositionsFromPin(IPin *pin, LONGLONG *, DWORD dwCurrentFlags, LONGLONG *,
                                DWORD dwStopFlags) override {
        calls.push_back({"SetPositionsFromPin", pin, 0, {dwCurrentFlags, dwStopFlags}, 0});
        return Result(18);
    }

    // A success code of its own for each method.
    static HRESULT Result(int method) { return HRESULT(0x00040000 + method); }

    std::vector<Call> calls;

private:
    HRESULT Record(const char *method, const void *first, int id) {
        calls.push_back({method, first, 0, {0, 0}, 0});
        return Result(id);
    }
};

#endif
