// The DirectShow subset of the native build: interfaces with their methods in the SDK's order,
// the structures with the SDK's x64 layouts, and the media type, format, time format and class
// identifiers with their real values (storage in guids.cpp).
#pragma once

#include "platform/native/com.h"

// ---------------------------------------------------------------------------------------------
// Identifiers

EXTERN_C const GUID MEDIATYPE_Video;
EXTERN_C const GUID MEDIATYPE_Audio;
EXTERN_C const GUID MEDIATYPE_Stream;
EXTERN_C const GUID MEDIASUBTYPE_PCM;
EXTERN_C const GUID MEDIASUBTYPE_DOLBY_AC3;
EXTERN_C const GUID FORMAT_None;
EXTERN_C const GUID FORMAT_VideoInfo;
EXTERN_C const GUID FORMAT_VideoInfo2;
EXTERN_C const GUID FORMAT_WaveFormatEx;
EXTERN_C const GUID FORMAT_MPEGVideo;
EXTERN_C const GUID FORMAT_MPEG2Video;
EXTERN_C const GUID TIME_FORMAT_NONE;
EXTERN_C const GUID TIME_FORMAT_FRAME;
EXTERN_C const GUID TIME_FORMAT_BYTE;
EXTERN_C const GUID TIME_FORMAT_SAMPLE;
EXTERN_C const GUID TIME_FORMAT_FIELD;
EXTERN_C const GUID TIME_FORMAT_MEDIA_TIME;
EXTERN_C const CLSID CLSID_AsyncReader;
EXTERN_C const CLSID CLSID_FilterGraph;
EXTERN_C const CLSID CLSID_FilterMapper2;
EXTERN_C const CLSID CLSID_MemoryAllocator;
// The category that filter registration falls under: RegisterFilter and UnregisterFilter take a
// category identifier, not a filter's class identifier, in pclsidCategory.
EXTERN_C const CLSID CLSID_LegacyAmFilterCategory;

EXTERN_C const IID IID_IPin;
EXTERN_C const IID IID_IEnumPins;
EXTERN_C const IID IID_IEnumMediaTypes;
EXTERN_C const IID IID_IFilterGraph;
EXTERN_C const IID IID_IGraphBuilder;
EXTERN_C const IID IID_IEnumFilters;
EXTERN_C const IID IID_IMediaFilter;
EXTERN_C const IID IID_IBaseFilter;
EXTERN_C const IID IID_IReferenceClock;
EXTERN_C const IID IID_IMediaSample;
EXTERN_C const IID IID_IMemAllocator;
EXTERN_C const IID IID_IMemInputPin;
EXTERN_C const IID IID_IAMovieSetup;
EXTERN_C const IID IID_IMediaSeeking;
EXTERN_C const IID IID_IQualityControl;
EXTERN_C const IID IID_IAsyncReader;
EXTERN_C const IID IID_IFilterMapper2;
EXTERN_C const IID IID_IMediaEventSink;
EXTERN_C const IID IID_IFileSourceFilter;
EXTERN_C const IID IID_IMoniker;
EXTERN_C const IID IID_IEnumMoniker;
EXTERN_C const IID IID_IBindCtx;
EXTERN_C const IID IID_IAMStreamSelect;

// Room for the text StringFromGUID2 writes: 32 hexadecimal digits, 4 hyphens and 2 braces make 38
// characters, and the terminating null makes 39.
#define CHARS_IN_GUID 39
// Counts characters with the terminating null, so a longer name has to be cut to 127 before it
// fits PIN_INFO::achName.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

typedef DWORD FOURCC;
// The first character lands in the lowest byte, so the code reads in order in little-endian
// memory: 'A','V','C','1' gives 0x31435641. The cast to BYTE comes before the widening because a
// negative char would otherwise be sign-extended and set the bits of the later characters.
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                             \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) | \
     ((DWORD)(BYTE)(ch3) << 24))
#define mmioFOURCC(ch0, ch1, ch2, ch3) MAKEFOURCC(ch0, ch1, ch2, ch3)

// ---------------------------------------------------------------------------------------------
// Format blocks

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT *LPRECT;

