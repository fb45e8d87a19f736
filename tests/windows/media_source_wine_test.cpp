// The media source under Wine's Media Foundation: the handler's registration, the source
// reader over the test files (the compressed native types, which tell that the source in use is
// this module's and not Wine's GStreamer one, the duration, every packet ffprobe lists, a seek),
// the source driven directly (the events of start, seek, pause, stop and shutdown, every track
// of a file of many and the choice of one, requests after the end, a cut file, a file that is not
// FLV, a read fault, a file that grows and a cancelled open), Wine's H.264 and AAC decoders behind
// the source reader against ffmpeg's decode, and the media session playing a file of sound alone to
// its end.
#include <gtest/gtest.h>

#include "tests/windows/media_foundation_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace winetest;

// Puts FLV files through the registered byte stream handler and checks what comes out against
// lists from ffprobe and ffmpeg. Data takes two routes: through a source reader or the media
// session, where the source is driven indirectly, or straight from the source, where the test
// itself starts it, requests samples and reads the events. On the direct route the order counts: a
// start comes before the requests, events are taken off a queue in the order they were sent, and
// Shutdown comes before the last references go. Media Foundation is started once for the suite,
// while each test opens its own source, so no playback state passes between tests.
constexpr DWORD kEventTimeoutMs = 10000;

// The default streams of each file scripts/wine-test makes, as the native types give them.
struct NativeTypes {
    // The bare name, from which both paths are made: FlvPath gives the FLV file and DataPath with
    // ".format" added gives ffprobe's answer for it.
    const char *file;
    DWORD videoFourcc;  // 0 without video
    UINT32 width;
    UINT32 height;
    GUID audioSubtype;  // GUID_NULL without sound
    UINT32 channels;
    UINT32 rate;
};

// Media Foundation builds the subtype GUID of a video FourCC and that of a wave format tag alike:
// the code goes into the first field and the rest stays fixed. 'H264' is 0x34363248 and gives
// {34363248-0000-0010-8000-00AA00389B71}; WAVE_FORMAT_ALAW, 6, gives
// {00000006-0000-0010-8000-00AA00389B71}. One function therefore serves both columns of the table.
GUID Tag(DWORD tag) {
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// A row is checked against the first native type of the first video and the first audio stream.
// Where the FourCC is 0 the width and height are not looked at. Each row has sound, and the test
// relies on that by requiring an audio type for all of them.
const NativeTypes kNativeTypes[] = {
    {"h264_aac", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_AAC, 2, 44100},
    {"h264_aac_offset", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_AAC, 2, 44100},
    {"h263_mp3", MAKEFOURCC('F', 'L', 'V', '1'), 200, 120, MFAudioFormat_MP3, 1, 22050},
    {"mp3_only", 0, 0, 0, MFAudioFormat_MP3, 2, 44100},
    {"aac_only", 0, 0, 0, MFAudioFormat_AAC, 2, 44100},
    {"hevc_aac", MAKEFOURCC('H', 'E', 'V', 'C'), 320, 240, MFAudioFormat_AAC, 2, 44100},
    {"hevc_bframes_opus", MAKEFOURCC('H', 'E', 'V', 'C'), 352, 288, MFAudioFormat_Opus, 2, 48000},
    {"av1_opus", MAKEFOURCC('A', 'V', '0', '1'), 256, 144, MFAudioFormat_Opus, 1, 48000},
    {"vp9_flac", MAKEFOURCC('V', 'P', '9', '0'), 320, 180, MFAudioFormat_FLAC, 2, 44100},
    {"h264_ac3", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_Dolby_AC3, 2, 48000},
    {"h264_eac3_51", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_Dolby_DDPlus, 6,
     48000},
    {"h264_aac_51", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_AAC, 6, 48000},
    {"multitrack", MAKEFOURCC('H', '2', '6', '4'), 320, 240, MFAudioFormat_AAC, 2, 48000},
    {"alaw_only", 0, 0, 0, Tag(WAVE_FORMAT_ALAW), 1, 8000},
    // The sound type bit says mono, as ffprobe reads it too.
    {"h263_mulaw_stereo", MAKEFOURCC('F', 'L', 'V', '1'), 176, 144, Tag(WAVE_FORMAT_MULAW), 1,
     8000},
    {"speex_only", 0, 0, 0, Tag(0xA109), 1, 16000},
};

// Adds nothing to the base fixture but a name of its own, under which these tests run as one suite
// with a single start and stop of Media Foundation.
class WineMediaSource : public MediaFoundationTest {};

TEST_F(WineMediaSource, HandlerIsRegisteredForTheExtensionAndTheMimeType) {
    // The extension and the MIME type are two separate keys, and a resolver can come in by either
    // one, so both must name the same handler.
    for (const wchar_t *type : {L".flv", L"video/x-flv"}) {
        std::wstring name;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE,
                                       std::wstring(kByteStreamHandlersKeyText) + L"\\" + type,
                                       kHandlerClsidText, &name))
            << Narrow(type);
        EXPECT_EQ(Narrow(name), "Ostrel FLV Media Source");
    }
    const std::wstring server = std::wstring(L"CLSID\\") + kHandlerClsidText + L"\\InprocServer32";
    std::wstring module;
    std::wstring threading;
    // These reads stop the test on failure, unlike the checks above, because the comparisons below
    // would say nothing useful about strings that were never filled.
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server, L"", &module));
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", &threading));
    // The comparison ignores case, as Windows paths do: the registration may spell the directory
    // otherwise than ModulePath does and still mean the same module. The lengths of -1 say that
    // both strings end at their null.
    EXPECT_EQ(CompareStringOrdinal(module.c_str(), -1, ModulePath().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(module) << " is not " << Narrow(ModulePath());
    EXPECT_EQ(Narrow(threading), "Both");
    ComPtr<IMFByteStreamHandler> handler;
    // The registry values alone do not show that the module loads. Creating the handler through
    // COM follows the same entries and also runs the module's class factory.
    EXPECT_EQ(CoCreateInstance(kHandlerClsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFByteStreamHandler, &handler),
              S_OK);
    QWORD bytes = 0;
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->GetMaxNumberOfBytesRequiredForResolution(&bytes), S_OK);
    EXPECT_EQ(bytes, 9u);
}

