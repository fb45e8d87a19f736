// The native BSTR: its length before the characters, embedded null characters, the terminating
// null, and the null string.
#include <gtest/gtest.h>

#include "platform/media_content.h"

namespace {

// A BSTR points at its first character, with a 32-bit byte count just before it and a null after
// the last character. The tests allocate strings from text, from a counted buffer and from no
// source, then read the lengths and the terminator back. Each string allocated is freed with
// SysFreeString, since the pointer is not the start of the block.
TEST(Bstr, KeepsItsLengthAndATerminatingNull) {
    BSTR text = SysAllocString(L"title");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(SysStringByteLen(text), 5u * sizeof(OLECHAR));
    EXPECT_EQ(
        *reinterpret_cast<const DWORD *>(reinterpret_cast<const BYTE *>(text) - sizeof(DWORD)),
        5u * sizeof(OLECHAR));
    EXPECT_EQ(lstrcmpW(text, L"title"), 0);
    SysFreeString(text);
}

TEST(Bstr, CountsEmbeddedNullsAndAllocatesWithoutASource) {
    const OLECHAR withNull[] = {L'a', L'\0', L'b'};
    BSTR copy = SysAllocStringLen(withNull, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SysStringLen(copy), 3u);
    EXPECT_EQ(copy[1], L'\0');
    EXPECT_EQ(copy[2], L'b');
    // The source array has three elements and no terminator, so this null was added by the
    // allocation.
    EXPECT_EQ(copy[3], L'\0');
    SysFreeString(copy);

    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    // With no source only the length and the terminator are checked, not the four characters.
    EXPECT_EQ(blank[4], L'\0');
    SysFreeString(blank);

    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, TheNullStringIsEmptyAndFreesAsNothing) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ALengthPastItsPrefixIsRefused) {
    // This many characters need more bytes than a 32-bit prefix can count.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
