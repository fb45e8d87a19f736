// The property handler as the shell drives it: Initialize over a stream, then GetCount, GetAt and
// GetValue agreeing with each other and with DescribeProperties; once only, read-only, and
// nothing kept of a stream it could not read or after it has read one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "shell/property_handler.h"
#include "shell/property_keys.h"
#include "shell/property_values.h"
#include "tests/shell/memory_stream.h"
#include "tests/support/flv_writer.h"

namespace {

using fixture::Bytes;
using shelltest::MemoryStream;

// Drives the handler through its COM interfaces: the fixture creates one and holds its store and
// initialize interfaces, a test passes a MemoryStream to Initialize, and Listed() reads everything
// back. Listed() also checks the store's own consistency on each call, so it serves as an
// assertion even where its result is barely used. The stream lives on the test's stack and records
// reads and references, which shows what the handler did with it. The order of the keys here is
// the order the store is expected to list them in.
const PROPERTYKEY kAllKeys[] = {PROPERTY_MEDIA_DURATION,
                                PROPERTY_VIDEO_FRAME_WIDTH,
                                PROPERTY_VIDEO_FRAME_HEIGHT,
                                PROPERTY_VIDEO_FRAME_RATE,
                                PROPERTY_VIDEO_COMPRESSION,
                                PROPERTY_VIDEO_ENCODING_BITRATE,
                                PROPERTY_AUDIO_SAMPLE_RATE,
                                PROPERTY_AUDIO_CHANNEL_COUNT,
                                PROPERTY_AUDIO_ENCODING_BITRATE,
                                PROPERTY_AUDIO_FORMAT,
                                PROPERTY_TITLE,
                                PROPERTY_AUTHOR,
                                PROPERTY_COPYRIGHT,
                                PROPERTY_COMMENT};

class PropertyHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        CUnknown *object = CPropertyHandler::CreateInstance(nullptr, &hr);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(hr, S_OK);
        // A new CUnknown starts with no references, so this query takes the first one, and store_
        // owns the object from here on.
        ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPropertyStore, store_.ReceiveVoid()),
                  S_OK);
        ASSERT_EQ(store_->QueryInterface(IID_IInitializeWithStream, initialize_.ReceiveVoid()),
                  S_OK);
    }

    // Every value the store lists, by GetAt and GetValue; each key listed once, and no value for
    // a key it does not list.
    std::vector<PropertyValue> Listed() {
        DWORD count = 0;
        EXPECT_EQ(store_->GetCount(&count), S_OK);
        std::vector<PropertyValue> values;
        for (DWORD i = 0; i < count; i++) {
            PROPERTYKEY key = {};
            EXPECT_EQ(store_->GetAt(i, &key), S_OK);
            // Left uninitialised on purpose of the call: GetValue has to fill it in whatever it
            // held.
            PROPVARIANT variant;
            EXPECT_EQ(store_->GetValue(key, &variant), S_OK);
            // Number and text start empty, and the branches below fill just the one that fits the
            // type.
            PropertyValue value{key, variant.vt, 0, std::wstring()};
            if (variant.vt == VT_UI4) {
                value.number = variant.ulVal;
            } else if (variant.vt == VT_UI8) {
                value.number = variant.uhVal.QuadPart;
            } else if (variant.vt == VT_LPWSTR) {
                // Copied into the value here, because PropVariantClear below frees the string.
                value.text = variant.pwszVal;
            } else if (variant.vt == (VT_VECTOR | VT_LPWSTR)) {
                EXPECT_EQ(variant.calpwstr.cElems, 1u);
                value.text = variant.calpwstr.pElems[0];
            } else {
                ADD_FAILURE() << "type " << variant.vt;
            }
            EXPECT_EQ(PropVariantClear(&variant), S_OK);
            for (const PropertyValue &earlier : values) {
                EXPECT_FALSE(earlier.key == key) << "listed twice: " << i;
            }
            values.push_back(value);
        }
        PROPERTYKEY past = {};
        // The index equal to the count is the first invalid one; for an empty store that is 0.
        EXPECT_EQ(store_->GetAt(count, &past), E_INVALIDARG);
        for (const PROPERTYKEY &key : kAllKeys) {
            bool listed = false;
            for (const PropertyValue &value : values) {
                listed = listed || value.key == key;
            }
            if (!listed) {
                PROPVARIANT variant;
                // Starts as a type other than VT_EMPTY, so the check below proves that GetValue
                // wrote the result. An absent key is a success with an empty value, not an error.
                variant.vt = VT_UI4;
                EXPECT_EQ(store_->GetValue(key, &variant), S_OK);
                EXPECT_EQ(variant.vt, VT_EMPTY);
            }
        }
        return values;
    }

    ComPtr<IPropertyStore> store_;
    ComPtr<IInitializeWithStream> initialize_;
};

