// The whole engine on one input: open over a byte source that offers only a prefix of the data
// at first and grows once, walk forward with delivery and back again, rescan the duration, seek
// to several targets and play from there as the demux loop does, with one read failing on the
// way, then open the parser again. Besides the sanitizers' findings, a broken position promise,
// a time line out of order or a seek that reports another time than its first frame's aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/timeline.h"
#include "fuzz/engine_input.h"
#include "tests/support/memory_source.h"

namespace {

// Packets played after each fixed seek target; after the fuzzed one, play goes on to the end.
constexpr uint64_t kPacketsAfterSeek = 4;

struct Run {
    fixture::MemorySource *source;
    bool grown;
    uint32_t growAfterPackets;
    uint32_t refuseDelivery;
    uint32_t deliveries;
    uint32_t checksum;
    // The source's read count at which the one failing read happens; 0 when none fails.
    uint64_t failingRead;
};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Grow(Run *run) {
    if (!run->grown) {
        run->source->SetAvailable(UINT64_MAX);
        run->grown = true;
    }
}

// Touches every byte, so a payload that runs past its buffer shows under the address sanitizer.
void Touch(Run *run, const uint8_t *bytes, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        run->checksum = run->checksum * 31 + bytes[i];
    }
}

int32_t Deliver(Run *run, const uint8_t *payload, uint32_t size) {
    Require(payload != nullptr || size == 0);
    Touch(run, payload, size);
    return ++run->deliveries == run->refuseDelivery ? 0 : 1;
}

int32_t OnVideo(const uint8_t *payload, uint32_t size, uint32_t, uint32_t, uint64_t, void *user) {
    return Deliver(static_cast<Run *>(user), payload, size);
}

int32_t OnAudio(const uint8_t *payload, uint32_t size, uint32_t, uint64_t, void *user) {
    return Deliver(static_cast<Run *>(user), payload, size);
}

// One read; a failed read leaves the position where it was, a successful one moves it on.
uint32_t ReadPacket(FlvParser *parser, int backward, int deliver) {
    uint64_t before = parser->position;
    FlvPacket packet;
    uint32_t result = FlvReadPacket(parser, backward, &packet, deliver);
    if (result != FLV_OK) {
        Require(parser->position == before);
    } else {
        Require(backward ? parser->position < before : parser->position > before);
    }
    return result;
}

void CheckOpened(const FlvParser *parser, Run *run) {
    Require(parser->onVideo == OnVideo && parser->onAudio == OnAudio && !parser->onScript);
    Require(parser->callbackUser == run && parser->position == parser->firstMediaPos);
    Require(parser->info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO));
    Touch(run, parser->info.videoConfig,
          parser->info.videoConfig ? parser->info.videoConfigSize : 0);
    Touch(run, parser->info.audioConfig,
          parser->info.audioConfig ? parser->info.audioConfigSize : 0);
    if (parser->filePositions) {
        Touch(run, reinterpret_cast<const uint8_t *>(parser->filePositions),
              uint64_t(parser->filePositionCount) * sizeof *parser->filePositions);
    }
    if (parser->keyframeTimes) {
        Touch(run, reinterpret_cast<const uint8_t *>(parser->keyframeTimes),
              uint64_t(parser->keyframeTimeCount) * sizeof *parser->keyframeTimes);
    }

    FlvStreamInfo info;
    Require(FlvGetStreamInfo(parser, &info) == FLV_OK);
    Require(!info.videoConfig || info.videoConfig != parser->info.videoConfig);
    Require(!info.audioConfig || info.audioConfig != parser->info.audioConfig);
    Touch(run, info.videoConfig, info.videoConfig ? info.videoConfigSize : 0);
    Touch(run, info.audioConfig, info.audioConfig ? info.audioConfigSize : 0);
    Require(FlvFreeStreamInfo(&info) == FLV_OK);
}

// Every log point formats what the input makes of it: each line must be text within the limit.
void CheckLogLine(const char *line, void *) {
    const size_t length = std::strlen(line);
    Require(length > 0 && length < FLV_LOG_LINE_LIMIT);
}

uint32_t Open(FlvParser *parser, Run *run) {
    FlvByteSource source = run->source->Source();
    source.log = CheckLogLine;
    uint32_t result = FlvOpen(&source, parser, run, OnVideo, OnAudio);
    if (result != FLV_OK) {
        Grow(run);
        result = FlvOpen(&source, parser, run, OnVideo, OnAudio);
    }
    Require(result == FLV_OK || result == FLV_E_NOT_FLV || result == FLV_E_IO ||
            result == FLV_E_NO_STREAMS);
    return result;
}