TEST_F(WineMediaSource, SourceReaderOffersTheCompressedTypesAndTheDuration) {
    for (const NativeTypes &expected : kNativeTypes) {
        SCOPED_TRACE(expected.file);
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(OpenSourceReader(FlvPath(expected.file), &reader), S_OK);
        ComPtr<IMFMediaType> video;
        // A native type is what the source itself offers, before a decoder is put behind it. The
        // stream constants are enumerators with the high bit set, hence the cast to the DWORD that
        // the method takes.
        const HRESULT hrVideo = reader->GetNativeMediaType(
            DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, video.GetAddressOf());
        if (expected.videoFourcc == 0) {
            // With no video stream there is nothing to describe. A failure is required, but no
            // particular code, since that code is the reader's choice and not the source's.
            EXPECT_FAILED(hrVideo);
        } else {
            ASSERT_EQ(hrVideo, S_OK);
            GUID subtype = GUID_NULL;
            UINT32 width = 0;
            UINT32 height = 0;
            EXPECT_EQ(video->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
            // Compared as text so that a failed check prints two readable identifiers; gtest would
            // print a raw GUID as bytes.
            EXPECT_EQ(GuidText(subtype), GuidText(Tag(expected.videoFourcc)));
            EXPECT_EQ(MFGetAttributeSize(video.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
            EXPECT_EQ(width, expected.width);
            EXPECT_EQ(height, expected.height);
        }
        ComPtr<IMFMediaType> audio;
        ASSERT_EQ(reader->GetNativeMediaType(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), 0,
                                             audio.GetAddressOf()),
                  S_OK);
        GUID subtype = GUID_NULL;
        EXPECT_EQ(audio->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_EQ(GuidText(subtype), GuidText(expected.audioSubtype));
        // The last argument is what a missing attribute reads as. No row expects 0 channels or a
        // rate of 0, so a type without the attribute fails here instead of passing unnoticed.
        EXPECT_EQ(MFGetAttributeUINT32(audio.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0),
                  expected.channels);
        EXPECT_EQ(MFGetAttributeUINT32(audio.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0),
                  expected.rate);

        std::vector<CompactFields> format;
        ASSERT_TRUE(ReadCompact(DataPath(Widen(std::string(expected.file) + ".format")), &format));
        ASSERT_FALSE(format.empty());
        const double seconds = std::strtod(format.front()["duration"].c_str(), nullptr);
        const LONGLONG duration = SourceDuration(reader.Get());
        // Media Foundation counts in units of 100 ns, ffprobe in seconds: 60000000 / 1e7 is 6.0 s,
        // and the tolerance of 0.1 s is 1000000 units. The -1 that stands for no duration comes
        // out near zero and fails for a file of real length.
        EXPECT_NEAR(double(duration) / 1e7, seconds, 0.1) << duration;
    }
}

// Without decoders the reader hands on the source's samples: each packet ffprobe lists, on the
// splitter's time line, key frames as clean points; the payloads of codecs not rewritten keep
// their size.
TEST_F(WineMediaSource, SourceReaderDeliversEveryPacket) {
    for (const char *file : {"h264_aac", "h263_mp3", "mp3_only", "hevc_aac", "h264_aac_offset"}) {
        SCOPED_TRACE(file);
        Probe probe;
        std::string error;
        ASSERT_TRUE(LoadProbe(file, &probe, &error)) << error;
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(OpenSourceReader(FlvPath(file), &reader), S_OK);
        const std::string name(file);
        // True when the name begins with h264 or hevc. Those video payloads may change size on the
        // way, so their sizes are left out below; of the files listed here, the video of h263_mp3
        // alone is compared by size.
        const bool rewritten = name.find("h264") == 0 || name.find("hevc") == 0;
        // Both passes use one reader. That works because ReadAllSamples reads its one stream from
        // the start, so the audio pass does not depend on where the video pass stopped.
        for (bool video : {true, false}) {
            const std::vector<ProbedPacket> packets = probe.Stream(video);
            if (packets.empty()) {
                // A file need not have both kinds: mp3_only has no video packets, and asking the
                // reader for that stream would only fail.
                continue;
            }
            const std::vector<ReadSampleRecord> samples =
                ReadAllSamples(reader.Get(), video ? DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)
                                                   : DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM));
            // Stops here on a mismatch, because the loop below uses one index for both lists and
            // would run past the shorter one.
            ASSERT_EQ(samples.size(), packets.size()) << (video ? "video" : "audio");
            for (size_t i = 0; i < packets.size(); ++i) {
                SCOPED_TRACE(i);
                // The source's time line is moved to begin at TimeLineStart, while ffprobe lists
                // the file's own timestamps. A packet at 1040 ms in a file whose time line starts
                // at 1000 ms must arrive at 40 ms, which is 400000 units.
                EXPECT_EQ(samples[i].time, packets[i].ptsMs * kUnitsPerMs - probe.TimeLineStart());
                // Sound can be entered at any packet, so each audio sample must be a clean point
                // whatever the list says. A video sample must be one exactly when its packet is a
                // key frame.
                EXPECT_EQ(samples[i].cleanPoint, packets[i].key || !video);
                if (!video || !rewritten) {
                    EXPECT_EQ(samples[i].size, DWORD(packets[i].size));
                }
                EXPECT_GT(samples[i].duration, 0);
            }
        }
    }
}

// After SetCurrentPosition the first sample is the key frame at or before the position.
TEST_F(WineMediaSource, SourceReaderSeeksToTheKeyFrameAtOrBefore) {
    // The targets are in 100-ns units, so 31000000 is 3.1 s. The sound-only case shows the other
    // rule: without video, the packet at or before the target is the one to land on.
    struct Seek {
        const char *file;
        bool video;
        LONGLONG target;
    };
    for (const Seek &seek : {Seek{"h264_aac", true, 50000000}, Seek{"h264_aac", true, 31000000},
                             Seek{"h263_mp3", true, 45000000}, Seek{"mp3_only", false, 42000000},
                             Seek{"h264_aac_offset", true, 50000000}}) {
        SCOPED_TRACE(std::string(seek.file) + " " + std::to_string(seek.target));
        Probe probe;
        std::string error;
        ASSERT_TRUE(LoadProbe(seek.file, &probe, &error)) << error;
        const REFERENCE_TIME start = probe.TimeLineStart();
        // Stays -1 if no packet qualifies, and the comparison with the first sample then fails, as
        // no sample on this time line should carry that value.
        LONGLONG expected = -1;
        for (const ProbedPacket &packet : probe.Stream(seek.video)) {
            const LONGLONG time = packet.ptsMs * kUnitsPerMs - start;
            // The last match wins, which relies on the packets that qualify being listed in rising
            // time order. With key frames at 0, 2 and 4 s and a target of 3.1 s, the one at 2 s is
            // kept: 20000000.
            if ((packet.key || !seek.video) && time <= seek.target) {
                expected = time;
            }
        }
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(OpenSourceReader(FlvPath(seek.file), &reader), S_OK);
        PROPVARIANT position;
        PropVariantInit(&position);
        // GUID_NULL as the time format means 100-ns units, and the value must then be a VT_I8.
        // That type owns no memory, so the variant needs no clearing.
        position.vt = VT_I8;
        position.hVal.QuadPart = seek.target;
        ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
        const DWORD stream = seek.video ? DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)
                                        : DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
        ReadSampleRecord first = {};
        ASSERT_TRUE(ReadOneSample(reader.Get(), stream, &first));
        EXPECT_EQ(first.time, expected);
        EXPECT_TRUE(first.cleanPoint);
        // The flag tells a decoder that this sample does not follow on from what it had before, so
        // it must not carry old state across the jump.
        EXPECT_TRUE(first.discontinuity);
    }
}

