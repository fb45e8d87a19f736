// Track names and languages from onMetaData's track info maps, by track-list index, on files of
// ManyTracks and ManyTracksManyCodecs tags: which entries give them, the bounds, ill-formed UTF-8
// and entries that name no listed track.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::Concat;
using fixture::ExAudioByte;
using fixture::ExVideoByte;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Multitrack;

using Entries = std::vector<std::pair<std::string, Amf>>;

// The two AAC configurations differ in sample rate, so the list test can tell whether audio tracks
// 0 and 1 were each described from their own part of the shared tag.
const Bytes kAacStereo44100 = {0x12, 0x10};
const Bytes kAacStereo32000 = {0x12, 0x90};
// OpusHead: version 1, two channels, pre-skip 312, 48 kHz input, gain 0, mapping family 0.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                         0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
// Both video tracks get this frame in one coded-frames tag with no sequence start before it, so
// the frame is what they are listed from.
const Bytes kVp9Frame = {0x82, 0x49, 0x83, 0x42, 0x00, 0x13, 0xF0, 0x0B, 0x38};

// onMetaData with `maps`, VP9 as video tracks 0 and 1 (ManyTracks), AAC as audio tracks 0 and 1
// (ManyTracks) and Opus as audio track 3 (ManyTracksManyCodecs).
Bytes FileWithMaps(const Entries &maps) {
    // The tracks are listed as video 0, video 1, audio 0, audio 1, audio 3, which are indexes 0 to
    // 4. The tests rely on this: index 2 is the first audio track and index 4 is audio track 3.
    FlvWriter w;
    w.Script(fixture::OnMetaData(maps));
    w.Tag(9, 0,
          Concat({ExVideoByte(1, 6), Multitrack(1, 1, "vp09", {{0, kVp9Frame}, {1, kVp9Frame}})}));
    w.Tag(8, 0,
          Concat({ExAudioByte(5),
                  Multitrack(1, 0, "mp4a", {{0, kAacStereo44100}, {1, kAacStereo32000}})}));
    // In this form each part names its own codec, so there is no shared one to pass, and the tag
    // may hold a single track.
    w.Tag(8, 0, Concat({ExAudioByte(5), Multitrack(2, 0, nullptr, {{3, kOpusHead, "Opus"}})}));
    // Three tags at 0, 20 and 40 ms, each with a part for every audio track. The first payload
    // byte marks the track (0x21, 0x22 or 0x23) and the second is the round.
    for (uint32_t i = 0; i < 3; ++i) {
        w.Tag(8, i * 20,
              Concat({ExAudioByte(5), Multitrack(2, 1, nullptr,
                                                 {{0, {0x21, uint8_t(i)}, "mp4a"},
                                                  {1, {0x22, uint8_t(i)}, "mp4a"},
                                                  {3, {0x23, uint8_t(i)}, "Opus"}})}));
    }
    return w.bytes();
}

