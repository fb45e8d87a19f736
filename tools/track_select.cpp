/*
 * Queries the filter for IAMStreamSelect on each call and uses it to name, switch or report
 * tracks. A track's position in the caller's list serves directly as its stream index, so the list
 * must keep the filter's order. No state is kept between calls.
 */
#include "tools/track_select.h"

#include "platform/com_ptr.h"
#include "tools/splitter_graph.h"

namespace flvsplit {

namespace {

ComPtr<IAMStreamSelect> SelectOf(IBaseFilter *filter) {
    ComPtr<IAMStreamSelect> streams;
    if (filter != nullptr) {
        filter->QueryInterface(IID_IAMStreamSelect, streams.ReceiveVoid());
    }
    return streams;
}

}  // namespace

std::vector<std::string> TrackNames(IBaseFilter *filter, size_t trackCount) {
    std::vector<std::string> names(trackCount);
    ComPtr<IAMStreamSelect> streams = SelectOf(filter);
    for (size_t i = 0; streams && i < trackCount; ++i) {
        WCHAR *name = nullptr;
        if (streams->Info(LONG(i), nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr) ==
                S_OK &&
            name != nullptr) {
            names[i] = Utf8FromWide(name);
        }
        // The caller owns the returned name. CoTaskMemFree ignores null, so a failed Info needs no
        // separate path.
        CoTaskMemFree(name);
    }
    return names;
}

HRESULT EnableTrack(IBaseFilter *filter, const std::vector<TrackDescription> &tracks, bool video,
                    uint32_t trackId) {
    ComPtr<IAMStreamSelect> streams = SelectOf(filter);
    if (!streams) {
        return E_NOINTERFACE;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        // The id counts only together with the kind; the index passed on is the position in the
        // whole list.
        if (tracks[i].video == video && tracks[i].trackId == trackId) {
            return streams->Enable(LONG(i), AMSTREAMSELECTENABLE_ENABLE);
        }
    }
    // S_FALSE passes SUCCEEDED, so callers must compare against it to notice a missing track.
    return S_FALSE;
}

void PlayingTracks(IBaseFilter *filter, const std::vector<TrackDescription> &tracks,
                   int *videoTrack, int *audioTrack) {
    *videoTrack = -1;
    *audioTrack = -1;
    ComPtr<IAMStreamSelect> streams = SelectOf(filter);
    // Without the interface the loop is skipped and both ids stay -1.
    for (size_t i = 0; streams && i < tracks.size(); ++i) {
        DWORD flags = 0;
        if (streams->Info(LONG(i), nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr) ==
                S_OK &&
            (flags & AMSTREAMSELECTINFO_ENABLED)) {
            *(tracks[i].video ? videoTrack : audioTrack) = int(tracks[i].trackId);
        }
    }
}

}  // namespace flvsplit
