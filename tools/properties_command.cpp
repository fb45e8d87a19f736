// flvsplit properties: the shell's properties of the file as Explorer gets them, from the
// module's property handler through its class factory, initialised with a stream over the file.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/flv_format.h"
#include "platform/com_ptr.h"
#include "platform/property_system.h"
#include "shell/property_keys.h"
#include "tools/commands.h"
#include "tools/file_stream.h"
#include "tools/filter_module.h"
#include "tools/json_writer.h"
#include "tools/session.h"

namespace flvsplit {

namespace {

// Ties a property key to its canonical name. The name points at a string literal, so an entry owns
// nothing and the table needs no cleanup.
struct KnownProperty {
    PROPERTYKEY key;
    const char *name;
};

// KeyName searches this table. PrintProperties picks out the duration and the frame rate by
// comparing these same strings, so a name changed here must change there too, or its readable
// suffix disappears.
const KnownProperty kKnownProperties[] = {
    {PROPERTY_MEDIA_DURATION, "System.Media.Duration"},
    {PROPERTY_VIDEO_FRAME_WIDTH, "System.Video.FrameWidth"},
    {PROPERTY_VIDEO_FRAME_HEIGHT, "System.Video.FrameHeight"},
    {PROPERTY_VIDEO_FRAME_RATE, "System.Video.FrameRate"},
    {PROPERTY_VIDEO_COMPRESSION, "System.Video.Compression"},
    {PROPERTY_VIDEO_ENCODING_BITRATE, "System.Video.EncodingBitrate"},
    {PROPERTY_AUDIO_SAMPLE_RATE, "System.Audio.SampleRate"},
    {PROPERTY_AUDIO_CHANNEL_COUNT, "System.Audio.ChannelCount"},
    {PROPERTY_AUDIO_ENCODING_BITRATE, "System.Audio.EncodingBitrate"},
    {PROPERTY_AUDIO_FORMAT, "System.Audio.Format"},
    {PROPERTY_TITLE, "System.Title"},
    {PROPERTY_AUTHOR, "System.Author"},
    {PROPERTY_COPYRIGHT, "System.Copyright"},
    {PROPERTY_COMMENT, "System.Comment"},
};

// One property as the handler gave it.
struct Property {
    std::string name;
    // Decides which of the two fields below holds the value; for a type that FromVariant does not
    // handle, number stays 0 and texts stays empty.
    VARTYPE type;
    // VT_UI4 is widened into this field, so both integer types print through the same code.
    uint64_t number;
    std::vector<std::string> texts;  // one for VT_LPWSTR, each element of a vector
};

// The canonical name, or "{FMTID} PID" for a key this program does not know.
std::string KeyName(REFPROPERTYKEY key) {
    for (const KnownProperty &known : kKnownProperties) {
        if (known.key == key) {
            return known.name;
        }
    }
    // StringFromGUID2 writes the braces and a terminator as well, and the buffer has to hold them.
    WCHAR fmtid[CHARS_IN_GUID] = {};
    StringFromGUID2(key.fmtid, fmtid, CHARS_IN_GUID);
    // Narrowing each character loses nothing, because a GUID's text has only hex digits, hyphens
    // and braces.
    std::string name(fmtid, fmtid + lstrlenW(fmtid));
    return name + " " + std::to_string(key.pid);
}

// UTF-16 (Windows) or UTF-32 (natively) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(const WCHAR *text) {
    std::string utf8;
    for (size_t i = 0; text[i] != 0; i++) {
        uint32_t code = uint32_t(text[i]);
        // Looking one unit ahead stays inside the string: text[i] is not the terminator, so text[i
        // + 1] is at worst the terminator, which fails the range test.
        if (sizeof(WCHAR) == 2 && code >= 0xD800 && code <= 0xDBFF && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment
            // consumes the low half, so the loop does not meet it again as an unpaired one.
            code = 0x10000 + ((code - 0xD800) << 10) + (uint32_t(text[++i]) - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // The lead byte carries the top bits and each byte after it six more: U+00E9 becomes C3
        // A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
        if (code < 0x80) {
            utf8 += char(code);
        } else if (code < 0x800) {
            utf8 += char(0xC0 | code >> 6);
            utf8 += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += char(0xE0 | code >> 12);
            utf8 += char(0x80 | ((code >> 6) & 0x3F));
            utf8 += char(0x80 | (code & 0x3F));
        } else {
            utf8 += char(0xF0 | code >> 18);
            utf8 += char(0x80 | ((code >> 12) & 0x3F));
            utf8 += char(0x80 | ((code >> 6) & 0x3F));
            utf8 += char(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

// Names the types FromVariant can decode, for the JSON output; anything else is reported as
// "other" and its value is written as null.
const char *TypeName(VARTYPE type) {
    switch (type) {
        case VT_UI4:
            return "VT_UI4";
        case VT_UI8:
            return "VT_UI8";
        case VT_LPWSTR:
            return "VT_LPWSTR";
        case VT_VECTOR | VT_LPWSTR:
            return "VT_VECTOR|VT_LPWSTR";
        default:
            return "other";
    }
}

// Copies everything it needs out of the variant, so the caller may clear the variant as soon as
// this returns.
Property FromVariant(REFPROPERTYKEY key, const PROPVARIANT &value) {
    Property property{KeyName(key), value.vt, 0, {}};
    if (value.vt == VT_UI4) {
        property.number = value.ulVal;
    } else if (value.vt == VT_UI8) {
        property.number = value.uhVal.QuadPart;
    } else if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
        // A VT_LPWSTR with a null pointer skips this and leaves texts empty, which WriteProperties
        // shows as null rather than as an empty string.
        property.texts.push_back(Utf8(value.pwszVal));
    } else if (value.vt == (VT_VECTOR | VT_LPWSTR)) {
        // Elements keep their order, and a vector of no elements gives empty texts.
        for (ULONG i = 0; i < value.calpwstr.cElems; i++) {
            property.texts.push_back(Utf8(value.calpwstr.pElems[i]));
        }
    }
    return property;
}

// What an Initialize that failed says about the file, or empty when the failure is not the
// file's; `startsLikeFlv` tells whether what the file holds is the start of an FLV signature.
std::string FileProblem(HRESULT hr, const CFileStream &stream, bool startsLikeFlv) {
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) {
        return "not an FLV file";
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        return "no audio or video stream found";
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) {
        // The engine runs out of data only inside the file header.
        return startsLikeFlv ? "truncated: the file ends inside the FLV header" : "not an FLV file";
    }
    if (hr == STG_E_READFAULT) {
        // The HRESULT says only that a read failed; the reason is kept by the stream that did the
        // reading.
        return "cannot read: " + stream.LastReadError();
    }
    return std::string();
}

// The handler's values in its order; false once a call fails (reported).
bool ReadProperties(IInitializeWithStream *handler, const std::string &path,
                    std::vector<Property> *properties) {
    ComPtr<IPropertyStore> store;
    HRESULT hr = handler->QueryInterface(IID_IPropertyStore, store.ReceiveVoid());
    // Stays 0 if the interface or the count cannot be had, so the loop is skipped and the failure
    // is reported once, at the end.
    DWORD count = 0;
    if (SUCCEEDED(hr)) {
        hr = store->GetCount(&count);
    }
    // The first failing call ends the loop. Properties read before it stay in the vector, but
    // RunProperties prints nothing in that case.
    for (DWORD i = 0; i < count && SUCCEEDED(hr); i++) {
        PROPERTYKEY key = {};
        PROPVARIANT value;
        // Must come before GetAt: PropVariantClear below runs even when GetAt fails, and needs an
        // initialised variant.
        PropVariantInit(&value);
        hr = store->GetAt(i, &key);
        if (SUCCEEDED(hr)) {
            hr = store->GetValue(key, &value);
        }
        if (SUCCEEDED(hr)) {
            properties->push_back(FromVariant(key, value));
        }
        // Frees the strings the store allocated, on success and on failure alike; FromVariant has
        // already copied them.
        PropVariantClear(&value);
    }
    if (FAILED(hr)) {
        ReportError(path, Failure("reading the property store", hr));
    }
    return SUCCEEDED(hr);
}

void PrintProperties(const std::string &path, const std::vector<Property> &properties) {
    std::printf("%-30s %s\n", "File", path.c_str());
    for (const Property &property : properties) {
        std::string value;
        if (property.type == VT_UI4 || property.type == VT_UI8) {
            value = std::to_string(property.number);
        }
        if (property.name == "System.Media.Duration") {
            // The property counts units of 100 ns, the same as REFERENCE_TIME, so 10000000 is one
            // second.
            value += " (" + FormatSeconds(REFERENCE_TIME(property.number)) + " s)";
        } else if (property.name == "System.Video.FrameRate") {
            char rate[32];
            // The property counts frames per 1000 seconds: 29970 prints as "29970 (29.970
            // frames/s)".
            std::snprintf(rate, sizeof rate, " (%.3f frames/s)", double(property.number) / 1000);
            value += rate;
        }
        for (size_t i = 0; i < property.texts.size(); i++) {
            // Two authors A and B print as "A; B"; a single text gets no separator.
            value += (i > 0 ? "; " : "") + property.texts[i];
        }
        std::printf("%-30s %s\n", property.name.c_str(), value.c_str());
    }
}

void WriteProperties(const std::string &path, const std::vector<Property> &properties) {
    JsonWriter json;
    json.BeginObject();
    json.Member("file", path);
    json.Key("properties");
    json.BeginArray();
    for (const Property &property : properties) {
        json.BeginObject();
        json.Member("name", property.name);
        json.Member("type", std::string(TypeName(property.type)));
        json.Key("value");
        if (property.type == VT_UI4 || property.type == VT_UI8) {
            json.Uint(property.number);
        } else if (property.type == VT_LPWSTR && property.texts.size() == 1) {
            // The size test guards the index, since a null string leaves texts empty.
            json.String(property.texts[0]);
        } else if (property.type == (VT_VECTOR | VT_LPWSTR)) {
            json.BeginArray();
            for (const std::string &text : property.texts) {
                json.String(text);
            }
            json.EndArray();
        } else {
            // Covers types that were not decoded and a VT_LPWSTR without a string, so every object
            // still has a value.
            json.Null();
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

}  // namespace

// What the messages may need to know about the file is gathered first, because the file is then
// handed to the stream. Only afterwards are the module loaded and the handler created and
// initialised.
int RunProperties(const PropertiesOptions &options) {
    auto file = std::make_unique<ReadOnlyFile>();
    std::string error;
    if (!file->Open(options.path, &error)) {
        ReportError(options.path, "cannot open: " + error);
        return kExitBadFile;
    }
    uint64_t size = 0;
    // If the size cannot be read, the file does not count as empty and the result of Initialize
    // decides the message.
    const bool empty = file->Size(&size, &error) && size == 0;
    uint8_t start[FLV_SIGNATURE_SIZE];
    const int64_t count = file->ReadAt(0, start, sizeof start, nullptr);
    // Compares only the bytes that were read: a file of two bytes matches if they are the first
    // two of the signature. No bytes, or a failed read, is no match.
    const bool startsLikeFlv = count > 0 && std::memcmp(start, FLV_SIGNATURE, size_t(count)) == 0;
    CFileStream *created = nullptr;
    HRESULT hr = CFileStream::Create(std::move(file), &created);
    if (FAILED(hr)) {
        ReportError(options.path, Failure("creating the file stream", hr));
        return kExitFailure;
    }
    // Takes over the reference Create handed out, so no Release is written here.
    const ComPtr<CFileStream> stream = ComPtr<CFileStream>::Attach(created);
    FilterModule module;
    if (!module.Load(&error)) {
        ReportError(module.Path(), "cannot load the filter module: " + error);
        return kExitFailure;
    }
    // Declared after the module, so the handler is released before the module object is destroyed;
    // its code lives in that module.
    ComPtr<IInitializeWithStream> handler;
    hr = module.CreatePropertyHandler(handler.Receive());
    if (FAILED(hr)) {
        ReportError(module.Path(), Failure("creating the property handler", hr));
        return kExitFailure;
    }
    hr = handler->Initialize(stream.Get(), STGM_READ);
    if (FAILED(hr)) {
        const std::string problem =
            empty ? "empty file" : FileProblem(hr, *stream.Get(), startsLikeFlv);
        if (problem.empty()) {
            ReportError(options.path, Failure("IInitializeWithStream::Initialize", hr));
            return kExitFailure;
        }
        ReportError(options.path, problem);
        return kExitBadFile;
    }
    std::vector<Property> properties;
    // ReadProperties has already reported its failure, so a message here would be a second one.
    if (!ReadProperties(handler.Get(), options.path, &properties)) {
        return kExitFailure;
    }
    if (options.json) {
        WriteProperties(options.path, properties);
    } else {
        PrintProperties(options.path, properties);
    }
    return kExitSuccess;
}

}  // namespace flvsplit
