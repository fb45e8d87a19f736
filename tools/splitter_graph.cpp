/*
 * Builds and runs a small chain without a filter graph manager: file reader, splitter filter and a
 * null sink for each output that is wanted. CreateFilter comes first, then ConnectSource, then
 * FindOutputs, which lists the output pins the later calls work on. ConnectSink uses the types
 * stored with an output, and Run and Stop walk the connected filters from the sinks back to the
 * reader.
 */
#include "tools/splitter_graph.h"

namespace flvsplit {

namespace {

HRESULT PinName(IPin *pin, std::string *name) {
    PIN_INFO info = {};
    const HRESULT hr = pin->QueryPinInfo(&info);
    if (FAILED(hr)) {
        return hr;
    }
    if (info.pFilter != nullptr) {
        // QueryPinInfo returns the filter with a reference added; without this Release the filter
        // would never be freed.
        info.pFilter->Release();
    }
    // Guarantees an end for the conversion below, even if the pin filled the whole array.
    info.achName[MAX_PIN_NAME - 1] = L'\0';
    *name = Utf8FromWide(info.achName);
    return S_OK;
}

// Appends to the vector without clearing it, keeping the pin's order of preference.
HRESULT PinMediaTypes(IPin *pin, std::vector<CMediaType> *types) {
    ComPtr<IEnumMediaTypes> enumerator;
    HRESULT hr = pin->EnumMediaTypes(enumerator.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        AM_MEDIA_TYPE *pmt = nullptr;
        ULONG fetched = 0;
        hr = enumerator->Next(1, &pmt, &fetched);
        // S_FALSE is the normal end of the enumeration and becomes S_OK; only real errors are
        // passed on.
        if (hr != S_OK || fetched != 1 || pmt == nullptr) {
            return FAILED(hr) ? hr : S_OK;
        }
        CMediaType type;
        hr = type.Set(*pmt);
        // The enumerator's copy belongs to the caller, so it is freed before the result of Set is
        // checked.
        DeleteMediaType(pmt);
        if (FAILED(hr)) {
            return hr;
        }
        types->push_back(type);
    }
}

void AppendUtf8(std::string *text, uint32_t c) {
    if (c < 0x80) {
        *text += char(c);
    } else if (c < 0x800) {
        *text += char(0xC0 | c >> 6);
        *text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *text += char(0xE0 | c >> 12);
        *text += char(0x80 | (c >> 6 & 0x3F));
        *text += char(0x80 | (c & 0x3F));
    } else {
        *text += char(0xF0 | c >> 18);
        *text += char(0x80 | (c >> 12 & 0x3F));
        *text += char(0x80 | (c >> 6 & 0x3F));
        *text += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Streaming has to stop before the pins are separated, since a running filter refuses to
// disconnect. Each connection is held by both of its pins, so both ends are told.
SplitterGraph::~SplitterGraph() {
    Stop();
    for (SplitterOutput &output : m_outputs) {
        if (output.sink) {
            output.pin->Disconnect();
            output.sink->InputPin()->Disconnect();
        }
    }
    if (m_reader && m_input) {
        m_reader->OutputPin()->Disconnect();
        m_input->Disconnect();
    }
}

HRESULT SplitterGraph::CreateFilter(const FilterModule &module) {
    HRESULT hr = module.CreateFilter(m_filter.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IEnumPins> pins;
    hr = m_filter->EnumPins(pins.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    ULONG fetched = 0;
    hr = pins->Next(1, m_input.Receive(), &fetched);
    if (hr != S_OK || fetched != 1) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    PIN_DIRECTION direction;
    hr = m_input->QueryDirection(&direction);
    // The filter's first pin is taken as its input, and any other direction is rejected.
    return FAILED(hr) ? hr : direction == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

HRESULT SplitterGraph::ConnectSource(CFileReader *reader) {
    // Stored before connecting, so the reader outlives the caller's pointer for as long as the
    // graph exists.
    m_reader = ComPtr<CFileReader>(reader);
    CMediaType type;
    HRESULT hr = reader->OutputPin()->GetMediaType(0, &type);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    return reader->OutputPin()->Connect(m_input.Get(), &type);
}

HRESULT SplitterGraph::FindOutputs() {
    ComPtr<IEnumPins> pins;
    HRESULT hr = m_filter->EnumPins(pins.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        hr = pins->Next(1, pin.Receive(), &fetched);
        // Running out of pins ends the loop with S_OK, even if no output was found; Session::Open
        // checks for that.
        if (hr != S_OK || fetched != 1) {
            return FAILED(hr) ? hr : S_OK;
        }
        PIN_DIRECTION direction;
        hr = pin->QueryDirection(&direction);
        if (FAILED(hr)) {
            return hr;
        }
        if (direction != PINDIR_OUTPUT) {
            continue;
        }
        SplitterOutput output;
        output.pin = pin;
        hr = PinName(pin.Get(), &output.name);
        if (SUCCEEDED(hr)) {
            hr = PinMediaTypes(pin.Get(), &output.mediaTypes);
        }
        if (FAILED(hr)) {
            return hr;
        }
        m_outputs.push_back(std::move(output));
    }
}

HRESULT SplitterGraph::RefreshMediaTypes() {
    for (SplitterOutput &output : m_outputs) {
        // PinMediaTypes appends, so the old types would otherwise stay in front and ConnectSink
        // would use them.
        output.mediaTypes.clear();
        const HRESULT hr = PinMediaTypes(output.pin.Get(), &output.mediaTypes);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

ComPtr<IMediaSeeking> SplitterGraph::Seeking() const {
    if (m_outputs.empty()) {
        return ComPtr<IMediaSeeking>();
    }
    // Seeking goes through the first output pin; the pointer is empty if that pin lacks the
    // interface.
    return m_outputs.front().pin.Query<IMediaSeeking>(IID_IMediaSeeking);
}

ComPtr<IAMMediaContent> SplitterGraph::MediaContent() const {
    return m_filter.Query<IAMMediaContent>(IID_IAMMediaContent);
}

HRESULT SplitterGraph::ConnectSink(SplitterOutput *output) {
    if (output->mediaTypes.empty()) {
        return VFW_E_NO_TYPES;
    }
    ComPtr<CNullSink> sink;
    // The sink is created for the pin's first type, and the connection below proposes the same
    // one.
    HRESULT hr = CNullSink::Create(output->mediaTypes.front(), sink.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    hr = output->pin->Connect(sink->InputPin(), &output->mediaTypes.front());
    if (FAILED(hr)) {
        return hr;
    }
    // Set only once connected, because the destructor, Run and Stop take a sink here to mean a
    // live connection.
    output->sink = sink;
    return S_OK;
}

HRESULT SplitterGraph::Run() {
    // Sinks start before the reader, so whatever receives samples is ready when they arrive. A
    // failure returns at once and leaves the filters already started running.
    for (IBaseFilter *filter : FiltersDownstreamFirst()) {
        const HRESULT hr = filter->Run(0);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT SplitterGraph::Stop() {
    HRESULT hrFirstFailure = S_OK;
    for (IBaseFilter *filter : FiltersDownstreamFirst()) {
        const HRESULT hr = filter->Stop();
        // Goes on past a failure so that every filter is told to stop, and remembers the first
        // error.
        if (FAILED(hr) && SUCCEEDED(hrFirstFailure)) {
            hrFirstFailure = hr;
        }
    }
    return hrFirstFailure;
}

// The pointers carry no reference of their own and are valid only while the graph holds the
// filters. Filters not yet created or connected are left out, so Stop also works on a half-built
// graph.
std::vector<IBaseFilter *> SplitterGraph::FiltersDownstreamFirst() const {
    std::vector<IBaseFilter *> filters;
    for (const SplitterOutput &output : m_outputs) {
        if (output.sink) {
            filters.push_back(output.sink.Get());
        }
    }
    if (m_filter) {
        filters.push_back(m_filter.Get());
    }
    if (m_reader) {
        filters.push_back(m_reader.Get());
    }
    return filters;
}

std::string Utf8FromWide(const WCHAR *text) {
    std::string utf8;
    for (; *text != L'\0'; text++) {
        uint32_t c = uint32_t(*text);
        // UTF-16 surrogate pairs, where WCHAR has 16 bits.
        if (sizeof(WCHAR) == 2 && c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 &&
            text[1] < 0xE000) {
            // The pair D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
            text++;
        }
        AppendUtf8(&utf8, c);
    }
    return utf8;
}

}  // namespace flvsplit
