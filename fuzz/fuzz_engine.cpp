// The whole engine through its public interface on one input: open over a byte source that
// offers only a prefix of the data at first and grows once, pull packets to the end reading
// their payloads or passing some over, rescan the duration, seek to several targets and play
// from there as the demux loop does, with one read failing on the way, then open the data once
// more. Besides the sanitizers' findings, a broken promise of the interface aborts: a position
// that goes back, or stays when a packet was handed; a payload whose failed read does not hand
// the same packet again; a duration scan that moves the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/flv.h"
#include "fuzz/engine_input.h"
#include "tests/support/memory_source.h"

namespace {

// Packets played after each fixed seek target; after the fuzzed one, play goes on to the end.
constexpr uint64_t kPacketsAfterSeek = 4;

struct Run {
    fixture::MemorySource *source;
    bool grown;
    uint32_t growAfterPackets;
    uint32_t passOverEvery;
    uint64_t packets;
    uint32_t checksum;
    // The calendar time the next duration scan is asked at.
    int64_t now;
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

// Touches every byte, so a buffer shorter than it claims shows under the address sanitizer.
void Touch(Run *run, const uint8_t *bytes, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        run->checksum = run->checksum * 31 + bytes[i];
    }
}

void CheckOpened(FlvParser *parser, Run *run) {
    const FlvLengths lengths = FlvQueryLengths(parser);
    Require(lengths.total == run->source->data().size() && lengths.available <= lengths.total);
    FlvStreamInfo info;
    Require(FlvGetStreamInfo(parser, &info) == FLV_OK);
    Require(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO));
    Touch(run, info.videoConfig, info.videoConfig ? info.videoConfigSize : 0);
    Touch(run, info.audioConfig, info.audioConfig ? info.audioConfigSize : 0);
    Require(FlvFreeStreamInfo(&info) == FLV_OK);
}

// Every log point formats what the input makes of it: each line must be text within the limit.
void CheckLogLine(const char *line, void *) {
    const size_t length = std::strlen(line);
    Require(length > 0 && length < FLV_LOG_LINE_LIMIT);
}

uint32_t Open(FlvParser **parser, Run *run) {
    FlvByteSource source = run->source->Source();
    source.log = CheckLogLine;
    uint32_t result = FlvOpen(&source, parser);
    if (result != FLV_OK) {
        Require(*parser == nullptr);
        Grow(run);
        result = FlvOpen(&source, parser);
    }
    Require(result == FLV_OK || result == FLV_E_NOT_FLV || result == FLV_E_IO ||
            result == FLV_E_NO_STREAMS);
    Require((result == FLV_OK) == (*parser != nullptr));
    return result;
}

bool SameHeader(const FlvPacketHeader &a, const FlvPacketHeader &b) {
    return a.kind == b.kind && a.trackId == b.trackId && a.codec == b.codec && a.time == b.time &&
           a.payloadSize == b.payloadSize && a.frameType == b.frameType &&
           a.isKeyFrame == b.isKeyFrame && a.isSequenceStart == b.isSequenceStart &&
           a.isDiscontinuity == b.isDiscontinuity;
}

// One packet as the demux loop reads it, its payload read or, every so many packets, passed
// over. A failed read of the header never moves the parser back (the tags it passed over before
// the one it could not read stay passed); a failed read of the payload, which only the one
// failing read of the source can cause, puts it back before the packet, which is handed again.
uint32_t PullPacket(FlvParser *parser, Run *run) {
    const uint64_t before = FlvGetPosition(parser);
    FlvPacketHeader header;
    uint32_t result = FlvNextPacket(parser, &header);
    // A malformed tag is passed over, and the demux loop goes on with the next one.
    if (result == FLV_E_MALFORMED) {
        Require(FlvGetPosition(parser) > before);
        return FLV_OK;
    }
    if (result != FLV_OK) {
        Require(result == FLV_E_END || result == FLV_E_IO || result == FLV_E_NOMEM ||
                result == FLV_E_NOSYNC);
        Require(FlvGetPosition(parser) >= before);
        return result;
    }
    const uint64_t after = FlvGetPosition(parser);
    Require(after > before);
    if (run->passOverEvery != 0 && ++run->packets % run->passOverEvery == 0) {
        return FLV_OK;
    }
    std::vector<uint8_t> payload(header.payloadSize);
    if (FlvReadPacketPayload(parser, payload.data()) != FLV_OK) {
        Require(FlvGetPosition(parser) >= before && FlvGetPosition(parser) < after);
        FlvPacketHeader again;
        Require(FlvNextPacket(parser, &again) == FLV_OK && SameHeader(again, header) &&
                FlvGetPosition(parser) == after);
        Require(FlvReadPacketPayload(parser, payload.data()) == FLV_OK);
    }
    Require(FlvReadPacketPayload(parser, payload.data()) == FLV_E_INVALID_ARG);
    Touch(run, payload.data(), payload.size());
    return FLV_OK;
}

// Forward to the end of the data. The data grows after the chosen packet count, or at the
// first failure before that.
void WalkForward(FlvParser *parser, Run *run) {
    uint32_t packets = 0;
    for (;;) {
        if (PullPacket(parser, run) == FLV_OK) {
            if (++packets == run->growAfterPackets) {
                Grow(run);
            }
        } else if (!run->grown) {
            Grow(run);
        } else {
            return;
        }
    }
}

// A scan due now: it answers the duration the parser reports and leaves the parser alone.
void ScanDuration(FlvParser *parser, FlvDurationScan *scan, Run *run) {
    const uint64_t position = FlvGetPosition(parser);
    run->now += FLV_DURATION_RESCAN_SECONDS;
    uint64_t duration = 0;
    const uint32_t result = FlvUpdateDuration(scan, run->now, &duration);
    Require(result == FLV_OK || result == FLV_E_NOSYNC);
    Require(FlvGetPosition(parser) == position && duration == FlvGetDuration(parser));
}

// Seeks as the demux loop does at the start of a run, then plays up to `packets` packets.
void SeekAndPlay(FlvParser *parser, Run *run, uint64_t target, uint64_t packets) {
    uint64_t time = target;
    const uint32_t result = FlvSeekToTime(parser, &time);
    Require(result == FLV_OK || result == FLV_E_IO);
    for (uint64_t i = 0; i < packets; ++i) {
        if (PullPacket(parser, run) != FLV_OK) {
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
    run.growAfterPackets = control.growAfterPackets;
    run.passOverEvery = control.passOverEvery;
    run.now = int64_t(std::time(nullptr));

    FlvParser *parser = nullptr;
    if (Open(&parser, &run) != FLV_OK) {
        return 0;
    }
    CheckOpened(parser, &run);
    FlvDurationScan *scan = nullptr;
    Require(FlvOpenDurationScan(parser, &scan) == FLV_OK);
    WalkForward(parser, &run);
    ScanDuration(parser, scan, &run);

    const uint64_t duration = FlvGetDuration(parser);
    const uint64_t targets[] = {0, duration / 2, duration, UINT64_MAX};
    for (uint64_t target : targets) {
        SeekAndPlay(parser, &run, target, kPacketsAfterSeek);
    }
    SeekAndPlay(parser, &run, uint64_t(control.seekTargetMs) * 10000, UINT64_MAX);
    ScanDuration(parser, scan, &run);
    FlvCloseDurationScan(scan);

    // A second parser on the same data beside the first.
    FlvParser *second = nullptr;
    if (Open(&second, &run) == FLV_OK) {
        CheckOpened(second, &run);
    }
    FlvClose(second);
    FlvClose(parser);
    return 0;
}
