/*
 * Keeps each string in one task-memory block, made of a DWORD byte count, the characters and a
 * null, and hands out a pointer to the characters, so measuring and freeing first step back over
 * the count.
 */
#include "platform/native/oleauto.h"

#include <limits>

namespace {

// The byte length sits right before the characters.
constexpr size_t kPrefix = sizeof(DWORD);

// The text must not be null; callers check before stepping back.
DWORD *PrefixOf(BSTR text) {
    return reinterpret_cast<DWORD *>(reinterpret_cast<BYTE *>(text) - kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR *psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    return SysAllocStringLen(psz, UINT(lstrlenW(psz)));
}

BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui) {
    // The byte length must fit in its prefix.
    if (ui > (std::numeric_limits<DWORD>::max() - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const size_t bytes = size_t(ui) * sizeof(OLECHAR);
    BYTE *block = static_cast<BYTE *>(CoTaskMemAlloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<DWORD *>(block) = DWORD(bytes);
    BSTR text = reinterpret_cast<BSTR>(block + kPrefix);
    if (strIn != nullptr) {
        std::memcpy(text, strIn, bytes);
    }
    // The terminator is not part of the stored length: with ui 3 the prefix holds 3 *
    // sizeof(OLECHAR) and the null is text[3].
    text[ui] = L'\0';
    return text;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) {
        CoTaskMemFree(PrefixOf(bstrString));
    }
}

UINT SysStringLen(BSTR pbstr) {
    return pbstr != nullptr ? UINT(*PrefixOf(pbstr) / sizeof(OLECHAR)) : 0;
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr != nullptr ? UINT(*PrefixOf(bstr)) : 0;
}
