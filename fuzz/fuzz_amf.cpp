// The input as the data of the script tag of a small file, which the probe gives to the script
// data reader while it opens the file. Two H.263 key frames after it let the open finish, so
// that the seeks read the keyframe index the metadata may hold, every entry of it they pick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The largest DataSize a tag can give.
    if (size > 0xFFFFFF) {
        return 0;
    }
    fixture::FlvWriter writer;
    writer.Script(std::vector<uint8_t>(data, data + size));
    for (uint32_t timeMs : {0u, 40u}) {
        writer.Video(1, FLV_VIDEO_H263, timeMs, fixture::H263PictureHeader(3));
    }
    fixture::MemorySource source(writer.bytes());
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    // The walk never fails the probe, whatever the metadata says.
    if (FlvOpen(&byteSource, &parser) != FLV_OK) {
        std::abort();
    }
    for (uint64_t target : {uint64_t(0), uint64_t(400000), uint64_t(UINT64_MAX)}) {
        uint64_t time = target;
        FlvSeekToTime(parser, &time);
    }
    FlvClose(parser);
    return 0;
}
