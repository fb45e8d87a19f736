/*
 * Turns the engine's stream description into an ordered list of typed values. DescribeProperties
 * goes through duration, video, audio and texts in turn and appends an entry only when there is
 * something to give, so a missing value is simply absent from the list. Numbers travel as 64 bits
 * whatever their type, so one appended as VT_UI4 has to fit 32 bits, because the handler narrows
 * it later. The text conversions keep no state.
 */
#include "shell/property_values.h"

#include "mediatype/codec_media_types.h"
#include "shell/property_keys.h"

namespace {

void AddNumber(std::vector<PropertyValue> *values, REFPROPERTYKEY key, VARTYPE type,
               uint64_t number) {
    values->push_back(PropertyValue{key, type, number, std::wstring()});
}

void AddText(std::vector<PropertyValue> *values, REFPROPERTYKEY key, VARTYPE type,
             const std::string &utf8) {
    if (!utf8.empty()) {
        values->push_back(PropertyValue{key, type, 0, WideFromUtf8(utf8)});
    }
}

// The subtype of the first type a pin offers, as text; nothing when it offers none.
void AddFirstSubtype(std::vector<PropertyValue> *values, REFPROPERTYKEY key,
                     const std::vector<CMediaType> &types, HRESULT built) {
    // The test is for S_OK exactly, so another success code adds nothing; the emptiness test
    // guards types[0].
    if (built == S_OK && !types.empty()) {
        values->push_back(PropertyValue{key, VT_LPWSTR, 0, IdentifierText(*types[0].Subtype())});
    }
}

// Frames per 1,000 s of frames `frameDuration` 100-ns units long, rounded; 0 when there is no
// such rate in 32 bits.
uint64_t FramesPerThousandSeconds(int64_t frameDuration) {
    // Zero would divide by zero below, and a negative duration would become a huge unsigned
    // divisor.
    if (frameDuration <= 0) {
        return 0;
    }
    const uint64_t unitsPerThousandSeconds = 10000000000ULL;
    // Adding half the divisor rounds to nearest: 166667 units give 60000, where plain division
    // would give 59999.
    const uint64_t rate =
        (unitsPerThousandSeconds + uint64_t(frameDuration) / 2) / uint64_t(frameDuration);
    // Durations of 1 and 2 units give 10000000000 and 5000000000, which do not fit; 3 units give
    // 3333333333, which does.
    return rate <= UINT32_MAX ? rate : 0;
}

}  // namespace

std::vector<PropertyValue> DescribeProperties(const FlvStreamInfo &info, uint64_t duration,
                                              const MetadataTexts &texts) {
    std::vector<PropertyValue> values;
    if (duration != 0) {
        AddNumber(&values, PROPERTY_MEDIA_DURATION, VT_UI8, duration);
    }
    if (info.flags & FLV_INFO_VIDEO) {
        if (info.width > 0) {
            AddNumber(&values, PROPERTY_VIDEO_FRAME_WIDTH, VT_UI4, uint64_t(info.width));
        }
        if (info.height > 0) {
            AddNumber(&values, PROPERTY_VIDEO_FRAME_HEIGHT, VT_UI4, uint64_t(info.height));
        }
        const uint64_t frameRate = FramesPerThousandSeconds(info.frameDuration);
        if (frameRate != 0) {
            AddNumber(&values, PROPERTY_VIDEO_FRAME_RATE, VT_UI4, frameRate);
        }
        std::vector<CMediaType> types;
        // Starts as a failure, so no subtype is added unless AddVideoMediaTypes reports S_OK.
        HRESULT built = E_FAIL;
        AddVideoMediaTypes(info, types, &built);
        AddFirstSubtype(&values, PROPERTY_VIDEO_COMPRESSION, types, built);
        if ((info.flags & FLV_INFO_VIDEO_BITRATE) && info.videoBitrate != 0) {
            AddNumber(&values, PROPERTY_VIDEO_ENCODING_BITRATE, VT_UI4, info.videoBitrate);
        }
    }
    if (info.flags & FLV_INFO_AUDIO) {
        if (info.sampleRate > 0) {
            AddNumber(&values, PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, info.sampleRate);
        }
        if (info.channels > 0) {
            AddNumber(&values, PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, info.channels);
        }
        if ((info.flags & FLV_INFO_AUDIO_BITRATE) && info.audioBitrate != 0) {
            AddNumber(&values, PROPERTY_AUDIO_ENCODING_BITRATE, VT_UI4, info.audioBitrate);
        }
        std::vector<CMediaType> types;
        HRESULT built = E_FAIL;
        AddAudioMediaTypes(info, types, &built);
        AddFirstSubtype(&values, PROPERTY_AUDIO_FORMAT, types, built);
    }
    AddText(&values, PROPERTY_TITLE, VT_LPWSTR, texts.text[FLV_META_TEXT_TITLE]);
    // The author is stored as one plain string like the other texts; the type alone makes
    // ToVariant wrap it in a vector.
    AddText(&values, PROPERTY_AUTHOR, VT_VECTOR | VT_LPWSTR, texts.text[FLV_META_TEXT_AUTHOR]);
    AddText(&values, PROPERTY_COPYRIGHT, VT_LPWSTR, texts.text[FLV_META_TEXT_COPYRIGHT]);
    AddText(&values, PROPERTY_COMMENT, VT_LPWSTR, texts.text[FLV_META_TEXT_COMMENT]);
    return values;
}

std::wstring WideFromUtf8(const std::string &text) {
    std::wstring wide;
    size_t at = 0;
    while (at < text.size()) {
        const uint8_t lead = uint8_t(text[at]);
        // Bytes 0x80 to 0xC1 also come out as length 2 here; the range test on the lead refuses
        // them.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The mask keeps the lead's payload bits: for C3 A9 it is 0x1F, leaving 3, and the loop
        // makes 3 << 6 | 0x29 = 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4);
        for (size_t i = 1; valid && i < length; i++) {
            // The bounds test comes first, so a sequence cut off by the end of the text is invalid
            // rather than read past it.
            valid = at + i < text.size() && (uint8_t(text[at + i]) & 0xC0) == 0x80;
            if (valid) {
                code = code << 6 | (uint8_t(text[at + i]) & 0x3F);
            }
        }
        // Refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that needs three bytes.
        const uint32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (valid && length > 1 &&
            (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            wide += wchar_t(0xFFFD);
            // Only one byte is skipped, so the rest is examined afresh: E2 82 41 gives two U+FFFD
            // and then "A".
            at += 1;
            continue;
        }
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            // A surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            wide += wchar_t(0xD800 + ((code - 0x10000) >> 10));
            wide += wchar_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += wchar_t(code);
        }
        at += length;
    }
    return wide;
}

std::wstring IdentifierText(REFGUID guid) {
    WCHAR text[CHARS_IN_GUID];
    // CHARS_IN_GUID leaves room for the terminator; StringFromGUID2 returns 0 when the text does
    // not fit.
    if (StringFromGUID2(guid, text, CHARS_IN_GUID) == 0) {
        return std::wstring();
    }
    return std::wstring(text);
}
