// The filter's IAMStreamSelect on a file of one video and three audio tracks (AAC, AAC and Opus in
// tags of many tracks of many codecs): what Count and Info tell, the codes of bad calls, and the
// switch of the audio pin to another track, stopped and while the graph runs, with the video pin
// undisturbed and a switch to another codec that downstream refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter/track_names.h"
#include "shell/property_values.h"
#include "tests/filter/filter_test_support.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::Concat;
using fixture::ExAudioByte;
using fixture::FlvWriter;
using fixture::kMs;
using fixture::kWaitMs;
using fixture::Multitrack;
using fixture::Payload;
using fixture::PayloadBytes;
using fixture::ReceiveMode;
using fixture::SinkEvent;
using fixture::SinkEventKind;
using fixture::SinkSample;
using fixture::SplitterGraph;
using fixture::Watchdog;

// OpusHead: version 1, two channels, pre-skip 312, 48 kHz input, gain 0, mapping family 0.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                         0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
constexpr uint32_t kAudioTracks = 3;
// The index is the track id, so this order must match the ids and codecs in the configuration tag
// that MakeMultitrackFile writes.
const char *const kAudioFourCc[kAudioTracks] = {"mp4a", "mp4a", "Opus"};

// A built file together with what a sink should receive from it, in file order. The audio lists
// are indexed by track id, which is one less than the track's index in IAMStreamSelect because the
// video track takes index 0.
struct MultitrackFile {
    Bytes bytes;
    std::vector<Payload> video;
    std::vector<Payload> audio[kAudioTracks];
};

// H.263 320x240 at 25 frames per second, a key frame every 10, and audio every 23 ms in tags of
// many tracks of many codecs: AAC as tracks 0 and 1 (the same configuration), Opus as track 2.
// onMetaData names audio tracks 0 and 1 and gives languages to tracks 0 to 2.
MultitrackFile MakeMultitrackFile(uint32_t durationMs) {
    MultitrackFile file;
    FlvWriter w;
    // An empty name leaves the entry out altogether instead of writing an empty string. Track 2 is
    // built this way, and its expected name, "Audio 2: Opus 48000 Hz stereo", therefore comes from
    // the codec and format rather than from the metadata.
    auto track = [](const std::string &name, const std::string &language) {
        std::vector<std::pair<std::string, Amf>> entries;
        if (!name.empty()) {
            entries.emplace_back("name", Amf::Str(name));
        }
        entries.emplace_back("language", Amf::Str(language));
        return Amf::Object(entries);
    };
    w.Script(fixture::OnMetaData(
        {{"audioTrackIdInfoMap", Amf::Object({{"0", track("Main", "eng")},
                                              {"1", track("Kommentar \xC3\xBC", "de-AT")},
                                              {"2", track("", "fra")}})}}));
    // All three configurations go in one tag at time 0, ahead of the first payload tag. Ids 0 and
    // 1 share kAacConfig, which is what lets the tests expect equal media types for them and a
    // switch between them without a type change.
    w.Tag(8, 0,
          Concat({ExAudioByte(5), Multitrack(2, 0, nullptr,
                                             {{0, fixture::kAacConfig, "mp4a"},
                                              {1, fixture::kAacConfig, "mp4a"},
                                              {2, kOpusHead, "Opus"}})}));
    uint32_t frame = 0;
    uint32_t audioTime = 0;
    for (uint32_t videoTime = 0; videoTime < durationMs; videoTime += 40, frame++) {
        // Audio catches up with the video time before each frame is written, so tag times do not
        // run backwards. For frame 1 at 40 ms the loop writes audio at 23 ms and stops at 46. With
        // 400 ms the last frame is at 360 and the last audio at 345, giving 10 frames and 16
        // payloads per track.
        while (audioTime <= videoTime) {
            std::vector<fixture::TrackData> parts;
            for (uint32_t id = 0; id < kAudioTracks; ++id) {
                // The lead byte is 0xA0, 0xA1 or 0xA2 by track id, so a payload delivered from the
                // wrong track cannot compare equal even where the times agree.
                Bytes data = Concat({{uint8_t(0xA0 + id)}, PayloadBytes(60, audioTime + id)});
                parts.push_back({id, data, kAudioFourCc[id]});
                file.audio[id].push_back({audioTime * kMs, data, true});
            }
            w.Tag(8, audioTime, Concat({ExAudioByte(5), Multitrack(2, 1, nullptr, parts)}));
            audioTime += 23;
        }
        const bool key = frame % 10 == 0;
        // The length varies with the frame number, from 300 bytes up to 396 after the header, so
        // frames next to each other differ in size as well as in content.
        Bytes body = Concat({fixture::H263PictureHeader(5), PayloadBytes(300 + frame % 97, frame)});
        w.Video(key ? 1 : 2, FLV_VIDEO_H263, videoTime, body);
        file.video.push_back({videoTime * kMs, body, key});
    }
    file.bytes = w.bytes();
    return file;
}