TEST_F(PropertyHandlerTest, ListsTheDescribedValuesAndLetsGoOfTheStream) {
    MemoryStream stream(shelltest::AvcAacFile(100, 2000));
    ASSERT_EQ(initialize_->Initialize(&stream, STGM_READ), S_OK);
    // Only the test's own reference is left, so the values listed next come from what the handler
    // kept, not from the stream.
    EXPECT_EQ(stream.references, 1);
    const std::vector<PropertyValue> listed = Listed();
    // Fatal on a mismatch, since the loop below steps a pointer through the 14 entries of kAllKeys
    // and must not pass their end.
    ASSERT_EQ(listed.size(), 14u);
    const PROPERTYKEY *expected = kAllKeys;
    for (const PropertyValue &value : listed) {
        EXPECT_TRUE(value.key == *expected++);
    }
    // Indexes follow kAllKeys, so 1 is the frame width.
    EXPECT_EQ(listed[1].number, 1920u);
    // The rate is in thousandths of a frame per second: 25 becomes 25000.
    EXPECT_EQ(listed[3].number, 25000u);
    // The file's videodatarate of 500 is in kilobits per second, the property in bits: 500 * 1000.
    EXPECT_EQ(listed[5].number, 500000u);
    // The file holds UTF-8: C3 A9 becomes U+00E9, and the four bytes F0 9D 84 9E become U+1D11E,
    // which lies beyond 16 bits.
    EXPECT_TRUE(listed[10].text == L"Caf\u00E9 \U0001D11E");
    // The author is a list of strings, here with one element, unlike the title's single string.
    EXPECT_EQ(listed[11].type, VT_VECTOR | VT_LPWSTR);
    EXPECT_TRUE(listed[11].text == L"Band");
}

TEST_F(PropertyHandlerTest, InitializesOnce) {
    MemoryStream first(shelltest::AvcAacFile(30, 500));
    // Twice the frames of the first, so its duration differs and the last check would notice if it
    // had replaced the first one's values.
    MemoryStream second(shelltest::AvcAacFile(60, 500));
    ASSERT_EQ(initialize_->Initialize(&first, STGM_READ), S_OK);
    const std::vector<PropertyValue> before = Listed();
    EXPECT_EQ(initialize_->Initialize(&second, STGM_READ),
              HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    // The refusal comes before the second stream is touched.
    EXPECT_TRUE(second.reads.empty());
    EXPECT_EQ(second.references, 1);
    const std::vector<PropertyValue> after = Listed();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].number, before[0].number);
}

// A well-formed file with only a script tag: it has a title, but no audio or video to describe.
Bytes WithoutStream() {
    fixture::FlvWriter writer;
    writer.Script(fixture::OnMetaData({{"title", fixture::Amf::Str("nothing else")}}));
    return writer.bytes();
}

