// Facts about the Windows SDK that the native stand-ins must reproduce: the layouts of the
// structures that cross module boundaries, the numeric values of result codes and flags, and
// the values of the identifiers. The same header compiles against the mingw-w64 SDK headers for
// x64 and for x86, and against the stand-ins; the layouts and values are checked at compile
// time, the identifiers (link-time constants) by OstrelGuidChecks at run time.
#pragma once

#include <cstddef>

#include "platform/media_content.h"
#include "platform/property_system.h"
#include "platform/win32.h"

// Basic types.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4, "integer sizes");
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4, "integer sizes");
// REFERENCE_TIME counts 100 ns units. In 32 bits it would overflow after less than four minutes.
static_assert(sizeof(HRESULT) == 4 && sizeof(LONGLONG) == 8 && sizeof(REFERENCE_TIME) == 8,
              "integer sizes");
// These two follow the pointer, unlike LONG, so a pointer cast to LONG_PTR and back keeps its
// upper half on x64.
static_assert(sizeof(LONG_PTR) == sizeof(void *) && sizeof(SIZE_T) == sizeof(void *),
              "pointer-sized integers");
// The sign of a 32-bit LONG carries meaning, for FAILED tests whether a result is negative,
// whereas DWORD must turn -1 into 0xFFFFFFFF.
static_assert(static_cast<LONG>(-1) < 0 && static_cast<DWORD>(-1) > 0, "signedness");

// A structure that holds a pointer has one layout per pointer size: x64's, which the 64-bit
// native build shares, and x86's. Format blocks hold none and are the same on both.
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "x64 or x86 pointers");
// Picks the expected size or offset for the pointer size being compiled. The assertion above
// admits 8 and 4 only, so anything but 8 here is x86. Being constexpr, it can stand inside
// static_assert.
constexpr size_t OstrelX64OrX86(size_t x64, size_t x86) {
    return sizeof(void *) == 8 ? x64 : x86;
}

// 4 + 2 + 2 + 8 bytes without padding. Data1 must therefore be a 4-byte type; with an 8-byte long
// the structure would grow.
static_assert(sizeof(GUID) == 16, "GUID");
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
                  offsetof(GUID, Data4) == 8,
              "GUID");

// Format blocks.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
// cbSize ends at byte 18, and the codec's extra bytes begin right there. Without packing the size
// would be rounded up to 20 and the extra data would be looked for two bytes too late.
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2 &&
                  offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
                  offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
                  offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
                  offsetof(WAVEFORMATEX, wBitsPerSample) == 14 &&
                  offsetof(WAVEFORMATEX, cbSize) == 16,
              "WAVEFORMATEX");
// The extra fields take 2 + 4 + 2 + 2 + 2 = 12 bytes and start at 18 without a gap. Packing keeps
// fdwFlags at 20 and the total at 30, so these 12 bytes can be copied out as they stand.
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 18 + MPEGLAYER3_WFX_EXTRA_BYTES &&
                  offsetof(MPEGLAYER3WAVEFORMAT, wID) == 18 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags) == 20 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize) == 24 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nFramesPerBlock) == 26 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay) == 28,
              "MPEGLAYER3WAVEFORMAT");
// The values behind wID 1 and fdwFlags 0 at the start of MP3 extra data.
static_assert(MPEGLAYER3_ID_MPEG == 1 && MPEGLAYER3_FLAG_PADDING_ISO == 0, "MPEG layer 3 values");

// Four LONGs. Two RECTs open the video format blocks, which is why dwBitRate comes at 32 there.
static_assert(sizeof(RECT) == 16, "RECT");

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER");
// biPlanes and biBitCount are 2-byte fields that share the 4 bytes from 12 to 16; the others named
// here take 4 bytes each. Offsets are checked besides the size because swapping two equal fields
// would leave the size at 40.
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4 &&
                  offsetof(BITMAPINFOHEADER, biHeight) == 8 &&
                  offsetof(BITMAPINFOHEADER, biPlanes) == 12 &&
                  offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
                  offsetof(BITMAPINFOHEADER, biCompression) == 16 &&
                  offsetof(BITMAPINFOHEADER, biSizeImage) == 20 &&
                  offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24 &&
                  offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28 &&
                  offsetof(BITMAPINFOHEADER, biClrUsed) == 32 &&
                  offsetof(BITMAPINFOHEADER, biClrImportant) == 36,
              "BITMAPINFOHEADER");

