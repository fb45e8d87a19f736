/*
 * Formats a media type that changes mid-stream as one complete line, newline included, as text or
 * as JSON. Both forms decode the type with DecodeMediaType first and return the string instead of
 * printing it.
 */
#include "tools/sample_type_line.h"

#include <algorithm>

#include "tools/json_writer.h"
#include "tools/media_type_report.h"

namespace flvsplit {

namespace {

std::string Label(const GUID &guid) {
    const std::string name = GuidName(guid);
    // A GUID without a known name is shown by its text alone.
    return name.empty() ? GuidText(guid) : name + " " + GuidText(guid);
}

}  // namespace

std::string SampleTypeTextLine(const std::string &pin, const AM_MEDIA_TYPE &mt) {
    const MediaTypeFacts facts = DecodeMediaType(mt);
    std::string line = pin;
    // Pads short pin names so the lines align; taking the larger size keeps longer names whole.
    line.resize(std::max<size_t>(line.size(), 6), ' ');
    const std::string fourcc = SubtypeFourcc(facts.subtype);
    line += " new media type: subtype " + (fourcc.empty() ? "" : fourcc + " ") +
            Label(facts.subtype) + ", format type " + Label(facts.formattype) + ", " +
            std::to_string(facts.format.size()) + " bytes\n";
    return line;
}

std::string SampleTypeJsonLine(const std::string &pin, const AM_MEDIA_TYPE &mt) {
    JsonWriter json;
    json.BeginObject();
    json.Member("pin", pin);
    json.Member("event", std::string("media-type"));
    json.Key("mediaType");
    WriteMediaType(json, DecodeMediaType(mt));
    json.EndObject();
    return json.Text() + "\n";
}

}  // namespace flvsplit