// Each stream fails Initialize with its reason; nothing is listed and nothing held, and the
// handler can still be initialised with a stream it can read.
TEST_F(PropertyHandlerTest, AStreamItCannotReadLeavesNothingBehind) {
    const Bytes good = shelltest::AvcAacFile(20, 300);
    // The 9 bytes of the FLV header and 2 of the 4 bytes of the size field after it, so no tag
    // begins.
    Bytes truncated(good.begin(), good.begin() + 11);
    const struct {
        const char *name;
        Bytes bytes;
        HRESULT readFailure;
        HRESULT seekFailure;
        HRESULT expected;
    } kCases[] = {
        {"not FLV", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0}, S_OK, S_OK,
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"empty", Bytes{}, S_OK, S_OK, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
        {"cut in the signature", Bytes(good.begin(), good.begin() + 3), S_OK, S_OK,
         HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
        {"no audio or video", WithoutStream(), S_OK, S_OK, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        {"cut before the first tag", truncated, S_OK, S_OK, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        {"reads fail", good, STG_E_READFAULT, S_OK, STG_E_READFAULT},
        {"seeks fail", good, S_OK, STG_E_INVALIDFUNCTION, STG_E_INVALIDFUNCTION},
    };
    // One handler goes through all the cases. If a failure marked it as initialised, the next case
    // would get ERROR_ALREADY_INITIALIZED instead of its own error.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryStream stream(c.bytes);
        stream.readFailure = c.readFailure;
        stream.seekFailure = c.seekFailure;
        EXPECT_EQ(initialize_->Initialize(&stream, STGM_READ), c.expected);
        EXPECT_EQ(stream.references, 1);
        // Besides the zero count, Listed() checks that each known key reads as VT_EMPTY.
        EXPECT_TRUE(Listed().empty());
    }
    MemoryStream readable(good);
    EXPECT_EQ(initialize_->Initialize(&readable, STGM_READ), S_OK);
    EXPECT_FALSE(Listed().empty());
}

TEST_F(PropertyHandlerTest, IsReadOnly) {
    MemoryStream refused(shelltest::AvcAacFile(10, 100));
    EXPECT_EQ(initialize_->Initialize(&refused, STGM_READWRITE), STG_E_ACCESSDENIED);
    EXPECT_EQ(initialize_->Initialize(&refused, STGM_WRITE), STG_E_ACCESSDENIED);
    EXPECT_TRUE(refused.reads.empty());
    MemoryStream stream(shelltest::AvcAacFile(10, 100));
    // A sharing flag is not write access: STGM_READ is 0, so the mode passed is nonzero and still
    // has to be accepted.
    ASSERT_EQ(initialize_->Initialize(&stream, STGM_READ | STGM_SHARE_DENY_WRITE), S_OK);
    ComPtr<IPropertyStoreCapabilities> capabilities;
    ASSERT_EQ(store_->QueryInterface(IID_IPropertyStoreCapabilities, capabilities.ReceiveVoid()),
              S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 1;
    // The same number is offered for text keys as well; the refusal is expected whatever the type.
    for (const PROPERTYKEY &key : kAllKeys) {
        EXPECT_EQ(store_->SetValue(key, value), STG_E_ACCESSDENIED);
        // S_FALSE means "no" but is a success code, so it is compared by value.
        EXPECT_EQ(capabilities->IsPropertyWritable(key), S_FALSE);
    }
    EXPECT_EQ(store_->Commit(), STG_E_ACCESSDENIED);
    EXPECT_EQ(Listed().size(), 14u);
}

TEST_F(PropertyHandlerTest, AnswersItsInterfacesAndRefusesNullPointers) {
    const IID kServed[] = {IID_IUnknown, IID_IInitializeWithStream, IID_IPropertyStore,
                           IID_IPropertyStoreCapabilities};
    for (const IID &iid : kServed) {
        ComPtr<IUnknown> served;
        EXPECT_EQ(store_->QueryInterface(iid, served.ReceiveVoid()), S_OK);
    }
    // Starts as a non-null pointer, so the null check below shows that the failed query cleared
    // it.
    void *other = &other;
    EXPECT_EQ(store_->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(initialize_->Initialize(nullptr, STGM_READ), E_POINTER);
    EXPECT_EQ(store_->GetCount(nullptr), E_POINTER);
    EXPECT_EQ(store_->GetAt(0, nullptr), E_POINTER);
    EXPECT_EQ(store_->GetValue(PROPERTY_TITLE, nullptr), E_POINTER);
    // No stream was accepted in this test, and a handler without one lists nothing rather than
    // failing.
    EXPECT_TRUE(Listed().empty());
}

// The handler's reads are the open's: the first tags and the end, not the file.
TEST_F(PropertyHandlerTest, ReadsLittleOfALargeFile) {
    // 1500 video frames of 20000 bytes make 30,000,000 bytes before the audio, against a limit of
    // 262,144 read.
    MemoryStream stream(shelltest::AvcAacFile(1500, 20000));
    ASSERT_EQ(initialize_->Initialize(&stream, STGM_READ), S_OK);
    EXPECT_LE(stream.bytesRead, 256u * 1024) << "of " << stream.data.size();
    // Bounds the number of calls as well, so many tiny reads within the byte limit fail too.
    EXPECT_LE(stream.reads.size(), 64u);
}

}  // namespace