// Start, seek, pause, start again, stop and shut down, each with its events in order.
TEST_F(WineMediaSource, DirectSourceSendsTheEventsOfEachCommand) {
    Probe probe;
    std::string error;
    ASSERT_TRUE(LoadProbe("h264_aac", &probe, &error)) << error;
    const LONGLONG target = 31000000;
    LONGLONG firstVideo = -1;
    LONGLONG keyBeforeTarget = -1;
    for (const ProbedPacket &packet : probe.Stream(true)) {
        const LONGLONG time = packet.ptsMs * kUnitsPerMs - probe.TimeLineStart();
        // Takes the time of the first packet in the list and keeps it from then on; -1 marks that
        // none has been seen. The later packets pass through unchanged as long as that first time
        // is not negative.
        firstVideo = firstVideo < 0 ? time : firstVideo;
        if (packet.key && time <= target) {
            keyBeforeTarget = time;
        }
    }
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(OpenSourceDirectly(FlvPath("h264_aac"), &source), S_OK);
    DWORD characteristics = 0;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    // Masked to the two bits under test, so the source may report further characteristics without
    // failing here.
    EXPECT_EQ(characteristics & (MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE),
              DWORD(MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE));
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD count = 0;
    ASSERT_EQ(descriptor->GetStreamDescriptorCount(&count), S_OK);
    // The event lists below depend on this count: each start is expected to announce exactly two
    // streams.
    ASSERT_EQ(count, 2u);
    UINT64 size = 0;
    EXPECT_EQ(descriptor->GetUINT64(MF_PD_TOTAL_FILE_SIZE, &size), S_OK);
    EXPECT_EQ(size, FileSize(FlvPath("h264_aac")));
    WCHAR mime[64] = {};
    EXPECT_EQ(descriptor->GetString(MF_PD_MIME_TYPE, mime, 64, nullptr), S_OK);
    EXPECT_EQ(Narrow(mime), "video/x-flv");

    // From stopped: the streams are new, then the source and each stream start.
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), S_OK);
    std::vector<ComPtr<IMFMediaStream>> streams;
    ASSERT_TRUE(
        ExpectSourceEvents(source.Get(), {MENewStream, MENewStream, MESourceStarted}, &streams));
    ASSERT_EQ(streams.size(), 2u);
    // The source and each stream have event queues of their own. Reading the source's first loses
    // nothing, but it also means that the order between different queues is not checked here, only
    // the order within each.
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamStarted}));
    }
    // Found by its major type, because the order in which the two streams are announced is not
    // something to rely on.
    ComPtr<IMFMediaStream> video = StreamOfMajorType(streams, MFMediaType_Video);
    ASSERT_TRUE(video);
    ComPtr<IUnknown> token;
    // A token may be any COM object. An empty attribute store is the simplest one at hand, and the
    // cast holds because IMFAttributes derives from IUnknown alone, so both pointers have the same
    // value.
    ASSERT_EQ(MFCreateAttributes(reinterpret_cast<IMFAttributes **>(token.GetAddressOf()), 0),
              S_OK);
    ASSERT_EQ(video->RequestSample(token.Get()), S_OK);
    SampleInfo sample;
    ASSERT_TRUE(NextSample(video.Get(), &sample));
    EXPECT_EQ(sample.time, firstVideo);
    EXPECT_GT(sample.duration, 0);
    EXPECT_TRUE(sample.cleanPoint);
    EXPECT_TRUE(sample.discontinuity);
    // The sample must carry the very object handed in with the request, since a caller matches its
    // requests to the answers by that identity.
    EXPECT_EQ(sample.token.Get(), token.Get());

    // A seek while started: the streams are updated, the source and each stream seeked, and
    // the next sample is the key frame at or before the position, after a discontinuity.
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), &target), S_OK);
    // No list is passed, as the source keeps its stream objects over a new start: the pointers
    // collected at the first start stay in use for the whole test.
    ASSERT_TRUE(ExpectSourceEvents(source.Get(), {MEUpdatedStream, MEUpdatedStream, MESourceSeeked},
                                   nullptr));
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamSeeked}));
    }
    ASSERT_EQ(video->RequestSample(nullptr), S_OK);
    ASSERT_TRUE(NextSample(video.Get(), &sample));
    EXPECT_EQ(sample.time, keyBeforeTarget);
    EXPECT_TRUE(sample.cleanPoint);
    EXPECT_TRUE(sample.discontinuity);

    // Paused, a request waits for the next start.
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_TRUE(ExpectSourceEvents(source.Get(), {MESourcePaused}, nullptr));
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamPaused}));
    }
    ASSERT_EQ(video->RequestSample(nullptr), S_OK);
    // The request is accepted but must not be answered while paused. The time limit is short
    // because a passing run waits it out in full.
    EXPECT_FALSE(HasEvent(video.Get(), 300));
    // No position means going on from where the pause came. That is why the source answers with
    // started and not seeked, although it was seeked before.
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), S_OK);
    ASSERT_TRUE(ExpectSourceEvents(source.Get(),
                                   {MEUpdatedStream, MEUpdatedStream, MESourceStarted}, nullptr));
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamStarted}));
    }
    SampleInfo resumed;
    // No new request is made: this sample answers the one left waiting during the pause. It must
    // lie after the sample read at the seek, whose time is still in the older variable, and
    // without a discontinuity, since nothing was skipped.
    ASSERT_TRUE(NextSample(video.Get(), &resumed));
    EXPECT_GT(resumed.time, sample.time);
    EXPECT_FALSE(resumed.discontinuity);

    ASSERT_EQ(source->Stop(), S_OK);
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamStopped}));
    }
    ASSERT_TRUE(ExpectSourceEvents(source.Get(), {MESourceStopped}, nullptr));
    // Unlike in the pause, a request to a stopped source is refused at once and not kept. Pausing
    // is refused too, as a source can be paused only from the started state.
    EXPECT_EQ(video->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

    // From stopped a position of 0 starts, not seeks.
    const LONGLONG zero = 0;
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), &zero), S_OK);
    ASSERT_TRUE(ExpectSourceEvents(source.Get(),
                                   {MEUpdatedStream, MEUpdatedStream, MESourceStarted}, nullptr));
    for (auto &stream : streams) {
        EXPECT_TRUE(ExpectEvents(stream.Get(), {MEStreamStarted}));
    }
    ASSERT_EQ(video->RequestSample(nullptr), S_OK);
    ASSERT_TRUE(NextSample(video.Get(), &sample));
    // The run was stopped past the 3.1 s seek, so the first frame coming back shows that the start
    // really rewound.
    EXPECT_EQ(sample.time, firstVideo);

    ASSERT_EQ(source->Shutdown(), S_OK);
    ComPtr<IMFPresentationDescriptor> after;
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    EXPECT_EQ(source->CreatePresentationDescriptor(&after), MF_E_SHUTDOWN);
    EXPECT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Pause(), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Stop(), MF_E_SHUTDOWN);
    // Asked for without waiting, so that a queue still open by mistake would return at once
    // instead of hanging the test.
    EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Shutdown(), MF_E_SHUTDOWN);
    for (auto &stream : streams) {
        EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
        EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    }
    // The module may be unloaded only when none of its objects is left, so the streams, the
    // separate video reference, the source and the descriptor must all go before the question is
    // asked. Keeping any one of the module's objects would make the check below fail.
    streams.clear();
    video.Reset();
    source.Reset();
    descriptor.Reset();
    EXPECT_TRUE(ModuleCanUnload());
}