#pragma pack(push, 1)
// Packed to 18 bytes. With natural alignment the size would be 20, and codec data placed right
// after cbSize would be looked for two bytes too far on.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // The bytes of one indivisible unit. For PCM it is channels times bits / 8: stereo at 16 bits
    // gives 4, and at 44100 samples per second nAvgBytesPerSec is then 176400.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes of codec data that follow this structure, not counting its own 18; a format block
    // therefore needs 18 + cbSize bytes, which is to be checked against cbFormat before the extra
    // data is read.
    WORD cbSize;
};
#pragma pack(pop)
typedef WAVEFORMATEX *PWAVEFORMATEX;
typedef WAVEFORMATEX *LPWAVEFORMATEX;

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_RAW_AAC1 0x00ff
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_DVM 0x2000
#define WAVE_FORMAT_OPUS 0x704f
#define WAVE_FORMAT_SPEEX_VOICE 0xa109
#define WAVE_FORMAT_FLAC 0xf1ac
#define WAVE_FORMAT_MPEG_HEAAC 0x1610

#pragma pack(push, 1)
// 30 bytes when packed: 18 of wfx and 12 of its own. Natural alignment would pad the end to 32,
// and sizeof would no longer agree with wfx.cbSize.
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
#pragma pack(pop)

// The value for wfx.cbSize: 2 + 4 + 2 + 2 + 2 bytes after the embedded WAVEFORMATEX.
#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_FLAG_PADDING_ISO 0x00000000

// The fields fall on their natural boundaries and add up to 40 bytes, so no packing is needed.
// biSize holds the size of the header, without any colour table or codec data behind it.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // For uncompressed RGB the sign gives the row order: positive is bottom-up, negative is
    // top-down. Code that computes a buffer size needs the absolute value.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    // Either one of the BI_ values or a FOURCC as MAKEFOURCC builds it; the two share this one
    // field.
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
typedef BITMAPINFOHEADER *PBITMAPINFOHEADER;
typedef BITMAPINFOHEADER *LPBITMAPINFOHEADER;

#define BI_RGB 0L
// Three DWORD colour masks follow the header, so the format block is longer than the structure
// alone.
#define BI_BITFIELDS 3L

// 88 bytes, with bmiHeader at offset 48. The bitmap header stays last because a palette, colour
// masks or codec data continue directly behind it in the format block.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // In units of 100 ns: 25 frames per second is 10,000,000 / 25 = 400,000. Zero means that the
    // duration is not known, so test it before dividing by it.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

// Begins like VIDEOINFOHEADER, but the added fields move bmiHeader from offset 48 to 72 and the
// size to 112. The format type must therefore be compared before a format block is cast to either
// one.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // The shape of the whole displayed picture, not of one pixel: a 720 x 576 picture shown as
    // widescreen has 16 here and 9 in the next field.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Both names refer to the same four bytes, so setting the control flags also sets dwReserved1.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};

// VIDEOINFOHEADER2.dwControlFlags: with AMCONTROL_COLORINFO_PRESENT the upper 24 bits hold the
// colour fields of an extended format at their own bit positions.
#define AMCONTROL_USED 0x00000001
// Bit 7 lies in the low byte, outside the 24 bits of colour fields, and goes together with
// AMCONTROL_USED: 0x80 | 0x01 = 0x81 below the colour bits.
#define AMCONTROL_COLORINFO_PRESENT 0x00000080

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    // Length of the sequence header in bytes, not in DWORD elements.
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    // The first element of an array that runs on past the structure. It starts at offset 132 while
    // sizeof is 136, so a block with a 40-byte sequence header takes 132 + 40 = 172 bytes; adding
    // 40 to sizeof would count the first four bytes twice.
    DWORD dwSequenceHeader[1];
};

// ---------------------------------------------------------------------------------------------
// Structures and enumerations of the interfaces

struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IMoniker;
struct IEnumMoniker;

// Holds two owned resources, pUnk and pbFormat. Plain assignment copies only the pointers, after
// which freeing both records would release the same block twice; CopyMediaType or CMediaType makes
// a separate copy. On x64, padding before each pointer brings the size to 88 bytes.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Has a meaning only with bFixedSizeSamples set; CMediaType::GetSampleSize answers 0
    // otherwise, whatever is stored here.
    ULONG lSampleSize;
    // Tells which structure pbFormat points to, for example VIDEOINFOHEADER for FORMAT_VideoInfo.
    // A reader checks this and cbFormat before casting.
    GUID formattype;
    IUnknown *pUnk;
    // The whole length of the block, trailing data included: 30 for an MPEGLAYER3WAVEFORMAT, not
    // 18.
    ULONG cbFormat;
    BYTE *pbFormat;
};

enum PIN_DIRECTION {
    PINDIR_INPUT = 0,
    PINDIR_OUTPUT = 1,
};

