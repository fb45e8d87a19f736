// A minimal DirectShow player, as a new user would write one: RenderFile, Run, wait for
// EC_COMPLETE through IMediaEvent, and the positions through the graph's IMediaSeeking. It
// prints what it found as "key value" lines for scripts/wine-player-check to judge.
//
//   player FILE                 renders FILE with whatever the graph picks
//   player FILE DECODER-CLSID   puts that decoder behind the splitter's Audio pin first
//   player --decoders           lists the filters registered for MP3 input
//
// Exit status: 0 the file played to EC_COMPLETE, 1 bad usage, 2 anything else.
#include <windows.h>

// After <windows.h>.
#include <dshow.h>
#include <mmreg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

constexpr DWORD kDrainMs = 1500;

using winetest::ClassOf;
using winetest::ComPtr;
using winetest::ConnectedFilter;
using winetest::GraphFilters;
using winetest::HrText;
using winetest::Narrow;
using winetest::PinName;
using winetest::PinsOf;

std::string GuidText(const GUID &guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Narrow(text);
}

std::string FilterName(IBaseFilter *filter) {
    FILTER_INFO info = {};
    if (filter == nullptr || FAILED(filter->QueryFilterInfo(&info))) {
        return "(none)";
    }
    if (info.pGraph != nullptr) {
        info.pGraph->Release();
    }
    return Narrow(info.achName);
}

// "subtype-first-field/format-bytes", enough to tell the splitter's two MP3 types apart.
std::string TypeText(const AM_MEDIA_TYPE &type) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08lX/%lu", static_cast<unsigned long>(type.subtype.Data1),
                  static_cast<unsigned long>(type.cbFormat));
    return text;
}

void FreeType(AM_MEDIA_TYPE *type) {
    CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    if (type->pUnk != nullptr) {
        type->pUnk->Release();
        type->pUnk = nullptr;
    }
}

std::vector<AM_MEDIA_TYPE *> TypesOf(IPin *pin) {
    std::vector<AM_MEDIA_TYPE *> types;
    ComPtr<IEnumMediaTypes> enumerator;
    if (FAILED(pin->EnumMediaTypes(&enumerator))) {
        return types;
    }
    AM_MEDIA_TYPE *type = nullptr;
    while (enumerator->Next(1, &type, nullptr) == S_OK) {
        types.push_back(type);
    }
    return types;
}

void DeleteTypes(std::vector<AM_MEDIA_TYPE *> &types) {
    for (AM_MEDIA_TYPE *type : types) {
        FreeType(type);
        CoTaskMemFree(type);
    }
    types.clear();
}

ComPtr<IPin> SplitterPin(IBaseFilter *splitter, const wchar_t *name) {
    for (const ComPtr<IPin> &pin : PinsOf(splitter, PINDIR_OUTPUT)) {
        if (PinName(pin.Get()) == name) {
            return pin;
        }
    }
    return ComPtr<IPin>();
}

ComPtr<IBaseFilter> FindSplitter(IFilterGraph *graph) {
    for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph)) {
        if (ClassOf(filter.Get()) == winetest::kSplitterClsid) {
            return filter;
        }
    }
    return ComPtr<IBaseFilter>();
}

// Each filter of the graph, and where each of the splitter's output pins went with which type.
void PrintGraph(IFilterGraph *graph) {
    for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph)) {
        std::printf("filter %s %s\n", GuidText(ClassOf(filter.Get())).c_str(),
                    FilterName(filter.Get()).c_str());
    }
    const ComPtr<IBaseFilter> splitter = FindSplitter(graph);
    if (!splitter) {
        return;
    }
    for (const ComPtr<IPin> &pin : PinsOf(splitter.Get(), PINDIR_OUTPUT)) {
        AM_MEDIA_TYPE type = {};
        const bool connected = pin->ConnectionMediaType(&type) == S_OK;
        std::printf("pin %s %s %s\n", Narrow(PinName(pin.Get())).c_str(),
                    connected ? TypeText(type).c_str() : "-",
                    FilterName(ConnectedFilter(pin.Get()).Get()).c_str());
        if (connected) {
            FreeType(&type);
        }
    }
}

