#include "tools/track_select.h"

#include "platform/com_ptr.h"

namespace flvsplit {

namespace {

ComPtr<IAMStreamSelect> SelectOf(IBaseFilter *filter) {
    ComPtr<IAMStreamSelect> streams;
    if (filter != nullptr) {
        filter->QueryInterface(IID_IAMStreamSelect, streams.ReceiveVoid());
    }
    return streams;
}

void AppendUtf8(std::string &out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | codePoint >> 6);
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | codePoint >> 12);
        out += char(0x80 | (codePoint >> 6 & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | codePoint >> 18);
        out += char(0x80 | (codePoint >> 12 & 0x3F));
        out += char(0x80 | (codePoint >> 6 & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16, or UTF-32 where WCHAR is, as UTF-8.
std::string Utf8FromWide(const WCHAR *text) {
    std::string out;
    for (; *text != 0; ++text) {
        uint32_t codePoint = uint32_t(*text);
        if (sizeof(WCHAR) == 2 && codePoint >= 0xD800 && codePoint < 0xDC00 && text[1] >= 0xDC00 &&
            text[1] < 0xE000) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
            ++text;
        }
        AppendUtf8(out, codePoint);
    }
    return out;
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
        if (tracks[i].video == video && tracks[i].trackId == trackId) {
            return streams->Enable(LONG(i), AMSTREAMSELECTENABLE_ENABLE);
        }
    }
    return S_FALSE;
}

void PlayingTracks(IBaseFilter *filter, const std::vector<TrackDescription> &tracks,
                   int *videoTrack, int *audioTrack) {
    *videoTrack = -1;
    *audioTrack = -1;
    ComPtr<IAMStreamSelect> streams = SelectOf(filter);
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