// QueryPinInfo fills pFilter with a reference that the caller has to release; forgetting it keeps
// the filter alive after the graph is gone.
struct PIN_INFO {
    IBaseFilter *pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    // Comes from QueryFilterInfo with a reference for the caller to release, and is null while the
    // filter is in no graph.
    IFilterGraph *pGraph;
};

// A filter passes through State_Paused on the way between stopped and running, in both directions;
// that is where streaming resources are set up.
enum FILTER_STATE {
    State_Stopped = 0,
    State_Paused = 1,
    State_Running = 2,
};

// cbBuffer does not include cbPrefix, the bytes reserved in front of the address that GetPointer
// returns. cbAlign applies to the buffer address, with 1 for no special alignment.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Without this flag GetBuffer blocks until a sample is free or the allocator is decommitted; with
// it the call fails at once when there is none.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

enum QualityMessageType {
    Famine = 0,
    Flood = 1,
};

struct Quality {
    QualityMessageType Type;
    // The rate asked for, in thousandths of the present one: 800 asks for 80 percent of the data,
    // 1000 for no change.
    LONG Proportion;
    // How late the sample was, in 100 ns units; a negative value means it came early.
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

// The lowest two bits are one number, not two flags: 0x3 is incremental positioning and not
// absolute plus relative. Mask before comparing: 0x5 & 0x3 = 0x1 is absolute positioning, with
// AM_SEEKING_SeekToKeyFrame left over. The higher bits are independent flags.
enum AM_SEEKING_SeekingFlags {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    // An offset from the present value of the same position.
    AM_SEEKING_RelativePositioning = 0x2,
    // For the stop position only: an offset from the current position, so a current of 50,000,000
    // and a stop of 20,000,000 end at 70,000,000.
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    // Asks SetPositions to write the resulting position back through the pointer it was given,
    // which makes that argument an output as well.
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20,
};
typedef AM_SEEKING_SeekingFlags AM_SEEKING_SEEKING_FLAGS;

// Independent bits that are combined with OR and tested with AND. With 0x37 supported and 0x9
// asked, CheckCapabilities leaves 0x1 and answers S_FALSE, since only part of the request is met.
enum AM_SEEKING_SeekingCapabilities {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100,
};
typedef AM_SEEKING_SeekingCapabilities AM_SEEKING_SEEKING_CAPABILITIES;

// Filter registration.
enum {
    // The graph builder tries candidates of higher merit first and leaves out those at
    // MERIT_DO_NOT_USE or below. Both compressor values lie below that limit, so compressors are
    // not inserted automatically.
    MERIT_PREFERRED = 0x800000,
    MERIT_NORMAL = 0x600000,
    MERIT_UNLIKELY = 0x400000,
    MERIT_DO_NOT_USE = 0x200000,
    MERIT_SW_COMPRESSOR = 0x100000,
    MERIT_HW_COMPRESSOR = 0x100050,
};

struct REGPINTYPES {
    const CLSID *clsMajorType;
    const CLSID *clsMinorType;
};

struct REGFILTERPINS {
    // Points to non-const characters, so a string literal needs a writable array or a cast in C++.
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID *clsConnectsToFilter;
    const WCHAR *strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
};

struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};

// The BOOL fields of REGFILTERPINS as bits for REGFILTERPINS2::dwFlags. An output pin that may be
// absent or appear several times is 0x8 | 0x4 | 0x1 = 0xD.
enum {
    REG_PINFLAG_B_ZERO = 0x1,
    REG_PINFLAG_B_RENDERER = 0x2,
    REG_PINFLAG_B_MANY = 0x4,
    REG_PINFLAG_B_OUTPUT = 0x8,
};

struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM *lpMedium;
    const CLSID *clsPinCategory;
};

// dwVersion 1 uses rgPins, version 2 rgPins2.
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    union {
        // Both arms have the same layout, a count and a pointer, but the array elements differ in
        // type and size. dwVersion has to match the arm that was filled, or the array would be
        // read with the wrong stride.
        struct {
            ULONG cPins;
            const REGFILTERPINS *rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2 *rgPins2;
        };
    };
};

// Event codes for IMediaEventSink::Notify.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// The error events carry the HRESULT of the failure in the first event parameter.
#define EC_ERRORABORT 0x03
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_LENGTH_CHANGED 0x1E

// ---------------------------------------------------------------------------------------------
// Interfaces. Monikers and bind contexts are only passed through, so they stay opaque.

struct IBindCtx : public IUnknown {};
struct IMoniker : public IUnknown {};
struct IEnumMoniker : public IUnknown {};