ComPtr<IAMStreamSelect> SelectOf(const SplitterGraph &g) {
    return ComPtr<IBaseFilter>(g.filter).Query<IAMStreamSelect>(IID_IAMStreamSelect);
}

// Info's outputs held by value, so that tests can compare them after the memory Info handed out is
// freed.
struct TrackInfo {
    CMediaType type;
    DWORD flags = 0;
    LCID lcid = 0;
    DWORD group = 0;
    WideString name;
};

// Asks for everything but the object and the unknown pointer, which the first test checks
// separately.
TrackInfo InfoOf(IAMStreamSelect *select, LONG index) {
    TrackInfo info;
    AM_MEDIA_TYPE *type = nullptr;
    WCHAR *name = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. On failure the defaults come back and the caller's own checks go
    // on.
    EXPECT_EQ(
        select->Info(index, &type, &info.flags, &info.lcid, &info.group, &name, nullptr, nullptr),
        S_OK);
    // The caller of Info owns the type and the name. Each is copied first and then freed in its
    // own way: DeleteMediaType also frees the format block, while the name is a single CoTaskMem
    // allocation.
    if (type != nullptr) {
        info.type = *type;
        DeleteMediaType(type);
    }
    if (name != nullptr) {
        info.name = name;
        CoTaskMemFree(name);
    }
    return info;
}

WideString Wide(const char *utf8) {
    return WideFromUtf8(utf8);
}

// The type the pin offers at the head of its enumeration, or a default CMediaType when the
// enumeration fails or is empty.
CMediaType FirstTypeOf(IPin *pin) {
    ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(pin->EnumMediaTypes(types.Receive()), S_OK);
    AM_MEDIA_TYPE *type = nullptr;
    CMediaType first;
    if (types && types->Next(1, &type, nullptr) == S_OK) {
        first = *type;
        DeleteMediaType(type);
    }
    return first;
}

// The samples of the sink's current run.
std::vector<SinkSample> SamplesOf(const std::vector<SinkEvent> &events) {
    // This filters by kind alone. The choice of run is the caller's, made by passing the events
    // EventsOfCurrentRun returned.
    std::vector<SinkSample> samples;
    for (const SinkEvent &event : events) {
        if (event.kind == SinkEventKind::Sample) {
            samples.push_back(event.sample);
        }
    }
    return samples;
}

// Each sample is the expected payload at the same place from `first` on.
void ExpectPayloads(const std::vector<SinkSample> &samples, const std::vector<Payload> &expected,
                    size_t first, const char *what) {
    // `first` must not exceed expected.size(), or the unsigned difference wraps. The count is
    // checked before the loop so that expected[first + i] stays in range. Start times are compared
    // with file times directly, which holds only for a segment that starts at 0.
    ASSERT_EQ(samples.size(), expected.size() - first) << what;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].data, expected[first + i].data) << what << " sample " << i;
        EXPECT_EQ(samples[i].start, expected[first + i].time) << what << " sample " << i;
    }
}