// Every track of a file of many is a stream, the default ones selected; another audio track
// selected instead of the default one gives its own samples, and two of one kind are refused.
TEST_F(WineMediaSource, DirectSourceOffersEveryTrackAndPlaysTheSelectedOne) {
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(OpenSourceDirectly(FlvPath("multitrack"), &source), S_OK);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD count = 0;
    ASSERT_EQ(descriptor->GetStreamDescriptorCount(&count), S_OK);
    ASSERT_EQ(count, 7u);
    DWORD selectedCount = 0;
    // The count is one past the last index and so stands for "none found"; the check after the
    // loop stops the test if it is still there.
    DWORD defaultAudio = count;
    std::vector<DWORD> mp3;
    std::vector<DWORD> identifiers;
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> stream;
        ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(i, &selected, &stream), S_OK);
        DWORD identifier = 0;
        ASSERT_EQ(stream->GetStreamIdentifier(&identifier), S_OK);
        identifiers.push_back(identifier);
        ComPtr<IMFMediaTypeHandler> handler;
        ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(handler->GetCurrentMediaType(&type), S_OK);
        GUID major = GUID_NULL;
        GUID subtype = GUID_NULL;
        ASSERT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
        ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        selectedCount += selected ? 1 : 0;
        if (selected && major == MFMediaType_Audio) {
            EXPECT_EQ(subtype, MFAudioFormat_AAC);
            defaultAudio = i;
        }
        if (subtype == MFAudioFormat_MP3) {
            EXPECT_FALSE(selected);
            mp3.push_back(i);
        }
    }
    EXPECT_EQ(selectedCount, 2u);
    // Sorting puts equal identifiers side by side, where adjacent_find sees them: 1, 2, 1 becomes
    // 1, 1, 2. They must differ, because the identifier is what tells one stream of a presentation
    // from another.
    std::sort(identifiers.begin(), identifiers.end());
    EXPECT_EQ(std::adjacent_find(identifiers.begin(), identifiers.end()), identifiers.end());
    ASSERT_LT(defaultAudio, count);
    ASSERT_EQ(mp3.size(), 1u);

    // Both audio streams at once: the engine reads one track of each kind.
    ASSERT_EQ(descriptor->SelectStream(mp3[0]), S_OK);
    EXPECT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), MF_E_INVALIDREQUEST);

    // The choice of tracks travels in the descriptor, so the same object is changed and handed in
    // again. The refused start must have left the source as it was: this one still announces its
    // streams as new.
    ASSERT_EQ(descriptor->DeselectStream(defaultAudio), S_OK);
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), S_OK);
    std::vector<ComPtr<IMFMediaStream>> streams;
    ASSERT_TRUE(
        ExpectSourceEvents(source.Get(), {MENewStream, MENewStream, MESourceStarted}, &streams));
    // The selection is confirmed on the stream that was really handed out, through its own
    // descriptor, and not on the one the test edited.
    ComPtr<IMFMediaStream> audio = StreamOfMajorType(streams, MFMediaType_Audio);
    ASSERT_TRUE(audio);
    ComPtr<IMFStreamDescriptor> audioDescriptor;
    ASSERT_EQ(audio->GetStreamDescriptor(&audioDescriptor), S_OK);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(audioDescriptor->GetMediaTypeHandler(&handler), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(handler->GetCurrentMediaType(&type), S_OK);
    GUID subtype = GUID_NULL;
    ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_MP3);
    ASSERT_TRUE(ExpectEvents(audio.Get(), {MEStreamStarted}));

    // The samples are MP3 frames: each begins with a frame sync.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(audio->RequestSample(nullptr), S_OK);
        // The event is taken apart by hand here because NextSample reports times and flags but not
        // the payload, which this check needs.
        ComPtr<IMFMediaEvent> event = NextEvent(audio.Get(), kEventTimeoutMs);
        ASSERT_TRUE(event);
        MediaEventType eventType = MEUnknown;
        ASSERT_EQ(event->GetType(&eventType), S_OK);
        ASSERT_EQ(eventType, MEMediaSample);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(event->GetValue(&value), S_OK);
        ComPtr<IMFSample> sample;
        if (value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
            // The query takes a reference of its own, so the sample outlives the clearing of the
            // variant below, which drops the event value's reference.
            value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
        }
        PropVariantClear(&value);
        ASSERT_TRUE(sample);
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->ConvertToContiguousBuffer(&buffer), S_OK);
        BYTE *data = nullptr;
        DWORD length = 0;
        ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
        ASSERT_GE(length, 2u);
        EXPECT_EQ(data[0], 0xFF);
        // The sync is eleven set bits: all of the first byte and the top three of the second. A
        // second byte of 0xFB masked with 0xE0 leaves 0xE0 and passes; 0x1B leaves 0 and fails.
        EXPECT_EQ(data[1] & 0xE0, 0xE0);
        buffer->Unlock();
    }
    // A source and its streams can hold on to each other, so letting go of the pointers may not be
    // enough. Shutdown is the call that takes them apart.
    source->Shutdown();
}

