#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Bytes;
using fixture::Concat;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Repeat;

struct Delivery {
    uint32_t kind;
    Bytes payload;
    uint32_t frameType;
    uint32_t isSequenceHeader;
    uint64_t time;
};

struct Placement;

// A parser on an in-memory file, positioned after the file header, recording every payload.
class Reader {
public:
    explicit Reader(const Bytes &file, uint64_t available = UINT64_MAX) : source_(file) {
        source_.SetAvailable(available);
        std::memset(&parser_, 0, sizeof parser_);
        parser_.source = source_.Source();
        parser_.onVideo = &OnVideo;
        parser_.onAudio = &OnAudio;
        parser_.onScript = &OnScript;
        parser_.callbackUser = this;
        FlvQueryLength(&parser_);
        EXPECT_EQ(FlvReadFileHeader(&parser_), FLV_OK);
    }
    ~Reader() { FlvClose(&parser_); }

    FlvParser &parser() { return parser_; }
    MemorySource &source() { return source_; }
    std::vector<Delivery> deliveries;
    int32_t accept = 1;
    Placement *placement = nullptr;

    uint32_t Read(FlvPacket *packet, int deliver = 1, int backward = 0) {
        return FlvReadPacket(&parser_, backward, packet, deliver);
    }
    // The packet of the only tag in the file, read with delivery.
    FlvPacket ReadOnly() {
        FlvPacket packet = {};
        EXPECT_EQ(Read(&packet), FLV_OK);
        return packet;
    }

private:
    static int32_t OnVideo(const uint8_t *payload, uint32_t size, uint32_t frameType,
                           uint32_t isSequenceHeader, uint64_t time, void *user) {
        return static_cast<Reader *>(user)->Record(FLV_KIND_VIDEO, payload, size, frameType,
                                                   isSequenceHeader, time);
    }
    static int32_t OnAudio(const uint8_t *payload, uint32_t size, uint32_t isSequenceHeader,
                           uint64_t time, void *user) {
        return static_cast<Reader *>(user)->Record(FLV_KIND_AUDIO, payload, size, 0,
                                                   isSequenceHeader, time);
    }
    static int32_t OnScript(const uint8_t *payload, uint32_t size, FlvParser *parser) {
        auto *self = static_cast<Reader *>(parser->callbackUser);
        return self->Record(FLV_KIND_SCRIPT, payload, size, 0, 0, 0);
    }
    int32_t Record(uint32_t kind, const uint8_t *payload, uint32_t size, uint32_t frameType,
                   uint32_t isSequenceHeader, uint64_t time) {
        EXPECT_NE(payload, nullptr);
        if (accept == 0)
            return 0;
        deliveries.push_back(
            {kind, Bytes(payload, payload + size), frameType, isSequenceHeader, time});
        return accept;
    }

    MemorySource source_;
    FlvParser parser_;
};

bool SamePacket(const FlvPacket &a, const FlvPacket &b) {
    return a.kind == b.kind && a.time == b.time && a.compositionOffset == b.compositionOffset &&
           a.dataSize == b.dataSize && a.isSequenceHeader == b.isSequenceHeader &&
           a.codecId == b.codecId && a.frameType == b.frameType && a.width == b.width &&
           a.height == b.height;
}

FlvWriter MixedFile() {
    FlvWriter file;
    file.Script(fixture::OnMetaData({{"duration", fixture::Amf::Num(1)}}));
    file.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    file.AacSequenceHeader(0, {0x12, 0x10});
    file.AvcNalu(1, 0, 40, {0, 0, 0, 2, 0x65, 0x88});
    file.AacRaw(0, {0x21, 0x22, 0x23});
    file.Tag(0x28, 10, {1, 2, 3});
    file.Video(2, 2, 33, fixture::H263PictureHeader(3));
    file.Vp6(1, 66, 0x48, fixture::Vp6KeyFrameHeader(15, 20));
    file.Audio(0x2E, 70, {0xFF, 0xFB, 0x90});
    return file;
}

