/*
 * Builds JSON by appending to one string, with a stack that records for each open object or array
 * whether it already has an entry. Keys and values first pass through BeforeValue, which places
 * the commas. Nesting is not checked: the caller must pair each Begin with its End and give each
 * Key one value.
 */
#include "tools/json_writer.h"

#include <cmath>
#include <cstdio>

namespace flvsplit {

void JsonWriter::BeginObject() {
    Open('{');
}

void JsonWriter::EndObject() {
    Close('}');
}

void JsonWriter::BeginArray() {
    Open('[');
}

void JsonWriter::EndArray() {
    Close(']');
}

void JsonWriter::Key(const char *name) {
    BeforeValue();
    AppendString(name);
    m_text += ':';
    m_afterKey = true;
}

void JsonWriter::String(const std::string &value) {
    BeforeValue();
    AppendString(value);
}

void JsonWriter::AppendString(const std::string &value) {
    m_text += '"';
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                m_text += "\\\"";
                break;
            case '\\':
                m_text += "\\\\";
                break;
            case '\n':
                m_text += "\\n";
                break;
            case '\r':
                m_text += "\\r";
                break;
            case '\t':
                m_text += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    m_text += escape;
                } else {
                    m_text += char(c);
                }
        }
    }
    m_text += '"';
}

void JsonWriter::Int(int64_t value) {
    BeforeValue();
    m_text += std::to_string(value);
}

void JsonWriter::Uint(uint64_t value) {
    BeforeValue();
    m_text += std::to_string(value);
}

void JsonWriter::Double(double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    char text[32];
    // Seventeen significant digits are enough to read the same double back.
    std::snprintf(text, sizeof text, "%.17g", value);
    m_text += text;
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    m_text += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    m_text += "null";
}

void JsonWriter::BeforeValue() {
    // The key already took the comma and marked the object as non-empty, so its value adds
    // neither.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasMembers.empty()) {
        if (m_hasMembers.back()) {
            m_text += ',';
        }
        m_hasMembers.back() = true;
    }
}

void JsonWriter::Open(char bracket) {
    BeforeValue();
    m_text += bracket;
    m_hasMembers.push_back(false);
}

void JsonWriter::Close(char bracket) {
    m_hasMembers.pop_back();
    m_text += bracket;
}

}  // namespace flvsplit
