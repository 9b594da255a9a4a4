// The JSON writer the result lines are encoded with: the project's codec, or, while a tree does not carry the
// codec's writer yet, a minimal stand-in with the same interface for the few calls the lines need.
#pragma once

#if __has_include(<json/writer.hpp>)
#include <json/writer.hpp>
namespace ocr::detail {
using JsonWriter = json::Writer;
}
#else
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace ocr::detail {

// Writes compact JSON into a string the caller owns, which must outlive the writer. first_ marks
// that the next item opens its container and takes no comma; after_key_ marks that a key was just
// written, so its value takes none either. For begin_object, key("a"), value("x"), key("b") the
// text grows as {, {"a":, {"a":"x", {"a":"x","b": and only the second key finds first_ false and
// gets a comma.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void begin_object() {
        separate();
        out_.push_back('{');
        first_ = true;
    }
    void end_object() {
        out_.push_back('}');
        // Cleared so that a member following a nested object in the outer one is preceded by a
        // comma.
        first_ = false;
    }
    void key(std::string_view k) {
        separate();
        quote(k);
        out_.push_back(':');
        after_key_ = true;
    }
    void value(std::string_view s) {
        separate();
        quote(s);
    }
    void value(double d) {
        separate();
        char buffer[64];
        // Shortest text that reads back as the same double; without a format argument it is never
        // written in a locale's form.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        if (ec == std::errc()) out_.append(buffer, end);
    }

private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_.push_back(',');
        first_ = false;
    }
    void quote(std::string_view s) {
        out_.push_back('"');
        for (unsigned char c : s) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                default:
                    if (c < 0x20) {
                        char buffer[8];
                        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                        out_ += buffer;
                    } else {
                        out_.push_back(static_cast<char>(c));
                    }
            }
        }
        out_.push_back('"');
    }
    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace ocr::detail
#endif
