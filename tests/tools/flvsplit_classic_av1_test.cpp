// AV1 under the classic CodecIDs of other conventions: the av1C record and the OBUs of an AV1
// file (Debian's ffmpeg encodes it into MP4, FFmpeg 8.1 copies it into Enhanced FLV) rewritten by
// the fixture writer into tags of CodecID 13 and 14 in the AVC layout. The AV1 pin must be the
// one 'av01' gives for the same record and OBUs: media types with their format blocks, and the
// same samples at the same times; CodecID 14 only with a record that starts with av1C's marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_format.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::Bytes;
using fixture::FlvWriter;
using fixture::RunCommand;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

// One enhanced AV1 video tag: frame type, stored packet type (0 the record, 1 OBUs) and body.
struct Av1Tag {
    uint32_t timestampMs;
    uint32_t frameType;
    uint32_t packetType;
    Bytes body;
};

uint32_t Big(const Bytes &bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// The 'av01' tags FFmpeg 8.1 writes: no ModEx, no multitrack, one FourCC each.
std::vector<Av1Tag> EnhancedAv1Tags(const Bytes &file) {
    std::vector<Av1Tag> tags;
    size_t at = Big(file, 5, 4) + 4;
    while (at + 11 <= file.size()) {
        const uint32_t type = file[at];
        const uint32_t size = Big(file, at + 1, 3);
        const uint32_t time = Big(file, at + 4, 3) | uint32_t(file[at + 7]) << 24;
        const size_t data = at + 11;
        if (data + size > file.size()) {
            break;
        }
        if (type == FLV_TAG_VIDEO && size > 5 && (file[data] & 0x80) &&
            Big(file, data + 1, 4) == FLV_FOURCC_AV1) {
            const uint32_t packetType = file[data] & 0x0F;
            if (packetType <= 1) {
                tags.push_back(
                    {time, (file[data] >> 4) & 7u, packetType,
                     Bytes(file.begin() + long(data + 5), file.begin() + long(data + size))});
            }
        }
        at = data + size + 4;
    }
    return tags;
}

// A tag of the list cut to the codec byte and `kept` bytes after it.
struct Cut {
    size_t tag;
    size_t kept;
};

// The same tags in the classic AVC layout of `codecId`: packet type, a zero composition time,
// the body; `marker` replaces the record's first byte when not negative.
Bytes ClassicFile(const std::vector<Av1Tag> &tags, uint32_t codecId, int marker = -1,
                  const std::vector<Cut> &cuts = {}) {
    FlvWriter writer(9, 1, 1);
    for (size_t i = 0; i < tags.size(); ++i) {
        const Av1Tag &tag = tags[i];
        Bytes body = tag.body;
        if (tag.packetType == 0 && marker >= 0) {
            body[0] = uint8_t(marker);
        }
        Bytes data = fixture::Concat({{uint8_t(tag.packetType), 0, 0, 0}, body});
        for (const Cut &cut : cuts) {
            if (cut.tag == i) {
                data.resize(cut.kept);
            }
        }
        writer.Video(tag.frameType, codecId, tag.timestampMs, data);
    }
    return writer.bytes();
}

struct Delivered {
    uint64_t time;
    uint32_t isKeyFrame;
    uint32_t isSequenceStart;
    Bytes payload;
    bool operator==(const Delivered &o) const {
        return time == o.time && isKeyFrame == o.isKeyFrame &&
               isSequenceStart == o.isSequenceStart && payload == o.payload;
    }
};

// The stream description without its records, which `config` holds.
struct Opened {
    uint32_t openResult = 0;
    FlvStreamInfo info = {};
    Bytes config;
    std::vector<Delivered> video;
    uint32_t malformed = 0;
};

Opened OpenAndPlay(const Bytes &bytes) {
    fixture::MemorySource memory(bytes);
    const FlvByteSource source = memory.Source();
    Opened opened;
    FlvParser *parser = nullptr;
    opened.openResult = FlvOpen(&source, &parser);
    if (opened.openResult != FLV_OK) {
        return opened;
    }
    EXPECT_EQ(FlvGetStreamInfo(parser, &opened.info), FLV_OK);
    if (opened.info.videoConfig) {
        opened.config.assign(opened.info.videoConfig,
                             opened.info.videoConfig + opened.info.videoConfigSize);
    }
    FlvFreeStreamInfo(&opened.info);
    for (;;) {
        FlvPacketHeader header;
        const uint32_t result = FlvNextPacket(parser, &header);
        if (result == FLV_E_MALFORMED) {
            ++opened.malformed;
            continue;
        }
        if (result != FLV_OK) {
            EXPECT_EQ(result, FLV_E_END);
            break;
        }
        Bytes payload(header.payloadSize);
        EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_OK);
        if (header.kind == FLV_KIND_VIDEO) {
            EXPECT_EQ(header.codec, FLV_CODEC_AV1);
            opened.video.push_back(
                {header.time, header.isKeyFrame, header.isSequenceStart, std::move(payload)});
        }
    }
    FlvClose(parser);
    return opened;
}

