// What IAMStreamSelect tells of a track besides its media type: the name shown for it (the
// file's, else one built from its stream description) and the locale of its language.
#ifndef OSTREL_FILTER_TRACK_NAMES_H
#define OSTREL_FILTER_TRACK_NAMES_H

#include <string>

#include "engine/flv.h"
#include "platform/platform.h"

using WideString = std::basic_string<WCHAR>;

// "Video 1: HEVC 1280×720", "Audio 2: AAC 22050 Hz mono": the kind, the track id, the codec and
// what is known of the picture or the sound, from a track's own stream description.
WideString BuildTrackName(const FlvStreamInfo &track);

// The LCID of an ISO 639-1 or 639-2 code, or of a BCP 47 tag by its language (and for a few,
// its region); 0 for a language the table does not hold.
LCID LcidFromLanguage(const char *language);

#endif