TEST(TagWalk, BackwardFromTheEndRetracesTheForwardWalk) {
    FlvWriter file = MixedFile();
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();

    std::vector<FlvPacket> forward;
    std::vector<uint64_t> before;
    FlvPacket packet;
    while (before.push_back(parser.position), reader.Read(&packet, 0) == FLV_OK) {
        forward.push_back(packet);
    }
    before.pop_back();
    ASSERT_EQ(before, file.tagPositions());
    EXPECT_EQ(parser.position, file.Size() - 4);
    EXPECT_EQ(reader.Read(&packet, 0), FLV_E_END);
    EXPECT_EQ(parser.position, file.Size() - 4);

    for (size_t i = forward.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        FlvPacket back;
        ASSERT_EQ(reader.Read(&back, 0, 1), FLV_OK);
        EXPECT_EQ(parser.position, before[i]);
        EXPECT_TRUE(SamePacket(back, forward[i]));
    }
    EXPECT_EQ(reader.Read(&packet, 0, 1), FLV_E_END);
    EXPECT_EQ(parser.position, parser.dataOffset);
    EXPECT_TRUE(reader.deliveries.empty());
}

TEST(TagWalk, ForwardAfterBackwardReadsTheSameTagAgain) {
    FlvWriter file = MixedFile();
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    parser.position = file.tagPositions()[8];
    FlvPacket back;
    FlvPacket again;
    ASSERT_EQ(reader.Read(&back, 0, 1), FLV_OK);
    EXPECT_EQ(parser.position, file.tagPositions()[7]);
    ASSERT_EQ(reader.Read(&again, 0), FLV_OK);
    EXPECT_TRUE(SamePacket(back, again));
    EXPECT_EQ(back.time, 660000u);
    EXPECT_EQ(back.width, 316u);
    EXPECT_EQ(parser.position, file.tagPositions()[8]);
}

TEST(TagWalk, BackwardReadAppliesTheTagSizeBias) {
    FlvWriter file;
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes data = Repeat(0x11, 5 + i);
        file.Audio(0x2E, 10 * i, data, {int64_t(data.size() + 1)});
    }
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    parser.tagSizeBias = 11;
    parser.position = file.Size() - 4;
    for (uint32_t i = 3; i-- > 0;) {
        FlvPacket packet;
        ASSERT_EQ(reader.Read(&packet, 0, 1), FLV_OK);
        EXPECT_EQ(parser.position, file.tagPositions()[i]);
        EXPECT_EQ(packet.time, 100000u * i);
    }
}

TEST(TagWalk, BackwardTargetBeforeTheFileStartFailsInPlace) {
    FlvWriter file;
    file.Audio(0x2E, 0, {1, 2}, {0x7FFFFFFF});
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    parser.position = file.Size() - 4;
    FlvPacket packet;
    packet.kind = 99;
    EXPECT_EQ(reader.Read(&packet, 0, 1), FLV_E_IO);
    EXPECT_EQ(parser.position, file.Size() - 4);
    EXPECT_EQ(packet.kind, 99u);
}

TEST(Delivery, RefusedPayloadLeavesTheTagToBeOfferedAgain) {
    struct Case {
        const char *name;
        FlvWriter file;
        uint32_t refusal;
    };
    FlvWriter video, audio, script;
    video.AvcNalu(1, 5, 0, {1, 2, 3});
    audio.Audio(0x2E, 5, {1, 2, 3});
    script.Script(fixture::OnMetaData({}));
    const Case cases[] = {{"video", video, FLV_E_CALLBACK},
                          {"audio", audio, FLV_E_CALLBACK},
                          {"script", script, FLV_E_NOSYNC}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.file.bytes());
        FlvPacket packet;
        packet.kind = 99;
        reader.accept = 0;
        EXPECT_EQ(reader.Read(&packet), c.refusal);
        EXPECT_EQ(reader.parser().position, c.file.tagPositions()[0]);
        EXPECT_EQ(packet.kind, 99u);
        reader.accept = 1;
        EXPECT_EQ(reader.Read(&packet), FLV_OK);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.parser().position, c.file.Size() - 4);
    }
}

