// The line flvsplit packets prints before a sample that carries a new media type, in its text
// and in its JSON Lines output.
#ifndef OSTREL_TOOLS_SAMPLE_TYPE_LINE_H
#define OSTREL_TOOLS_SAMPLE_TYPE_LINE_H

#include <string>

#include "platform/platform.h"

namespace flvsplit {

// "video  new media type: subtype AVC1 {...}, format type FORMAT_MPEG2Video {...}, 120 bytes".
std::string SampleTypeTextLine(const std::string &pin, const AM_MEDIA_TYPE &mt);
// {"pin":"video","event":"media-type","mediaType":{...}}, the type as info --json writes it.
std::string SampleTypeJsonLine(const std::string &pin, const AM_MEDIA_TYPE &mt);

}  // namespace flvsplit

#endif
