// COM runtime services of the native build: task memory, identifier strings, wide-string
// helpers and module names.
#include "platform/native/com.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cwctype>

#include "platform/native/kernel.h"

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminating null.
const int kGuidStringLength = 38;

const char kHexDigits[] = "0123456789ABCDEF";

// Fills the field from its last position backwards, taking the lowest four bits each time, so
// short values get leading zeros: 0x2A with 4 digits becomes "002A". Returns the position after
// the field.
WCHAR *PutHex(WCHAR *out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<WCHAR>(kHexDigits[value & 0xF]);
        value >>= 4;
    }
    return out + digits;
}

// Writes 39 characters including the null, so out must have room for them. The first two bytes of
// Data4 form the fourth group and the other six the last one.
void FormatGuid(REFGUID guid, WCHAR *out) {
    *out++ = L'{';
    out = PutHex(out, guid.Data1, 8);
    *out++ = L'-';
    out = PutHex(out, guid.Data2, 4);
    *out++ = L'-';
    out = PutHex(out, guid.Data3, 4);
    *out++ = L'-';
    out = PutHex(out, guid.Data4[0], 2);
    out = PutHex(out, guid.Data4[1], 2);
    *out++ = L'-';
    for (int i = 2; i < 8; ++i) {
        out = PutHex(out, guid.Data4[i], 2);
    }
    *out++ = L'}';
    *out = L'\0';
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit.
int HexValue(WCHAR c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    return -1;
}

// Reads `digits` hexadecimal digits at text; false when one is not a digit.
bool GetHex(LPCOLESTR text, int digits, uint64_t *value) {
    uint64_t result = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = HexValue(text[i]);
        if (digit < 0) {
            return false;
        }
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 0x1F.
        result = (result << 4) | static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

bool ParseGuid(LPCOLESTR text, GUID *guid) {
    // Rules out a shorter string first, so the fixed positions checked below are not read beyond
    // its terminating null.
    for (int i = 0; i < kGuidStringLength; ++i) {
        if (text[i] == L'\0') {
            return false;
        }
    }
    if (text[kGuidStringLength] != L'\0' || text[0] != L'{' || text[9] != L'-' ||
        text[14] != L'-' || text[19] != L'-' || text[24] != L'-' || text[37] != L'}') {
        return false;
    }
    uint64_t data1, data2, data3, clockSeq, node;
    // The groups start just after the brace and hyphens, at 1, 10, 15, 20 and 25. All are parsed
    // before guid is written, so a malformed string leaves it unchanged.
    if (!GetHex(text + 1, 8, &data1) || !GetHex(text + 10, 4, &data2) ||
        !GetHex(text + 15, 4, &data3) || !GetHex(text + 20, 4, &clockSeq) ||
        !GetHex(text + 25, 12, &node)) {
        return false;
    }
    guid->Data1 = static_cast<DWORD>(data1);
    guid->Data2 = static_cast<WORD>(data2);
    guid->Data3 = static_cast<WORD>(data3);
    // The high byte comes first: "1234" in the text gives 0x12, then 0x34.
    guid->Data4[0] = static_cast<BYTE>(clockSeq >> 8);
    guid->Data4[1] = static_cast<BYTE>(clockSeq);
    for (int i = 0; i < 6; ++i) {
        // Takes the 48-bit value from the top byte down, with shifts of 40, 32 and so on to 0.
        guid->Data4[2 + i] = static_cast<BYTE>(node >> (8 * (5 - i)));
    }
    return true;
}

// Decodes one UTF-8 sequence at text[*at..length) into a code point, U+FFFD for a malformed one.
uint32_t DecodeUtf8(const unsigned char *text, size_t length, size_t *at) {
    const uint32_t kReplacement = 0xFFFD;
    // Needs *at below length. At least this byte is consumed even when malformed, so a caller's
    // loop moves forward.
    unsigned char lead = text[(*at)++];
    if (lead < 0x80) {
        return lead;
    }
    // Smallest code point allowed for each number of continuation bytes; a lower result means an
    // overlong encoding, such as C0 80 for 0.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    int continuation;
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3;
    } else {
        return kReplacement;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes.
    // E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
    uint32_t codePoint = lead & (0x3F >> continuation);
    for (int i = 0; i < continuation; ++i) {
        // A byte that does not continue the sequence is left unconsumed, so the next call decodes
        // it as a new lead.
        if (*at >= length || (text[*at] & 0xC0) != 0x80) {
            return kReplacement;
        }
        codePoint = (codePoint << 6) | (text[(*at)++] & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not valid code points in UTF-8 either.
    if (codePoint < kMinimum[continuation] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint < 0xE000)) {
        return kReplacement;
    }
    return codePoint;
}

HMODULE MainProgram() {
    // The program headers reported by the kernel lie inside the main executable, so looking up
    // their address yields its base.
    return OstrelModuleFromAddress(reinterpret_cast<const void *>(getauxval(AT_PHDR)));
}

// The file path of a module as a null-terminated UTF-8 string in path; false when unknown.
bool ModulePath(HMODULE module, char (&path)[PATH_MAX]) {
    if (module == MainProgram()) {
        // readlink adds no terminating null, hence the byte kept free for it.
        ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length <= 0) {
            return false;
        }
        path[length] = '\0';
        return true;
    }
    Dl_info info;
    // dladdr accepts addresses anywhere inside a module; comparing the base admits only a real
    // module handle.
    if (dladdr(module, &info) == 0 || info.dli_fbase != static_cast<void *>(module) ||
        info.dli_fname == nullptr) {
        return false;
    }
    return realpath(info.dli_fname, path) != nullptr;
}

}  // namespace

HRESULT CoInitialize(LPVOID) {
    return S_OK;
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

void CoUninitialize() {}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // malloc may return null for zero bytes, which callers would take for lack of memory, so at
    // least one byte is requested.
    return malloc(cb != 0 ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // A size of zero frees the block, and the null returned is then no failure. In the other case
    // a null means that realloc failed and pv is still valid.
    if (cb == 0) {
        free(pv);
        return nullptr;
    }
    return realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
    free(pv);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz) {
    if (lplpsz == nullptr) {
        return E_INVALIDARG;
    }
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidStringLength + 1) * sizeof(OLECHAR)));
    if (*lplpsz == nullptr) {
        return E_OUTOFMEMORY;
    }
    FormatGuid(rclsid, *lplpsz);
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // The limit counts the terminating null: 39 is enough, while 38 returns 0 and writes nothing.
    if (lpsz == nullptr || cchMax < kGuidStringLength + 1) {
        return 0;
    }
    FormatGuid(rguid, lpsz);
    return kGuidStringLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    if (lpsz == nullptr || !ParseGuid(lpsz, pclsid)) {
        return CO_E_CLASSSTRING;
    }
    return NOERROR;
}