TEST(Delivery, TagBeyondTheAvailableDataSucceedsOnceItHasArrived) {
    FlvWriter file;
    file.Audio(0x2E, 0, Repeat(0x33, 100));
    for (int deliver = 0; deliver <= 1; ++deliver) {
        SCOPED_TRACE(deliver);
        Reader reader(file.bytes(), file.Size() - 50);
        FlvPacket packet;
        EXPECT_EQ(reader.Read(&packet, deliver), FLV_E_IO);
        EXPECT_EQ(reader.parser().position, 9u);
        reader.source().SetAvailable(file.Size());
        EXPECT_EQ(reader.Read(&packet, deliver), FLV_OK);
        EXPECT_EQ(reader.parser().position, file.Size() - 4);
        EXPECT_EQ(reader.deliveries.size(), size_t(deliver));
    }
}

TEST(Delivery, UnreadablePreviousTagSizeEndsTheReadInPlace) {
    FlvWriter file;
    file.Audio(0x2E, 0, {1, 2, 3});
    Reader reader(file.bytes());
    reader.source().FailReadNumber(1);
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_E_END);
    EXPECT_EQ(reader.parser().position, 9u);
    EXPECT_TRUE(reader.deliveries.empty());
    EXPECT_EQ(reader.Read(&packet), FLV_OK);
}

TEST(Delivery, FailedCodecHeaderReadFailsTheTagInPlace) {
    struct Case {
        const char *name;
        FlvWriter file;
        uint64_t failedRead;  // counted from the PreviousTagSize field (1) and five header fields
        Bytes payload;
    };
    const Bytes frame = fixture::Vp6KeyFrameHeader(15, 20);
    FlvWriter avc, aac, vp6, alpha;
    avc.AvcNalu(1, 1000, 40, {0xA1, 0xA2, 0xA3});
    aac.AacRaw(1000, {0xB1, 0xB2});
    vp6.Vp6(1, 1000, 0x48, frame);
    alpha.Vp6Alpha(1, 1000, 0x48, uint32_t(frame.size()), frame);
    const Case cases[] = {
        {"video byte 0", avc, 7, {0xA1, 0xA2, 0xA3}},
        {"AVCPacketType", avc, 8, {0xA1, 0xA2, 0xA3}},
        {"CompositionTime", avc, 9, {0xA1, 0xA2, 0xA3}},
        {"audio byte 0", aac, 7, {0xB1, 0xB2}},
        {"AACPacketType", aac, 8, {0xB1, 0xB2}},
        {"VP6 adjustment byte", vp6, 8, frame},
        {"OffsetToAlpha", alpha, 9, frame},
    };
    for (const Case &c : cases) {
        for (int deliver = 0; deliver <= 1; ++deliver) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (deliver ? " with" : " without") << " delivery");
            Reader reader(c.file.bytes());
            reader.source().FailReadNumber(c.failedRead);
            FlvPacket packet;
            packet.kind = 99;
            EXPECT_EQ(reader.Read(&packet, deliver), FLV_E_IO);
            EXPECT_EQ(reader.parser().position, c.file.tagPositions()[0]);
            EXPECT_EQ(packet.kind, 99u);
            EXPECT_TRUE(reader.deliveries.empty());

            ASSERT_EQ(reader.Read(&packet, deliver), FLV_OK);
            EXPECT_EQ(packet.isSequenceHeader, 0u);
            EXPECT_EQ(reader.parser().position, c.file.Size() - 4);
            ASSERT_EQ(reader.deliveries.size(), size_t(deliver));
            if (deliver) {
                EXPECT_EQ(reader.deliveries[0].payload, c.payload);
                EXPECT_EQ(reader.deliveries[0].isSequenceHeader, 0u);
            }
        }
    }
}

