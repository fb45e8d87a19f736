// A small JSON reader for the tests of flvsplit's output: the whole text parsed into a tree of
// values, or an invalid value when it is not exactly one JSON value.
#ifndef OSTREL_TESTS_TOOLS_JSON_READER_H
#define OSTREL_TESTS_TOOLS_JSON_READER_H

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tooltest {

// Turns JSON text into a tree that can be queried without checking each step. JsonParser::Parse
// walks the text once by recursive descent: Value picks the kind from the next character and hands
// objects and arrays to Object and Array, which call Value again one level deeper. The parsing
// methods share position_, the index of the next unread character. A failure travels up as a value
// of type Invalid, and a lookup that finds nothing gives an invalid value too.
struct Json {
    enum class Type { Invalid, Null, Bool, Number, String, Array, Object };
    Type type = Type::Invalid;
    bool boolean = false;
    double number = 0;
    std::string text;  // String, and for Number the literal as written
    std::vector<Json> elements;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    bool valid() const { return type != Type::Invalid; }
    bool IsNull() const { return type == Type::Null; }
    // The member `name`, or an invalid value.
    const Json &operator[](const std::string &name) const {
        // A repeated name yields its first occurrence, since the scan runs in document order.
        for (const auto &member : members) {
            if (member.first == name) {
                return member.second;
            }
        }
        return Missing();
    }
    const Json &operator[](size_t index) const {
        return index < elements.size() ? elements[index] : Missing();
    }
    // Numbers as written, so that 64-bit integers keep every digit.
    long long Int() const { return std::strtoll(text.c_str(), nullptr, 10); }

    // One shared invalid value that lives until the program ends, so lookups can return it by
    // reference. It has no members or elements, so a chain such as json["a"][3]["b"] stays well
    // defined when "a" is absent.
    static const Json &Missing() {
        static const Json missing;
        return missing;
    }
};

class JsonParser {
public:
    static Json Parse(const std::string &text) {
        JsonParser parser(text);
        Json value = parser.Value(0);
        parser.SkipSpace();
        // Text left over after the value and its trailing space makes the result invalid: "1 2"
        // stops at position 2 of 3.
        return parser.position_ == text.size() ? value : Json();
    }

private:
    explicit JsonParser(const std::string &text) : text_(text) {}

    void SkipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\n' ||
                                            text_[position_] == '\t' || text_[position_] == '\r')) {
            position_++;
        }
    }

    bool Take(char c) {
        SkipSpace();
        if (position_ < text_.size() && text_[position_] == c) {
            position_++;
            return true;
        }
        return false;
    }

    bool TakeWord(const char *word) {
        const std::string w(word);
        // compare is cut off at the end of the text, so a truncated "nul" simply differs from
        // "null" and position_ stays put.
        if (text_.compare(position_, w.size(), w) == 0) {
            position_ += w.size();
            return true;
        }
        return false;
    }

    Json Value(int depth) {
        Json value;
        SkipSpace();
        // Limits the recursion: the outermost value has depth 0, so 65 nested arrays parse, but a
        // value inside the innermost one is invalid.
        if (depth > 64 || position_ >= text_.size()) {
            return value;
        }
        const char c = text_[position_];
        if (c == '{') {
            return Object(depth);
        }
        if (c == '[') {
            return Array(depth);
        }
        if (c == '"') {
            value.type = String(&value.text) ? Json::Type::String : Json::Type::Invalid;
            return value;
        }
        if (TakeWord("null")) {
            value.type = Json::Type::Null;
        } else if (TakeWord("true")) {
            value.type = Json::Type::Bool;
            value.boolean = true;
        } else if (TakeWord("false")) {
            value.type = Json::Type::Bool;
        } else {
            // Takes the longest run of number characters, so "-12.5e3," stops at the comma. An
            // empty run leaves the type Invalid, which is how "[1,]" is refused.
            const size_t start = position_;
            while (position_ < text_.size() &&
                   std::string("+-0123456789.eE").find(text_[position_]) != std::string::npos) {
                position_++;
            }
            if (position_ > start) {
                value.type = Json::Type::Number;
                value.text = text_.substr(start, position_ - start);
                value.number = std::strtod(value.text.c_str(), nullptr);
            }
        }
        return value;
    }

    Json Object(int depth) {
        Json object;
        position_++;
        if (Take('}')) {
            object.type = Json::Type::Object;
            return object;
        }
        do {
            SkipSpace();
            std::string name;
            // The order matters: String steps over the opening quote without looking at it, so the
            // quote must be confirmed first.
            if (position_ >= text_.size() || text_[position_] != '"' || !String(&name) ||
                !Take(':')) {
                return Json();
            }
            Json member = Value(depth + 1);
            if (!member.valid()) {
                return Json();
            }
            object.members.emplace_back(name, std::move(member));
        } while (Take(','));
        object.type = Take('}') ? Json::Type::Object : Json::Type::Invalid;
        return object;
    }

    Json Array(int depth) {
        Json array;
        position_++;
        if (Take(']')) {
            array.type = Json::Type::Array;
            return array;
        }
        do {
            Json element = Value(depth + 1);
            if (!element.valid()) {
                return Json();
            }
            array.elements.push_back(std::move(element));
        } while (Take(','));
        array.type = Take(']') ? Json::Type::Array : Json::Type::Invalid;
        return array;
    }

    // Escapes other than \uXXXX are enough for what flvsplit writes; \u below 0x80 only.
    bool String(std::string *out) {
        position_++;
        while (position_ < text_.size()) {
            const char c = text_[position_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (position_ >= text_.size()) {
                return false;
            }
            const char e = text_[position_++];
            switch (e) {
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'u':
                    if (position_ + 4 > text_.size()) {
                        return false;
                    }
                    *out += char(std::strtol(text_.substr(position_, 4).c_str(), nullptr, 16));
                    position_ += 4;
                    break;
                default:
                    *out += e;
            }
        }
        return false;
    }

    // Refers to the caller's string, which outlives the parser because Parse creates and drops it
    // within one call.
    const std::string &text_;
    size_t position_ = 0;
};

}  // namespace tooltest

#endif