// Callers reach a method by its slot in the virtual table, so moving or inserting one breaks
// modules built with the earlier order. The same holds for the interfaces below.
struct IPin : public IUnknown {
    // Called on the output pin, which then calls ReceiveConnection on the other one with a
    // complete type. pmt may be null or partially specified, in which case it only narrows the
    // choice of types.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin *pConnector,
                                                        const AM_MEDIA_TYPE *pmt) = 0;
    // Breaks this pin's side only; the peer needs a call of its own, or it still counts as
    // connected.
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin **pPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE *pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO *pInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION *pPinDir) = 0;
    // The string is allocated with CoTaskMemAlloc and freed by the caller. IBaseFilter::FindPin
    // turns it back into the pin.
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR *Id) = 0;
    // A refusal can be S_FALSE, which SUCCEEDED accepts; compare the result with S_OK.
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE *pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin **apPin, ULONG *nPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    // Arrives on another thread than the samples, possibly while Receive is blocked. It must not
    // wait for the lock that Receive holds, because it is what makes the blocked call return.
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    // Time stamps of the samples that follow count from tStart, so a sample stamped 0 after a seek
    // to 50,000,000 belongs to that position.
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                 double dRate) = 0;
};

struct IEnumPins : public IUnknown {
    // S_FALSE reports fewer pins than asked for, so a loop continues while the result equals S_OK.
    // The returned pins carry references to release, and pcFetched may be null only when cPins is
    // 1.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins **ppEnum) = 0;
};

struct IEnumMediaTypes : public IUnknown {
    // The caller owns the returned records and frees them with DeleteMediaType; CoTaskMemFree
    // alone would leak the format block.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes,
                                           ULONG *pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes **ppEnum) = 0;
};

struct IFilterGraph : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *pFilter, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *pFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter **ppFilter) = 0;
    // Connects the two pins with no filter in between, unlike IGraphBuilder::Connect, which may
    // insert others.
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *ppinOut, IPin *ppinIn,
                                                    const AM_MEDIA_TYPE *pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin *ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin *ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : public IFilterGraph {
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin *ppinOut, IPin *ppinIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin *ppinOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName,
                                                      LPCWSTR lpcwstrFilterName,
                                                      IBaseFilter **ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};

struct IEnumFilters : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter **ppFilter,
                                           ULONG *pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters **ppEnum) = 0;
};

struct IMediaFilter : public IPersist {
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // tStart is the clock time at which stream time is zero. A sample stamped 400,000 in a run
    // started at 50,000,000 is due when the clock shows 50,400,000.
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) = 0;
    // A null clock is allowed and means running without synchronisation, as fast as the data
    // moves.
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock *pClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock **pClock) = 0;
};

struct IBaseFilter : public IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins **ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin **ppPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO *pInfo) = 0;
    // The filter keeps pGraph without a reference, since the graph already holds the filter and
    // the two would keep each other alive. A null graph tells the filter that it has been removed.
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR *pVendorInfo) = 0;
};

struct IReferenceClock : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *pTime) = 0;
    // Signals the event once, when the clock reaches baseTime + streamTime. HEVENT is an integer
    // type, so an event handle has to be cast.
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                                 HEVENT hEvent, DWORD_PTR *pdwAdviseCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime,
                                                     REFERENCE_TIME periodTime,
                                                     HSEMAPHORE hSemaphore,
                                                     DWORD_PTR *pdwAdviseCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaSample : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE **ppBuffer) = 0;
    // Returns the capacity directly, not an HRESULT; GetActualDataLength gives how much of it is
    // filled.
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *pTimeStart,
                                              REFERENCE_TIME *pTimeEnd) = 0;
    // Null pointers remove the time stamps, which is different from stamping the sample with 0.
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *pTimeStart,
                                              REFERENCE_TIME *pTimeEnd) = 0;
    // Answers S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK;
    // IsPreroll and IsDiscontinuity work alike.
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
    // S_FALSE and a null type mean that the format is unchanged since the previous sample.
    // Otherwise the caller receives a copy to free with DeleteMediaType.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) = 0;
};

struct IMemAllocator : public IUnknown {
    // pActual may differ from the request, so the caller checks what was granted, as
    // DecideBufferSize has to. The properties cannot change while the allocator is committed.
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *pRequest,
                                                    ALLOCATOR_PROPERTIES *pActual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES *pProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Also makes threads waiting in GetBuffer return with a failure, which lets a streaming thread
    // end when the filter stops.
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                                                REFERENCE_TIME *pEndTime, DWORD dwFlags) = 0;
    // Called by the sample on its last Release, not by the code that uses the sample.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample *pBuffer) = 0;
};