class ClassicAv1 : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fixture::OnPath("ffmpeg") || !fixture::Ffmpeg8Available()) {
            return;
        }
        directory_ = new fixture::ScratchDirectory("ostrel-av1");
        const std::string mp4 = directory_->File("av1.mp4");
        const std::string flv = directory_->File("av01.flv");
        std::string output;
        std::string command = fixture::FfmpegCommand(
                                  "-f lavfi -i testsrc=size=256x144:rate=25:duration=2 "
                                  "-c:v libaom-av1 -cpu-used 8 -usage realtime -g 20 "
                                  "-pix_fmt yuv420p",
                                  mp4) +
                              " 2>&1";
        if (!RunCommand(command, &output)) {
            failure_ = command + "\n" + output;
            return;
        }
        command = fixture::Ffmpeg8Command("remux " + fixture::ShellQuote(mp4) + " " +
                                          fixture::ShellQuote(flv)) +
                  " 2>&1";
        if (!RunCommand(command, &output)) {
            failure_ = command + "\n" + output;
            return;
        }
        enhancedPath_ = flv;
        const std::string text = fixture::ReadWholeFile(flv);
        enhanced_ = Bytes(text.begin(), text.end());
    }

    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    void SetUp() override {
        if (directory_ == nullptr) {
            GTEST_SKIP() << "ffmpeg or FFmpeg 8.1 (node and build/oracle) is not available";
        }
        ASSERT_TRUE(failure_.empty()) << failure_;
        tags_ = EnhancedAv1Tags(enhanced_);
        ASSERT_GT(tags_.size(), 10u);
        ASSERT_EQ(tags_[0].packetType, 0u);
        ASSERT_EQ(tags_[0].body[0], FLV_AV1_RECORD_MARKER);
    }

    static std::string Write(const std::string &name, const Bytes &bytes) {
        const std::string path = directory_->File(name);
        fixture::WriteWholeFile(path, bytes);
        return path;
    }

    static Json VideoPin(const std::string &path, Json *stream) {
        const ToolResult result = RunFlvsplit({"info", "--json", path});
        EXPECT_EQ(result.status, 0) << result.err;
        const Json info = JsonParser::Parse(result.out);
        EXPECT_TRUE(info.valid()) << result.out;
        *stream = info["stream"]["video"];
        for (const Json &pin : info["pins"].elements) {
            if (pin["name"].text == "Video") {
                return pin;
            }
        }
        return Json();
    }

    static fixture::ScratchDirectory *directory_;
    static std::string failure_;
    static std::string enhancedPath_;
    static Bytes enhanced_;
    std::vector<Av1Tag> tags_;
};

fixture::ScratchDirectory *ClassicAv1::directory_ = nullptr;
std::string ClassicAv1::failure_;
std::string ClassicAv1::enhancedPath_;
Bytes ClassicAv1::enhanced_;

