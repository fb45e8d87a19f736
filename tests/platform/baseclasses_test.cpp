// The DirectShow base classes: the connection protocol of CBasePin, allocator agreement and
// delivery of CBaseOutputPin into a CBaseInputPin, CBaseFilter's state changes and pin
// enumeration, CAMThread's request hand-over, CMediaType, and COM aggregation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Puts small test pins, filters, threads and COM objects on top of the base classes and checks
// what the base classes do with them. Logging pins write their connection and state steps into a
// log shared by both ends, so that call order can be compared exactly, while a source and a sink
// pin agree on an allocator and pass real samples. Filters own their pins, and a pin's references
// count on its filter, so each fixture keeps its filters in FilterHolder members. Filters have to
// be stopped before their pins disconnect, which is the order TearDown follows.
const CLSID kTestFilterClsid = {
    0x2F6D1C3A, 0x55B0, 0x4E1D, {0x9A, 0x61, 0x0C, 0x3B, 0x7E, 0x42, 0xD8, 0x15}};

using Log = std::vector<std::string>;

// Test types differ by the first field of their subtype.
CMediaType TestType(DWORD number) {
    CMediaType mt(&MEDIATYPE_Video);
    const GUID subtype = {number, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    mt.SetSubtype(&subtype);
    // With a format type set the type is complete. GivenTypesLimitTheCandidates depends on that,
    // since a type without one is treated as partial.
    mt.SetFormatType(&FORMAT_None);
    return mt;
}

DWORD TypeNumber(const CMediaType *pmt) {
    return pmt->subtype.Data1;
}

// A filter that owns the pins added to it and counts its references like any COM object.
class CTestFilter : public CBaseFilter {
public:
    // Members are built after the base class, so m_Lock is only an address at this point and must
    // not be locked yet.
    CTestFilter() : CBaseFilter(NAME("Test filter"), nullptr, &m_Lock, kTestFilterClsid) {}
    // Runs before m_Lock and the CBaseFilter part are destroyed, both of which the pins still
    // point to. The pins are deleted directly, as they hold no reference count of their own.
    ~CTestFilter() override {
        for (CBasePin *pPin : m_pins) {
            delete pPin;
        }
    }

    int GetPinCount() override {
        CAutoLock lock(&m_Lock);
        return static_cast<int>(m_pins.size());
    }

    CBasePin *GetPin(int n) override {
        CAutoLock lock(&m_Lock);
        return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[n] : nullptr;
    }

    // Builds a pin with the fixed leading arguments filter, lock and result, followed by whatever
    // the pin type adds. The returned pointer is borrowed: the filter deletes the pin, so callers
    // must not.
    template <class Pin, class... Args>
    Pin *AddPin(Args... args) {
        HRESULT hr = S_OK;
        Pin *pPin = new Pin(this, &m_Lock, &hr, args...);
        EXPECT_EQ(hr, S_OK);
        m_pins.push_back(pPin);
        return pPin;
    }

    CCritSec m_Lock;

private:
    std::vector<CBasePin *> m_pins;
};

// Holds one reference on a new filter for the lifetime of a test.
class FilterHolder {
public:
    // A new filter starts with a count of 0, so this AddRef makes it 1 and the Release in the
    // destructor deletes the filter together with its pins.
    FilterHolder() : m_pFilter(new CTestFilter) { m_pFilter->AddRef(); }
    FilterHolder(const FilterHolder &) = delete;
    FilterHolder &operator=(const FilterHolder &) = delete;
    ~FilterHolder() { m_pFilter->Release(); }
    CTestFilter *operator->() const { return m_pFilter; }
    CTestFilter *get() const { return m_pFilter; }

private:
    CTestFilter *m_pFilter;
};

// A pin that logs every connection step as "<tag>.<step>" and can be told to fail them.
class CLoggingPin : public CBasePin {
public:
    // The tag is widened character by character, which works for plain ASCII tags. The temporary
    // string lasts until the base constructor returns, so the base has to copy the name there.
    CLoggingPin(CTestFilter *pFilter, CCritSec *pLock, HRESULT *phr, const char *tag,
                PIN_DIRECTION dir, Log *pLog)
        : CBasePin(NAME("Logging pin"), pFilter, pLock, phr,
                   std::wstring(tag, tag + strlen(tag)).c_str(), dir),
          m_tag(tag),
          m_pLog(pLog) {}

    // Logs before deciding, so refused types show up too. Acceptance compares whole types with
    // CMediaType's operator ==, not just the number in the subtype.
    HRESULT CheckMediaType(const CMediaType *pmt) override {
        Add("CheckMediaType", TypeNumber(pmt));
        const bool accepted =
            std::find(accepted_.begin(), accepted_.end(), *pmt) != accepted_.end();
        return accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        Add("GetMediaType", iPosition);
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        if (iPosition >= static_cast<int>(offered_.size())) {
            // This is a success code, so callers have to compare with S_OK to notice the end of
            // the list.
            return VFW_S_NO_MORE_ITEMS;
        }
        *pMediaType = offered_[iPosition];
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType *pmt) override {
        Add("SetMediaType", TypeNumber(pmt));
        // Taken before the base call: the pin must already know its peer when the type is set, and
        // the tests check this flag afterwards.
        connectedDuringSetMediaType_ = IsConnected();
        return CBasePin::SetMediaType(pmt);
    }
    HRESULT CheckConnect(IPin *pPin) override {
        Add("CheckConnect");
        return FAILED(checkConnectResult_) ? checkConnectResult_ : CBasePin::CheckConnect(pPin);
    }
    HRESULT CompleteConnect(IPin *) override {
        Add("CompleteConnect");
        return completeConnectResult_;
    }
    HRESULT BreakConnect() override {
        Add("BreakConnect");
        // Records whether the peer was still set, which Disconnect has to guarantee so that a pin
        // can reach it while breaking up.
        connectedDuringBreakConnect_ = IsConnected();
        return S_OK;
    }
    HRESULT Active() override {
        Add("Active");
        // A failure returned here is passed on by the filter's Pause and Run and keeps it stopped.
        return activeResult_;
    }
    HRESULT Inactive() override {
        Add("Inactive");
        return S_OK;
    }
    HRESULT Run(REFERENCE_TIME) override {
        Add("Run");
        return S_OK;
    }

    REFERENCE_TIME SegmentStart() const { return m_tStart; }
    REFERENCE_TIME SegmentStop() const { return m_tStop; }
    double SegmentRate() const { return m_dRate; }

    // Offering and accepting are separate lists, so a pin can accept a type that it does not
    // offer, as AfterOwnTypesTriesTheReceivingPinsTypes needs.
    std::vector<CMediaType> offered_;
    std::vector<CMediaType> accepted_;
    HRESULT checkConnectResult_ = S_OK;
    HRESULT completeConnectResult_ = S_OK;
    HRESULT activeResult_ = S_OK;
    bool connectedDuringSetMediaType_ = false;
    bool connectedDuringBreakConnect_ = false;

private:
    void Add(const char *step) { m_pLog->push_back(m_tag + "." + step); }
    void Add(const char *step, long value) {
        m_pLog->push_back(m_tag + "." + step + "(" + std::to_string(value) + ")");
    }

    const std::string m_tag;
    // Not owned; both pins of a connection write into the fixture's log, which gives one common
    // order.
    Log *const m_pLog;
};

// ConnectedTo returns a counted pointer, so it is released before comparing; the comparison uses
// the address alone and does not touch the object.
bool IsConnectedTo(IPin *pPin, IPin *pExpected) {
    IPin *pConnected = nullptr;
    const HRESULT hr = pPin->ConnectedTo(&pConnected);
    if (pConnected != nullptr) {
        pConnected->Release();
    }
    return hr == S_OK && pConnected == pExpected;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = upstream_->AddPin<CLoggingPin>("Out", PINDIR_OUTPUT, &log_);
        in_ = downstream_->AddPin<CLoggingPin>("In", PINDIR_INPUT, &log_);
    }

    // Disconnect is called on both pins because it drops one side only, and after Stop because a
    // pin of an active filter refuses it. The results are ignored, as a test may have left the
    // pins unconnected.
    void TearDown() override {
        upstream_->Stop();
        downstream_->Stop();
        out_->Disconnect();
        in_->Disconnect();
    }

    FilterHolder upstream_;
    FilterHolder downstream_;
    CLoggingPin *out_ = nullptr;
    CLoggingPin *in_ = nullptr;
    // Destroyed before the filters, as it is declared after them, so the pins must have made their
    // last logged call by the end of TearDown.
    Log log_;
};