struct IMemInputPin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **ppAllocator) = 0;
    // Tells the input pin which allocator was finally chosen, possibly not the one it offered
    // through GetAllocator. With bReadOnly set, it must not change the contents of the samples.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *pAllocator,
                                                      BOOL bReadOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) = 0;
    // S_FALSE means that no more samples are wanted, though it passes SUCCEEDED. A pin that keeps
    // the sample beyond the call takes its own reference.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample *pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample **pSamples, LONG nSamples,
                                                      LONG *nSamplesProcessed) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};

struct IAMovieSetup : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;
};

struct IMediaSeeking : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD *pCapabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD *pCapabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID *pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID *pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID *pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID *pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID *pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG *pDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG *pStop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG *pCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG *pTarget,
                                                        const GUID *pTargetFormat, LONGLONG Source,
                                                        const GUID *pSourceFormat) = 0;
    // The position pointers may be null when the matching flags are AM_SEEKING_NoPositioning.
    // CPinSeeking passes this call on as SetPositionsFromPin, so that a request reaching several
    // pins can be carried out once.
    virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags,
                                                   LONGLONG *pStop, DWORD dwStopFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double *pdRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG *pllPreroll) = 0;
};

typedef DWORD LCID;

enum _AMSTREAMSELECTINFOFLAGS {
    AMSTREAMSELECTINFO_ENABLED = 0x1,
    AMSTREAMSELECTINFO_EXCLUSIVE = 0x2
};
enum _AMSTREAMSELECTENABLEFLAGS {
    AMSTREAMSELECTENABLE_ENABLE = 0x1,
    AMSTREAMSELECTENABLE_ENABLEALL = 0x2
};

struct IAMStreamSelect : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Count(DWORD *pcStreams) = 0;
    virtual HRESULT STDMETHODCALLTYPE Info(LONG lIndex, AM_MEDIA_TYPE **ppmt, DWORD *pdwFlags,
                                           LCID *plcid, DWORD *pdwGroup, WCHAR **ppszName,
                                           IUnknown **ppObject, IUnknown **ppUnk) = 0;
    // Flags of 0 disable the streams of the group that lIndex belongs to, while
    // AMSTREAMSELECTENABLE_ENABLE selects the one stream.
    virtual HRESULT STDMETHODCALLTYPE Enable(LONG lIndex, DWORD dwFlags) = 0;
};

struct IQualityControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter *pSelf, Quality q) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl *piqc) = 0;
};

struct IAsyncReader : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator *pPreferred,
                                                       ALLOCATOR_PROPERTIES *pProps,
                                                       IMemAllocator **ppActual) = 0;
    // Queues a read and returns; WaitForNext delivers it with the same dwUser. The sample's times
    // hold the byte range multiplied by 10,000,000, so a read from byte 4096 starts at
    // 40,960,000,000.
    virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample *pSample, DWORD_PTR dwUser) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                                                  DWORD_PTR *pdwUser) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample *pSample) = 0;
    // Takes a plain byte position, without the scaling of Request and SyncReadAligned, and needs
    // no alignment. S_FALSE reports that the end of the data cut the read short.
    virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength,
                                               BYTE *pBuffer) = 0;
    // pAvailable can be less than pTotal while a source is still arriving; reads beyond it may
    // block.
    virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG *pTotal, LONGLONG *pAvailable) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
};

struct IFilterMapper2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                                     LPCWSTR Description) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID *pclsidCategory,
                                                       LPCOLESTR szInstance, REFCLSID Filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                                     IMoniker **ppMoniker,
                                                     const CLSID *pclsidCategory,
                                                     LPCOLESTR szInstance,
                                                     const REGFILTER2 *prf2) = 0;
    // The type arrays hold pairs of major type and subtype, and the counts are of pairs:
    // cInputTypes of 2 means four GUIDs.
    virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(
        IEnumMoniker **ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
        DWORD cInputTypes, const GUID *pInputTypes, const REGPINMEDIUM *pMedIn,
        const CLSID *pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
        const GUID *pOutputTypes, const REGPINMEDIUM *pMedOut, const CLSID *pPinCategoryOut) = 0;
};

struct IMediaEventSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                             LONG_PTR EventParam2) = 0;
};

struct IFileSourceFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE *pmt) = 0;
    // The file name is allocated with CoTaskMemAlloc for the caller to free, and so is the format
    // block placed in pmt.
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR *ppszFileName, AM_MEDIA_TYPE *pmt) = 0;
};