TEST(Delivery, PayloadBufferGrowsAndIsReused) {
    FlvWriter file;
    file.Audio(0x2E, 0, Repeat(1, 300));
    file.Audio(0x2E, 0, Repeat(2, 10));
    file.Audio(0x2E, 0, {});
    Reader reader(file.bytes());
    FlvPacket packet;
    ASSERT_EQ(reader.Read(&packet), FLV_OK);
    const uint8_t *buffer = reader.parser().payloadBuffer;
    ASSERT_EQ(reader.Read(&packet), FLV_OK);
    ASSERT_EQ(reader.Read(&packet), FLV_OK);
    EXPECT_EQ(reader.parser().payloadBuffer, buffer);
    EXPECT_EQ(reader.parser().payloadCapacity, 300u);
    ASSERT_EQ(reader.deliveries.size(), 3u);
    EXPECT_EQ(reader.deliveries[1].payload, Repeat(2, 10));
    EXPECT_TRUE(reader.deliveries[2].payload.empty());
}

struct AudioCase {
    uint8_t soundByte;
    uint32_t codecId;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
};

TEST(AudioHeader, SoundByteFields) {
    const AudioCase cases[] = {
        {0xAF, 10, 44100, 16, 2}, {0x2E, 2, 44100, 16, 1}, {0x2A, 2, 22050, 16, 1},
        {0x02, 0, 5512, 16, 1},   {0x35, 3, 11025, 8, 2},
    };
    for (const AudioCase &c : cases) {
        SCOPED_TRACE(int(c.soundByte));
        FlvWriter file;
        file.Audio(c.soundByte, 20, {0x01, 0x55, 0x66});
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.kind, FLV_KIND_AUDIO);
        EXPECT_EQ(packet.time, 200000u);
        EXPECT_EQ(packet.codecId, c.codecId);
        EXPECT_EQ(packet.sampleRate, c.sampleRate);
        EXPECT_EQ(packet.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(packet.channels, c.channels);
        EXPECT_EQ(packet.isSequenceHeader, 0u);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        Bytes expected = c.codecId == FLV_AUDIO_AAC ? Bytes{0x55, 0x66} : Bytes{1, 0x55, 0x66};
        EXPECT_EQ(reader.deliveries[0].payload, expected);
        EXPECT_EQ(reader.deliveries[0].time, 200000u);
    }
}

TEST(AudioHeader, AacSequenceHeaderAndTagShorterThanItsHeader) {
    FlvWriter sequence;
    sequence.AacSequenceHeader(0, {0x12, 0x10});
    Reader reader(sequence.bytes());
    EXPECT_EQ(reader.ReadOnly().isSequenceHeader, 1u);
    ASSERT_EQ(reader.deliveries.size(), 1u);
    EXPECT_EQ(reader.deliveries[0].payload, (Bytes{0x12, 0x10}));
    EXPECT_EQ(reader.deliveries[0].isSequenceHeader, 1u);

    FlvWriter shortTag;
    shortTag.Audio(0xAF, 0, {});
    Reader delivering(shortTag.bytes());
    FlvPacket packet;
    EXPECT_EQ(delivering.Read(&packet), FLV_E_NOMEM);
    EXPECT_EQ(delivering.parser().position, 9u);
    EXPECT_EQ(delivering.Read(&packet, 0), FLV_OK);
    EXPECT_EQ(packet.codecId, FLV_AUDIO_AAC);
    EXPECT_EQ(packet.dataSize, 1u);
    EXPECT_EQ(delivering.parser().position, shortTag.Size() - 4);
}

TEST(VideoHeader, AvcCompositionTimeAndSequenceHeader) {
    struct Case {
        int32_t compositionMs;
        int64_t offset;
        uint64_t time;
    };
    const Case cases[] = {{0x000028, 400000, 10400000}, {-40, -400000, 9600000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compositionMs);
        FlvWriter file;
        file.AvcNalu(1, 1000, c.compositionMs, {0, 0, 0, 1, 0x65});
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.codecId, FLV_VIDEO_AVC);
        EXPECT_EQ(packet.frameType, FLV_FRAME_KEY);
        EXPECT_EQ(packet.time, 10000000u);
        EXPECT_EQ(packet.compositionOffset, c.offset);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].time, c.time);
        EXPECT_EQ(reader.deliveries[0].payload, (Bytes{0, 0, 0, 1, 0x65}));
    }

    FlvWriter file;
    file.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    Reader reader(file.bytes());
    FlvPacket packet = reader.ReadOnly();
    EXPECT_EQ(packet.isSequenceHeader, 1u);
    EXPECT_EQ(packet.compositionOffset, 0);
    ASSERT_EQ(reader.deliveries.size(), 1u);
    EXPECT_EQ(reader.deliveries[0].isSequenceHeader, 1u);
    EXPECT_EQ(reader.deliveries[0].payload, fixture::AvcRecord1080p());
}