TEST(StreamSelect, CountAndInfoTellEveryTrackVideoFirstOneGroupPerKind) {
    const MultitrackFile file = MakeMultitrackFile(400);
    SplitterGraph g(file.bytes);
    ComPtr<IAMStreamSelect> select = SelectOf(g);
    ASSERT_TRUE(select);
    // A value Count would not give here, so that the 0 below proves the output was written.
    DWORD count = 99;
    ASSERT_EQ(select->Count(&count), S_OK);
    EXPECT_EQ(count, 0u) << "no file yet";
    g.ConnectAll();
    ASSERT_EQ(select->Count(&count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(select->Count(nullptr), E_POINTER);

    // One row per index: video in group 0, then audio tracks 0 to 2 in group 1, with one enabled
    // track in each group. The languages eng, de-AT and fra become 0x0409, 0x0C07 and 0x040C. The
    // first name is split into two literals because a hex escape takes every hex digit that
    // follows, so the 240 would otherwise be read as part of \x97.
    const struct {
        DWORD flags;
        LCID lcid;
        DWORD group;
        WideString name;
    } kExpected[] = {
        {AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE, 0, 0,
         Wide("Video 0: Sorenson H.263 320\xC3\x97"
              "240")},
        {AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE, 0x0409, 1, Wide("Main")},
        {0, 0x0C07, 1, Wide("Kommentar \xC3\xBC")},
        {0, 0x040C, 1, Wide("Audio 2: Opus 48000 Hz stereo")},
    };
    for (LONG i = 0; i < 4; ++i) {
        const TrackInfo info = InfoOf(select.Get(), i);
        EXPECT_EQ(info.flags, kExpected[i].flags) << i;
        EXPECT_EQ(info.lcid, kExpected[i].lcid) << i;
        EXPECT_EQ(info.group, kExpected[i].group) << i;
        EXPECT_TRUE(info.name == kExpected[i].name) << i;
    }
    // The types the pins offer first; the same codec and configuration, the same type.
    EXPECT_EQ(InfoOf(select.Get(), 0).type, FirstTypeOf(g.VideoPin().Get()));
    EXPECT_EQ(InfoOf(select.Get(), 1).type, FirstTypeOf(g.AudioPin().Get()));
    // Tracks 0 and 1 differ in name and language, yet neither may leak into the media type;
    // otherwise a switch between them would count as a change of type.
    EXPECT_EQ(InfoOf(select.Get(), 2).type, InfoOf(select.Get(), 1).type);
    const CMediaType opus = InfoOf(select.Get(), 3).type;
    EXPECT_EQ(*opus.Type(), MEDIATYPE_Audio);
    EXPECT_NE(opus, InfoOf(select.Get(), 1).type);

    // Every output is optional; the object is the kind's pin; past the list, S_FALSE.
    EXPECT_EQ(select->Info(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    IUnknown *object = nullptr;
    // A non-null marker, only ever compared, which shows that Info stores null here rather than
    // leaving the output alone.
    IUnknown *unknown = reinterpret_cast<IUnknown *>(1);
    ASSERT_EQ(select->Info(3, nullptr, nullptr, nullptr, nullptr, nullptr, &object, &unknown),
              S_OK);
    EXPECT_EQ(unknown, nullptr);
    ASSERT_NE(object, nullptr);
    ComPtr<IPin> pin = ComPtr<IUnknown>(object).Query<IPin>(IID_IPin);
    // Info returned a counted reference and the query above took its own, so this one is given
    // back only after the query.
    object->Release();
    // Index 3 is not the track in use, and still its object is the audio pin: all tracks of a kind
    // share one pin.
    EXPECT_EQ(pin.Get(), g.AudioPin().Get());
    // A marker again: a call outside the list must leave its outputs as they were. Index 4 is the
    // first past the end, and -1 gets the same S_FALSE, whereas Enable answers both with
    // E_INVALIDARG.
    DWORD flags = 7;
    EXPECT_EQ(select->Info(4, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_FALSE);
    EXPECT_EQ(select->Info(-1, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_FALSE);
    EXPECT_EQ(flags, 7u);
}

TEST(StreamSelect, BadIndexesFlagsAndTheTrackInUseChangeNothing) {
    const MultitrackFile file = MakeMultitrackFile(400);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    ComPtr<IAMStreamSelect> select = SelectOf(g);
    // Index 2 is a valid track not in use, so its rows test the flags alone: 0 (disable) and
    // ENABLEALL are not implemented, and 4 is no defined flag. The last two rows enable the tracks
    // already in use, which succeeds without a switch.
    const struct {
        LONG index;
        DWORD flags;
        HRESULT result;
    } kCases[] = {
        {-1, AMSTREAMSELECTENABLE_ENABLE, E_INVALIDARG},
        {4, AMSTREAMSELECTENABLE_ENABLE, E_INVALIDARG},
        {2, 0, E_NOTIMPL},
        {2, AMSTREAMSELECTENABLE_ENABLEALL, E_NOTIMPL},
        {2, 4, E_INVALIDARG},
        {1, AMSTREAMSELECTENABLE_ENABLE, S_OK},
        {0, AMSTREAMSELECTENABLE_ENABLE, S_OK},
    };
    // All cases run on one graph, so a change left behind by one would also show in the checks
    // after the next. Indexes 0 and 1 must stay the enabled pair throughout.
    for (const auto &c : kCases) {
        EXPECT_EQ(select->Enable(c.index, c.flags), c.result) << c.index << " " << c.flags;
        for (LONG i = 0; i < 4; ++i) {
            EXPECT_EQ(InfoOf(select.Get(), i).flags != 0, i < 2) << i;
        }
    }
    // The run proves the same from the outside: audio track 0 arrives whole and no flush was sent.
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ExpectPayloads(g.audio->Samples(), file.audio[0], 0, "audio");
    EXPECT_EQ(g.audio->Count(SinkEventKind::BeginFlush), 0u);
}

TEST(StreamSelect, StoppedTheNextRunPlaysTheEnabledTrack) {
    const MultitrackFile file = MakeMultitrackFile(600);
    // Index 2 is AAC like the default track, index 3 is Opus, so the two rounds cover a switch
    // with and without a change of type. Each needs a new graph, as the selection belongs to the
    // filter.
    for (LONG index : {2, 3}) {
        SplitterGraph g(file.bytes);
        g.ConnectAll();
        ComPtr<IAMStreamSelect> select = SelectOf(g);
        // Taken before the switch, to be compared with what the sink gets and what the pin offers
        // after it.
        const CMediaType type = InfoOf(select.Get(), index).type;
        ASSERT_EQ(select->Enable(index, AMSTREAMSELECTENABLE_ENABLE), S_OK);
        EXPECT_EQ(InfoOf(select.Get(), index).flags,
                  DWORD(AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE));
        EXPECT_EQ(InfoOf(select.Get(), 1).flags, 0u);
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        const std::vector<SinkSample> audio = g.audio->Samples();
        ExpectPayloads(audio, file.audio[index - 1], 0, "audio");
        ExpectPayloads(g.video->Samples(), file.video, 0, "video");
        // Another type reaches downstream on the first sample; the same type needs none.
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(audio[0].hasMediaType, index == 3) << index;
        if (index == 3) {
            EXPECT_EQ(audio[0].mediaType, type);
        }
        // The pin's own offer follows the selection. This tells something new for index 3 only,
        // since for index 2 the type equals the old one.
        EXPECT_EQ(FirstTypeOf(g.AudioPin().Get()), type);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

TEST(StreamSelect, RunningTheSwitchedPinPlaysTheNewTrackFromItsPositionTheOtherGoesOn) {
    // Enable is called below while a Receive is held, so a lock taken in the wrong order would
    // show as a hang and not as a failed check.
    Watchdog watchdog(60, "a switch while running");
    const MultitrackFile file = MakeMultitrackFile(4000);
    for (LONG index : {2, 3}) {
        SplitterGraph g(file.bytes);
        g.ConnectAll();
        ComPtr<IAMStreamSelect> select = SelectOf(g);
        // The audio sink takes 40 samples and holds the 41st, so that the switch comes while
        // the pin and, once its queue is full, the demux thread wait.
        g.audio->SetReceiveMode(ReceiveMode::Block, 40);
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(g.audio->WaitForBlockedReceive(kWaitMs));
        // The time of the last sample taken before the block: payload 39 at 39 * 23 = 897 ms.
        const REFERENCE_TIME position = file.audio[0][39].time;
        // Nothing here calls Unblock, so the switch itself has to get the held audio pin moving
        // again for the waits below to succeed.
        ASSERT_EQ(select->Enable(index, AMSTREAMSELECTENABLE_ENABLE), S_OK);
        EXPECT_EQ(InfoOf(select.Get(), index).flags,
                  DWORD(AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));

        // The video pin: every frame once, no flush, one segment.
        ExpectPayloads(g.video->Samples(), file.video, 0, "video");
        EXPECT_EQ(g.video->Count(SinkEventKind::BeginFlush), 0u);
        EXPECT_EQ(g.video->Count(SinkEventKind::NewSegment), 1u);
        EXPECT_EQ(g.video->Count(SinkEventKind::EndOfStream), 1u);

        // The audio pin: track 0 up to the position, a flush, the same segment again, then the
        // new track from the key frame before the position, what lies before it as preroll.
        const std::vector<SinkEvent> events = g.audio->Events();
        // Events from before the first flush. The held 41st sample must not be among them, hence
        // exactly 40.
        std::vector<SinkSample> before;
        for (const SinkEvent &event : events) {
            if (event.kind == SinkEventKind::BeginFlush) {
                break;
            }
            if (event.kind == SinkEventKind::Sample) {
                before.push_back(event.sample);
            }
        }
        ASSERT_EQ(before.size(), 40u);
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].data, file.audio[0][i].data) << i;
        }
        const std::vector<SinkEvent> after = fixture::EventsOfCurrentRun(*g.audio.Get());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0].kind, SinkEventKind::NewSegment);
        // With the segment still starting at 0, sample times remain file times, which
        // ExpectPayloads and the preroll check below rely on.
        EXPECT_EQ(after[0].segmentStart, 0);
        const std::vector<SinkSample> samples = SamplesOf(after);
        const std::vector<Payload> &track = file.audio[index - 1];
        size_t first = 0;
        // Finds where the new track starts by content, as the exact payload is left open within
        // the limits checked below.
        while (first < track.size() && !samples.empty() && track[first].data != samples[0].data) {
            ++first;
        }
        ASSERT_LT(first, track.size()) << "the first sample is no payload of the new track";
        ExpectPayloads(samples, track, first, "new track");
        // Only video has key frames to seek to, so the bound comes from the video list. Frames
        // come every 40 ms with a key every 10, so for 897 ms the key is at 800 ms. Payloads 35 to
        // 39, at 805 to 897 ms, are the allowed starts.
        const REFERENCE_TIME key =
            fixture::KeyFrameAtOrBefore(fixture::TestFile{{}, file.video, {}}, position);
        EXPECT_GE(track[first].time, key);
        EXPECT_LE(track[first].time, position);
        EXPECT_TRUE(samples[0].discontinuity);
        EXPECT_EQ(samples[0].hasMediaType, index == 3);
        // The position itself is not preroll: starting from payload 35, samples 35 to 38 are
        // marked and 39, at 897 ms, is the first to be shown.
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].preroll, samples[i].start < position) << i;
        }
        EXPECT_EQ(fixture::CountOf(after, SinkEventKind::EndOfStream), 1u);
    }
}