TEST_F(ClassicAv1, CodecIds13And14DeliverWhatAv01Delivers) {
    const Opened reference = OpenAndPlay(enhanced_);
    ASSERT_EQ(reference.openResult, FLV_OK);
    ASSERT_EQ(reference.info.videoCodec, FLV_CODEC_AV1);
    ASSERT_FALSE(reference.video.empty());
    Json referenceStream;
    const Json referencePin = VideoPin(enhancedPath_, &referenceStream);
    ASSERT_FALSE(referencePin["mediaTypes"].elements.empty());
    for (const uint32_t codecId : {FLV_VIDEO_AV1, FLV_VIDEO_AV1_MARKED}) {
        SCOPED_TRACE(codecId);
        const Bytes classic = ClassicFile(tags_, codecId);
        const Opened opened = OpenAndPlay(classic);
        ASSERT_EQ(opened.openResult, FLV_OK);
        EXPECT_EQ(opened.info.videoCodec, FLV_CODEC_AV1);
        EXPECT_EQ(opened.info.videoCodecId, codecId);
        EXPECT_EQ(opened.info.width, reference.info.width);
        EXPECT_EQ(opened.info.height, reference.info.height);
        EXPECT_EQ(opened.info.videoProfile, reference.info.videoProfile);
        EXPECT_EQ(opened.info.videoLevel, reference.info.videoLevel);
        EXPECT_EQ(opened.info.bitDepth, reference.info.bitDepth);
        EXPECT_EQ(opened.config, reference.config);
        EXPECT_EQ(opened.malformed, 0u);
        EXPECT_TRUE(opened.video == reference.video);

        Json stream;
        const Json pin = VideoPin(Write("classic.flv", classic), &stream);
        // flvsplit names the codec by the number the tags give.
        EXPECT_EQ(stream["codec"].text, "AV1");
        EXPECT_EQ(stream["codecId"].Int(), codecId);
        ASSERT_EQ(pin["mediaTypes"].elements.size(), referencePin["mediaTypes"].elements.size());
        for (size_t i = 0; i < pin["mediaTypes"].elements.size(); ++i) {
            const Json &type = pin["mediaTypes"][i];
            const Json &expected = referencePin["mediaTypes"][i];
            EXPECT_EQ(type["subtype"].text, expected["subtype"].text);
            EXPECT_EQ(type["formatType"].text, expected["formatType"].text);
            EXPECT_EQ(type["formatBlock"].text, expected["formatBlock"].text);
        }
    }
}

TEST_F(ClassicAv1, CodecId14WithoutTheAv1MarkerGetsNoPin) {
    // An AVCDecoderConfigurationRecord's version byte, and a record with the marker bit alone.
    for (const int marker : {0x01, 0x80, 0x82}) {
        SCOPED_TRACE(marker);
        const Bytes classic = ClassicFile(tags_, FLV_VIDEO_AV1_MARKED, marker);
        fixture::MemorySource memory(classic);
        const FlvByteSource source = memory.Source();
        FlvParser *parser = nullptr;
        ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
        FlvStreamInfo info = {};
        ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
        EXPECT_EQ(info.videoCodec, FLV_CODEC_NONE);
        EXPECT_EQ(info.videoCodecId, FLV_VIDEO_AV1_MARKED);
        FlvFreeStreamInfo(&info);
        FlvClose(parser);
        // The file has no other stream: there is nothing to play.
        const ToolResult result = RunFlvsplit({"info", Write("unmarked.flv", classic)});
        EXPECT_EQ(result.status, 2) << result.out;
        // CodecID 13 asks for no marker.
        const Opened opened = OpenAndPlay(ClassicFile(tags_, FLV_VIDEO_AV1, marker));
        EXPECT_EQ(opened.info.videoCodec, FLV_CODEC_AV1);
    }
}

TEST_F(ClassicAv1, ATagCutInItsPacketTypeOrCompositionTimeIsPassedOver) {
    const Opened reference = OpenAndPlay(ClassicFile(tags_, FLV_VIDEO_AV1));
    ASSERT_EQ(reference.openResult, FLV_OK);
    for (const uint32_t codecId : {FLV_VIDEO_AV1, FLV_VIDEO_AV1_MARKED}) {
        SCOPED_TRACE(codecId);
        // Within the composition time, and with no packet type at all.
        const Opened opened = OpenAndPlay(ClassicFile(tags_, codecId, -1, {{5, 2}, {8, 0}}));
        ASSERT_EQ(opened.openResult, FLV_OK);
        EXPECT_EQ(opened.malformed, 2u);
        std::vector<Delivered> expected = reference.video;
        // Delivery starts at the first frame, after the record: tag n is packet n - 1.
        expected.erase(expected.begin() + 7);
        expected.erase(expected.begin() + 4);
        EXPECT_TRUE(opened.video == expected);
    }
}

}  // namespace