// Every sample to the end, then the end of each stream and of the presentation; a request
// after the end is refused.
TEST_F(WineMediaSource, DirectSourceEndsEachStreamThenThePresentation) {
    // One file with a single stream and one with two: the presentation may end only once the last
    // of its streams has ended.
    for (const char *file : {"mp3_only", "h264_aac"}) {
        SCOPED_TRACE(file);
        Probe probe;
        std::string error;
        ASSERT_TRUE(LoadProbe(file, &probe, &error)) << error;
        ComPtr<IMFMediaSource> source;
        ASSERT_EQ(OpenSourceDirectly(FlvPath(file), &source), S_OK);
        const PlayResult played = PlayDirectly(source.Get());
        EXPECT_TRUE(played.presentationEnded);
        EXPECT_EQ(played.errors, 0u);
        // Also right for mp3_only, where ffprobe lists no video packet and the source must deliver
        // none.
        EXPECT_EQ(played.videoSamples, probe.Stream(true).size());
        EXPECT_EQ(played.audioSamples, probe.Stream(false).size());
        for (HRESULT hr : played.requestsAfterEnd) {
            EXPECT_EQ(hr, MF_E_END_OF_STREAM);
        }
        source->Shutdown();
    }
}

// What the handler does with data that is not a whole FLV file.
TEST_F(WineMediaSource, BadFilesAreRefusedOrEndWithoutHanging) {
    const std::wstring directory = ScratchDirectory();
    const std::vector<uint8_t> whole = ReadWholeFile(FlvPath("h264_aac"));
    // Makes sure that the slices below lie inside the file and that the shortened copy is still
    // long enough to hold playable data.
    ASSERT_GT(whole.size(), 10000u);
    const std::vector<uint8_t> text(2000, 'x');
    // These bytes are a true beginning of an FLV file, yet with no data after them the open must
    // be refused just as it is for plain text.
    const std::vector<uint8_t> headerOnly(whole.begin(), whole.begin() + 13);
    // Nothing lines this length up with the end of a packet: 100000 bytes would be cut at 60000.
    // The source must cope with a packet that breaks off.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() * 3 / 5);
    struct BadFile {
        const char *name;
        // A reference, so the vectors above must outlive the table; they do, as they live until
        // the test returns.
        const std::vector<uint8_t> &bytes;
        HRESULT open;
    };
    for (const BadFile &bad : {BadFile{"not_flv", text, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
                               BadFile{"header_only", headerOnly, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
                               BadFile{"cut", cut, S_OK}}) {
        SCOPED_TRACE(bad.name);
        const std::wstring path = directory + L"\\" + Widen(bad.name) + L".flv";
        ASSERT_TRUE(WriteWholeFile(path, bad.bytes));
        ComPtr<IMFMediaSource> source;
        EXPECT_EQ(OpenSourceDirectly(path, &source), bad.open);
        // Set for the shortened file alone. Its end must look like a normal end of playback after
        // some video and some sound, since a caller waiting for the presentation to end would
        // otherwise wait for good.
        if (source) {
            const PlayResult played = PlayDirectly(source.Get());
            EXPECT_TRUE(played.presentationEnded);
            EXPECT_GT(played.videoSamples, 0u);
            EXPECT_GT(played.audioSamples, 0u);
            source->Shutdown();
        }
        DeleteFileW(path.c_str());
    }
}

// A byte stream that fails every read past a point: the source reports the fault and still
// ends its streams.
TEST_F(WineMediaSource, AReadFaultEndsTheStreamsWithAnError) {
    ComPtr<IMFByteStream> file;
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                           FlvPath("h264_aac").c_str(), &file),
              S_OK);
    ComPtr<FaultyByteStream> faulty;
    // The object is born with one reference, which Attach takes over. Plain assignment would add a
    // second that nobody releases.
    faulty.Attach(new FaultyByteStream(file.Get()));
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(OpenSourceOnStream(faulty.Get(), &source), S_OK);
    // Set only after the open, so that the reads which find the tracks still succeed and the fault
    // strikes during playback. In a file of 1000000 bytes, reads from 750000 on would fail.
    faulty->FailReadsFrom(FileSize(FlvPath("h264_aac")) * 3 / 4);
    const PlayResult played = PlayDirectly(source.Get());
    // Two streams are playing, but they share one byte stream, so the fault is reported once. Its
    // status must be the one the byte stream gave, not a code put in its place.
    EXPECT_EQ(played.errors, 1u);
    EXPECT_EQ(played.errorStatus, E_FAIL);
    EXPECT_TRUE(played.presentationEnded);
    EXPECT_GT(played.videoSamples, 0u);
    source->Shutdown();
}