TEST(VideoHeader, H263PictureSizes) {
    struct Case {
        uint32_t pictureSize;
        uint32_t customWidth;
        uint32_t customHeight;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {0, 100, 80, 100, 80}, {1, 1000, 600, 1000, 600}, {2, 0, 0, 352, 288}, {3, 0, 0, 176, 144},
        {4, 0, 0, 128, 96},    {5, 0, 0, 320, 240},       {6, 0, 0, 160, 120}, {7, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pictureSize);
        Bytes header = fixture::H263PictureHeader(c.pictureSize, c.customWidth, c.customHeight);
        FlvWriter file;
        file.Video(1, FLV_VIDEO_H263, 0, header);
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.codecId, FLV_VIDEO_H263);
        EXPECT_EQ(packet.width, c.width);
        EXPECT_EQ(packet.height, c.height);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].payload, header);
    }
}

TEST(VideoHeader, Vp6KeyFramePictureSize) {
    for (bool coefficientOffset : {false, true}) {
        SCOPED_TRACE(coefficientOffset);
        Bytes frame = fixture::Vp6KeyFrameHeader(15, 20, coefficientOffset);
        FlvWriter file;
        file.Vp6(1, 0, 0x48, frame);
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.codecId, FLV_VIDEO_VP6);
        EXPECT_EQ(packet.width, 316u);
        EXPECT_EQ(packet.height, 232u);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].payload, frame);
    }
}

TEST(VideoHeader, Vp6AlphaDeliversTheColourPlaneWithinTheTag) {
    struct Case {
        const char *name;
        Bytes data;  // the tag's data after byte 0
        size_t delivered;
        uint32_t width;
    };
    Bytes frame = fixture::Vp6KeyFrameHeader(15, 20);
    Bytes alpha = Repeat(0xEE, 6);
    Bytes offset = {0, 0, uint8_t(frame.size())};
    Bytes beyond = {0, 0, uint8_t(frame.size() + alpha.size() + 40)};
    const Case cases[] = {
        {"OffsetToAlpha bytes", Concat({{0x48}, offset, frame, alpha}), frame.size(), 316},
        {"clipped to the tag", Concat({{0x48}, beyond, frame, alpha}), frame.size() + 6, 316},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter file;
        file.Video(1, FLV_VIDEO_VP6_ALPHA, 0, c.data);
        file.Audio(0x2E, 0, Repeat(0x77, 64));
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.codecId, FLV_VIDEO_VP6_ALPHA);
        EXPECT_EQ(packet.width, c.width);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].payload,
                  Bytes(c.data.begin() + 4, c.data.begin() + 4 + c.delivered));
        EXPECT_EQ(reader.parser().position, file.tagPositions()[1]);
    }
}

TEST(VideoHeader, TagsThatDeliverNothing) {
    struct Case {
        const char *name;
        Bytes data;
        uint32_t frameType;
        uint32_t codecId;
    };
    const Case cases[] = {
        {"DataSize 0", {}, 0, 0},
        {"FrameType 5", {0x57, 0x00, 0x00, 0x00, 0x00, 0x01}, 5, 0},
        {"VP6 without adjustment byte", {0x14}, 1, FLV_VIDEO_VP6},
        {"VP6 alpha with DataSize 4", {0x15, 0x00, 0x00, 0x01}, 1, FLV_VIDEO_VP6_ALPHA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter file;
        file.Tag(FLV_TAG_VIDEO, 40, c.data);
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.kind, FLV_KIND_VIDEO);
        EXPECT_EQ(packet.dataSize, c.data.size());
        EXPECT_EQ(packet.frameType, c.frameType);
        EXPECT_EQ(packet.codecId, c.codecId);
        EXPECT_EQ(packet.time, 400000u);
        EXPECT_TRUE(reader.deliveries.empty());
        EXPECT_EQ(reader.parser().position, file.Size() - 4);
    }
}