// 48 bytes of its own and the 40 of BITMAPINFOHEADER.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER");
// Two RECTs and two DWORDs come to 40, already a multiple of 8, so the 64-bit AvgTimePerFrame
// needs no padding on either platform.
static_assert(offsetof(VIDEOINFOHEADER, rcTarget) == 16 &&
                  offsetof(VIDEOINFOHEADER, dwBitRate) == 32 &&
                  offsetof(VIDEOINFOHEADER, dwBitErrorRate) == 36 &&
                  offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
                  offsetof(VIDEOINFOHEADER, bmiHeader) == 48,
              "VIDEOINFOHEADER");

// 72 + 40 bytes. The extra 24 over VIDEOINFOHEADER lie between AvgTimePerFrame and bmiHeader.
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2");
// Up to byte 48 this agrees with VIDEOINFOHEADER; bmiHeader then moves from 48 to 72, so code has
// to look at the format type before it reads the bitmap header. dwControlFlags and dwReserved1 are
// two names for the same 4 bytes at 64.
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == 40 &&
                  offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == 48 &&
                  offsetof(VIDEOINFOHEADER2, dwCopyProtectFlags) == 52 &&
                  offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56 &&
                  offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY) == 60 &&
                  offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64 &&
                  offsetof(VIDEOINFOHEADER2, dwReserved1) == 64 &&
                  offsetof(VIDEOINFOHEADER2, dwReserved2) == 68 &&
                  offsetof(VIDEOINFOHEADER2, bmiHeader) == 72,
              "VIDEOINFOHEADER2");

// The offset of dwSequenceHeader is what a block's size is computed from: a 14-byte sequence
// header makes a block of 132 + 14 = 146 bytes.
static_assert(offsetof(MPEG2VIDEOINFO, hdr) == 0 &&
                  offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112 &&
                  offsetof(MPEG2VIDEOINFO, cbSequenceHeader) == 116 &&
                  offsetof(MPEG2VIDEOINFO, dwProfile) == 120 &&
                  offsetof(MPEG2VIDEOINFO, dwLevel) == 124 &&
                  offsetof(MPEG2VIDEOINFO, dwFlags) == 128 &&
                  offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132,
              "MPEG2VIDEOINFO: 132 bytes before the sequence header");
// sizeof includes the first 4 bytes of the sequence header. Adding the header's length to sizeof
// instead of to 132 would count them twice.
static_assert(sizeof(MPEG2VIDEOINFO) == 136, "MPEG2VIDEOINFO");

// Structures of the interfaces.
static_assert(sizeof(AM_MEDIA_TYPE) == OstrelX64OrX86(88, 72), "AM_MEDIA_TYPE");
// The fields up to the end of formattype, at byte 60, are the same on both. x64 then aligns pUnk
// to 64 and pads after cbFormat, while x86 goes on with 60, 64 and 68; that makes the sizes 88 and
// 72.
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16 &&
                  offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
                  offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36 &&
                  offsetof(AM_MEDIA_TYPE, lSampleSize) == 40 &&
                  offsetof(AM_MEDIA_TYPE, formattype) == 44 &&
                  offsetof(AM_MEDIA_TYPE, pUnk) == OstrelX64OrX86(64, 60) &&
                  offsetof(AM_MEDIA_TYPE, cbFormat) == OstrelX64OrX86(72, 64) &&
                  offsetof(AM_MEDIA_TYPE, pbFormat) == OstrelX64OrX86(80, 68),
              "AM_MEDIA_TYPE");

static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES");
// The fields are four LONGs, so mixing up two of them would not show in the size. cBuffers comes
// first, at 0.
static_assert(offsetof(ALLOCATOR_PROPERTIES, cbBuffer) == 4 &&
                  offsetof(ALLOCATOR_PROPERTIES, cbAlign) == 8 &&
                  offsetof(ALLOCATOR_PROPERTIES, cbPrefix) == 12,
              "ALLOCATOR_PROPERTIES");

// WCHAR is 2 bytes on Windows and wchar_t natively; only the positions before a name agree.
static_assert(offsetof(PIN_INFO, dir) == OstrelX64OrX86(8, 4) &&
                  offsetof(PIN_INFO, achName) == OstrelX64OrX86(12, 8),
              "PIN_INFO");