// A file that grows while it plays: once the data has grown and the duration scan's interval has
// passed, the next request finds the longer duration, which the presentation descriptor then
// gives, after a characteristics-changed event.
TEST_F(WineMediaSource, AGrowingFileLengthensTheDuration) {
    ComPtr<IMFByteStream> file;
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                           FlvPath("h264_aac").c_str(), &file),
              S_OK);
    const uint64_t size = FileSize(FlvPath("h264_aac"));
    ComPtr<FaultyByteStream> growing;
    growing.Attach(new FaultyByteStream(file.Get()));
    // The limit must stand before the open, because the first duration is found then and should
    // cover no more than this half.
    growing->LimitLength(size / 2);
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(OpenSourceOnStream(growing.Get(), &source), S_OK);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    UINT64 before = 0;
    ASSERT_EQ(descriptor->GetUINT64(MF_PD_DURATION, &before), S_OK);
    ASSERT_EQ(StartAt(source.Get(), descriptor.Get(), nullptr), S_OK);
    std::vector<ComPtr<IMFMediaStream>> streams;
    // This also takes the start's events off the source's queue, so that the wait further down
    // begins with what the source sends afterwards.
    ASSERT_TRUE(
        ExpectSourceEvents(source.Get(), {MENewStream, MENewStream, MESourceStarted}, &streams));
    ComPtr<IMFMediaStream> video = StreamOfMajorType(streams, MFMediaType_Video);
    ASSERT_TRUE(video);

    // The order matters: the data grows first, then the interval passes, and only then comes a
    // request, which is what makes the source look again. A request made before the wait could
    // find the interval still running and change nothing.
    growing->LimitLength(size);
    // The scan looks again at most every FLV_DURATION_RESCAN_SECONDS (2 s).
    Sleep(2100);
    ASSERT_EQ(video->RequestSample(nullptr), S_OK);
    bool changed = false;
    // Other events are passed over. The loop ends with the wanted one or, when none comes within
    // the time limit, with a null pointer, and the flag tells the two apart.
    while (ComPtr<IMFMediaEvent> event = NextEvent(source.Get(), kEventTimeoutMs)) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        if (type == MESourceCharacteristicsChanged) {
            changed = true;
            break;
        }
    }
    EXPECT_TRUE(changed);
    // Asked for anew, since the descriptor taken before the growth is the one the first duration
    // was read from.
    ComPtr<IMFPresentationDescriptor> after;
    ASSERT_EQ(source->CreatePresentationDescriptor(&after), S_OK);
    UINT64 duration = 0;
    UINT64 total = 0;
    ASSERT_EQ(after->GetUINT64(MF_PD_DURATION, &duration), S_OK);
    EXPECT_EQ(after->GetUINT64(MF_PD_TOTAL_FILE_SIZE, &total), S_OK);
    // The file must have gained more than 2 s, so a small correction of the first estimate does
    // not pass for growth. The comparison with ffprobe further down then checks the new value
    // itself.
    EXPECT_GT(duration, before + 20000000) << before;
    EXPECT_EQ(total, size);
    std::vector<CompactFields> format;
    ASSERT_TRUE(ReadCompact(DataPath(L"h264_aac.format"), &format));
    ASSERT_FALSE(format.empty());
    EXPECT_NEAR(double(duration) / 1e7, std::strtod(format.front()["duration"].c_str(), nullptr),
                0.1);
    source->Shutdown();
}