// The source and the splitter, the splitter's Audio pin tried with each of its types on the
// decoder's input and then connected the way the graph would, and everything rendered behind.
HRESULT BuildWithDecoder(IGraphBuilder *graph, const wchar_t *file, const CLSID &decoderClsid) {
    ComPtr<IBaseFilter> source;
    HRESULT hr = graph->AddSourceFilter(file, L"Source", &source);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IBaseFilter> splitter;
    hr = CoCreateInstance(winetest::kSplitterClsid, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(&splitter));
    if (FAILED(hr) || FAILED(hr = graph->AddFilter(splitter.Get(), L"Splitter"))) {
        return hr;
    }
    const std::vector<ComPtr<IPin>> sourcePins = PinsOf(source.Get(), PINDIR_OUTPUT);
    const std::vector<ComPtr<IPin>> inputs = PinsOf(splitter.Get(), PINDIR_INPUT);
    if (sourcePins.empty() || inputs.empty()) {
        return E_FAIL;
    }
    hr = graph->ConnectDirect(sourcePins[0].Get(), inputs[0].Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IBaseFilter> decoder;
    hr = CoCreateInstance(decoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder));
    if (FAILED(hr) || FAILED(hr = graph->AddFilter(decoder.Get(), L"Decoder"))) {
        std::printf("decoder-created %s\n", HrText(hr).c_str());
        return hr;
    }
    const ComPtr<IPin> audio = SplitterPin(splitter.Get(), L"Audio");
    const std::vector<ComPtr<IPin>> decoderInputs = PinsOf(decoder.Get(), PINDIR_INPUT);
    if (!audio || decoderInputs.empty()) {
        return E_FAIL;
    }
    std::vector<AM_MEDIA_TYPE *> types = TypesOf(audio.Get());
    for (size_t i = 0; i < types.size(); i++) {
        const HRESULT accepted =
            graph->ConnectDirect(audio.Get(), decoderInputs[0].Get(), types[i]);
        std::printf("decoder-accepts %zu %s %s\n", i, TypeText(*types[i]).c_str(),
                    HrText(accepted).c_str());
        if (SUCCEEDED(accepted)) {
            graph->Disconnect(audio.Get());
            graph->Disconnect(decoderInputs[0].Get());
        }
    }
    DeleteTypes(types);
    hr = graph->ConnectDirect(audio.Get(), decoderInputs[0].Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    for (const ComPtr<IPin> &output : PinsOf(decoder.Get(), PINDIR_OUTPUT)) {
        hr = graph->Render(output.Get());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // A video stream is rendered as far as Wine's decoders go.
    if (const ComPtr<IPin> video = SplitterPin(splitter.Get(), L"Video")) {
        std::printf("video-render %s\n", HrText(graph->Render(video.Get())).c_str());
    }
    return S_OK;
}

// Every event until EC_COMPLETE or an abort, at most timeoutMs; the code that ended the wait,
// or 0 on timeout.
long WaitForEnd(IMediaEvent *events, DWORD timeoutMs) {
    const ULONGLONG begin = GetTickCount64();
    for (;;) {
        const ULONGLONG elapsed = GetTickCount64() - begin;
        if (elapsed >= timeoutMs) {
            return 0;
        }
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, 100) != S_OK) {
            // Wine answers an empty queue at once now and then: only the deadline ends this.
            Sleep(10);
            continue;
        }
        events->FreeEventParams(code, param1, param2);
        std::printf("event 0x%02lX %llu\n", code,
                    static_cast<unsigned long long>(GetTickCount64() - begin));
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            return code;
        }
    }
}