TEST(VideoHeader, AvcTagShorterThanItsHeader) {
    FlvWriter file;
    file.Tag(FLV_TAG_VIDEO, 0, {0x17, 0x01, 0x00});
    Reader reader(file.bytes());
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_E_NOMEM);
    EXPECT_EQ(reader.parser().position, 9u);
    EXPECT_EQ(reader.Read(&packet, 0), FLV_OK);
    EXPECT_EQ(packet.codecId, FLV_VIDEO_AVC);
}

TEST(OtherTags, FilteredAudioIsSkippedAndScriptDeliveredWhole) {
    Bytes script = fixture::OnMetaData({{"framerate", fixture::Amf::Num(25)}});
    FlvWriter file;
    file.Tag(0x28, 7, {0xAF, 0x01, 0x02});
    file.Script(script);
    Reader reader(file.bytes());
    FlvPacket packet = reader.ReadOnly();
    EXPECT_EQ(packet.kind, FLV_KIND_OTHER);
    EXPECT_EQ(packet.codecId, 0u);
    EXPECT_EQ(packet.time, 70000u);
    EXPECT_TRUE(reader.deliveries.empty());
    EXPECT_EQ(reader.parser().position, file.tagPositions()[1]);

    packet = reader.ReadOnly();
    EXPECT_EQ(packet.kind, FLV_KIND_SCRIPT);
    EXPECT_EQ(packet.codecId, 0u);
    ASSERT_EQ(reader.deliveries.size(), 1u);
    EXPECT_EQ(reader.deliveries[0].payload, script);
}

}  // namespace

namespace {

// Payload placement: the receiver gives the place before the payload is read.
struct Placement {
    std::vector<Bytes> places;  // one buffer per placed payload, as the receiver reserved it
    std::vector<uint32_t> kinds;
    std::vector<int32_t> filled;
    bool give = true;
    uint32_t readsAtPlacement = 0;

    static uint8_t *Place(uint32_t kind, uint32_t size, uint32_t, uint32_t, uint64_t, void *user) {
        Placement *self = static_cast<Reader *>(user)->placement;
        if (!self->give)
            return nullptr;
        self->kinds.push_back(kind);
        self->places.emplace_back(size + 1, 0xEE);  // one guard byte
        return self->places.back().data();
    }
    static int32_t Placed(uint32_t kind, int32_t filled, void *user) {
        Placement *self = static_cast<Reader *>(user)->placement;
        EXPECT_EQ(kind, self->kinds.back());
        self->filled.push_back(filled);
        return 1;
    }
};

}  // namespace

namespace {

std::vector<Delivery> MediaDeliveries(const std::vector<Delivery> &all) {
    std::vector<Delivery> media;
    for (const Delivery &d : all) {
        if (d.kind != FLV_KIND_SCRIPT)
            media.push_back(d);
    }
    return media;
}

std::vector<Delivery> WalkWithDelivery(Reader &reader) {
    FlvPacket packet;
    while (reader.Read(&packet) == FLV_OK) {
    }
    return reader.deliveries;
}

TEST(PayloadPlacement, PayloadsAreReadIntoThePlaceTheReceiverGives) {
    const FlvWriter file = MixedFile();
    Reader plain(file.bytes());
    const std::vector<Delivery> expected = MediaDeliveries(WalkWithDelivery(plain));
    ASSERT_FALSE(expected.empty());

    Reader reader(file.bytes());
    Placement placement;
    reader.placement = &placement;
    ASSERT_EQ(FlvSetPayloadPlacement(&reader.parser(), Placement::Place, Placement::Placed),
              FLV_OK);
    const std::vector<Delivery> delivered = WalkWithDelivery(reader);
    EXPECT_TRUE(MediaDeliveries(delivered).empty()) << "placed payloads skip the callbacks";
    EXPECT_EQ(delivered.size(), plain.deliveries.size() - expected.size()) << "script data";
    ASSERT_EQ(placement.places.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placement.kinds[i], expected[i].kind);
        EXPECT_EQ(placement.filled[i], 1);
        const Bytes &place = placement.places[i];
        EXPECT_EQ(Bytes(place.begin(), place.end() - 1), expected[i].payload);
        EXPECT_EQ(place.back(), 0xEE) << "nothing written past the payload";
    }
}