// Cancelled at once, the open either never makes a source or hands one that works; the
// callback comes either way.
TEST_F(WineMediaSource, CancelledOpenStillCallsBack) {
    ComPtr<IMFByteStreamHandler> handler;
    ASSERT_EQ(CoCreateInstance(kHandlerClsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFByteStreamHandler, &handler),
              S_OK);
    ComPtr<IMFByteStream> file;
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                           FlvPath("h264_aac").c_str(), &file),
              S_OK);
    ComPtr<OpenCallback> callback;
    // As with the byte streams above, Attach takes over the reference the callback is born with.
    callback.Attach(new OpenCallback());
    ComPtr<IUnknown> cookie;
    ASSERT_EQ(handler->BeginCreateObject(file.Get(), nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr,
                                         &cookie, callback.Get(), nullptr),
              S_OK);
    ASSERT_TRUE(cookie);
    // The cancel races with an open that may already be finished. It must succeed in both cases;
    // which of them happened shows in the status fetched below.
    EXPECT_EQ(handler->CancelObjectCreation(cookie.Get()), S_OK);
    // The wait comes first because the callback has no result to hand over before it has been
    // called.
    ASSERT_TRUE(callback->Wait(kEventTimeoutMs));
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    const HRESULT hr = handler->EndCreateObject(callback->Result(), &type, &object);
    callback->Clear();
    EXPECT_TRUE(hr == MF_E_OPERATION_CANCELLED || hr == S_OK) << HrText(hr);
    // If the open won the race, the caller owns a real source and has to shut it down like any
    // other.
    if (SUCCEEDED(hr)) {
        ComPtr<IMFMediaSource> source;
        ASSERT_EQ(object.As(&source), S_OK);
        EXPECT_EQ(source->Shutdown(), S_OK);
    }
    // The handler makes media sources and nothing else. A request for another kind of object is
    // refused by the call itself, so no callback is waited for here.
    EXPECT_EQ(handler->BeginCreateObject(file.Get(), nullptr, MF_RESOLUTION_BYTESTREAM, nullptr,
                                         nullptr, callback.Get(), nullptr),
              E_INVALIDARG);
}

// Wine's 32-bit AAC decoder (the i386 build of the same decoder) rounds some of its floats
// otherwise than the 64-bit ffmpeg that made the lists; those frames are compared sample by
// sample instead.
#ifdef _WIN64
constexpr bool kSoundRoundsOtherwise = false;
#else
constexpr bool kSoundRoundsOtherwise = true;
#endif
// Full scale is 1.0 in these floats. One step of 16-bit sound is 1/32768, about 3e-5, so the
// difference allowed is some thirty times smaller than that.
constexpr float kSoundTolerance = 1e-6f;

// The largest difference between the floats of two byte runs from `at` on; every float past
// the end of `reference` counts as 1.
float LargestDifference(const std::vector<uint8_t> &decoded, const std::vector<uint8_t> &reference,
                        size_t at, size_t size) {
    float largest = 0;
    // Goes through whole floats only; up to three bytes left at the end of the range are not
    // looked at. The caller must keep the range inside the decoded bytes, as only the reference is
    // checked for length.
    for (size_t i = at; i + sizeof(float) <= at + size; i += sizeof(float)) {
        if (i + sizeof(float) > reference.size()) {
            // Far above the tolerance, so a reference that is missing or too short makes the frame
            // fail rather than count as equal.
            return 1;
        }
        float a = 0;
        float b = 0;
        // The bytes are copied into a float instead of being read through a cast pointer, which
        // alignment and aliasing rules would not allow for a byte buffer.
        std::memcpy(&a, decoded.data() + i, sizeof(float));
        std::memcpy(&b, reference.data() + i, sizeof(float));
        largest = std::max(largest, std::fabs(a - b));
    }
    return largest;
}