void PrintPositions(IMediaSeeking *seeking, const char *when) {
    LONGLONG duration = -1;
    LONGLONG stop = -1;
    LONGLONG current = -1;
    const HRESULT hrDuration = seeking->GetDuration(&duration);
    const HRESULT hrStop = seeking->GetStopPosition(&stop);
    const HRESULT hrCurrent = seeking->GetCurrentPosition(&current);
    std::printf("%s-duration %lld %s\n", when, duration, HrText(hrDuration).c_str());
    std::printf("%s-stop %lld %s\n", when, stop, HrText(hrStop).c_str());
    std::printf("%s-position %lld %s\n", when, current, HrText(hrCurrent).c_str());
}

int ListDecoders() {
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&mapper)))) {
        return 2;
    }
    // The subtype of format tag 0x0055 by the FOURCC rule; the SDK headers leave it out.
    const GUID mp3 = {
        WAVE_FORMAT_MPEGLAYER3, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const GUID input[2] = {MEDIATYPE_Audio, mp3};
    ComPtr<IEnumMoniker> monikers;
    if (FAILED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, 0, TRUE, 1, input, nullptr, nullptr,
                                           FALSE, FALSE, 0, nullptr, nullptr, nullptr)) ||
        !monikers) {
        return 2;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) {
            VARIANT name;
            VARIANT clsid;
            VariantInit(&name);
            VariantInit(&clsid);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr))) {
                std::printf("decoder %s %s\n", Narrow(clsid.bstrVal).c_str(),
                            Narrow(name.bstrVal).c_str());
            }
            VariantClear(&name);
            VariantClear(&clsid);
        }
        moniker.Reset();
    }
    return 0;
}

int Play(const wchar_t *file, const wchar_t *decoderText) {
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&graph)))) {
        return 2;
    }
    HRESULT hr = S_OK;
    if (decoderText != nullptr) {
        CLSID decoder = GUID_NULL;
        if (FAILED(CLSIDFromString(decoderText, &decoder))) {
            return 1;
        }
        hr = BuildWithDecoder(graph.Get(), file, decoder);
    } else {
        hr = graph->RenderFile(file, nullptr);
    }
    std::printf("render %s\n", HrText(hr).c_str());
    PrintGraph(graph.Get());
    if (FAILED(hr)) {
        return 2;
    }
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaSeeking> seeking;
    // The SDK headers give IMediaEvent no __uuidof.
    if (FAILED(graph.As(&control)) || FAILED(graph.As(&seeking)) ||
        FAILED(graph->QueryInterface(IID_IMediaEvent,
                                     reinterpret_cast<void **>(events.GetAddressOf())))) {
        return 2;
    }
    PrintPositions(seeking.Get(), "before");
    LONGLONG duration = 0;
    seeking->GetDuration(&duration);

    const ULONGLONG begin = GetTickCount64();
    hr = control->Run();
    std::printf("run %s\n", HrText(hr).c_str());
    if (FAILED(hr)) {
        return 2;
    }
    // Playback runs in real time: the file's duration and a generous margin.
    const DWORD timeoutMs = static_cast<DWORD>(duration / 10000) + 20000;
    const long code = WaitForEnd(events.Get(), timeoutMs);
    const ULONGLONG elapsed = GetTickCount64() - begin;
    std::printf("end 0x%02lX %llu\n", code, static_cast<unsigned long long>(elapsed));
    PrintPositions(seeking.Get(), "end");
    // The renderer reports the end once it has handed the last sound to the device; what the
    // device still buffers plays before the graph stops.
    Sleep(kDrainMs);
    control->Stop();
    for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph.Get())) {
        graph->RemoveFilter(filter.Get());
    }
    return code == EC_COMPLETE ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: player FILE [DECODER-CLSID] | player --decoders\n");
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    const std::wstring first = argv[1];
    const int status =
        first == L"--decoders" ? ListDecoders() : Play(argv[1], argc == 3 ? argv[2] : nullptr);
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
