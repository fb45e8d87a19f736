/*
 * Builds the display name and the locale that a track list shows for a track. A name is put
 * together in a fixed buffer, first the kind, id and codec, then the picture size or sound format
 * if known, and widened from UTF-8 at the end. A language tag is normalised first, then tried
 * against the regional tags, and only then cut to its primary language for the general table. That
 * order matters, since the cut destroys the region.
 */
#include "filter/track_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/codec_table.h"
#include "shell/property_values.h"

namespace {

// Shared by both tables: kLanguages lists several codes per entry, kRegions exactly one tag.
struct LanguageLcid {
    const char *codes;  // ISO 639-1, 639-2/T and 639-2/B, space-separated
    LCID lcid;
};

// Codes must be lower case, because they are compared with a lowered tag. A bare language gets one
// default locale: "pt" gives 0x0816, while "pt-br" gives 0x0416 from kRegions.
const LanguageLcid kLanguages[] = {
    {"en eng", 0x0409},        {"de deu ger", 0x0407}, {"fr fra fre", 0x040C},
    {"es spa", 0x0C0A},        {"it ita", 0x0410},     {"pt por", 0x0816},
    {"nl nld dut", 0x0413},    {"sv swe", 0x041D},     {"da dan", 0x0406},
    {"no nor nb nob", 0x0414}, {"nn nno", 0x0814},     {"fi fin", 0x040B},
    {"pl pol", 0x0415},        {"cs ces cze", 0x0405}, {"sk slk slo", 0x041B},
    {"hu hun", 0x040E},        {"ro ron rum", 0x0418}, {"el ell gre", 0x0408},
    {"tr tur", 0x041F},        {"ru rus", 0x0419},     {"uk ukr", 0x0422},
    {"bg bul", 0x0402},        {"hr hrv", 0x041A},     {"sl slv", 0x0424},
    {"et est", 0x0425},        {"lv lav", 0x0426},     {"lt lit", 0x0427},
    {"is isl ice", 0x040F},    {"ca cat", 0x0403},     {"eu eus baq", 0x042D},
    {"he heb", 0x040D},        {"ar ara", 0x0401},     {"fa fas per", 0x0429},
    {"hi hin", 0x0439},        {"th tha", 0x041E},     {"vi vie", 0x042A},
    {"id ind", 0x0421},        {"ms msa may", 0x043E}, {"ja jpn", 0x0411},
    {"ko kor", 0x0412},        {"zh zho chi", 0x0804},
};

// Tags whose region names a locale of its own.
const LanguageLcid kRegions[] = {
    {"en-gb", 0x0809}, {"en-au", 0x0C09}, {"en-ca", 0x1009}, {"pt-br", 0x0416},
    {"fr-ca", 0x0C0C}, {"es-mx", 0x080A}, {"zh-tw", 0x0404}, {"zh-hk", 0x0C04},
    {"de-at", 0x0C07}, {"de-ch", 0x0807}, {"fr-be", 0x080C}, {"nl-be", 0x0813},
};

// Matches whole words only, so "en" is not found inside "eng".
bool ListHolds(const char *list, const char *word) {
    const size_t length = std::strlen(word);
    for (const char *at = list; *at != '\0';) {
        const char *end = std::strchr(at, ' ');
        const size_t wordLength = end ? size_t(end - at) : std::strlen(at);
        if (wordLength == length && std::strncmp(at, word, length) == 0) {
            return true;
        }
        // Steps over the space, or lands on the terminator after the last word, which ends the
        // loop.
        at += wordLength + (end ? 1 : 0);
    }
    return false;
}

}  // namespace

WideString BuildTrackName(const FlvStreamInfo &track) {
    char text[160];
    if (track.flags & FLV_INFO_VIDEO) {
        const int used =
            std::snprintf(text, sizeof text, "Video %u: %s", unsigned(track.videoTrackId),
                          FlvCodecEntryFor(track.videoCodec).name);
        // snprintf returns the length it wanted to write, so a cut text gives used >= sizeof text;
        // appending then would start past the buffer and wrap the remaining size.
        if (track.width > 0 && track.height > 0 && used > 0 && size_t(used) < sizeof text) {
            // U+00D7 MULTIPLICATION SIGN
            std::snprintf(text + used, sizeof text - size_t(used), " %d\xC3\x97%d",
                          int(track.width), int(track.height));
        }
        return WideFromUtf8(text);
    }
    const int used = std::snprintf(text, sizeof text, "Audio %u: %s", unsigned(track.audioTrackId),
                                   FlvCodecEntryFor(track.audioCodec).name);
    if (track.sampleRate > 0 && used > 0 && size_t(used) < sizeof text) {
        // Stays empty for a channel count of 0, leaving just the rate.
        char channels[32] = "";
        if (track.channels == 1) {
            std::snprintf(channels, sizeof channels, " mono");
        } else if (track.channels == 2) {
            std::snprintf(channels, sizeof channels, " stereo");
        } else if (track.channels > 2) {
            std::snprintf(channels, sizeof channels, " %u channels", unsigned(track.channels));
        }
        std::snprintf(text + used, sizeof text - size_t(used), " %u Hz%s",
                      unsigned(track.sampleRate), channels);
    }
    return WideFromUtf8(text);
}

LCID LcidFromLanguage(const char *language) {
    char tag[FLV_TRACK_LANGUAGE_LIMIT + 1];
    size_t length = 0;
    for (; language[length] != '\0' && length < FLV_TRACK_LANGUAGE_LIMIT; ++length) {
        const char c = language[length];
        // The uint8_t cast keeps bytes above 0x7F from reaching tolower as negative values, which
        // is undefined. "pt_BR" becomes "pt-br".
        tag[length] = c == '_' ? '-' : char(std::tolower(uint8_t(c)));
    }
    tag[length] = '\0';
    for (const LanguageLcid &region : kRegions) {
        const size_t regionLength = std::strlen(region.codes);
        // The region must end at a subtag boundary: "de-at-1996" matches "de-at", "de-atx" does
        // not.
        if (std::strncmp(tag, region.codes, regionLength) == 0 &&
            (tag[regionLength] == '\0' || tag[regionLength] == '-')) {
            return region.lcid;
        }
    }
    // "en-us" has no regional entry, so it is looked up as "en" and gives 0x0409.
    char *dash = std::strchr(tag, '-');
    if (dash != nullptr) {
        *dash = '\0';
    }
    for (const LanguageLcid &entry : kLanguages) {
        if (ListHolds(entry.codes, tag)) {
            return entry.lcid;
        }
    }
    return 0;
}