TEST(StreamSelect, ASwitchToATypeDownstreamRefusesFailsAndChangesNothing) {
    const MultitrackFile file = MakeMultitrackFile(2000);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    ComPtr<IAMStreamSelect> select = SelectOf(g);
    // The sink now takes its present AAC type and nothing else, so index 3 is refused while index
    // 2 would still pass.
    g.audio->AcceptOnly(g.audio->ConnectedType());
    EXPECT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
    g.audio->SetReceiveMode(ReceiveMode::Block, 20);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.audio->WaitForBlockedReceive(kWaitMs));
    // The same refusal with the graph running and a Receive held. It has to be decided before
    // anything is flushed, as the flush count below stays 0.
    EXPECT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(InfoOf(select.Get(), 1).flags,
              DWORD(AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE));
    EXPECT_EQ(InfoOf(select.Get(), 3).flags, 0u);
    // The refused switch left the stream alone, so the held sample has to be let go here before
    // the run can finish.
    g.audio->Unblock();
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ExpectPayloads(g.audio->Samples(), file.audio[0], 0, "audio");
    ExpectPayloads(g.video->Samples(), file.video, 0, "video");
    EXPECT_EQ(g.audio->Count(SinkEventKind::BeginFlush), 0u);
    // The same codec and configuration still switches.
    EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
}

}  // namespace
