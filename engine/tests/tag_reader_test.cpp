/*
 * Checks how the parser steps from tag to tag, decodes the audio and video headers and hands
 * payloads to playback. FlvWriter builds each file in memory and a Reader parses it, either
 * decoding alone or also delivering; the later tests call FlvNextPacket and FlvReadPacketPayload
 * themselves, in that order. Between reads the parser rests on the 4-byte PreviousTagSize field in
 * front of the next tag, so positions run from 9, just after the file header, to file.Size() - 4.
 * Tags are written in milliseconds and read back in 100 ns units, so 20 becomes 200000. Read
 * faults are set after the Reader is built, because its constructor already reads from the source.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/tag_reader.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using enginetest::Delivery;
using enginetest::Reader;
using fixture::Bytes;
using fixture::Concat;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Repeat;

// Compares the fields that both walking directions must agree on. Payload offset and size, sample
// rate, bit depth and channels are left out, so a difference there goes unnoticed.
bool SamePacket(const FlvPacket &a, const FlvPacket &b) {
    return a.kind == b.kind && a.time == b.time && a.compositionOffset == b.compositionOffset &&
           a.dataSize == b.dataSize && a.isSequenceHeader == b.isSequenceHeader &&
           a.codecId == b.codecId && a.frameType == b.frameType && a.width == b.width &&
           a.height == b.height;
}

// Nine tags covering script data, sequence headers, ordinary frames and a tag type that is not
// handed on. Tests index into this order: tag 7 is the VP6 key frame at 66 ms, so inserting or
// moving a tag changes what tagPositions()[7] and [8] refer to.
FlvWriter MixedFile() {
    FlvWriter file;
    file.Script(fixture::OnMetaData({{"duration", fixture::Amf::Num(1)}}));
    file.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    file.AacSequenceHeader(0, {0x12, 0x10});
    file.AvcNalu(1, 0, 40, {0, 0, 0, 2, 0x65, 0x88});
    file.AacRaw(0, {0x21, 0x22, 0x23});
    // 0x28 is the audio tag type 8 with the filter bit 0x20 set, which the reader decodes as
    // FLV_KIND_OTHER rather than audio.
    file.Tag(0x28, 10, {1, 2, 3});
    file.Video(2, 2, 33, fixture::H263PictureHeader(3));
    file.Vp6(1, 66, 0x48, fixture::Vp6KeyFrameHeader(15, 20));
    file.Audio(0x2E, 70, {0xFF, 0xFB, 0x90});
    return file;
}

// Walks forward recording where each read started, then backward, expecting the same packets and
// the same starting positions in reverse.
TEST(TagWalk, BackwardFromTheEndRetracesTheForwardWalk) {
    FlvWriter file = MixedFile();
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();

    std::vector<FlvPacket> forward;
    std::vector<uint64_t> before;
    FlvPacket packet;
    // The comma operator records the position before each read, including the last one that finds
    // no tag.
    while (before.push_back(parser.position), reader.Read(&packet, 0) == FLV_OK) {
        forward.push_back(packet);
    }
    // Drops the entry pushed ahead of the failed read, leaving one position per tag.
    before.pop_back();
    ASSERT_EQ(before, file.tagPositions());
    // The end is the last PreviousTagSize field, not the end of the file. A further read must
    // report the end again without moving, since the backward walk starts from here and needs that
    // field.
    EXPECT_EQ(parser.position, file.Size() - 4);
    EXPECT_EQ(reader.Read(&packet, 0), FLV_E_END);
    EXPECT_EQ(parser.position, file.Size() - 4);

    // The decrement sits in the condition because size_t cannot go below zero; the body sees the
    // last index down to 0.
    for (size_t i = forward.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        FlvPacket back;
        ASSERT_EQ(reader.Read(&back, 0, 1), FLV_OK);
        // A backward read stops in front of the tag it has just decoded, which is where the next
        // backward read has to start.
        EXPECT_EQ(parser.position, before[i]);
        EXPECT_TRUE(SamePacket(back, forward[i]));
    }
    // With no tag left in front, the backward walk ends at the first PreviousTagSize field and
    // stays there.
    EXPECT_EQ(reader.Read(&packet, 0, 1), FLV_E_END);
    EXPECT_EQ(parser.position, reader.file().dataOffset);
    EXPECT_TRUE(reader.deliveries.empty());
}

TEST(TagWalk, ForwardAfterBackwardReadsTheSameTagAgain) {
    FlvWriter file = MixedFile();
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    // The field at index 8 follows tag 7, so a backward read from here decodes tag 7 and a forward
    // read then decodes the same tag again.
    parser.position = file.tagPositions()[8];
    FlvPacket back;
    FlvPacket again;
    ASSERT_EQ(reader.Read(&back, 0, 1), FLV_OK);
    EXPECT_EQ(parser.position, file.tagPositions()[7]);
    ASSERT_EQ(reader.Read(&again, 0), FLV_OK);
    EXPECT_TRUE(SamePacket(back, again));
    // These values pin the packet to the VP6 tag: 66 ms is 660000 units, and 316 is its cropped
    // width. Comparing the two reads alone would also pass if both had decoded the same wrong tag.
    EXPECT_EQ(back.time, 660000u);
    EXPECT_EQ(back.width, 316u);
    EXPECT_EQ(parser.position, file.tagPositions()[8]);
}

// Covers files whose PreviousTagSize counts only the tag's data and leaves out the 11-byte tag
// header.
TEST(TagWalk, BackwardReadAppliesTheTagSizeBias) {
    FlvWriter file;
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes data = Repeat(0x11, 5 + i);
        // The last argument sets the size field after the tag to the sound byte plus the data. For
        // i = 2 that is 8, while the tag really takes 11 + 8 = 19 bytes.
        file.Audio(0x2E, 10 * i, data, {int64_t(data.size() + 1)});
    }
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    // The bias is added to each stored size when stepping back: 8 + 11 = 19, plus the 4-byte field
    // itself, moves 23 bytes to the field before the last tag.
    reader.file().tagSizeBias = 11;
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
    // The file is only 31 bytes long, so stepping back by 0x7FFFFFFF from position 27 would land
    // far before its start.
    file.Audio(0x2E, 0, {1, 2}, {0x7FFFFFFF});
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    parser.position = file.Size() - 4;
    FlvPacket packet;
    // A marker no read would produce, showing below that the failed read left the caller's packet
    // untouched.
    packet.kind = 99;
    EXPECT_EQ(reader.Read(&packet, 0, 1), FLV_E_IO);
    EXPECT_EQ(parser.position, file.Size() - 4);
    EXPECT_EQ(packet.kind, 99u);
}

// A payload read that fails (the byte source's next read) leaves the packet to be handed again.
TEST(Delivery, UnreadPayloadLeavesTheTagToBeHandedAgain) {
    struct Case {
        const char *name;
        FlvWriter file;
        Bytes payload;
    };
    FlvWriter video, audio;
    video.AvcNalu(1, 5, 0, {1, 2, 3});
    audio.Audio(0x2E, 5, {1, 2, 3});
    const Case cases[] = {{"video", video, {1, 2, 3}}, {"audio", audio, {1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.file.bytes());
        FlvParser *parser = &reader.parser();
        FlvPacketHeader header;
        ASSERT_EQ(FlvNextPacket(parser, &header), FLV_OK);
        // The count starts at this call, so the next source read fails, here the payload read. The
        // fault strikes once, which is why the retry below succeeds.
        reader.source().FailReadNumber(1);
        Bytes payload(header.payloadSize);
        EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_IO);
        // The position goes back in front of the tag; otherwise the next FlvNextPacket would skip
        // the packet whose payload was lost.
        EXPECT_EQ(parser->position, c.file.tagPositions()[0]);
        FlvPacketHeader again;
        ASSERT_EQ(FlvNextPacket(parser, &again), FLV_OK);
        EXPECT_EQ(again.time, header.time);
        EXPECT_EQ(again.payloadSize, header.payloadSize);
        ASSERT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_OK);
        EXPECT_EQ(payload, c.payload);
        EXPECT_EQ(parser->position, c.file.Size() - 4);
    }
}

// Data still missing must give FLV_E_IO, not FLV_E_END, so that a caller can tell a tag that has
// yet to arrive from the end of the file.
TEST(Delivery, TagBeyondTheAvailableDataSucceedsOnceItHasArrived) {
    FlvWriter file;
    file.Audio(0x2E, 0, Repeat(0x33, 100));
    for (int deliver = 0; deliver <= 1; ++deliver) {
        SCOPED_TRACE(deliver);
        // The file has 129 bytes and 79 are available. The tag header ends at byte 24 and can be
        // read, but the tag's 101 bytes of data run past the limit.
        Reader reader(file.bytes(), file.Size() - 50);
        FlvPacket packet;
        EXPECT_EQ(reader.Read(&packet, deliver), FLV_E_IO);
        EXPECT_EQ(reader.parser().position, 9u);
        reader.source().SetAvailable(file.Size());
        EXPECT_EQ(reader.Read(&packet, deliver), FLV_OK);
        EXPECT_EQ(reader.parser().position, file.Size() - 4);
        // One delivery with deliver = 1 and none with 0, which also shows that the failed first
        // attempt recorded nothing.
        EXPECT_EQ(reader.deliveries.size(), size_t(deliver));
    }
}

TEST(Delivery, UnreadablePreviousTagSizeEndsTheReadInPlace) {
    FlvWriter file;
    file.Audio(0x2E, 0, {1, 2, 3});
    Reader reader(file.bytes());
    // The first read of a tag is its PreviousTagSize field. A failure there counts as the end of
    // the tags, unlike a failure in the later header reads, which gives FLV_E_IO.
    reader.source().FailReadNumber(1);
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_E_END);
    EXPECT_EQ(reader.parser().position, 9u);
    EXPECT_TRUE(reader.deliveries.empty());
    EXPECT_EQ(reader.Read(&packet), FLV_OK);
}

// Fails each small read of the codec headers in turn. The tag must fail as a whole, without a
// half-decoded packet, and decode normally on the next attempt.
TEST(Delivery, FailedCodecHeaderReadFailsTheTagInPlace) {
    struct Case {
        const char *name;
        FlvWriter file;
        uint64_t failedRead;  // counted from the PreviousTagSize field (1) and the tag header (2)
        Bytes payload;
    };
    const Bytes frame = fixture::Vp6KeyFrameHeader(15, 20);
    FlvWriter avc, aac, vp6, alpha;
    avc.AvcNalu(1, 1000, 40, {0xA1, 0xA2, 0xA3});
    aac.AacRaw(1000, {0xB1, 0xB2});
    vp6.Vp6(1, 1000, 0x48, frame);
    alpha.Vp6Alpha(1, 1000, 0x48, uint32_t(frame.size()), frame);
    // Each header part is a source read of its own, so the numbers depend on the parser's read
    // order. For AVC, read 3 is the frame type and codec byte, 4 the packet type and 5 the
    // composition time. Merging or reordering reads in the parser means renumbering these cases.
    const Case cases[] = {
        {"video byte 0", avc, 3, {0xA1, 0xA2, 0xA3}},
        {"AVCPacketType", avc, 4, {0xA1, 0xA2, 0xA3}},
        {"CompositionTime", avc, 5, {0xA1, 0xA2, 0xA3}},
        {"audio byte 0", aac, 3, {0xB1, 0xB2}},
        {"AACPacketType", aac, 4, {0xB1, 0xB2}},
        {"VP6 adjustment byte", vp6, 4, frame},
        {"OffsetToAlpha", alpha, 5, frame},
    };
    for (const Case &c : cases) {
        for (int deliver = 0; deliver <= 1; ++deliver) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (deliver ? " with" : " without") << " delivery");
            Reader reader(c.file.bytes());
            reader.source().FailReadNumber(c.failedRead);
            FlvPacket packet;
            packet.kind = 99;
            // The fault hits the decoding read that Reader::Read makes first, so the result is the
            // same with and without delivery.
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

// The scratch buffer the probe reads payloads into grows to the largest and is reused.
TEST(Delivery, ScratchBufferGrowsAndIsReused) {
    FlvWriter file;
    file.Audio(0x2E, 0, Repeat(1, 300));
    file.Audio(0x2E, 0, Repeat(2, 10));
    file.Audio(0x2E, 0, {});
    Reader reader(file.bytes());
    FlvParser &parser = reader.parser();
    std::vector<FlvPacket> packets(3);
    for (size_t tag = 0; tag < 2; ++tag)
        ASSERT_EQ(reader.Read(&packets[tag]), FLV_OK);
    // Playback passes the empty frame over as malformed; the scratch reads it all the same.
    const uint64_t emptyTag = parser.position;
    ASSERT_EQ(reader.Read(&packets[2]), FLV_E_MALFORMED);
    // The failed delivery left packets[2] unfilled and the parser past the tag, so the tag is read
    // again without delivery to get its payload offset and size.
    parser.position = emptyTag;
    ASSERT_EQ(reader.Read(&packets[2], 0), FLV_OK);
    const uint64_t end = parser.position;
    // The payload's place in the file is the tag position plus 15, for the 4-byte PreviousTagSize
    // field and the 11-byte tag header, plus the offset of the payload within the tag's data.
    auto scratch = [&](size_t tag) {
        const FlvPacket &packet = packets[tag];
        return FlvReadScratch(&parser, file.tagPositions()[tag] + 15 + packet.payloadOffset,
                              packet.payloadSize);
    };
    ASSERT_EQ(scratch(0), FLV_OK);
    // The largest payload goes first, so the two smaller reads that follow have no need to grow
    // the buffer and must keep this pointer.
    const uint8_t *buffer = parser.payloadBuffer;
    ASSERT_EQ(scratch(1), FLV_OK);
    EXPECT_EQ(Bytes(parser.payloadBuffer, parser.payloadBuffer + 10), Repeat(2, 10));
    ASSERT_EQ(scratch(2), FLV_OK);
    EXPECT_EQ(parser.payloadBuffer, buffer);
    // Capacity stays at the largest size requested: 300 after reads of 300, 10 and 0 bytes.
    EXPECT_EQ(parser.payloadCapacity, 300u);
    // Scratch reads leave the parser's position alone, so they can happen between tags without
    // disturbing the walk.
    EXPECT_EQ(parser.position, end);
    ASSERT_EQ(reader.deliveries.size(), 2u);
    EXPECT_EQ(reader.deliveries[1].payload, Repeat(2, 10));
}

// A sound byte and the values it must decode to. From the top it holds 4 bits of codec, 2 of
// sample rate, 1 of sample size and 1 of channels.
struct AudioCase {
    uint8_t soundByte;
    uint32_t codecId;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
};

TEST(AudioHeader, SoundByteFields) {
    // 0x35 is 0011 01 0 1: codec 3, rate index 1 for 11025 Hz, 8-bit samples and two channels.
    // Together the cases use all four rate indexes.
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
        // For AAC the first data byte, 0x01, is the AACPacketType marking a raw frame and is
        // stripped. For the other codecs that same byte is already sound data and belongs to the
        // payload.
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
    // Leaves a single byte of data, the sound byte, with no AACPacketType after it.
    shortTag.Audio(0xAF, 0, {});
    Reader delivering(shortTag.bytes());
    FlvPacket packet;
    EXPECT_EQ(delivering.Read(&packet), FLV_E_MALFORMED);
    // A malformed tag is passed over rather than retried, so playback can go on with the tag after
    // it.
    EXPECT_EQ(delivering.parser().position, shortTag.Size() - 4);
    EXPECT_TRUE(delivering.deliveries.empty());
    // Back to the first tag. Decoding without delivery accepts it and marks it as cut, so only
    // handing it on counts as malformed.
    delivering.parser().position = 9;
    EXPECT_EQ(delivering.Read(&packet, 0), FLV_OK);
    EXPECT_EQ(packet.codecId, FLV_AUDIO_AAC);
    EXPECT_EQ(packet.dataSize, 1u);
    EXPECT_EQ(packet.isCut, 1u);
    EXPECT_EQ(delivering.parser().position, shortTag.Size() - 4);
}

TEST(VideoHeader, AvcCompositionTimeAndSequenceHeader) {
    struct Case {
        int32_t compositionMs;
        int64_t offset;
        uint64_t time;
    };
    // The composition time is signed. With a tag time of 1000 ms, 40 gives 10000000 + 400000 =
    // 10400000 and -40 gives 9600000.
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
        // The decoded packet keeps the tag's own time and the offset apart; delivery hands on
        // their sum.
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
    // Sizes 0 and 1 carry their own dimensions, in one and two bytes each, so 1000 by 600 needs
    // size 1. Sizes 2 to 6 stand for fixed dimensions, and 7 gives 0 by 0.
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
        // The size is only peeked at: the delivered payload still starts with the picture header,
        // and a picture of unknown size is delivered too.
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].payload, header);
    }
}

TEST(VideoHeader, Vp6KeyFramePictureSize) {
    for (bool coefficientOffset : {false, true}) {
        SCOPED_TRACE(coefficientOffset);
        // 15 rows and 20 columns of 16-pixel blocks make 320 by 240. The adjustment byte 0x48
        // crops 4 from the width and 8 from the height, giving 316 by 232 with either value of
        // coefficientOffset.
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
    // OffsetToAlpha is a 3-byte big-endian number. Only its low byte is filled in, so the sizes
    // used here must stay below 256.
    Bytes offset = {0, 0, uint8_t(frame.size())};
    // Points 40 bytes past the end of the tag's data, so the colour plane has to be cut to what
    // the tag holds: the frame and the 6 alpha bytes.
    Bytes beyond = {0, 0, uint8_t(frame.size() + alpha.size() + 40)};
    const Case cases[] = {
        {"OffsetToAlpha bytes", Concat({{0x48}, offset, frame, alpha}), frame.size(), 316},
        {"clipped to the tag", Concat({{0x48}, beyond, frame, alpha}), frame.size() + 6, 316},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter file;
        file.Video(1, FLV_VIDEO_VP6_ALPHA, 0, c.data);
        // Gives the overlong offset real bytes to run into. Without this tag, a limit at the end
        // of the file would pass as well as one at the end of the tag.
        file.Audio(0x2E, 0, Repeat(0x77, 64));
        Reader reader(file.bytes());
        FlvPacket packet = reader.ReadOnly();
        EXPECT_EQ(packet.codecId, FLV_VIDEO_VP6_ALPHA);
        EXPECT_EQ(packet.width, c.width);
        ASSERT_EQ(reader.deliveries.size(), 1u);
        // Skips the adjustment byte and the three offset bytes; byte 0 of the tag is not part of
        // c.data.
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
    // 0x57 is frame type 5 with codec 7, yet the codec is reported as 0. The alpha case has 4
    // bytes where its header needs 5: byte 0, the adjustment byte and three offset bytes.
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
        // ReadOnly has checked for FLV_OK, so an empty list means the tag was decoded as not
        // delivered. That differs from the short AAC and AVC tags, whose delivery fails as
        // malformed.
        EXPECT_TRUE(reader.deliveries.empty());
        EXPECT_EQ(reader.parser().position, file.Size() - 4);
    }
}

TEST(VideoHeader, AvcTagShorterThanItsHeader) {
    FlvWriter file;
    // An AVC header takes 5 bytes: byte 0, the packet type and a 3-byte composition time. This tag
    // stops after 3.
    file.Tag(FLV_TAG_VIDEO, 0, {0x17, 0x01, 0x00});
    Reader reader(file.bytes());
    FlvPacket packet;
    EXPECT_EQ(reader.Read(&packet), FLV_E_MALFORMED);
    EXPECT_EQ(reader.parser().position, file.Size() - 4);
    EXPECT_TRUE(reader.deliveries.empty());
    reader.parser().position = 9;
    EXPECT_EQ(reader.Read(&packet, 0), FLV_OK);
    EXPECT_EQ(packet.codecId, FLV_VIDEO_AVC);
    EXPECT_EQ(packet.isCut, 1u);
}

// Playback hands on neither: script data is read by the probe alone, the whole tag's data.
TEST(OtherTags, FilteredAudioAndScriptDataAreNotHandedOn) {
    Bytes script = fixture::OnMetaData({{"framerate", fixture::Amf::Num(25)}});
    FlvWriter file;
    // The data starts like an AAC frame, but the tag type decides: the content is not interpreted
    // and codecId stays 0.
    file.Tag(0x28, 7, {0xAF, 0x01, 0x02});
    file.Script(script);
    Reader reader(file.bytes());
    FlvPacket packet = reader.ReadOnly();
    EXPECT_EQ(packet.kind, FLV_KIND_OTHER);
    EXPECT_EQ(packet.codecId, 0u);
    EXPECT_EQ(packet.time, 70000u);
    EXPECT_TRUE(reader.deliveries.empty());
    EXPECT_EQ(reader.parser().position, file.tagPositions()[1]);

    // Despite its name, ReadOnly reads whichever tag comes next, here the script tag.
    packet = reader.ReadOnly();
    EXPECT_EQ(packet.kind, FLV_KIND_SCRIPT);
    EXPECT_EQ(packet.codecId, 0u);
    EXPECT_EQ(packet.dataSize, script.size());
    EXPECT_EQ(packet.isDelivered, 0u);
    EXPECT_TRUE(reader.deliveries.empty());
}

}  // namespace

namespace {

// Collects the reference deliveries for the tests below. It stops at the first result other than
// FLV_OK, so a malformed tag would cut the list short, and it needs a fresh Reader because
// deliveries add up.
std::vector<Delivery> WalkWithDelivery(Reader &reader) {
    FlvPacket packet;
    while (reader.Read(&packet) == FLV_OK) {
    }
    return reader.deliveries;
}

// What playback hands on, each payload read into memory of the caller's own with a guard byte
// after it, or passed over when `read` says so.
struct Pulled {
    std::vector<Bytes> payloads;  // the guard byte included
    std::vector<uint32_t> kinds;
};

// Drives the playback calls directly, without Reader's recording. The index counts packets handed
// on, not tags in the file, and a packet that is passed over leaves no entry in either vector.
// `read` is a plain function pointer, so a lambda given here cannot capture.
Pulled PullPackets(FlvParser *parser, bool (*read)(size_t index)) {
    Pulled pulled;
    FlvPacketHeader header;
    for (size_t i = 0; FlvNextPacket(parser, &header) == FLV_OK; ++i) {
        if (!read(i))
            continue;
        // One byte more than the payload, filled with 0xEE; the last byte keeps that value unless
        // the read writes too far.
        Bytes place(header.payloadSize + 1, 0xEE);
        EXPECT_EQ(FlvReadPacketPayload(parser, place.data()), FLV_OK);
        pulled.payloads.push_back(place);
        pulled.kinds.push_back(header.kind);
    }
    return pulled;
}

TEST(PayloadRead, PayloadsAreReadIntoTheCallersMemory) {
    const FlvWriter file = MixedFile();
    Reader plain(file.bytes());
    const std::vector<Delivery> expected = WalkWithDelivery(plain);
    ASSERT_FALSE(expected.empty());

    Reader reader(file.bytes());
    const Pulled pulled = PullPackets(&reader.parser(), [](size_t) { return true; });
    // Must come before the loop, which indexes both lists by the same i.
    ASSERT_EQ(pulled.payloads.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pulled.kinds[i], expected[i].kind);
        const Bytes &place = pulled.payloads[i];
        EXPECT_EQ(Bytes(place.begin(), place.end() - 1), expected[i].payload);
        EXPECT_EQ(place.back(), 0xEE) << "nothing written past the payload";
    }
    EXPECT_EQ(reader.parser().position, file.Size() - 4);
}

// Passing a payload over reads none of its bytes.
TEST(PayloadRead, APayloadNotReadIsPassedOver) {
    const FlvWriter file = MixedFile();
    Reader plain(file.bytes());
    const std::vector<Delivery> expected = WalkWithDelivery(plain);

    Reader all(file.bytes());
    // Taken after the Reader has read the file header, so that only the bytes read by the walk are
    // compared.
    uint64_t before = all.source().bytesRead();
    PullPackets(&all.parser(), [](size_t) { return true; });
    const uint64_t allBytes = all.source().bytesRead() - before;

    Reader reader(file.bytes());
    before = reader.source().bytesRead();
    const Pulled pulled = PullPackets(&reader.parser(), [](size_t i) { return i % 2 == 1; });
    // Only odd indexes are read. Of seven packets those are 1, 3 and 5, and 7 / 2 also gives 3;
    // packet i then sits at i / 2.
    ASSERT_EQ(pulled.payloads.size(), expected.size() / 2);
    uint64_t passedOver = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        if (i % 2 == 0) {
            passedOver += expected[i].payload.size();
            continue;
        }
        const Bytes &place = pulled.payloads[i / 2];
        EXPECT_EQ(Bytes(place.begin(), place.end() - 1), expected[i].payload) << i;
    }
    EXPECT_GT(passedOver, 0u);
    // Both walks read the same tag and codec headers, so the byte counts may differ by exactly the
    // payloads passed over.
    EXPECT_EQ(reader.source().bytesRead() - before, allBytes - passedOver);
    EXPECT_EQ(reader.parser().position, file.Size() - 4);
}

// A tag that runs past the available data is not handed on; a payload read that fails puts the
// parser back before the tag, and the packet is handed again and read once the bytes are there.
TEST(PayloadRead, AFailedReadHandsThePacketAgain) {
    FlvWriter file;
    file.AvcNalu(1, 0, 40, Repeat(0x5A, 300));
    Reader reader(file.bytes(), file.Size() - 100);
    FlvParser *parser = &reader.parser();
    const uint64_t start = parser->position;
    FlvPacketHeader header;
    Bytes payload(300);
    EXPECT_EQ(FlvNextPacket(parser, &header), FLV_E_IO);
    EXPECT_EQ(parser->position, start);
    // A failed FlvNextPacket leaves no packet to read, so asking for a payload is an invalid call,
    // not another I/O error.
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_INVALID_ARG);

    reader.source().SetAvailable(UINT64_MAX);
    ASSERT_EQ(FlvNextPacket(parser, &header), FLV_OK);
    ASSERT_EQ(header.payloadSize, 300u);
    reader.source().FailReadNumber(1);
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_IO);
    EXPECT_EQ(parser->position, start);
    // The failed read also gave up the packet. The caller has to call FlvNextPacket again before
    // retrying, even though the position is already back in front of the tag.
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_INVALID_ARG);

    FlvPacketHeader again;
    ASSERT_EQ(FlvNextPacket(parser, &again), FLV_OK);
    EXPECT_EQ(again.time, header.time);
    EXPECT_EQ(again.isKeyFrame, 1u);
    ASSERT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_OK);
    EXPECT_EQ(payload, Repeat(0x5A, 300));
    EXPECT_EQ(parser->position, file.Size() - 4);
}

TEST(PayloadRead, APayloadIsReadOnceForThePacketHandedLast) {
    FlvWriter file;
    file.Audio(0x2E, 0, {1, 2, 3});
    file.Audio(0x2E, 0, {9});
    Reader reader(file.bytes());
    FlvParser *parser = &reader.parser();
    Bytes payload(4);
    FlvPacketHeader header;
    EXPECT_EQ(FlvNextPacket(nullptr, &header), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvNextPacket(parser, nullptr), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvReadPacketPayload(nullptr, payload.data()), FLV_E_INVALID_ARG);
    // The arguments are good here, but no packet has been handed out yet.
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_INVALID_ARG);
    ASSERT_EQ(FlvNextPacket(parser, &header), FLV_OK);
    EXPECT_EQ(FlvReadPacketPayload(parser, nullptr), FLV_E_INVALID_ARG);
    // Moves on to the second tag although the first payload was never read, so the packet handed
    // last replaces the one before.
    ASSERT_EQ(FlvNextPacket(parser, &header), FLV_OK);
    EXPECT_EQ(header.payloadSize, 1u);
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_OK);
    // A successful read uses the packet up; a second read must not return the same payload or run
    // on into the next tag.
    EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_E_INVALID_ARG);
    EXPECT_EQ(payload[0], 9);
}

}  // namespace