// The name fills 128 characters before the pointer: offset 256 with 2-byte WCHAR, 512 with a
// 4-byte wchar_t. Both are multiples of 8, so there is no padding to account for.
static_assert(offsetof(FILTER_INFO, pGraph) == MAX_FILTER_NAME * sizeof(WCHAR), "FILTER_INFO");
// Counts of characters and not bytes, each with the terminator: a GUID in braces has 38
// characters, which makes 39.
static_assert(MAX_PIN_NAME == 128 && MAX_FILTER_NAME == 128 && CHARS_IN_GUID == 39, "name sizes");

// Two 4-byte fields bring Late to 8 and TimeStamp to 16, so the 64-bit times need no padding and
// the layout is the same for x64 and x86.
static_assert(sizeof(Quality) == 24 && offsetof(Quality, Proportion) == 4 &&
                  offsetof(Quality, Late) == 8 && offsetof(Quality, TimeStamp) == 16,
              "Quality");

// Just two pointers to GUIDs. The GUIDs themselves lie elsewhere and must stay alive while the
// structure is used.
static_assert(sizeof(REGPINTYPES) == OstrelX64OrX86(16, 8) &&
                  offsetof(REGPINTYPES, clsMinorType) == OstrelX64OrX86(8, 4),
              "REGPINTYPES");
static_assert(sizeof(REGFILTERPINS) == OstrelX64OrX86(56, 36), "REGFILTERPINS");
// A name pointer, four BOOLs, two pointers, a count and a pointer. On x64 the 4-byte count at 40
// is followed by 4 bytes of padding, so lpMediaType comes at 48; on x86 each field takes 4 bytes,
// nine in all, which gives 36.
static_assert(offsetof(REGFILTERPINS, bRendered) == OstrelX64OrX86(8, 4) &&
                  offsetof(REGFILTERPINS, bOutput) == OstrelX64OrX86(12, 8) &&
                  offsetof(REGFILTERPINS, bZero) == OstrelX64OrX86(16, 12) &&
                  offsetof(REGFILTERPINS, bMany) == OstrelX64OrX86(20, 16) &&
                  offsetof(REGFILTERPINS, clsConnectsToFilter) == OstrelX64OrX86(24, 20) &&
                  offsetof(REGFILTERPINS, strConnectsToPin) == OstrelX64OrX86(32, 24) &&
                  offsetof(REGFILTERPINS, nMediaTypes) == OstrelX64OrX86(40, 28) &&
                  offsetof(REGFILTERPINS, lpMediaType) == OstrelX64OrX86(48, 32),
              "REGFILTERPINS");
// A GUID and two DWORDs. It holds no pointer, so one number serves both platforms.
static_assert(sizeof(REGPINMEDIUM) == 24 && offsetof(REGPINMEDIUM, dw1) == 16 &&
                  offsetof(REGPINMEDIUM, dw2) == 20,
              "REGPINMEDIUM");
static_assert(sizeof(REGFILTERPINS2) == OstrelX64OrX86(48, 28), "REGFILTERPINS2");
// Three DWORDs come first. x64 pads them from 12 to 16 before lpMediaType, and pads nMediums from
// 28 to 32 before lpMedium; x86 needs neither, hence 48 against 28 bytes.
static_assert(offsetof(REGFILTERPINS2, cInstances) == 4 &&
                  offsetof(REGFILTERPINS2, nMediaTypes) == 8 &&
                  offsetof(REGFILTERPINS2, lpMediaType) == OstrelX64OrX86(16, 12) &&
                  offsetof(REGFILTERPINS2, nMediums) == OstrelX64OrX86(24, 16) &&
                  offsetof(REGFILTERPINS2, lpMedium) == OstrelX64OrX86(32, 20) &&
                  offsetof(REGFILTERPINS2, clsPinCategory) == OstrelX64OrX86(40, 24),
              "REGFILTERPINS2");
static_assert(sizeof(REGFILTER2) == OstrelX64OrX86(24, 16), "REGFILTER2");
// cPins and cPins2 share one place, as do rgPins and rgPins2: they are arms of a union, and
// dwVersion at offset 0 says which holds. Reading the wrong arm would take REGFILTERPINS2 entries
// for REGFILTERPINS ones, whose size differs.
static_assert(offsetof(REGFILTER2, dwMerit) == 4 && offsetof(REGFILTER2, cPins) == 8 &&
                  offsetof(REGFILTER2, rgPins) == OstrelX64OrX86(16, 12) &&
                  offsetof(REGFILTER2, cPins2) == 8 &&
                  offsetof(REGFILTER2, rgPins2) == OstrelX64OrX86(16, 12),
              "REGFILTER2");