TEST(PayloadPlacement, AReceiverWithoutPlaceGetsTheCallback) {
    const FlvWriter file = MixedFile();
    Reader plain(file.bytes());
    const std::vector<Delivery> expected = WalkWithDelivery(plain);

    Reader reader(file.bytes());
    Placement placement;
    placement.give = false;
    reader.placement = &placement;
    ASSERT_EQ(FlvSetPayloadPlacement(&reader.parser(), Placement::Place, Placement::Placed),
              FLV_OK);
    const std::vector<Delivery> delivered = WalkWithDelivery(reader);
    ASSERT_EQ(delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(delivered[i].payload, expected[i].payload) << i;
    }
    EXPECT_TRUE(placement.filled.empty());
}

// A payload that cannot be read yet gives its place back and fails the tag in place; once the
// bytes are there the same tag is placed again and read.
// The reads one placed read of the file's first tag makes; its last one is the payload's.
uint64_t ReadsOfFirstPlacedTag(const Bytes &file) {
    Reader reader(file);
    Placement placement;
    reader.placement = &placement;
    EXPECT_EQ(FlvSetPayloadPlacement(&reader.parser(), Placement::Place, Placement::Placed),
              FLV_OK);
    const uint64_t before = reader.source().reads();
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_OK);
    return reader.source().reads() - before;
}

// A tag that runs past the available data asks for no place at all; a read that fails inside
// the payload gives the place back, and the tag is placed again when it is read again.
TEST(PayloadPlacement, AFailedReadGivesThePlaceBack) {
    FlvWriter file;
    file.AvcNalu(1, 0, 40, Repeat(0x5A, 300));
    Reader reader(file.bytes(), file.Size() - 100);
    Placement placement;
    reader.placement = &placement;
    ASSERT_EQ(FlvSetPayloadPlacement(&reader.parser(), Placement::Place, Placement::Placed),
              FLV_OK);
    const uint64_t start = reader.parser().position;
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_E_IO);
    EXPECT_EQ(reader.parser().position, start);
    EXPECT_TRUE(placement.filled.empty());

    reader.source().SetAvailable(UINT64_MAX);
    FlvQueryLength(&reader.parser());
    reader.source().FailReadNumber(ReadsOfFirstPlacedTag(file.bytes()));
    EXPECT_EQ(reader.Read(&packet), FLV_E_IO);
    EXPECT_EQ(reader.parser().position, start);
    EXPECT_EQ(placement.filled, std::vector<int32_t>({0}));

    EXPECT_EQ(reader.Read(&packet), FLV_OK);
    EXPECT_EQ(placement.filled, std::vector<int32_t>({0, 1}));
    EXPECT_EQ(Bytes(placement.places[1].begin(), placement.places[1].end() - 1), Repeat(0x5A, 300));
}

TEST(PayloadPlacement, InstallingTakesBothCallbacksOrNone) {
    FlvParser parser = {};
    EXPECT_EQ(FlvSetPayloadPlacement(&parser, Placement::Place, nullptr), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSetPayloadPlacement(&parser, nullptr, Placement::Placed), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSetPayloadPlacement(nullptr, nullptr, nullptr), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSetPayloadPlacement(&parser, Placement::Place, Placement::Placed), FLV_OK);
    EXPECT_EQ(FlvSetPayloadPlacement(&parser, nullptr, nullptr), FLV_OK);
    EXPECT_EQ(parser.placePayload, nullptr);
}

}  // namespace
