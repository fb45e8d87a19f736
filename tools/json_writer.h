// A small JSON writer: values appended in order into one compact line of text, with the commas
// and the string escapes done here.
#ifndef OSTREL_TOOLS_JSON_WRITER_H
#define OSTREL_TOOLS_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace flvsplit {

class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the enclosing object.
    void Key(const char *name);

    void String(const std::string &value);
    void Int(int64_t value);
    void Uint(uint64_t value);
    void Double(double value);
    void Bool(bool value);
    void Null();

    // Key followed by a value.
    template <class T>
    void Member(const char *name, const T &value);

    const std::string &Text() const { return m_text; }

private:
    void BeforeValue();
    void AppendString(const std::string &value);
    void Open(char bracket);
    void Close(char bracket);

    std::string m_text;
    std::vector<bool> m_hasMembers;  // one entry per open object or array
    bool m_afterKey = false;
};

template <class T>
void JsonWriter::Member(const char *name, const T &value) {
    Key(name);
    if constexpr (std::is_same_v<T, bool>) {
        Bool(value);
    } else if constexpr (std::is_convertible_v<const T &, std::string>) {
        String(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        Double(value);
    } else if constexpr (std::is_signed_v<T>) {
        Int(value);
    } else {
        Uint(value);
    }
}

}  // namespace flvsplit

#endif