// Forward to the end of the data with delivery. A refused delivery is offered again; the data
// grows after the chosen packet count, or at the first failure before that; a tag that cannot be
// delivered (one shorter than its codec header) is stepped over without delivery.
void WalkForward(FlvParser *parser, Run *run) {
    uint32_t packets = 0;
    for (;;) {
        uint32_t result = ReadPacket(parser, 0, 1);
        if (result == FLV_OK) {
            if (++packets == run->growAfterPackets) {
                Grow(run);
            }
        } else if (result == FLV_E_CALLBACK) {
            continue;
        } else if (!run->grown) {
            Grow(run);
        } else if (ReadPacket(parser, 0, 0) != FLV_OK) {
            return;
        }
    }
}

void WalkBackward(FlvParser *parser) {
    while (ReadPacket(parser, 1, 0) == FLV_OK) {
    }
}

// Stretches follow each other through the file and along the time line, the first at 0.
void CheckTimeline(const FlvParser *parser) {
    const FlvTimeline &timeline = parser->timeline;
    Require(timeline.count >= 1 && timeline.count <= FLV_STRETCH_LIMIT);
    Require(timeline.stretches[0].lineStart == 0);
    for (uint32_t i = 1; i < timeline.count; ++i) {
        Require(timeline.stretches[i].position > timeline.stretches[i - 1].position);
        Require(timeline.stretches[i].lineStart >= timeline.stretches[i - 1].lineStart);
    }
}

// The duration only grows, unless the scan found a jump that puts the end elsewhere.
void ScanDuration(FlvParser *parser) {
    uint64_t position = parser->position;
    uint64_t duration = parser->duration;
    uint32_t stretches = parser->timeline.count;
    uint32_t result = FlvScanDurationAt(parser, 1000);
    Require(result == FLV_OK || result == FLV_E_NOSYNC);
    Require(parser->position == position &&
            (parser->duration >= duration || parser->timeline.count != stretches));
    CheckTimeline(parser);
}

// A seek reports the time of the first frame delivery starts with, when one follows within the
// tags a seek looks at.
void CheckReportedTime(FlvParser *parser, uint64_t reported) {
    const uint64_t start = parser->position;
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
        const uint64_t field = parser->position;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet, 0) != FLV_OK) {
            break;
        }
        if (FlvIsTimedTag(parser, &packet)) {
            Require(reported == FlvTimelineTime(parser, field, packet.time));
            break;
        }
    }
    parser->position = start;
}

// The demux loop's read, which passes damaged stretches: it never moves backward.
uint32_t ReadPlaybackPacket(FlvParser *parser) {
    uint64_t before = parser->position;
    uint32_t result = FlvReadPlaybackPacket(parser);
    Require(result == FLV_OK ? parser->position > before : parser->position >= before);
    return result;
}

bool MetFailingRead(const Run *run, uint64_t readsBefore) {
    return run->failingRead > readsBefore && run->failingRead <= run->source->reads();
}

// Seeks as the demux loop does at the start of a run, then plays up to `packets` packets; a
// refused delivery is offered again. A seek whose look for the first frame met the failing read
// cannot know that frame's time, so its report is checked only when every read succeeded.
void SeekAndPlay(FlvParser *parser, Run *run, uint64_t target, uint64_t packets) {
    const uint64_t readsBefore = run->source->reads();
    uint64_t time = target;
    uint32_t result = FlvSeekToTime(parser, &time);
    Require(result == FLV_OK || result == FLV_E_IO);
    if (result == FLV_OK && !MetFailingRead(run, readsBefore)) {
        CheckReportedTime(parser, time);
    }
    for (uint64_t i = 0; i < packets; ++i) {
        uint32_t read = ReadPlaybackPacket(parser);
        if (read != FLV_OK && read != FLV_E_CALLBACK) {
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < fuzzinput::kControlSize) {
        return 0;
    }
    fuzzinput::EngineControl control = fuzzinput::DecodeControl(data);
    fixture::MemorySource source(std::vector<uint8_t>(data + fuzzinput::kControlSize, data + size));
    source.SetAvailable(source.data().size() * control.availableShare / 0xFFFF);
    source.FailReadNumber(control.failRead);

    Run run = {};
    run.source = &source;
    run.failingRead = control.failRead == 0 ? 0 : source.reads() + control.failRead;
    run.growAfterPackets = control.growAfterPackets;
    run.refuseDelivery = control.refuseDelivery;

    FlvParser parser = {};
    if (Open(&parser, &run) != FLV_OK) {
        return 0;
    }
    CheckOpened(&parser, &run);
    WalkForward(&parser, &run);
    WalkBackward(&parser);
    ScanDuration(&parser);

    uint64_t duration = parser.duration;
    const uint64_t targets[] = {0, duration / 2, duration, UINT64_MAX};
    for (uint64_t target : targets) {
        SeekAndPlay(&parser, &run, target, kPacketsAfterSeek);
        CheckTimeline(&parser);
    }
    SeekAndPlay(&parser, &run, uint64_t(control.seekTargetMs) * 10000, UINT64_MAX);
    ScanDuration(&parser);

    // Opening an open parser releases what it holds first.
    if (Open(&parser, &run) == FLV_OK) {
        CheckOpened(&parser, &run);
    }
    FlvClose(&parser);
    return 0;
}