// An AMF0 long string (marker 12, 32-bit length).
Amf LongStr(const std::string &text) {
    // The marker, length and text are put together by hand and passed on as raw bytes, so that a
    // test can give a text in this form in place of an Amf::Str.
    Bytes bytes = {12};
    fixture::PutU32(bytes, uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Amf::RawBytes(bytes);
}

// An empty string stands for a text the track does not have. ReadTrackTexts checks the result
// codes itself, as this type does not keep them.
struct TrackTexts {
    std::string name;
    std::string language;
};

// Lets EXPECT_EQ compare whole lists, so a missing or extra track fails as well as a wrong text.
bool operator==(const TrackTexts &a, const TrackTexts &b) {
    return a.name == b.name && a.language == b.language;
}

void PrintTo(const TrackTexts &t, std::ostream *out) {
    *out << "name \"" << t.name << "\" language \"" << t.language << "\"";
}

// Each listed track's texts; a text the engine reports as given but empty fails.
std::vector<TrackTexts> ReadTrackTexts(const Bytes &file) {
    // The parser reads through this source, so it has to live until FlvClose below.
    MemorySource memory(file);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    EXPECT_EQ(FlvOpen(&source, &parser), FLV_OK);
    std::vector<TrackTexts> texts;
    for (uint32_t i = 0; i < FlvGetTrackCount(parser); ++i) {
        // One byte more than the limit leaves room for the closing zero. The buffers start
        // uninitialised, so the checks below count on a terminated string being written even when
        // the result is FLV_E_NO_ENTRY.
        char name[FLV_META_TEXT_LIMIT + 1];
        char language[FLV_TRACK_LANGUAGE_LIMIT + 1];
        const uint32_t named = FlvGetTrackName(parser, i, name, sizeof name);
        const uint32_t spoken = FlvGetTrackLanguage(parser, i, language, sizeof language);
        // Ties the result to the text in both directions: FLV_OK needs at least one character, and
        // an empty buffer needs FLV_E_NO_ENTRY.
        EXPECT_EQ(named, name[0] != '\0' ? FLV_OK : FLV_E_NO_ENTRY) << "track " << i;
        EXPECT_EQ(spoken, language[0] != '\0' ? FLV_OK : FLV_E_NO_ENTRY) << "track " << i;
        texts.push_back({name, language});
    }
    FlvClose(parser);
    return texts;
}

// Writes both texts as ordinary AMF strings, name first. Cases that need another order, type or a
// missing text build the object themselves.
Amf Track(const std::string &name, const std::string &language) {
    return Amf::Object({{"name", Amf::Str(name)}, {"language", Amf::Str(language)}});
}

TEST(TrackTexts, NamesAndLanguagesComeFromEachKindsInfoMapByTrackId) {
    // The maps vary in form on purpose: one is an object and the other an ECMA array, track 1 has
    // long strings with the language first, and track 3 has no language and a number to pass over.
    // Video 0 has no entry and must stay without texts.
    const Entries maps = {
        {"videoTrackIdInfoMap", Amf::Object({{"1", Track("Camera 2", "und")}})},
        {"audioTrackIdInfoMap",
         Amf::Ecma(
             {{"0", Track("Main", "eng")},
              {"1", Amf::Object({{"language", LongStr("de")}, {"name", LongStr("Kommentar")}})},
              {"3", Amf::Object({{"name", Amf::Str("Musik")}, {"width", Amf::Num(3)}})}})}};
    // Video 0 and 1, audio 0, 1 and 3.
    const std::vector<TrackTexts> expected = {
        {"", ""}, {"Camera 2", "und"}, {"Main", "eng"}, {"Kommentar", "de"}, {"Musik", ""}};
    EXPECT_EQ(ReadTrackTexts(FileWithMaps(maps)), expected);
}

TEST(TrackTexts, EntriesThatNameNoListedTrackOrAreNoStringsGiveNothing) {
    // Each case has to leave all five tracks without texts. Video id 3 must not reach audio track
    // 3. Among the keys, "256" would become 0 if cut to eight bits, "01x" would become 1 if
    // reading stopped at the x, and an empty key could pass for 0. The last case shows that a map
    // counts only at the top level of the metadata.
    const struct {
        const char *what;
        Entries maps;
    } kCases[] = {
        {"no maps", {}},
        {"empty strings", {{"audioTrackIdInfoMap", Amf::Object({{"0", Track("", "")}})}}},
        {"a track of the other kind",
         {{"videoTrackIdInfoMap", Amf::Object({{"3", Track("Video 3", "eng")}})}}},
        {"keys that are no track ids",
         {{"audioTrackIdInfoMap", Amf::Object({{"a", Track("A", "eng")},
                                               {"01x", Track("B", "eng")},
                                               {"256", Track("C", "eng")},
                                               {"", Track("D", "eng")}})}}},
        {"values of other types",
         {{"audioTrackIdInfoMap",
           Amf::Object({{"0", Amf::Object({{"name", Amf::Num(1)}, {"language", Amf::Null()}})},
                        {"1", Amf::Str("Kommentar")}})}}},
        {"a map below another entry",
         {{"other",
           Amf::Object({{"audioTrackIdInfoMap", Amf::Object({{"0", Track("Main", "eng")}})}})}}},
    };
    // Five empty pairs, one for each track of FileWithMaps, so the comparison also shows that a
    // stray entry adds no track to the list.
    const std::vector<TrackTexts> none(5);
    for (const auto &c : kCases) {
        EXPECT_EQ(ReadTrackTexts(FileWithMaps(c.maps)), none) << c.what;
    }
}

TEST(TrackTexts, TextsAreBoundedWellFormedUtf8AndTheFirstOfAnEntryCounts) {
    const std::string longName(FLV_META_TEXT_LIMIT + 40, 'n');
    // 11 + 40 = 51 characters. The cut is tested only while FLV_TRACK_LANGUAGE_LIMIT is below
    // that.
    const std::string longLanguage = "en-Latn-GB-" + std::string(40, 'x');
    // The second entry gives "name" twice, and the first must win. Its language is built with an
    // explicit length of 7, because a plain literal would end at the zero byte and the engine
    // would never see "ench".
    const Entries maps = {
        {"audioTrackIdInfoMap",
         Amf::Object({{"0", Amf::Object({{"name", LongStr(longName)},
                                         {"language", Amf::Str(longLanguage)}})},
                      {"1", Amf::Object({{"name", Amf::Str("Ton\xFF\xC3 2")},
                                         {"name", Amf::Str("later")},
                                         {"language", Amf::Str(std::string("fr\0ench", 7))}})}})}};
    const std::vector<TrackTexts> texts = ReadTrackTexts(FileWithMaps(maps));
    // Stops the test before the indexing below if the list is shorter. Entries 2 and 3 are audio
    // tracks 0 and 1.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2].name, longName.substr(0, FLV_META_TEXT_LIMIT));
    EXPECT_EQ(texts[2].language, longLanguage.substr(0, FLV_TRACK_LANGUAGE_LIMIT));
    // 0xFF can never occur in UTF-8, and 0xC3 needs a continuation byte but is followed by a
    // space. Each becomes one U+FFFD (EF BF BD), and the space and the 2 after them are kept.
    EXPECT_EQ(texts[3].name, "Ton\xEF\xBF\xBD\xEF\xBF\xBD 2");
    EXPECT_EQ(texts[3].language, "fr");
}

// The tracks of tags of many tracks are listed each from its own part, and a selected one plays
// only its own parts.
TEST(TrackTexts, EveryTrackOfATagOfManyTracksIsListedAndPlaysAlone) {
    const Bytes file = FileWithMaps({});
    MemorySource memory(file);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    ASSERT_EQ(FlvGetTrackCount(parser), 5u);
    const struct {
        uint32_t trackId;
        FlvCodec codec;
        uint32_t sampleRate;
        uint32_t channels;
    } kAudio[] = {
        {0, FLV_CODEC_AAC, 44100, 2}, {1, FLV_CODEC_AAC, 32000, 2}, {3, FLV_CODEC_OPUS, 48000, 2}};
    for (uint32_t i = 0; i < 3; ++i) {
        FlvStreamInfo info = {};
        // The two video tracks come first, so audio row i is at index 2 + i.
        ASSERT_EQ(FlvGetTrackInfo(parser, 2 + i, &info), FLV_OK);
        EXPECT_EQ(info.audioTrackId, kAudio[i].trackId);
        EXPECT_EQ(info.audioCodec, kAudio[i].codec);
        EXPECT_EQ(info.sampleRate, kAudio[i].sampleRate);
        EXPECT_EQ(info.channels, kAudio[i].channels);
        FlvFreeStreamInfo(&info);
    }
    FlvStreamInfo video = {};
    ASSERT_EQ(FlvGetTrackInfo(parser, 1, &video), FLV_OK);
    EXPECT_EQ(video.videoTrackId, 1u);
    EXPECT_EQ(video.videoCodec, FLV_CODEC_VP9);
    FlvFreeStreamInfo(&video);

    // Indexes 3 and 4 are audio tracks 1 and 3, one from each codec. Seeking to 0 after each
    // choice makes the second pass start at the first tag again.
    for (uint32_t index : {3u, 4u}) {
        ASSERT_EQ(FlvSelectTrack(parser, index), FLV_OK);
        uint64_t time = 0;
        ASSERT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
        std::vector<uint32_t> played;
        fixture::PlayPackets(parser, [&](const FlvPacketHeader &header, const Bytes &payload) {
            // The video stream is played too, so packets are filtered by kind. Track id, mark and
            // round go into one number: track 3 in round 2 gives 0x032302.
            if (header.kind == FLV_KIND_AUDIO && !header.isSequenceStart && payload.size() == 2)
                played.push_back(header.trackId << 16 | uint32_t(payload[0]) << 8 | payload[1]);
            return true;
        });
        const uint32_t id = index == 3 ? 1 : 3;
        const uint32_t mark = index == 3 ? 0x22 : 0x23;
        const std::vector<uint32_t> expected = {id << 16 | mark << 8, id << 16 | mark << 8 | 1,
                                                id << 16 | mark << 8 | 2};
        EXPECT_EQ(played, expected) << "track " << index;
    }
    FlvClose(parser);
}

TEST(TrackTexts, BadArgumentsAndSmallBuffers) {
    const Entries maps = {
        {"audioTrackIdInfoMap", Amf::Object({{"0", Track("Ton \xC3\xA9t\xC3\xA9", "fra")}})}};
    const Bytes file = FileWithMaps(maps);
    MemorySource memory(file);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    char buffer[8];
    // With five tracks, index 5 is just past the end. The calls after it use index 2, which does
    // have texts, so that only the null or zero argument can be the reason for the refusal.
    EXPECT_EQ(FlvGetTrackName(parser, 5, buffer, sizeof buffer), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetTrackLanguage(parser, 2, nullptr, 4), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetTrackName(nullptr, 2, buffer, sizeof buffer), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetTrackName(parser, 2, buffer, 0), FLV_E_INVALID_ARG);
    // "Ton été" cut after the last whole character that leaves room for the zero.
    EXPECT_EQ(FlvGetTrackName(parser, 2, buffer, 7), FLV_OK);
    EXPECT_STREQ(buffer, "Ton \xC3\xA9");
    // Size 6 leaves five bytes for text, which would split the first é after "Ton ", so the whole
    // character is dropped. With size 7 its two bytes just fit. A shortened text still returns
    // FLV_OK.
    EXPECT_EQ(FlvGetTrackName(parser, 2, buffer, 6), FLV_OK);
    EXPECT_STREQ(buffer, "Ton ");
    FlvClose(parser);
}

}  // namespace
