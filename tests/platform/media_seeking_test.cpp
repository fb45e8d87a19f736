// The seeking a filter shares with its pins: CMediaTimeSeeking's answers in media time, built
// on the duration and stop the filter gives, and CPinSeeking passing each call to it.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

// Two small stubs supply what the base classes leave open, so the results come from
// CMediaTimeSeeking and CPinSeeking themselves. CFixedSeeking answers duration and stop with
// constants and records what SetPositionsFromPin receives. CTestPinSeeking is given a pointer to
// such an object and a pin, and the second test follows calls from it into the shared object. The
// first test calls the shared object directly, where no pin is involved.
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
constexpr LONGLONG kDuration = 4200;
constexpr LONGLONG kStop = 3100;

// The filter's part: a fixed duration and stop, and the last position change with its pin.
class CFixedSeeking : public CMediaTimeSeeking {
public:
    CFixedSeeking() : CMediaTimeSeeking(kCapabilities) {}

    // The tests keep these objects on the stack, so the reference counts are constants and Release
    // never deletes.
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetDuration(LONGLONG *p) override {
        *p = kDuration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *p) override {
        *p = kStop;
        return S_OK;
    }
    STDMETHODIMP SetRate(double) override { return E_INVALIDARG; }
    STDMETHODIMP GetRate(double *p) override {
        *p = 1.0;
        return S_OK;
    }
    // The start is read without a null check, so callers here must pass one; the flags and the
    // stop are ignored.
    HRESULT SetPositionsFromPin(IPin *pin, LONGLONG *pCurrent, DWORD, LONGLONG *, DWORD) override {
        askingPin = pin;
        start = *pCurrent;
        return S_OK;
    }

    IPin *askingPin = nullptr;
    LONGLONG start = 0;
};

TEST(MediaTimeSeeking, AnswersInMediaTimeFromTheFiltersPositions) {
    CFixedSeeking s;
    DWORD caps = 0;
    EXPECT_EQ(s.GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, kCapabilities);
    // The mask is narrowed in place. Of the two bits asked for, kCapabilities has just the
    // absolute one, so that bit remains and the answer is S_FALSE. With no bit in common, as in
    // the next request, the answer is E_FAIL.
    caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
    EXPECT_EQ(s.CheckCapabilities(&caps), S_FALSE);
    EXPECT_EQ(caps, DWORD(AM_SEEKING_CanSeekAbsolute));
    caps = AM_SEEKING_CanGetCurrentPos;
    EXPECT_EQ(s.CheckCapabilities(&caps), E_FAIL);

    GUID format = GUID_NULL;
    EXPECT_EQ(s.GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(s.IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(s.SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    LONGLONG value = 0;
    // A null target format means the one in use, so 77 goes from media time to media time
    // unchanged.
    EXPECT_EQ(s.ConvertTimeFormat(&value, nullptr, 77, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(value, 77);

    LONGLONG current = -1;
    LONGLONG stop = -1;
    // The current position fails before the stop is written, which is why stop keeps its -1. A
    // null first argument skips that step, and the stop then arrives.
    EXPECT_EQ(s.GetPositions(&current, &stop), E_NOTIMPL) << "no current position";
    EXPECT_EQ(stop, -1);
    EXPECT_EQ(s.GetPositions(nullptr, &stop), S_OK);
    EXPECT_EQ(stop, kStop);
    LONGLONG earliest = -1;
    LONGLONG latest = 0;
    EXPECT_EQ(s.GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, kDuration);
    EXPECT_EQ(s.GetPreroll(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(s.SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL)
        << "positions change through the pins";
}

// Stands for the pin whose IMediaSeeking CPinSeeking is: only its identity matters.
IPin *const kPin = reinterpret_cast<IPin *>(uintptr_t(0x1000));

class CTestPinSeeking : public CPinSeeking {
public:
    using CPinSeeking::CPinSeeking;
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST(PinSeeking, PassesEveryCallOnWithThePinThatWasAsked) {
    CFixedSeeking shared;
    CTestPinSeeking pin(&shared, kPin);
    LONGLONG latest = 0;
    // A null earliest is accepted; the latest still comes back as 4200.
    EXPECT_EQ(pin.GetAvailable(nullptr, &latest), S_OK);
    EXPECT_EQ(latest, kDuration) << "through the shared seeking's own GetDuration";
    LONGLONG start = 900;
    EXPECT_EQ(pin.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(shared.askingPin, kPin);
    EXPECT_EQ(shared.start, 900);

    // With no shared seeking to pass calls to, the pin's side answers E_UNEXPECTED itself.
    CTestPinSeeking orphan(nullptr, kPin);
    EXPECT_EQ(orphan.GetDuration(&latest), E_UNEXPECTED);
    EXPECT_EQ(orphan.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
              E_UNEXPECTED);
}

}  // namespace