// The property system: keys and values cross into the shell.
static_assert(sizeof(PROPERTYKEY) == 20 && offsetof(PROPERTYKEY, pid) == 16, "PROPERTYKEY");
// vt and three reserved WORDs fill the first 8 bytes, and each value member starts at 8. The
// largest member sets the size: 8 + 16 on x64 and 8 + 8 on x86.
static_assert(sizeof(PROPVARIANT) == OstrelX64OrX86(24, 16) && offsetof(PROPVARIANT, vt) == 0 &&
                  offsetof(PROPVARIANT, ulVal) == 8 && offsetof(PROPVARIANT, uhVal) == 8 &&
                  offsetof(PROPVARIANT, pwszVal) == 8 && offsetof(PROPVARIANT, calpwstr) == 8,
              "PROPVARIANT");
// A count and a pointer, with 4 bytes of padding between them on x64. This is a 16-byte member
// that makes PROPVARIANT 24 bytes there.
static_assert(sizeof(CALPWSTR) == OstrelX64OrX86(16, 8) &&
                  offsetof(CALPWSTR, pElems) == OstrelX64OrX86(8, 4),
              "CALPWSTR");
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8, "64-bit integers");
// VT_VECTOR is a flag and is combined with an element type: a list of strings is VT_VECTOR |
// VT_LPWSTR, 0x1000 + 0x1F = 0x101F, and its value is in calpwstr.
static_assert(VT_EMPTY == 0 && VT_UI4 == 19 && VT_UI8 == 21 && VT_LPWSTR == 31 &&
                  VT_VECTOR == 0x1000,
              "variant types");
// STGM_READ is zero, so a test such as mode & STGM_READ is false for any mode; read access has to
// be recognised by comparing the access bits.
static_assert(STREAM_SEEK_SET == 0 && STREAM_SEEK_CUR == 1 && STREAM_SEEK_END == 2 &&
                  STGM_READ == 0 && STGM_READWRITE == 2,
              "stream modes");

// Result codes.
static_assert(S_OK == 0 && S_FALSE == 1, "success codes");
// Severity is the sign bit. S_FALSE and VFW_S_NO_MORE_ITEMS are not S_OK and still count as
// success, so SUCCEEDED(hr) and hr == S_OK give different answers for them.
static_assert(SUCCEEDED(S_FALSE) && FAILED(E_FAIL) && !FAILED(VFW_S_NO_MORE_ITEMS), "severity");
// The casts are needed because 0x80004005 and its like are unsigned literals, while HRESULT is
// signed; without them the comparison would mix signs.
static_assert(E_UNEXPECTED == static_cast<HRESULT>(0x8000FFFF) &&
                  E_NOTIMPL == static_cast<HRESULT>(0x80004001) &&
                  E_NOINTERFACE == static_cast<HRESULT>(0x80004002) &&
                  E_POINTER == static_cast<HRESULT>(0x80004003) &&
                  E_ABORT == static_cast<HRESULT>(0x80004004) &&
                  E_FAIL == static_cast<HRESULT>(0x80004005) &&
                  E_ACCESSDENIED == static_cast<HRESULT>(0x80070005) &&
                  E_HANDLE == static_cast<HRESULT>(0x80070006) &&
                  E_OUTOFMEMORY == static_cast<HRESULT>(0x8007000E) &&
                  E_INVALIDARG == static_cast<HRESULT>(0x80070057),
              "general error codes");
// These, apart from the COM codes in other facilities, have the prefix 0x8004, which the
// DirectShow errors below use too: SELFREG_E_CLASS, 0x80040201, lies between two of them. What
// such a code means depends on the interface that returned it.
static_assert(CLASS_E_NOAGGREGATION == static_cast<HRESULT>(0x80040110) &&
                  CLASS_E_CLASSNOTAVAILABLE == static_cast<HRESULT>(0x80040111) &&
                  REGDB_E_CLASSNOTREG == static_cast<HRESULT>(0x80040154) &&
                  SELFREG_E_CLASS == static_cast<HRESULT>(0x80040201) &&
                  CO_E_CLASSSTRING == static_cast<HRESULT>(0x800401F3),
              "COM error codes");
// The top bit is clear, so no cast is needed and SUCCEEDED accepts them. A caller that cares, for
// instance whether a state change is still under way, has to compare with the exact code.
static_assert(VFW_S_NO_MORE_ITEMS == 0x00040103 && VFW_S_STATE_INTERMEDIATE == 0x00040237 &&
                  VFW_S_CANT_CUE == 0x00040268,
              "DirectShow success codes");