HMODULE OstrelModuleFromAddress(const void *address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return MainProgram();
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE *phModule) {
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With this flag lpModuleName is not a string but an address inside the module sought.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        *phModule = OstrelModuleFromAddress(lpModuleName);
    } else {
        *phModule = GetModuleHandleW(lpModuleName);
    }
    if (*phModule == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr && nSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    if (!ModulePath(hModule != nullptr ? hModule : MainProgram(), path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(path);
    size_t length = strlen(path);
    size_t at = 0;
    DWORD written = 0;
    // Keeps one place for the null. With nSize 4, "/usr/a" is cut to "/us" and 4 is returned; with
    // nSize 7 it fits and 6 is returned.
    while (at < length && written + 1 < nSize) {
        lpFilename[written++] = static_cast<WCHAR>(DecodeUtf8(bytes, length, &at));
    }
    if (at < length) {
        // With nSize 0 there is no room even for the null, and lpFilename may be null.
        if (nSize != 0) {
            lpFilename[written] = L'\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    lpFilename[written] = L'\0';
    return written;
}

int lstrlenW(LPCWSTR lpString) {
    if (lpString == nullptr) {
        return 0;
    }
    int length = 0;
    while (lpString[length] != L'\0') {
        ++length;
    }
    return length;
}

namespace {

// Ordinal comparison; a null string sorts before every other string.
int CompareWide(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
    if (a == nullptr || b == nullptr) {
        // Gives 0 for two nulls, -1 when only a is null and 1 when only b is.
        return (a != nullptr) - (b != nullptr);
    }
    for (;; ++a, ++b) {
        wint_t ca = static_cast<wint_t>(*a);
        wint_t cb = static_cast<wint_t>(*b);
        if (ignoreCase) {
            // Case folding follows the current C locale and works on one character at a time.
            ca = std::towlower(ca);
            cb = std::towlower(cb);
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        // Both characters are equal here, so a null means that both strings ended together.
        if (ca == L'\0') {
            return 0;
        }
    }
}

}  // namespace

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareWide(lpString1, lpString2, false);
}

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareWide(lpString1, lpString2, true);
}

LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (lpString1 == nullptr || lpString2 == nullptr) {
        return nullptr;
    }
    // Without room for even a null, the destination stays untouched.
    if (iMaxLength <= 0) {
        return lpString1;
    }
    int i = 0;
    // iMaxLength includes the null: copying "hello" with 4 gives "hel".
    for (; i + 1 < iMaxLength && lpString2[i] != L'\0'; ++i) {
        lpString1[i] = lpString2[i];
    }
    lpString1[i] = L'\0';
    return lpString1;
}
