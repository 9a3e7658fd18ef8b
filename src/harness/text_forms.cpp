/*
 * Escapes text for JSON and XML and renders durations, counts and colours as strings, without
 * shared state. Both kinds of escaping repair invalid UTF-8 first and then work byte by byte. That
 * is sound because the bytes of a multi-byte character are all 0x80 or above and so never equal a
 * character that needs escaping. The two XML forms share xml_safe and differ in how they treat
 * markup and line breaks.
 */
#include "harness/text_forms.h"

#include "platform/terminal_colour.h"
#include "platform/utf8.h"

#include <charconv>
#include <cstdio>

namespace qov::harness {

namespace {

std::string seconds_text(std::chrono::nanoseconds duration, std::chars_format form, int decimals) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char buffer[64];
    // A negative `decimals` selects the shortest exact form: 1.5 s gives "1.5", while two decimals
    // give "1.50".
    const auto result = decimals < 0 ? std::to_chars(buffer, buffer + sizeof buffer, seconds, form)
                                     : std::to_chars(buffer, buffer + sizeof buffer, seconds, form, decimals);
    // to_chars writes no terminating null, so the end comes from result.ptr.
    return std::string(buffer, result.ptr);
}

// Control characters other than tab, line feed and carriage return are not
// allowed in an XML 1.0 document, not even inside CDATA.
std::string xml_safe(std::string_view text) {
    std::string valid = replace_invalid_utf8(text);
    std::string safe;
    safe.reserve(valid.size());
    for (char c : valid) {
        // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the comparison below.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            safe += "\xEF\xBF\xBD";
        } else {
            safe += c;
        }
    }
    return safe;
}

}  // namespace

std::string json_escaped(std::string_view text) {
    const std::string valid = replace_invalid_utf8(text);
    std::string escaped;
    escaped.reserve(valid.size());
    for (char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': escaped += "\\\""; break;
            case '\\': escaped += "\\\\"; break;
            case '\b': escaped += "\\b"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\f': escaped += "\\f"; break;
            case '\r': escaped += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(byte));
                    escaped += buffer;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string xml_attribute(std::string_view text) {
    std::string escaped;
    for (char c : xml_safe(text)) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            // Written raw, these three would be turned into spaces when an XML parser normalises
            // the attribute value.
            case '\t': escaped += "&#x9;"; break;
            case '\n': escaped += "&#xA;"; break;
            case '\r': escaped += "&#xD;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string cdata(std::string_view text) {
    const std::string safe = xml_safe(text);
    std::string inside;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        // The first section keeps "]]" and the next begins with ">", so neither holds the full
        // terminator. Adding 2 here and 1 in the loop header steps over all three characters.
        if (safe.compare(i, 3, "]]>") == 0) {
            inside += "]]]]><![CDATA[>";
            i += 2;
        } else if (safe.compare(i, 2, "<?") == 0) {
            inside += "<]]><![CDATA[?";
            i += 1;
        } else if (safe[i] == '\n') {
            // A character reference is not recognised inside CDATA, so the section closes before
            // it and a new one opens after it.
            inside += "]]>&#xA;<![CDATA[";
        } else {
            inside += safe[i];
        }
    }
    std::string section = "<![CDATA[" + inside + "]]>";
    // Escaping can leave empty sections behind; they carry nothing.
    for (auto at = section.find("<![CDATA[]]>"); at != std::string::npos; at = section.find("<![CDATA[]]>")) {
        section.erase(at, 12);
    }
    return section;
}

std::string plain_seconds(std::chrono::nanoseconds duration) {
    return seconds_text(duration, std::chars_format::fixed, -1);
}

std::string fixed_seconds(std::chrono::nanoseconds duration, int decimals) {
    return seconds_text(duration, std::chars_format::fixed, decimals);
}

std::string counted(std::size_t count, std::string_view noun) {
    std::string text = std::to_string(count) + " " + std::string(noun);
    // Zero takes the plural too: "0 tests".
    if (count != 1) text += "s";
    return text;
}

std::string colored(std::string_view text, Color color, bool enabled) {
    if (!enabled) return std::string(text);
    const std::string_view code = color == Color::Green ? terminal_colour::green
                                  : color == Color::Red ? terminal_colour::red
                                                        : terminal_colour::yellow;
    return terminal_colour::painted(text, code);
}

}  // namespace qov::harness