TEST_F(ConnectionTest, TriesOwnTypesInOrderAndCompletesBothSides) {
    out_->offered_ = {TestType(1), TestType(2)};
    out_->accepted_ = out_->offered_;
    in_->accepted_ = {TestType(2)};

    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);

    // Type 1 passes the output pin's own check and is set there before the receiver sees it. The
    // receiver refuses it, so both sides break, receiver first, and the search moves to position
    // 1. With type 2 the receiver sets its type and completes before the connecting pin does.
    const Log expected = {
        "Out.GetMediaType(0)", "Out.CheckConnect",      "Out.CheckMediaType(1)",
        "Out.SetMediaType(1)", "In.CheckConnect",       "In.CheckMediaType(1)",
        "In.BreakConnect",     "Out.BreakConnect",      "Out.GetMediaType(1)",
        "Out.CheckConnect",    "Out.CheckMediaType(2)", "Out.SetMediaType(2)",
        "In.CheckConnect",     "In.CheckMediaType(2)",  "In.SetMediaType(2)",
        "In.CompleteConnect",  "Out.CompleteConnect",
    };
    EXPECT_EQ(log_, expected);
    EXPECT_TRUE(IsConnectedTo(out_, in_));
    EXPECT_TRUE(IsConnectedTo(in_, out_));
    EXPECT_TRUE(in_->connectedDuringSetMediaType_);
    EXPECT_TRUE(out_->connectedDuringSetMediaType_);

    for (CLoggingPin *pPin : {out_, in_}) {
        AM_MEDIA_TYPE mt;
        ASSERT_EQ(pPin->ConnectionMediaType(&mt), S_OK);
        // The temporary CMediaType holds its own copy, so mt still has to be freed by itself.
        EXPECT_TRUE(CMediaType(mt) == TestType(2));
        FreeMediaType(mt);
    }
}

TEST_F(ConnectionTest, AfterOwnTypesTriesTheReceivingPinsTypes) {
    out_->offered_ = {TestType(1)};
    // Type 3 is accepted here but not offered, so it can come only from the receiver's list.
    out_->accepted_ = {TestType(1), TestType(3)};
    in_->offered_ = {TestType(3)};
    in_->accepted_ = {TestType(3)};

    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);

    // Position 1 of the output pin ends its list, and the search goes on with In.GetMediaType(0).
    // From there the steps for type 3 are the same as for a type of its own.
    const Log expected = {
        "Out.GetMediaType(0)", "Out.CheckConnect",   "Out.CheckMediaType(1)",
        "Out.SetMediaType(1)", "In.CheckConnect",    "In.CheckMediaType(1)",
        "In.BreakConnect",     "Out.BreakConnect",   "Out.GetMediaType(1)",
        "In.GetMediaType(0)",  "Out.CheckConnect",   "Out.CheckMediaType(3)",
        "Out.SetMediaType(3)", "In.CheckConnect",    "In.CheckMediaType(3)",
        "In.SetMediaType(3)",  "In.CompleteConnect", "Out.CompleteConnect",
    };
    EXPECT_EQ(log_, expected);
    EXPECT_TRUE(IsConnectedTo(out_, in_));
}

// One way for a connection to fail: the results forced on each pin, the code Connect must return
// and the full log it must leave.
struct FailureCase {
    const char *name;
    bool receiverAccepts;
    HRESULT outCheckConnect;
    HRESULT inCompleteConnect;
    HRESULT outCompleteConnect;
    HRESULT expected;
    Log expectedLog;
};

class ConnectionFailureTest : public ConnectionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

