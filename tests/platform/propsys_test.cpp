// The native property values: copies own their strings, clearing frees them and empties the
// variant, and types the stand-in does not know are refused.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/property_system.h"

namespace {

// Strings are placed in task memory because PropVariantClear releases them with CoTaskMemFree, so
// a literal could not be used in their place. The tests fill a PROPVARIANT by hand, copy it, and
// clear source and copy separately, which works only when the two share no memory. An unknown type
// goes through the same two calls to show that both refuse it.
LPWSTR TaskString(const wchar_t *text) {
    // The terminator is counted too: "title" takes six WCHARs.
    const size_t size = (wcslen(text) + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(size));
    memcpy(copy, text, size);
    return copy;
}

TEST(PropVariant, CopiesOwnTheirStrings) {
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    text.pwszVal = TaskString(L"title");
    PROPVARIANT copy;
    PropVariantInit(&copy);
    ASSERT_EQ(PropVariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(copy.vt, VT_LPWSTR);
    EXPECT_NE(copy.pwszVal, text.pwszVal);
    EXPECT_STREQ(copy.pwszVal, L"title");
    EXPECT_EQ(PropVariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(text.pwszVal, nullptr);
    // Read after the source was cleared, so the copy cannot depend on the source's memory.
    EXPECT_STREQ(copy.pwszVal, L"title");
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
}

TEST(PropVariant, VectorsOfStringsAreCopiedDeeply) {
    PROPVARIANT names;
    PropVariantInit(&names);
    names.vt = VT_VECTOR | VT_LPWSTR;
    names.calpwstr.cElems = 2;
    // The array is one block and each string another, so a deep copy needs three new blocks here,
    // and clearing has three to free.
    names.calpwstr.pElems = static_cast<LPWSTR *>(CoTaskMemAlloc(2 * sizeof(LPWSTR)));
    names.calpwstr.pElems[0] = TaskString(L"one");
    names.calpwstr.pElems[1] = TaskString(L"two");
    PROPVARIANT copy;
    // The destination is not initialized: the copy overwrites it without clearing what it held.
    ASSERT_EQ(PropVariantCopy(&copy, &names), S_OK);
    ASSERT_EQ(copy.calpwstr.cElems, 2u);
    EXPECT_NE(copy.calpwstr.pElems, names.calpwstr.pElems);
    EXPECT_NE(copy.calpwstr.pElems[1], names.calpwstr.pElems[1]);
    EXPECT_STREQ(copy.calpwstr.pElems[1], L"two");
    EXPECT_EQ(PropVariantClear(&names), S_OK);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(PropVariant, NumbersCopyAsTheyAre) {
    PROPVARIANT number;
    PropVariantInit(&number);
    number.vt = VT_UI8;
    number.uhVal.QuadPart = 70000000ULL;
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &number), S_OK);
    EXPECT_EQ(copy.vt, VT_UI8);
    EXPECT_EQ(copy.uhVal.QuadPart, 70000000ULL);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
}

TEST(PropVariant, UnknownTypesAreRefused) {
    PROPVARIANT odd;
    PropVariantInit(&odd);
    odd.vt = 0x4242;
    odd.ulVal = 7;
    // Initialized this time, so that VT_EMPTY after the refused copy can be checked.
    PROPVARIANT copy;
    PropVariantInit(&copy);
    EXPECT_EQ(PropVariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
    // The refused variant keeps its type. Its value is a plain number, so nothing is left to free.
    EXPECT_EQ(odd.vt, 0x4242);
}

}  // namespace