// The numbers are not contiguous: 0x8004020B, for example, is missing after VFW_E_NO_ALLOCATOR.
// Each value is therefore written out instead of being counted up from the first.
static_assert(VFW_E_INVALIDMEDIATYPE == static_cast<HRESULT>(0x80040200) &&
                  VFW_E_NEED_OWNER == static_cast<HRESULT>(0x80040202) &&
                  VFW_E_ENUM_OUT_OF_SYNC == static_cast<HRESULT>(0x80040203) &&
                  VFW_E_ALREADY_CONNECTED == static_cast<HRESULT>(0x80040204) &&
                  VFW_E_FILTER_ACTIVE == static_cast<HRESULT>(0x80040205) &&
                  VFW_E_NO_TYPES == static_cast<HRESULT>(0x80040206) &&
                  VFW_E_NO_ACCEPTABLE_TYPES == static_cast<HRESULT>(0x80040207) &&
                  VFW_E_INVALID_DIRECTION == static_cast<HRESULT>(0x80040208) &&
                  VFW_E_NOT_CONNECTED == static_cast<HRESULT>(0x80040209) &&
                  VFW_E_NO_ALLOCATOR == static_cast<HRESULT>(0x8004020A) &&
                  VFW_E_BUFFER_NOTSET == static_cast<HRESULT>(0x8004020C) &&
                  VFW_E_BUFFER_OVERFLOW == static_cast<HRESULT>(0x8004020D) &&
                  VFW_E_BADALIGN == static_cast<HRESULT>(0x8004020E) &&
                  VFW_E_ALREADY_COMMITTED == static_cast<HRESULT>(0x8004020F) &&
                  VFW_E_BUFFERS_OUTSTANDING == static_cast<HRESULT>(0x80040210) &&
                  VFW_E_NOT_COMMITTED == static_cast<HRESULT>(0x80040211) &&
                  VFW_E_SIZENOTSET == static_cast<HRESULT>(0x80040212) &&
                  VFW_E_NO_CLOCK == static_cast<HRESULT>(0x80040213) &&
                  VFW_E_NOT_FOUND == static_cast<HRESULT>(0x80040216) &&
                  VFW_E_CANNOT_CONNECT == static_cast<HRESULT>(0x80040217) &&
                  VFW_E_NOT_STOPPED == static_cast<HRESULT>(0x80040224) &&
                  VFW_E_NOT_PAUSED == static_cast<HRESULT>(0x80040225) &&
                  VFW_E_NOT_RUNNING == static_cast<HRESULT>(0x80040226) &&
                  VFW_E_WRONG_STATE == static_cast<HRESULT>(0x80040227) &&
                  VFW_E_START_TIME_AFTER_END == static_cast<HRESULT>(0x80040228) &&
                  VFW_E_TYPE_NOT_ACCEPTED == static_cast<HRESULT>(0x8004022A) &&
                  VFW_E_SAMPLE_REJECTED == static_cast<HRESULT>(0x8004022B) &&
                  VFW_E_SAMPLE_REJECTED_EOS == static_cast<HRESULT>(0x8004022C) &&
                  VFW_E_TIMEOUT == static_cast<HRESULT>(0x8004022E) &&
                  VFW_E_SAMPLE_TIME_NOT_SET == static_cast<HRESULT>(0x80040249) &&
                  VFW_E_NO_TIME_FORMAT_SET == static_cast<HRESULT>(0x80040252) &&
                  VFW_E_NOT_IN_GRAPH == static_cast<HRESULT>(0x8004025F),
              "DirectShow error codes");
// The macro sets the severity bit, facility 7 and the code: error 5 gives 0x80070005. Zero is the
// exception and must remain S_OK, otherwise a successful call would be reported as 0x80070000.
static_assert(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) == E_ACCESSDENIED &&
                  HRESULT_FROM_WIN32(ERROR_SUCCESS) == S_OK &&
                  MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0154) == REGDB_E_CLASSNOTREG &&
                  MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_ACCESS_DENIED) ==
                      E_ACCESSDENIED,
              "result code construction");
