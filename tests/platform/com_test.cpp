/*
 * Checks a small Win32 and COM layer on a system with /proc: GUID text conversion, task memory,
 * creation of built-in classes, module lookup by address or handle, and wide-string helpers. Each
 * test stands alone and calls the functions directly, comparing results with fixed tables or, for
 * module paths, with what /proc/self/exe reports. Output variables often start with a non-null
 * junk value, so that a later null proves the failing call wrote it. Strings and objects handed
 * out by the layer belong to the caller, which frees or releases them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "platform/win32.h"

namespace {

// All sixteen bytes differ, so a swapped byte or group changes the text. The first two bytes of
// the array form the fourth group, 8C9D, and the other six the fifth.
const GUID kMixedDigits = {
    0x0A1B2C3D, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};

TEST(StringFromCLSID, FormatsBracedUpperCaseGroups) {
    struct Case {
        const GUID *guid;
        const wchar_t *text;
    };
    const Case cases[] = {
        {&CLSID_AsyncReader, L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIASUBTYPE_PCM, L"{00000001-0000-0010-8000-00AA00389B71}"},
        {&GUID_NULL, L"{00000000-0000-0000-0000-000000000000}"},
        {&kMixedDigits, L"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"},
    };
    for (const Case &c : cases) {
        LPOLESTR text = nullptr;
        // A failure must end the test here, because a wstring cannot be built from a null pointer.
        ASSERT_EQ(StringFromCLSID(*c.guid, &text), S_OK);
        EXPECT_EQ(std::wstring(text), c.text);
        CoTaskMemFree(text);
    }
}

TEST(StringFromGUID2, NeedsRoomForTheTerminatingNull) {
    WCHAR buffer[CHARS_IN_GUID] = {};
    // The text takes 38 characters: 32 hex digits, 4 hyphens and 2 braces. The terminating null
    // needs one more, and the successful call below counts it in its result.
    EXPECT_EQ(StringFromGUID2(MEDIATYPE_Stream, buffer, CHARS_IN_GUID - 1), 0);
    EXPECT_EQ(StringFromGUID2(MEDIATYPE_Stream, buffer, CHARS_IN_GUID), CHARS_IN_GUID);
    EXPECT_EQ(std::wstring(buffer), L"{E436EB83-524F-11CE-9F53-0020AF0BA770}");
}

TEST(CLSIDFromString, ReadsWhatStringFromCLSIDWrites) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kMixedDigits, &text), S_OK);
    CLSID parsed = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(text, &parsed), S_OK);
    EXPECT_EQ(parsed, kMixedDigits);
    CoTaskMemFree(text);

    EXPECT_EQ(CLSIDFromString(L"{0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3}", &parsed), S_OK);
    EXPECT_EQ(parsed, kMixedDigits);
}

TEST(CLSIDFromString, RefusesMalformedText) {
    // Each entry breaks one rule. The misplaced hyphen case keeps the full 38 characters and 32
    // digits, so checking length and digits alone would not reject it.
    const wchar_t *const malformed[] = {
        L"",
        L"{E436EBB5-524F-11CE-9F53-0020AF0BA770",
        L"E436EBB5-524F-11CE-9F53-0020AF0BA770}",
        L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}x",
        L"{E436EBB5-524F-11CE-9F53-0020AF0BA77G}",
        L"{E436EBB5-524F-11CE-9F530-020AF0BA770}",
        L"{E436EBB5+524F-11CE-9F53-0020AF0BA770}",
        nullptr,
    };
    for (const wchar_t *text : malformed) {
        SCOPED_TRACE(text != nullptr ? std::wstring(text).size() : 0);
        CLSID parsed;
        EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING);
    }
}

TEST(CoTaskMem, ReallocOfZeroBytesFrees) {
    void *block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    block = CoTaskMemRealloc(block, 4096);
    ASSERT_NE(block, nullptr);
    // Null here means the block is already freed, not that the call failed, so freeing it again
    // would be a double free.
    EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);
    CoTaskMemFree(nullptr);
}

TEST(CoCreateInstance, RefusesUnknownClassesAndBadArguments) {
    // Points at itself merely to be non-null before the call; it must never be dereferenced.
    IUnknown *object = reinterpret_cast<IUnknown *>(&object);
    EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // This class can be created in-process, so the local server context alone causes the refusal.
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               nullptr),
              E_POINTER);
    // Not a real object: the call has to refuse aggregation before it uses this pointer.
    IUnknown *outer = reinterpret_cast<IUnknown *>(&outer);
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
}

TEST(CoCreateInstance, CreatesTheBuiltInClasses) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IMemAllocator *allocator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, reinterpret_cast<void **>(&allocator)),
              S_OK);
    ASSERT_NE(allocator, nullptr);
    // Creation gives the caller one reference, which must be returned before CoUninitialize.
    allocator->Release();

    IFilterMapper2 *mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, reinterpret_cast<void **>(&mapper)),
              S_OK);
    ASSERT_NE(mapper, nullptr);
    mapper->Release();
    CoUninitialize();
}

// Exists for its address, which lies inside the test executable.
void FunctionInThisProgram() {}

std::wstring ThisProgramPath() {
    char path[PATH_MAX];
    // readlink adds no terminating null and returns -1 on failure, so the length bounds the copy
    // and a failure gives an empty string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return std::wstring(path, path + (length > 0 ? length : 0));
}

TEST(Module, MainProgramIsTheNullModule) {
    HMODULE program = OstrelModuleFromAddress(reinterpret_cast<void *>(&FunctionInThisProgram));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), program);
    HMODULE fromAddress = nullptr;
    // With the from-address flag the name parameter carries an address, hence the cast. The
    // unchanged-refcount flag means no FreeLibrary is owed.
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&FunctionInThisProgram), &fromAddress));
    EXPECT_EQ(fromAddress, program);

    WCHAR name[PATH_MAX];
    DWORD length = GetModuleFileNameW(program, name, PATH_MAX);
    EXPECT_EQ(std::wstring(name), ThisProgramPath());
    EXPECT_EQ(length, ThisProgramPath().size());
    EXPECT_EQ(GetModuleFileNameW(nullptr, name, PATH_MAX), length);
    EXPECT_EQ(std::wstring(name), ThisProgramPath());
}

TEST(Module, SharedLibrariesAreModulesOfTheirOwn) {
    // Relies on getpid resolving into a shared C library; in a static link it would belong to the
    // main program.
    HMODULE library = OstrelModuleFromAddress(reinterpret_cast<void *>(&getpid));
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library, GetModuleHandleW(nullptr));
    WCHAR name[PATH_MAX];
    DWORD length = GetModuleFileNameW(library, name, PATH_MAX);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(name[0], L'/');
    EXPECT_NE(std::wstring(name), ThisProgramPath());
}

TEST(Module, ShortBufferTruncatesAndReportsIt) {
    std::wstring full = ThisProgramPath();
    WCHAR name[8];
    // Cleared first so that the error read below must come from this call.
    SetLastError(ERROR_SUCCESS);
    // Truncation returns the buffer size, 8, although only 7 characters and the null are stored.
    // The program's path must therefore be at least 8 characters long.
    EXPECT_EQ(GetModuleFileNameW(nullptr, name, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(name), full.substr(0, 7));
}

TEST(Module, AddressesOutsideModulesHaveNone) {
    // A stack address is valid memory but belongs to no loaded module.
    int onTheStack = 0;
    EXPECT_EQ(OstrelModuleFromAddress(&onTheStack), nullptr);
    EXPECT_EQ(OstrelModuleFromAddress(nullptr), nullptr);
    HMODULE module = reinterpret_cast<HMODULE>(&onTheStack);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<LPCWSTR>(&onTheStack), &module));
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"other.dll"), nullptr);
    WCHAR name[16];
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&onTheStack), name, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(WideStrings, CompareAndCopyLikeWindows) {
    EXPECT_EQ(lstrlenW(L"Video"), 5);
    EXPECT_EQ(lstrlenW(nullptr), 0);

    struct Case {
        const wchar_t *a, *b;
        int ordinal, ignoringCase;
    };
    // Results must be exactly -1, 0 or 1. For "video" against "Video", 'v' (0x76) is above 'V'
    // (0x56), giving 1, or 0 when case is ignored. Null equals null and sorts before the empty
    // string.
    const Case cases[] = {
        {L"Audio", L"Audio", 0, 0},  {L"Audio", L"Video", -1, -1}, {L"video", L"Video", 1, 0},
        {L"Vid", L"Video", -1, -1},  {nullptr, L"", -1, -1},       {nullptr, nullptr, 0, 0},
        {L"INPUT", L"input", -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.ordinal);
        EXPECT_EQ(lstrcmpW(c.b, c.a), -c.ordinal);
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.ignoringCase);
    }

    WCHAR buffer[6];
    // The size includes the null, so 6 leaves room for 5 characters.
    EXPECT_EQ(lstrcpynW(buffer, L"Ostrel FLV", 6), buffer);
    EXPECT_EQ(std::wstring(buffer), L"Ostre");
    // The buffer still holds "Ostre", so without a new null after the copy it would read "FLVre".
    lstrcpynW(buffer, L"FLV", 6);
    EXPECT_EQ(std::wstring(buffer), L"FLV");
}

}  // namespace