// Decoded by Wine's decoders behind the source reader, every picture and every sound frame that
// comes out equals ffmpeg's decode of the file, in order. Wine's drain is a stub, so the last
// frames may stay in its decoder: most of them must come out.
TEST_F(WineMediaSource, WinesDecodersGiveFfmpegsFramesThroughTheSourceReader) {
    struct DecodeCase {
        const char *file;
        bool video;
        GUID native;
        GUID output;
        const char *kind;  // of the framemd5 list
    };
    const DecodeCase cases[] = {
        {"h264_aac", true, MFVideoFormat_H264, MFVideoFormat_I420, "video"},
        {"h264_aac", false, MFAudioFormat_AAC, MFAudioFormat_Float, "audio"},
        {"aac_only", false, MFAudioFormat_AAC, MFAudioFormat_Float, "audio"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.kind);
        const std::vector<FrameHash> expected = LoadFrameHashes(c.file, c.kind);
        // Without this an absent list would pass: no frames expected, none compared, and 0 is at
        // least three quarters of 0.
        ASSERT_FALSE(expected.empty());
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(OpenSourceReader(FlvPath(c.file), &reader), S_OK);
        const DWORD stream = c.video ? DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)
                                     : DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
        ComPtr<IMFMediaType> native;
        ASSERT_EQ(reader->GetNativeMediaType(stream, 0, &native), S_OK);
        GUID subtype = GUID_NULL;
        native->GetGUID(MF_MT_SUBTYPE, &subtype);
        // Checked before a decoder is asked for. Wine has another source for such files, and
        // frames that came from it would say nothing about this module.
        ASSERT_EQ(GuidText(subtype), GuidText(c.native)) << "not this module's source";
        ComPtr<IMFMediaType> output;
        ASSERT_EQ(MFCreateMediaType(&output), S_OK);
        // Two attributes are enough: the reader looks for a decoder from the native type to this
        // subtype and fills in size, rate and the rest itself.
        output->SetGUID(MF_MT_MAJOR_TYPE, c.video ? MFMediaType_Video : MFMediaType_Audio);
        output->SetGUID(MF_MT_SUBTYPE, c.output);
        ASSERT_EQ(reader->SetCurrentMediaType(stream, nullptr, output.Get()), S_OK);

        const std::vector<ReadSampleRecord> samples = ReadAllSamples(reader.Get(), stream, true);
        std::vector<FrameHash> decoded;
        std::vector<uint8_t> sound;
        if (c.video) {
            for (const ReadSampleRecord &sample : samples) {
                // For video one sample is one picture, so each is hashed whole; sound needs the
                // cutting done below.
                decoded.push_back(
                    {sample.bytes.size(), Md5Text(sample.bytes.data(), sample.bytes.size())});
            }
        } else {
            // The decoder's output cut where ffmpeg's frames end.
            for (const ReadSampleRecord &sample : samples) {
                sound.insert(sound.end(), sample.bytes.begin(), sample.bytes.end());
            }
            // The decoder's samples need not end where ffmpeg's frames do, so the sound is joined
            // and cut anew. With 20000 bytes and frames of 8192, two frames are hashed and the
            // 3616 bytes left over are dropped. The subtraction cannot wrap, as the offset moves
            // on only after a whole frame was found to fit.
            size_t at = 0;
            for (const FrameHash &frame : expected) {
                if (sound.size() - at < frame.size) {
                    break;
                }
                decoded.push_back({frame.size, Md5Text(sound.data() + at, frame.size)});
                at += frame.size;
            }
        }
        // The comparison below takes its index from the decoded frames and uses it on the expected
        // ones, so extra pictures must stop the test here.
        ASSERT_LE(decoded.size(), expected.size());
        // ffmpeg's sound as 32-bit floats, for the frames a 32-bit decoder rounds otherwise.
        const std::vector<uint8_t> reference =
            c.video ? std::vector<uint8_t>()
                    : ReadWholeFile(DataPath(Widen(c.file) + L".audio.f32"));
        size_t equal = 0;
        size_t rounded = 0;
        float largest = 0;
        // The byte offset of the current frame, the same in the decoder's sound and in ffmpeg's.
        // It has to move on after equal frames too, or the next rounded frame would be compared at
        // the wrong place.
        size_t at = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(decoded[i].size, expected[i].size);
            if (decoded[i].md5 == expected[i].md5) {
                ++equal;
            } else if (!c.video && kSoundRoundsOtherwise) {
                const float difference = LargestDifference(sound, reference, at, decoded[i].size);
                largest = std::max(largest, difference);
                // A frame whose hash differs still counts as good if each of its floats is close
                // enough. Video never comes this way: a single differing byte in a picture is a
                // failure.
                EXPECT_LE(difference, kSoundTolerance);
                ++rounded;
            } else {
                ADD_FAILURE() << "frame " << i << " differs from ffmpeg's";
            }
            at += decoded[i].size;
        }
        // Whole-number arithmetic: of 250 expected frames at least 187 must come out.
        EXPECT_GE(decoded.size(), expected.size() * 3 / 4);
        // Printed on success too, so that a run shows how many frames stayed in the decoder and
        // how far the rounding went, neither of which a passing check tells.
        std::printf(
            "decode %s %s: %zu of ffmpeg's %zu frames came out, %zu of them equal, %zu "
            "within %g\n",
            c.file, c.kind, decoded.size(), expected.size(), equal, rounded, largest);
    }
}

// The media session, with Wine's AAC decoder between this module's source and a sample
// grabber, plays a file of sound alone to its end.
TEST_F(WineMediaSource, MediaSessionPlaysSoundToTheEnd) {
    ComPtr<IMFSourceResolver> resolver;
    ASSERT_EQ(MFCreateSourceResolver(&resolver), S_OK);
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    // The path goes through the resolver and so through the registration, as in an ordinary
    // player, instead of through a handler the test creates.
    ASSERT_EQ(resolver->CreateObjectFromURL(FlvPath("aac_only").c_str(), MF_RESOLUTION_MEDIASOURCE,
                                            nullptr, &type, &object),
              S_OK);
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(object.As(&source), S_OK);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ComPtr<IMFStreamDescriptor> stream;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> native;
    BOOL selected = FALSE;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    // The file has sound alone, so index 0 is the audio stream.
    ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(0, &selected, &stream), S_OK);
    ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
    ASSERT_EQ(handler->GetCurrentMediaType(&native), S_OK);
    GUID subtype = GUID_NULL;
    native->GetGUID(MF_MT_SUBTYPE, &subtype);
    ASSERT_EQ(GuidText(subtype), GuidText(MFAudioFormat_AAC)) << "not this module's source";

    ComPtr<IMFMediaType> output;
    ASSERT_EQ(MFCreateMediaType(&output), S_OK);
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    output->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    output->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    output->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
    output->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    // The values must agree with one another: 2 channels of 32 bits make 8 bytes for each sample
    // frame, and 44100 of those a second make 352800 bytes.
    output->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 8);
    output->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 8 * 44100);
    const SessionResult played = PlayThroughSession(source.Get(), output.Get(), 60000);
    EXPECT_TRUE(played.ended) << HrText(played.status);
    // The sum of ffmpeg's frame sizes, in the same float format as the grabber's type, so the two
    // byte counts can be compared directly.
    uint64_t expected = 0;
    for (const FrameHash &frame : LoadFrameHashes("aac_only", "audio")) {
        expected += frame.size;
    }
    // Guards against a missing list, with which the lower limit below would be 0 and hold for
    // silence as well.
    EXPECT_GT(expected, 0u);
    EXPECT_GE(played.bytes, expected * 3 / 4);
    // The lower limit leaves room for what stays in the decoder at the end; this upper one catches
    // sound that was delivered twice.
    EXPECT_LE(played.bytes, expected);
    std::printf("session aac_only: %zu samples, %llu of ffmpeg's %llu bytes\n", played.samples,
                static_cast<unsigned long long>(played.bytes),
                static_cast<unsigned long long>(expected));
    // Ending the session does not end the source: whoever created the source has to shut it down.
    source->Shutdown();
}

}  // namespace