// Converted with HRESULT_FROM_WIN32, some of these meet the general codes above: 6 gives E_HANDLE,
// 14 gives E_OUTOFMEMORY and 87 (0x57) gives E_INVALIDARG. ERROR_NOT_ENOUGH_MEMORY, 8, does not:
// it gives 0x80070008, which a comparison with E_OUTOFMEMORY misses.
static_assert(ERROR_SUCCESS == 0 && ERROR_FILE_NOT_FOUND == 2 && ERROR_PATH_NOT_FOUND == 3 &&
                  ERROR_ACCESS_DENIED == 5 && ERROR_INVALID_HANDLE == 6 &&
                  ERROR_NOT_ENOUGH_MEMORY == 8 && ERROR_OUTOFMEMORY == 14 &&
                  ERROR_NOT_SUPPORTED == 50 && ERROR_INVALID_PARAMETER == 87 &&
                  ERROR_INSUFFICIENT_BUFFER == 122 && ERROR_MOD_NOT_FOUND == 126 &&
                  ERROR_ALREADY_EXISTS == 183 && ERROR_MORE_DATA == 234 &&
                  ERROR_NO_MORE_ITEMS == 259 && ERROR_TOO_MANY_POSTS == 298 &&
                  ERROR_BADKEY == 1010 && ERROR_KEY_DELETED == 1018 && ERROR_INVALID_DATA == 13 &&
                  ERROR_HANDLE_EOF == 38 && ERROR_NOT_FOUND == 1168 &&
                  ERROR_ALREADY_INITIALIZED == 1247,
              "Win32 error codes");
// Has the code 5 of E_ACCESSDENIED but facility 3 instead of 7, so the two compare unequal and
// have to be tested separately.
static_assert(STG_E_ACCESSDENIED == static_cast<HRESULT>(0x80030005), "storage error codes");

// Flags and enumerations.
static_assert(AM_SEEKING_CanSeekAbsolute == 0x1 && AM_SEEKING_CanSeekForwards == 0x2 &&
                  AM_SEEKING_CanSeekBackwards == 0x4 && AM_SEEKING_CanGetCurrentPos == 0x8 &&
                  AM_SEEKING_CanGetStopPos == 0x10 && AM_SEEKING_CanGetDuration == 0x20 &&
                  AM_SEEKING_CanPlayBackwards == 0x40 && AM_SEEKING_CanDoSegments == 0x80 &&
                  AM_SEEKING_Source == 0x100,
              "seeking capabilities");
// The low two bits are a number from 0 to 3 and not separate flags: incremental is 3, the same as
// the mask. Code must mask first and then compare, since testing the absolute bit alone would also
// match incremental. From 4 upwards they are single flags.
static_assert(AM_SEEKING_NoPositioning == 0 && AM_SEEKING_AbsolutePositioning == 1 &&
                  AM_SEEKING_RelativePositioning == 2 && AM_SEEKING_IncrementalPositioning == 3 &&
                  AM_SEEKING_PositioningBitsMask == 3 && AM_SEEKING_SeekToKeyFrame == 4 &&
                  AM_SEEKING_ReturnTime == 8 && AM_SEEKING_Segment == 0x10 &&
                  AM_SEEKING_NoFlush == 0x20,
              "seeking flags");
// The order counts besides the values: the filter graph tries higher merits first, and a filter
// has to be above MERIT_DO_NOT_USE to be tried at all when it connects pins by itself.
static_assert(MERIT_PREFERRED == 0x800000 && MERIT_NORMAL == 0x600000 &&
                  MERIT_UNLIKELY == 0x400000 && MERIT_DO_NOT_USE == 0x200000,
              "merits");
// The REGFILTERPINS2 form of the four BOOLs in REGFILTERPINS. The bits run zero, renderer, many,
// output while the BOOLs run rendered, output, zero, many, so they must be matched by name and not
// by position.
static_assert(REG_PINFLAG_B_ZERO == 1 && REG_PINFLAG_B_RENDERER == 2 && REG_PINFLAG_B_MANY == 4 &&
                  REG_PINFLAG_B_OUTPUT == 8,
              "pin flags");
// Input is zero, so a zeroed direction reads as an input pin.
static_assert(PINDIR_INPUT == 0 && PINDIR_OUTPUT == 1, "pin directions");
// The numbers rise from stopped to running, and a zeroed state is stopped.
static_assert(State_Stopped == 0 && State_Paused == 1 && State_Running == 2, "filter states");
static_assert(Famine == 0 && Flood == 1, "quality messages");
// Separate bits that can be combined: a sample that is no sync point and must not wait is 2 | 4 =
// 6.
static_assert(AM_GBF_PREVFRAMESKIPPED == 1 && AM_GBF_NOTASYNCPOINT == 2 && AM_GBF_NOWAIT == 4,
              "GetBuffer flags");