// After the failure neither pin may keep its peer or a connection type, whichever step failed and
// however far the receiver had got.
TEST_P(ConnectionFailureTest, UndoesEveryAttemptAndReportsTheCause) {
    const FailureCase &c = GetParam();
    out_->offered_ = {TestType(1)};
    out_->accepted_ = out_->offered_;
    if (c.receiverAccepts) {
        in_->accepted_ = out_->offered_;
    }
    out_->checkConnectResult_ = c.outCheckConnect;
    in_->completeConnectResult_ = c.inCompleteConnect;
    out_->completeConnectResult_ = c.outCompleteConnect;

    EXPECT_EQ(out_->Connect(in_, nullptr), c.expected);

    EXPECT_EQ(log_, c.expectedLog);
    EXPECT_FALSE(out_->IsConnected());
    EXPECT_FALSE(in_->IsConnected());
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(out_->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
}

// Each case goes on to the end of both type lists after the failed attempt. A refused type ends as
// VFW_E_NO_ACCEPTABLE_TYPES, while other errors come back unchanged instead of being replaced by
// that code. BreakConnect follows how far things went: if CheckConnect fails, the receiver was not
// asked and only the output pin breaks; if the output pin's CompleteConnect fails, the finished
// receiver breaks first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFailureTest,
    ::testing::Values(
        FailureCase{
            "NoTypeAccepted",
            false,
            S_OK,
            S_OK,
            S_OK,
            VFW_E_NO_ACCEPTABLE_TYPES,
            {"Out.GetMediaType(0)", "Out.CheckConnect", "Out.CheckMediaType(1)",
             "Out.SetMediaType(1)", "In.CheckConnect", "In.CheckMediaType(1)", "In.BreakConnect",
             "Out.BreakConnect", "Out.GetMediaType(1)", "In.GetMediaType(0)"}},
        FailureCase{"CheckConnectFails",
                    true,
                    E_NOINTERFACE,
                    S_OK,
                    S_OK,
                    E_NOINTERFACE,
                    {"Out.GetMediaType(0)", "Out.CheckConnect", "Out.BreakConnect",
                     "Out.GetMediaType(1)", "In.GetMediaType(0)"}},
        FailureCase{"ReceiverCompleteConnectFails",
                    true,
                    S_OK,
                    E_OUTOFMEMORY,
                    S_OK,
                    E_OUTOFMEMORY,
                    {"Out.GetMediaType(0)", "Out.CheckConnect", "Out.CheckMediaType(1)",
                     "Out.SetMediaType(1)", "In.CheckConnect", "In.CheckMediaType(1)",
                     "In.SetMediaType(1)", "In.CompleteConnect", "In.BreakConnect",
                     "Out.BreakConnect", "Out.GetMediaType(1)", "In.GetMediaType(0)"}},
        FailureCase{
            "ConnectorCompleteConnectFails",
            true,
            S_OK,
            S_OK,
            E_ABORT,
            E_ABORT,
            {"Out.GetMediaType(0)", "Out.CheckConnect", "Out.CheckMediaType(1)",
             "Out.SetMediaType(1)", "In.CheckConnect", "In.CheckMediaType(1)", "In.SetMediaType(1)",
             "In.CompleteConnect", "Out.CompleteConnect", "In.BreakConnect", "Out.BreakConnect",
             "Out.GetMediaType(1)", "In.GetMediaType(0)"}}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(ConnectionTest, GivenTypesLimitTheCandidates) {
    out_->offered_ = {TestType(1), TestType(2)};
    out_->accepted_ = out_->offered_;
    in_->accepted_ = out_->offered_;

    // A complete type is the only one tried.
    const CMediaType complete = TestType(2);
    ASSERT_EQ(out_->Connect(in_, &complete), S_OK);
    // A given complete type bypasses the pin's own list altogether.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "Out.GetMediaType(0)"), 0);
    ASSERT_EQ(out_->Disconnect(), S_OK);
    ASSERT_EQ(in_->Disconnect(), S_OK);

    // A partial one (no format type) filters the candidates by what it names.
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    partial.SetSubtype(TestType(2).Subtype());
    log_.clear();
    ASSERT_EQ(out_->Connect(in_, &partial), S_OK);
    // Type 1 has another subtype, so it is dropped before the pin is asked to check it; type 2
    // passes the filter and is checked once.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "Out.CheckMediaType(1)"), 0);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "Out.CheckMediaType(2)"), 1);
}

TEST_F(ConnectionTest, DisconnectBreaksWhileConnectedThenDrops) {
    out_->offered_ = {TestType(1)};
    out_->accepted_ = out_->offered_;
    in_->accepted_ = out_->offered_;
    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
    log_.clear();

    EXPECT_EQ(out_->Disconnect(), S_OK);
    // The peer gets no call: each side has to be disconnected separately, which is why in_ still
    // answers S_OK below.
    EXPECT_EQ(log_, Log{"Out.BreakConnect"});
    EXPECT_TRUE(out_->connectedDuringBreakConnect_);
    EXPECT_FALSE(out_->IsConnected());
    EXPECT_EQ(out_->Disconnect(), S_FALSE);
    EXPECT_EQ(in_->Disconnect(), S_OK);
    EXPECT_TRUE(in_->connectedDuringBreakConnect_);
}

TEST_F(ConnectionTest, RefusesWhatTheProtocolForbids) {
    out_->offered_ = {TestType(1)};
    out_->accepted_ = out_->offered_;
    in_->accepted_ = out_->offered_;
    // This output pin sits on the other filter, so its direction is the reason for the refusals
    // below.
    CLoggingPin *secondOut = downstream_->AddPin<CLoggingPin>("Out2", PINDIR_OUTPUT, &log_);
    secondOut->accepted_ = out_->offered_;

    EXPECT_EQ(out_->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(out_->Connect(secondOut, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(secondOut->ReceiveConnection(out_, &out_->offered_[0]), VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(upstream_->Pause(), S_OK);
    // Connecting needs a stopped filter. Only the connecting side is paused here, and the same
    // call succeeds once that filter has been stopped again.
    EXPECT_EQ(out_->Connect(in_, nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(upstream_->Stop(), S_OK);

    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
    EXPECT_EQ(out_->Connect(in_, nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(in_->ReceiveConnection(out_, &out_->offered_[0]), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(downstream_->Pause(), S_OK);
    EXPECT_EQ(in_->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST_F(ConnectionTest, ReceiveConnectionRefusalBecomesTypeNotAccepted) {
    in_->accepted_ = {TestType(2)};
    const CMediaType refused = TestType(1);

    EXPECT_EQ(in_->ReceiveConnection(out_, &refused), VFW_E_TYPE_NOT_ACCEPTED);
    // The refused attempt still runs BreakConnect on the receiver, which undoes whatever its
    // CheckConnect had set up.
    EXPECT_EQ(log_, (Log{"In.CheckConnect", "In.CheckMediaType(1)", "In.BreakConnect"}));
    // QueryAccept answers yes or no, so the error from CheckMediaType becomes S_FALSE.
    EXPECT_EQ(in_->QueryAccept(&refused), S_FALSE);
    const CMediaType accepted = TestType(2);
    EXPECT_EQ(in_->QueryAccept(&accepted), S_OK);
}

TEST_F(ConnectionTest, PinDescribesItselfAndStoresSegments) {
    PIN_INFO info;
    ASSERT_EQ(in_->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter *>(downstream_.get()));
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(std::wstring(info.achName), L"In");
    info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(in_->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"In");
    CoTaskMemFree(id);

    PIN_DIRECTION direction;
    ASSERT_EQ(out_->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    EXPECT_EQ(in_->SegmentStart(), 0);
    // Before any NewSegment call the segment runs from 0 to the largest 64-bit time at normal
    // speed.
    EXPECT_EQ(in_->SegmentStop(), 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(in_->SegmentRate(), 1.0);
    EXPECT_EQ(in_->NewSegment(10, 20, 2.0), S_OK);
    EXPECT_EQ(in_->SegmentStart(), 10);
    EXPECT_EQ(in_->SegmentStop(), 20);
    EXPECT_EQ(in_->SegmentRate(), 2.0);

    // Pins count their references on the filter and answer their interfaces.
    IQualityControl *pQuality = nullptr;
    ASSERT_EQ(in_->QueryInterface(IID_IQualityControl, reinterpret_cast<void **>(&pQuality)), S_OK);
    EXPECT_EQ(pQuality->Release(), 1u);  // the holder's reference on the filter remains
    IMemInputPin *pMemInput = nullptr;
    EXPECT_EQ(in_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pMemInput)),
              E_NOINTERFACE);
    EXPECT_EQ(pMemInput, nullptr);
}

TEST_F(ConnectionTest, MediaTypeEnumeratorFollowsGetMediaType) {
    out_->offered_ = {TestType(1), TestType(2), TestType(3)};
    IEnumMediaTypes *pEnum = nullptr;
    ASSERT_EQ(out_->EnumMediaTypes(&pEnum), S_OK);

    AM_MEDIA_TYPE *types[4] = {};
    ULONG fetched = 0;
    // The first two of three types are taken, which leaves the position at 2 when the clone is
    // made.
    ASSERT_EQ(pEnum->Next(2, types, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(types[0]->subtype.Data1, 1u);
    EXPECT_EQ(types[1]->subtype.Data1, 2u);
    DeleteMediaType(types[0]);
    DeleteMediaType(types[1]);

    IEnumMediaTypes *pClone = nullptr;
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    // One type is left, so skipping two runs off the end; the clone keeps its own position and
    // still returns type 3 afterwards.
    EXPECT_EQ(pEnum->Skip(2), S_FALSE);
    EXPECT_EQ(pEnum->Next(1, types, nullptr), S_FALSE);

    ASSERT_EQ(pClone->Next(4, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(types[0]->subtype.Data1, 3u);
    DeleteMediaType(types[0]);
    // Without a count pointer the caller could not tell how many entries were filled, so it may be
    // left out for a request of one only.
    EXPECT_EQ(pClone->Next(2, types, nullptr), E_INVALIDARG);

    ASSERT_EQ(pEnum->Reset(), S_OK);
    ASSERT_EQ(pEnum->Next(1, types, nullptr), S_OK);
    EXPECT_EQ(types[0]->subtype.Data1, 1u);
    DeleteMediaType(types[0]);
    pClone->Release();
    pEnum->Release();
}

// ---------------------------------------------------------------------------------------------
// CBaseFilter

class FilterTest : public ::testing::Test {
protected:
    // Leaves Spare unconnected as the control for StateChangesReachConnectedPinsOnly, and empties
    // the log so that the connection steps do not show up in the state tests.
    void SetUp() override {
        out_ = upstream_->AddPin<CLoggingPin>("Out", PINDIR_OUTPUT, &log_);
        spare_ = upstream_->AddPin<CLoggingPin>("Spare", PINDIR_OUTPUT, &log_);
        in_ = downstream_->AddPin<CLoggingPin>("In", PINDIR_INPUT, &log_);
        out_->offered_ = {TestType(1)};
        out_->accepted_ = out_->offered_;
        in_->accepted_ = out_->offered_;
        ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
        log_.clear();
    }

    void TearDown() override {
        upstream_->Stop();
        downstream_->Stop();
        out_->Disconnect();
        in_->Disconnect();
    }

    FILTER_STATE State() {
        // Starts as running so that a GetState that wrote nothing would not pass for stopped.
        FILTER_STATE state = State_Running;
        EXPECT_EQ(upstream_->GetState(0, &state), S_OK);
        return state;
    }

    FilterHolder upstream_;
    FilterHolder downstream_;
    CLoggingPin *out_ = nullptr;
    CLoggingPin *spare_ = nullptr;
    CLoggingPin *in_ = nullptr;
    Log log_;
};

TEST_F(FilterTest, StateChangesReachConnectedPinsOnly) {
    EXPECT_EQ(State(), State_Stopped);
    // Running a stopped filter passes through the paused state first, hence Active before Run in
    // the log.
    ASSERT_EQ(upstream_->Run(0), S_OK);
    EXPECT_EQ(State(), State_Running);
    ASSERT_EQ(upstream_->Pause(), S_OK);
    EXPECT_EQ(State(), State_Paused);
    ASSERT_EQ(upstream_->Stop(), S_OK);
    EXPECT_EQ(State(), State_Stopped);
    ASSERT_EQ(upstream_->Stop(), S_OK);

    // Going from running back to paused and stopping twice add no entry, and Spare is missing
    // because it has no peer.
    EXPECT_EQ(log_, (Log{"Out.Active", "Out.Run", "Out.Inactive"}));
}

TEST_F(FilterTest, FailedActivationLeavesTheFilterStopped) {
    out_->activeResult_ = E_OUTOFMEMORY;
    EXPECT_EQ(upstream_->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(upstream_->Run(0), E_OUTOFMEMORY);
    EXPECT_EQ(State(), State_Stopped);
}

TEST_F(FilterTest, EnumeratesAndFindsPins) {
    IEnumPins *pEnum = nullptr;
    ASSERT_EQ(upstream_->EnumPins(&pEnum), S_OK);
    IPin *pins[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(pEnum->Next(3, pins, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(pins[0], static_cast<IPin *>(out_));
    EXPECT_EQ(pins[1], static_cast<IPin *>(spare_));
    pins[0]->Release();
    pins[1]->Release();

    // The enumerator reads the pins live: one added later shows up after a Reset.
    upstream_->AddPin<CLoggingPin>("Late", PINDIR_INPUT, &log_);
    EXPECT_EQ(pEnum->Reset(), S_OK);
    EXPECT_EQ(pEnum->Skip(2), S_OK);
    ASSERT_EQ(pEnum->Next(1, pins, nullptr), S_OK);
    EXPECT_EQ(pins[0], static_cast<IPin *>(upstream_->GetPin(2)));
    pins[0]->Release();
    EXPECT_EQ(pEnum->Skip(1), S_FALSE);
    pEnum->Release();

    IPin *pFound = nullptr;
    // The search goes by the pin's identifier, which for these pins is the name given to AddPin.
    ASSERT_EQ(upstream_->FindPin(L"Out", &pFound), S_OK);
    EXPECT_EQ(pFound, static_cast<IPin *>(out_));
    pFound->Release();
    EXPECT_EQ(upstream_->FindPin(L"Missing", &pFound), VFW_E_NOT_FOUND);
    EXPECT_EQ(pFound, nullptr);
}

TEST_F(FilterTest, AnswersItsInterfacesAndGraphMembership) {
    IUnknown *pUnknown = nullptr;
    ASSERT_EQ(upstream_->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown)), S_OK);
    // COM identity: whichever interface the query starts from, asking for IUnknown must give the
    // same address. Each query adds a reference, and both are released within the loop.
    for (const IID *iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup}) {
        IUnknown *pInterface = nullptr;
        ASSERT_EQ(upstream_->QueryInterface(*iid, reinterpret_cast<void **>(&pInterface)), S_OK);
        IUnknown *pIdentity = nullptr;
        ASSERT_EQ(pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pIdentity)),
                  S_OK);
        EXPECT_EQ(pIdentity, pUnknown);
        pIdentity->Release();
        pInterface->Release();
    }
    pUnknown->Release();
    IMediaSeeking *pSeeking = nullptr;
    EXPECT_EQ(upstream_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pSeeking)),
              E_NOINTERFACE);

    CLSID clsid = GUID_NULL;
    ASSERT_EQ(upstream_->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kTestFilterClsid);

    // A name is kept even without a graph; with the graph null, QueryFilterInfo returns no
    // reference to release and NotifyEvent has nobody to tell, hence E_NOTIMPL.
    ASSERT_EQ(upstream_->JoinFilterGraph(nullptr, L"Splitter"), S_OK);
    FILTER_INFO info;
    ASSERT_EQ(upstream_->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Splitter");
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(upstream_->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    // Without setup data there is nothing to register.
    EXPECT_EQ(upstream_->Register(), S_FALSE);
}

// ---------------------------------------------------------------------------------------------
// CBaseOutputPin delivering into CBaseInputPin

class CSourcePin : public CBaseOutputPin {
public:
    CSourcePin(CTestFilter *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBaseOutputPin(NAME("Source pin"), pFilter, pLock, phr, L"Out") {}

    HRESULT CheckMediaType(const CMediaType *pmt) override {
        return *pmt == TestType(1) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        if (iPosition != 0) {
            return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        *pMediaType = TestType(1);
        return S_OK;
    }
    // Records the request before changing it, so tests see what the sink asked for. The pin's own
    // needs are minimums: with sink requirements of {3, 0, 0, 0} it ends at max(3, 2) = 3 buffers
    // of max(0, 64) = 64 bytes.
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override {
        requests_.push_back(*pRequest);
        offered_.push_back(pAlloc);
        if (FAILED(decideResult_)) {
            return decideResult_;
        }
        pRequest->cBuffers = std::max(pRequest->cBuffers, buffers_);
        pRequest->cbBuffer = std::max(pRequest->cbBuffer, static_cast<LONG>(64));
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
        if (FAILED(hr)) {
            return hr;
        }
        // SetProperties may succeed with smaller buffers than requested, and those would not hold
        // the pin's data.
        return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
    }

    IMemAllocator *Allocator() const { return m_pAllocator; }

    LONG buffers_ = 2;
    HRESULT decideResult_ = S_OK;
    std::vector<ALLOCATOR_PROPERTIES> requests_;
    std::vector<IMemAllocator *> offered_;  // not referenced
};

class CSinkPin : public CBaseInputPin {
public:
    CSinkPin(CTestFilter *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBaseInputPin(NAME("Sink pin"), pFilter, pLock, phr, L"In") {}

    HRESULT CheckMediaType(const CMediaType *pmt) override {
        return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Without an allocator to offer, the source pin has to create one.
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override {
        if (offersAllocator_) {
            return CBaseInputPin::GetAllocator(ppAllocator);
        }
        *ppAllocator = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override {
        *pProps = requirements_;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample *pSample) override {
        // The base call returns S_FALSE during a flush and an error in a wrong state or after a
        // refused type, so just the samples really taken are counted.
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr == S_OK) {
            received_++;
        }
        return hr;
    }
    STDMETHODIMP EndOfStream() override {
        endOfStreams_++;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        beginFlushes_++;
        return CBaseInputPin::BeginFlush();
    }

    IMemAllocator *Allocator() const { return m_pAllocator; }
    REFERENCE_TIME SegmentStart() const { return m_tStart; }

    bool offersAllocator_ = true;
    ALLOCATOR_PROPERTIES requirements_ = {};
    std::atomic<int> received_{0};
    int endOfStreams_ = 0;
    int beginFlushes_ = 0;
};

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = upstream_->AddPin<CSourcePin>();
        sink_ = downstream_->AddPin<CSinkPin>();
    }

    void TearDown() override {
        downstream_->Stop();
        upstream_->Stop();
        source_->Disconnect();
        sink_->Disconnect();
    }

    // The sink starts first; a sample delivered while it is still stopped would be refused with
    // VFW_E_WRONG_STATE.
    void Run() {
        ASSERT_EQ(downstream_->Run(0), S_OK);
        ASSERT_EQ(upstream_->Run(0), S_OK);
    }

    FilterHolder upstream_;
    FilterHolder downstream_;
    CSourcePin *source_ = nullptr;
    CSinkPin *sink_ = nullptr;
};

TEST_F(DeliveryTest, UsesTheDownstreamAllocatorWithItsRequirements) {
    sink_->requirements_ = {3, 0, 0, 0};
    ASSERT_EQ(source_->Connect(sink_, nullptr), S_OK);

    // One request means that the first allocator offered, the sink's own, was taken and no second
    // one was created.
    ASSERT_EQ(source_->requests_.size(), 1u);
    EXPECT_EQ(source_->requests_[0].cBuffers, 3);
    EXPECT_EQ(source_->requests_[0].cbAlign, 1);  // an alignment of 0 means none
    ASSERT_NE(source_->Allocator(), nullptr);
    EXPECT_EQ(source_->Allocator(), source_->offered_[0]);
    EXPECT_EQ(sink_->Allocator(), source_->Allocator());
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(source_->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_EQ(props.cbBuffer, 64);
}

TEST_F(DeliveryTest, CreatesAnAllocatorWhenTheDownstreamPinHasNone) {
    sink_->offersAllocator_ = false;
    ASSERT_EQ(source_->Connect(sink_, nullptr), S_OK);

    // The source pin skips the missing allocator and asks once, for the one it made; the sink is
    // then told of the choice.
    ASSERT_EQ(source_->offered_.size(), 1u);
    ASSERT_NE(source_->Allocator(), nullptr);
    EXPECT_EQ(sink_->Allocator(), source_->Allocator());
}

TEST_F(DeliveryTest, AllocatorFailureFailsTheConnection) {
    source_->decideResult_ = E_OUTOFMEMORY;
    EXPECT_EQ(source_->Connect(sink_, nullptr), E_OUTOFMEMORY);
    // The downstream allocator first, then one of our own.
    EXPECT_EQ(source_->offered_.size(), 2u);
    EXPECT_FALSE(source_->IsConnected());
    EXPECT_FALSE(sink_->IsConnected());
    EXPECT_EQ(source_->Allocator(), nullptr);
}

TEST_F(DeliveryTest, DeliversSamplesAndPassesStreamCallsOn) {
    IMediaSample *pSample = nullptr;
    // There is no allocator before the pin is connected, so this fails without waiting.
    EXPECT_EQ(source_->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0), E_NOINTERFACE);
    EXPECT_EQ(source_->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source_->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source_->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source_->DeliverEndFlush(), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(source_->Connect(sink_, nullptr), S_OK);
    // Connecting agrees on the allocator, but it is committed when the filter becomes active.
    EXPECT_EQ(source_->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    Run();

    ASSERT_EQ(source_->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0), S_OK);
    // Deliver leaves the caller's reference alone, so the same sample can be sent again below and
    // is released once at the end.
    EXPECT_EQ(source_->Deliver(pSample), S_OK);
    EXPECT_EQ(sink_->received_.load(), 1);
    EXPECT_EQ(source_->DeliverNewSegment(100, 200, 1.0), S_OK);
    EXPECT_EQ(sink_->SegmentStart(), 100);
    EXPECT_EQ(source_->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(sink_->endOfStreams_, 1);

    // A flushing input pin refuses samples until the flush ends.
    EXPECT_EQ(source_->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(sink_->beginFlushes_, 1);
    // S_FALSE is a success code, so a sender has to compare with S_OK to see that the sample was
    // dropped.
    EXPECT_EQ(source_->Deliver(pSample), S_FALSE);
    EXPECT_EQ(source_->DeliverEndFlush(), S_OK);
    EXPECT_EQ(source_->Deliver(pSample), S_OK);
    EXPECT_EQ(sink_->received_.load(), 2);
    pSample->Release();

    // Calls meant for input pins are refused by an output pin.
    EXPECT_EQ(source_->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(source_->BeginFlush(), E_UNEXPECTED);
}

TEST_F(DeliveryTest, InputPinChecksItsStreamingState) {
    ASSERT_EQ(source_->Connect(sink_, nullptr), S_OK);
    // Pausing the source commits the allocator, so a buffer can be had while the sink is still
    // stopped.
    ASSERT_EQ(upstream_->Pause(), S_OK);
    IMediaSample *pSample = nullptr;
    ASSERT_EQ(source_->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0), S_OK);

    EXPECT_EQ(source_->Deliver(pSample), VFW_E_WRONG_STATE);  // the sink is stopped
    ASSERT_EQ(downstream_->Pause(), S_OK);
    EXPECT_EQ(source_->Deliver(pSample), S_OK);
    EXPECT_EQ(sink_->ReceiveCanBlock(), S_OK);  // it renders, so it may block

    // A sample with a type the pin refuses is a runtime error until the next flush.
    CMediaType audio(&MEDIATYPE_Audio);
    ASSERT_EQ(pSample->SetMediaType(&audio), S_OK);
    EXPECT_EQ(source_->Deliver(pSample), VFW_E_INVALIDMEDIATYPE);
    // The sample now has no type of its own, yet it is refused: the pin remembers the error, and a
    // begin and end of flush clears it.
    ASSERT_EQ(pSample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(source_->Deliver(pSample), VFW_E_RUNTIME_ERROR);
    ASSERT_EQ(source_->DeliverBeginFlush(), S_OK);
    ASSERT_EQ(source_->DeliverEndFlush(), S_OK);
    EXPECT_EQ(source_->Deliver(pSample), S_OK);
    pSample->Release();
}

TEST_F(DeliveryTest, GetDeliveryBufferWaitsForAFreeSampleAndWakesOnDecommit) {
    source_->buffers_ = 1;
    ASSERT_EQ(source_->Connect(sink_, nullptr), S_OK);
    Run();
    IMediaSample *pHeld = nullptr;
    ASSERT_EQ(source_->GetDeliveryBuffer(&pHeld, nullptr, nullptr, 0), S_OK);

    auto getBuffer = [this] {
        IMediaSample *pSample = nullptr;
        const HRESULT hr = source_->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (pSample != nullptr) {
            pSample->Release();
        }
        return hr;
    };
    std::future<HRESULT> waiting = std::async(std::launch::async, getBuffer);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pHeld->Release();
    EXPECT_EQ(waiting.get(), S_OK);

    // The downstream filter stopping decommits the shared allocator, which frees the wait.
    ASSERT_EQ(source_->GetDeliveryBuffer(&pHeld, nullptr, nullptr, 0), S_OK);
    waiting = std::async(std::launch::async, getBuffer);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The source filter is still running; stopping the sink is enough because both pins share one
    // allocator.
    ASSERT_EQ(downstream_->Stop(), S_OK);
    EXPECT_EQ(waiting.get(), VFW_E_NOT_COMMITTED);
    pHeld->Release();
}

// ---------------------------------------------------------------------------------------------
// CAMThread and CAMEvent

const DWORD kRequestExit = 5;

// Replies to each request with twice its value; ends on kRequestExit.
class CDoublingThread : public CAMThread {
public:
    // Ends the thread the way its owners do: exchange the handle with null, wait, close.
    void End() {
        // Must come first: the thread leaves its loop only on this request, and the wait below has
        // no time limit.
        CallWorker(kRequestExit);
        // With the member cleared, ThreadExists reports false and Create may be called again; the
        // local copy is then the sole handle to wait on and close.
        HANDLE hThread = InterlockedExchangePointer(&m_hThread, nullptr);
        ASSERT_NE(hThread, nullptr);
        EXPECT_EQ(WaitForSingleObject(hThread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(hThread);
    }

    // Filled by the worker without a lock; tests read it after End has waited for the thread.
    std::vector<DWORD> seen_;

protected:
    DWORD ThreadProc() override {
        for (;;) {
            const DWORD request = GetRequest();
            seen_.push_back(request);
            // Replies before testing for exit, because CallWorker blocks until it gets an answer,
            // also for the exit request.
            Reply(request * 2);
            if (request == kRequestExit) {
                return 0;
            }
        }
    }
};

TEST(ThreadTest, CallWorkerHandsEachRequestOverAndReturnsTheReply) {
    CDoublingThread thread;
    EXPECT_FALSE(thread.ThreadExists());
    // With no thread to answer, the call fails at once. Request 1 does not appear in seen_ for
    // that reason.
    EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));

    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.ThreadExists());
    EXPECT_FALSE(thread.Create());
    for (DWORD request : {2u, 3u, 7u}) {
        EXPECT_EQ(thread.CallWorker(request), request * 2);
    }
    thread.End();
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(thread.seen_, (std::vector<DWORD>{2, 3, 7, kRequestExit}));

    // A thread can be started again once the last one has ended.
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(4), 8u);
    thread.End();
}

// Polls for requests instead of waiting.
class CPollingThread : public CAMThread {
public:
    std::atomic<int> polls_{0};

protected:
    DWORD ThreadProc() override {
        for (;;) {
            DWORD request = 0;
            // Returns false at once when no request is pending, leaving the thread free to do
            // other work between polls.
            if (!CheckRequest(&request)) {
                polls_++;
                Sleep(1);
                continue;
            }
            Reply(request + 1);
            if (request == kRequestExit) {
                return 0;
            }
        }
    }
};

TEST(ThreadTest, CheckRequestTakesARequestWithoutBlocking) {
    CPollingThread thread;
    ASSERT_TRUE(thread.Create());
    // At least one empty poll shows that CheckRequest came back without a request.
    while (thread.polls_ == 0) {
        Sleep(1);
    }
    EXPECT_EQ(thread.CallWorker(9), 10u);
    // The thread leaves on this request, which Close needs because it waits for the thread to end.
    EXPECT_EQ(thread.CallWorker(kRequestExit), kRequestExit + 1);
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

TEST(EventTest, AutoResetWakesOnceManualResetStaysSet) {
    CAMEvent autoReset;
    EXPECT_FALSE(autoReset.Check());
    autoReset.Set();
    EXPECT_TRUE(autoReset.Check());
    // The successful Check above consumed the signal; a manual-reset event keeps it until Reset.
    EXPECT_FALSE(autoReset.Check());

    CAMEvent manualReset(TRUE);
    manualReset.Set();
    EXPECT_TRUE(manualReset.Check());
    EXPECT_TRUE(manualReset.Wait(0));
    manualReset.Reset();
    EXPECT_FALSE(manualReset.Check());

    // The handle works in waits on several objects.
    const HANDLE handles[2] = {autoReset, manualReset};
    manualReset.Set();
    // The auto-reset event was used up above, so only index 1 is signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
}

// ---------------------------------------------------------------------------------------------
// CMediaType

// An IUnknown that only counts its references.
class CCountingUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Reaching 0 deletes nothing, so the object can live on the stack and its count can be read at
    // any time.
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    ULONG refs_ = 1;
};

CMediaType TypeWithFormat(const std::vector<BYTE> &format) {
    CMediaType mt = TestType(7);
    EXPECT_TRUE(mt.SetFormat(format.data(), static_cast<ULONG>(format.size())));
    return mt;
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndReferenceTheirObject) {
    CCountingUnknown object;
    CMediaType original = TypeWithFormat({1, 2, 3, 4});
    original.pUnk = &object;
    // Setting pUnk directly takes no reference, so the one that original will later release is
    // added by hand: 1 for the object and 1 for original.
    object.AddRef();
    {
        CMediaType copy(original);
        CMediaType assigned;
        assigned = original;
        for (const CMediaType *pCopy : {&copy, &assigned}) {
            EXPECT_NE(pCopy->Format(), original.Format());
            ASSERT_EQ(pCopy->FormatLength(), 4u);
            EXPECT_EQ(pCopy->Format()[3], 4);
            EXPECT_TRUE(*pCopy == original);
        }
        // 2 from before, plus one each for copy and assigned; CreateMediaType adds a fifth.
        // Leaving the block brings the count back to 2.
        EXPECT_EQ(object.refs_, 4u);

        AM_MEDIA_TYPE *pCreated = CreateMediaType(&original);
        ASSERT_NE(pCreated, nullptr);
        EXPECT_NE(pCreated->pbFormat, original.pbFormat);
        EXPECT_EQ(object.refs_, 5u);
        DeleteMediaType(pCreated);
        EXPECT_EQ(object.refs_, 4u);
    }
    EXPECT_EQ(object.refs_, 2u);
    // Releases the object and clears the pointers, so the destructor of original finds nothing
    // left to release.
    FreeMediaType(original);
    EXPECT_EQ(object.refs_, 1u);
    EXPECT_EQ(original.Format(), nullptr);
    EXPECT_EQ(original.FormatLength(), 0u);
}

struct EqualityCase {
    const char *name;
    void (*change)(CMediaType *);
    bool equal;
};

class MediaTypeEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(MediaTypeEqualityTest, ComparesTypesFormatsAndFormatBytes) {
    const CMediaType base = TypeWithFormat({1, 2, 3});
    CMediaType changed = base;
    GetParam().change(&changed);
    EXPECT_EQ(changed == base, GetParam().equal);
    EXPECT_EQ(changed != base, !GetParam().equal);
}

// Equality covers the three type identifiers plus the length and bytes of the format block. Sample
// size and compression flag do not count, so the last case is still equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTypeEqualityTest,
    ::testing::Values(
        EqualityCase{"Copy", [](CMediaType *) {}, true},
        EqualityCase{"MajorType", [](CMediaType *mt) { mt->SetType(&MEDIATYPE_Audio); }, false},
        EqualityCase{"Subtype", [](CMediaType *mt) { mt->SetSubtype(TestType(8).Subtype()); },
                     false},
        EqualityCase{"FormatType", [](CMediaType *mt) { mt->SetFormatType(&FORMAT_WaveFormatEx); },
                     false},
        EqualityCase{"FormatLength",
                     [](CMediaType *mt) {
                         // The first three bytes match the base, so the length alone makes the
                         // difference.
                         const BYTE longer[] = {1, 2, 3, 0};
                         mt->SetFormat(longer, sizeof(longer));
                     },
                     false},
        EqualityCase{"FormatByte", [](CMediaType *mt) { mt->Format()[2] = 9; }, false},
        EqualityCase{"SampleProperties",
                     [](CMediaType *mt) {
                         mt->SetSampleSize(4096);
                         mt->SetTemporalCompression(TRUE);
                     },
                     true}),
    [](const ::testing::TestParamInfo<EqualityCase> &info) { return info.param.name; });

TEST(MediaTypeTest, InitialisesAndSetsSampleProperties) {
    CMediaType mt = TypeWithFormat({5, 6});
    mt.InitMediaType();
    EXPECT_TRUE(mt.majortype == GUID_NULL);
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_FALSE(mt.IsValid());

    // A sample size of 0 only makes the samples variable-sized.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.bFixedSizeSamples);
    // The stored size keeps its old value of 1; what changes is the fixed-size flag.
    EXPECT_EQ(mt.lSampleSize, 1u);
    mt.SetSampleSize(512);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 512u);
    mt.SetVariableSize();
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
}

TEST(MediaTypeTest, FormatBufferCanBeReusedAndRefilledFromItself) {
    CMediaType mt = TypeWithFormat({1, 2, 3, 4});
    BYTE *pBlock = mt.Format();
    // The block already has 4 bytes, so the same one is handed back.
    EXPECT_EQ(mt.AllocFormatBuffer(4), pBlock);
    // Growing may move the block, so pBlock must not be used from here on.
    BYTE *pLarger = mt.AllocFormatBuffer(18);
    ASSERT_NE(pLarger, nullptr);
    EXPECT_EQ(mt.FormatLength(), 18u);

    // The source of SetFormat may be the current block.
    pLarger[0] = 7;
    pLarger[1] = 8;
    // The block shrinks from 18 bytes to 2 while being its own source, so the bytes have to be
    // read before the old block is freed.
    ASSERT_TRUE(mt.SetFormat(mt.Format(), 2));
    ASSERT_EQ(mt.FormatLength(), 2u);
    EXPECT_EQ(mt.Format()[0], 7);
    EXPECT_EQ(mt.Format()[1], 8);

    ASSERT_TRUE(mt.SetFormat(nullptr, 0));
    EXPECT_EQ(mt.Format(), nullptr);
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.FormatLength(), 0u);
}

// ---------------------------------------------------------------------------------------------
// CUnknown

const IID IID_ITestCounter = {
    0x7D0F33E2, 0x1B9A, 0x4C55, {0x8E, 0x20, 0x6A, 0x1D, 0x94, 0xC7, 0x3B, 0x02}};

struct ITestCounter : public IUnknown {
    virtual int STDMETHODCALLTYPE Count() = 0;
};

class CTestCounter : public CUnknown, public ITestCounter {
public:
    explicit CTestCounter(LPUNKNOWN pUnk) : CUnknown(NAME("Test counter"), pUnk) {}
    // The IUnknown methods from this macro forward to the owner: the outer object if one was
    // given, otherwise the object's own non-delegating methods.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_ITestCounter) {
            return GetInterface(static_cast<ITestCounter *>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int STDMETHODCALLTYPE Count() override { return 42; }
};

// The outer object of an aggregation: answers ITestCounter through its inner object.
class COuter : public IUnknown {
public:
    COuter() : m_pInner(new CTestCounter(this)) {
        // Asks through the non-delegating method to get the inner object's own IUnknown, whose
        // count belongs to the inner object. A query through the delegating one would come back to
        // the outer object and count there.
        m_pInner->NonDelegatingQueryInterface(IID_IUnknown,
                                              reinterpret_cast<void **>(&m_pInnerUnknown));
    }
    // Drops the sole reference on the inner object, which then deletes itself.
    ~COuter() { m_pInnerUnknown->Release(); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        // The outer object answers for IUnknown itself, so that the aggregate has one identity;
        // other interfaces come from the inner object and count on the outer one.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown *>(this);
            AddRef();
            return S_OK;
        }
        return m_pInnerUnknown->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    ULONG refs_ = 1;

private:
    // Not a counted reference; m_pInnerUnknown is the one that keeps the inner object alive.
    CTestCounter *m_pInner;
    IUnknown *m_pInnerUnknown = nullptr;
};

TEST(UnknownTest, AggregatedObjectDelegatesToItsOuterObject) {
    const LONG before = CBaseObject::ObjectsActive();
    {
        COuter outer;
        // One more, not two: COuter is no CBaseObject, so just the inner counter is counted.
        EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
        ITestCounter *pCounter = nullptr;
        ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void **>(&pCounter)),
                  S_OK);
        EXPECT_EQ(pCounter->Count(), 42);
        EXPECT_EQ(outer.refs_, 2u);  // the inner object's interfaces count on the outer

        IUnknown *pIdentity = nullptr;
        ASSERT_EQ(pCounter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pIdentity)),
                  S_OK);
        EXPECT_EQ(pIdentity, static_cast<IUnknown *>(&outer));
        pIdentity->Release();
        pCounter->Release();
        EXPECT_EQ(outer.refs_, 1u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(UnknownTest, StandaloneObjectDeletesItselfOnLastRelease) {
    const LONG before = CBaseObject::ObjectsActive();
    CTestCounter *pObject = new CTestCounter(nullptr);
    ITestCounter *pCounter = nullptr;
    // The object starts with a count of 0 and this query takes the first reference, so pCounter is
    // what keeps it alive.
    ASSERT_EQ(pObject->NonDelegatingQueryInterface(IID_ITestCounter,
                                                   reinterpret_cast<void **>(&pCounter)),
              S_OK);
    IPin *pPin = nullptr;
    EXPECT_EQ(pCounter->QueryInterface(IID_IPin, reinterpret_cast<void **>(&pPin)), E_NOINTERFACE);
    EXPECT_EQ(pPin, nullptr);
    EXPECT_EQ(pCounter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    IUnknown *pUnknown = nullptr;
    ASSERT_EQ(pCounter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown)), S_OK);
    // pCounter and pUnknown held one reference each; the failed queries added none.
    EXPECT_EQ(pCounter->Release(), 1u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    EXPECT_EQ(pUnknown->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace
