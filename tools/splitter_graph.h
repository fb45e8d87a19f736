// The graph flvsplit builds around the filter, without a filter graph manager: the file reader
// feeding the filter's input pin and, for playing, a null sink on each output pin. Connections
// go through the pins' own Connect and ReceiveConnection; state changes reach the filters
// downstream first, as a graph manager sends them. Everything is torn down in the framework's
// order: stopped, disconnected, released.
#ifndef OSTREL_TOOLS_SPLITTER_GRAPH_H
#define OSTREL_TOOLS_SPLITTER_GRAPH_H

#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/media_content.h"
#include "platform/platform.h"
#include "tools/file_reader.h"
#include "tools/filter_module.h"
#include "tools/null_sink.h"

namespace flvsplit {

struct SplitterOutput {
    ComPtr<IPin> pin;
    std::string name;                    // "Video" or "Audio"
    std::vector<CMediaType> mediaTypes;  // as the pin enumerates them, preferred first
    ComPtr<CNullSink> sink;              // once ConnectSink succeeded
};

class SplitterGraph {
public:
    SplitterGraph() = default;
    SplitterGraph(const SplitterGraph &) = delete;
    SplitterGraph &operator=(const SplitterGraph &) = delete;
    ~SplitterGraph();

    // A new filter from the module's class factory.
    HRESULT CreateFilter(const FilterModule &module);
    // Connects the reader's pin to the filter's input pin with the reader's type; a failure is
    // the filter's refusal of the stream.
    HRESULT ConnectSource(CFileReader *reader);
    // Finds the output pins the connected filter built, with the media types they offer.
    HRESULT FindOutputs();

    // Enumerates each output pin's media types again: a pin switched to another track offers
    // that track's.
    HRESULT RefreshMediaTypes();

    IBaseFilter *Filter() const { return m_filter.Get(); }
    std::vector<SplitterOutput> &Outputs() { return m_outputs; }
    // The filter's seeking, through its first output pin; empty without output pins.
    ComPtr<IMediaSeeking> Seeking() const;
    // What the filter tells of the content; empty before CreateFilter.
    ComPtr<IAMMediaContent> MediaContent() const;

    // A null sink on `output`, connected with the pin's first media type.
    HRESULT ConnectSink(SplitterOutput *output);

    HRESULT Run();
    HRESULT Stop();

private:
    // The filters, downstream first.
    std::vector<IBaseFilter *> FiltersDownstreamFirst() const;

    ComPtr<IBaseFilter> m_filter;
    ComPtr<IPin> m_input;
    ComPtr<CFileReader> m_reader;
    std::vector<SplitterOutput> m_outputs;
};

// Pin names and other wide strings as UTF-8.
std::string Utf8FromWide(const WCHAR *text);

}  // namespace flvsplit

#endif