// The tags that go into wFormatTag and into the audio subtypes. AAC has two here, 0xFF for raw AAC
// and 0x1610 for the HEAACWAVEINFO form, with different extra data behind WAVEFORMATEX, so they
// are not interchangeable.
static_assert(WAVE_FORMAT_PCM == 1 && WAVE_FORMAT_MPEGLAYER3 == 0x55 &&
                  WAVE_FORMAT_RAW_AAC1 == 0xFF && WAVE_FORMAT_ALAW == 6 && WAVE_FORMAT_MULAW == 7 &&
                  WAVE_FORMAT_DVM == 0x2000 && WAVE_FORMAT_OPUS == 0x704F &&
                  WAVE_FORMAT_SPEEX_VOICE == 0xA109 && WAVE_FORMAT_FLAC == 0xF1AC &&
                  WAVE_FORMAT_MPEG_HEAAC == 0x1610,
              "wave formats");
// Bits of dwControlFlags in VIDEOINFOHEADER2; a block that carries colour information has both
// set, 0x81 in the low byte.
static_assert(AMCONTROL_USED == 1 && AMCONTROL_COLORINFO_PRESENT == 0x80, "video control flags");
// The first character goes into the lowest byte: 'A' is 0x41 at the end of the number and '1' is
// 0x31 at its front. In little-endian memory the four bytes then read AVC1 in order.
static_assert(BI_RGB == 0 && MAKEFOURCC('A', 'V', 'C', '1') == 0x31435641, "FOURCCs");
static_assert(EC_COMPLETE == 1 && EC_USERABORT == 2 && EC_ERRORABORT == 3 &&
                  EC_LENGTH_CHANGED == 0x1E,
              "event codes");
// Bits to be combined; the value 8 is not among them, so the remote server is 0x10 and the four
// together make 0x17.
static_assert(CLSCTX_INPROC_SERVER == 1 && CLSCTX_INPROC_HANDLER == 2 && CLSCTX_LOCAL_SERVER == 4 &&
                  CLSCTX_REMOTE_SERVER == 0x10,
              "class contexts");
// The multithreaded model is the absence of the apartment bit, so it cannot be found by masking
// with its own value.
static_assert(COINIT_MULTITHREADED == 0 && COINIT_APARTMENTTHREADED == 2, "apartments");
// With up to 64 handles the results 0 to 63 name the signalled one and 0x80 to 0xBF an abandoned
// mutex, so the ranges do not meet. INFINITE and WAIT_FAILED are the same number, one as a timeout
// passed in and one as a result. A thread that exits with 259 looks as if it were still running.
static_assert(INFINITE == 0xFFFFFFFF && WAIT_OBJECT_0 == 0 && WAIT_ABANDONED == 0x80 &&
                  WAIT_TIMEOUT == 258 && WAIT_FAILED == 0xFFFFFFFF && MAXIMUM_WAIT_OBJECTS == 64 &&
                  STILL_ACTIVE == 259,
              "wait results");
// Usually given together, 2 | 4 = 6: the module is found by an address inside it, and its
// reference count stays as it was. Without the first flag the caller would have to free the handle
// again.
static_assert(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT == 2 &&
                  GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS == 4,
              "module handle flags");

// Identifiers, with the values the SDK's import libraries give them.
struct OstrelGuidCheck {
    // The identifier as it is spelled in the table, for the message about a wrong value.
    const char *name;
    // The address of the library's own object. Taking it makes the linker resolve the symbol, so a
    // missing identifier fails the link; its value can be read only at run time, which is why
    // static_assert does not serve here.
    const GUID *actual;
    // The value written out in the table, independent of the library's object that it is compared
    // with.
    GUID expected;
};

// Takes the identifier once and uses it twice, as text and as an address, so the message cannot
// name a different GUID from the one checked. The eleven numbers follow the order of the GUID
// fields: one DWORD, two WORDs and eight single bytes.
#define OSTREL_GUID_CHECK(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    {                                                                      \
#name, &name, {                                                    \
            l, w1, w2, {                                                   \
                b1, b2, b3, b4, b5, b6, b7, b8                             \
            }                                                              \
        }                                                                  \
    }

// layout_check_main.cpp walks this table to its end and counts the mismatches, so one run names
// each wrong entry; an identifier added here is checked without further code. The media types and
// MEDIASUBTYPE_PCM differ only in their first field, where PCM has its wave format tag, 1. Being
// inline, the table may be included in several source files without a duplicate definition.
inline const OstrelGuidCheck kOstrelGuidChecks[] = {
    OSTREL_GUID_CHECK(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    OSTREL_GUID_CHECK(IID_IUnknown, 0x00000000, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IClassFactory, 0x00000001, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IPersist, 0x0000010C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IBindCtx, 0x0000000E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IMoniker, 0x0000000F, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IEnumMoniker, 0x00000102, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA,
                      0x00, 0x44, 0x77, 0x3D),
    OSTREL_GUID_CHECK(IID_IStream, 0x0000000C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IDispatch, 0x00020400, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
    OSTREL_GUID_CHECK(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D,
                      0xBD, 0xCF, 0x99),
    OSTREL_GUID_CHECK(IID_IInitializeWithStream, 0xB824B49D, 0x22AC, 0x4161, 0xAC, 0x8A, 0x99, 0x16,
                      0xE8, 0xFA, 0x3F, 0x7F),
    OSTREL_GUID_CHECK(IID_IPropertyStoreCapabilities, 0xC8E2D566, 0x186E, 0x4D49, 0xBF, 0x41, 0x69,
                      0x09, 0xEA, 0xD5, 0x6A, 0xCC),
    OSTREL_GUID_CHECK(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
                      0x38, 0x9B, 0x71),
    OSTREL_GUID_CHECK(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
                      0x38, 0x9B, 0x71),
    OSTREL_GUID_CHECK(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
                      0x38, 0x9B, 0x71),
    OSTREL_GUID_CHECK(MEDIASUBTYPE_DOLBY_AC3, 0xE06D802C, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80,
                      0x5F, 0x6C, 0xBB, 0xEA),
    OSTREL_GUID_CHECK(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22,
                      0x31, 0x96),
    OSTREL_GUID_CHECK(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00,
                      0x55, 0x59, 0x5A),
    OSTREL_GUID_CHECK(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0,
                      0xCC, 0x16, 0xBA),
    OSTREL_GUID_CHECK(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00,
                      0x55, 0x59, 0x5A),
    OSTREL_GUID_CHECK(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00,
                      0x55, 0x59, 0x5A),
    OSTREL_GUID_CHECK(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
                      0x6C, 0xBB, 0xEA),
    OSTREL_GUID_CHECK(TIME_FORMAT_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    OSTREL_GUID_CHECK(TIME_FORMAT_FRAME, 0x7B785570, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00,
                      0xAC, 0x74, 0xF6),
    OSTREL_GUID_CHECK(TIME_FORMAT_BYTE, 0x7B785571, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00,
                      0xAC, 0x74, 0xF6),
    OSTREL_GUID_CHECK(TIME_FORMAT_SAMPLE, 0x7B785572, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00,
                      0xAC, 0x74, 0xF6),
    OSTREL_GUID_CHECK(TIME_FORMAT_FIELD, 0x7B785573, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00,
                      0xAC, 0x74, 0xF6),
    OSTREL_GUID_CHECK(TIME_FORMAT_MEDIA_TIME, 0x7B785574, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA,
                      0x00, 0xAC, 0x74, 0xF6),
    OSTREL_GUID_CHECK(CLSID_AsyncReader, 0xE436EBB5, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9,
                      0x11, 0xCE, 0x86),
    OSTREL_GUID_CHECK(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0,
                      0x4F, 0xC3, 0x2C, 0x45),
    OSTREL_GUID_CHECK(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00,
                      0xA0, 0xC9, 0x11, 0xCE, 0x86),
    OSTREL_GUID_CHECK(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
                      0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
                      0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20,
                      0xAF, 0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF,
                      0x0B, 0xA7, 0x70),
    OSTREL_GUID_CHECK(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00,
                      0x55, 0x59, 0x5A),
    OSTREL_GUID_CHECK(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F,
                      0x6C, 0xEF, 0x20),
    OSTREL_GUID_CHECK(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F,
                      0x6C, 0xEF, 0x60),
    OSTREL_GUID_CHECK(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9,
                      0x05, 0xF3, 0x75),
    OSTREL_GUID_CHECK(IID_IAMMediaContent, 0xFA2AA8F4, 0x8B62, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00),
};

#undef OSTREL_GUID_CHECK
