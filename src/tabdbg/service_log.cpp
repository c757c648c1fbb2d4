/*
 * Turns service commands into lines of log text and quotes the file names in them.
 * ServiceLog::line joins the code, its name, the count, argument and answer bytes, and passes a
 * file name through quoted_name, which copies printable text and escapes the rest after measuring
 * each non-ASCII sequence. One flag is carried from one line to the next, so commands must be
 * given to the same ServiceLog in the order they ran.
 */
#include "tabdbg/service_log.hpp"

#include <algorithm>
#include <cstdio>

#include "tabrun/tool/hex.hpp"

namespace tabdbg {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    // The cast matters where char is signed: a byte such as 0xc3 would otherwise compare as
    // negative and miss every range below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char c = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // the range of the second byte
    // The lead byte fixes the length. 0x80 to 0xc1 and 0xf5 upwards can start no well-formed
    // sequence and end in the 0 below.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;   // no overlong forms
        if (c == 0xed) high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // This must come before byte(1) is read: a name cut off inside a sequence has no such byte.
    if (at + length > text.size()) return 0;
    // Only the second byte has a narrowed range: e0 80 80 fails here because low is a0, and ed a0
    // 80 because high is 9f.
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return 0;
    }
    return length;
}

const char* service_name(std::uint8_t code) {
    switch (code) {
        case tabrun::service::nothing:
            return "nothing";
        case tabrun::service::load_core:
            return "load core image";
        case tabrun::service::load_hex:
            return "load hex source";
        case tabrun::service::save_binary:
            return "save binary image";
        case tabrun::service::save_hex:
            return "save hex dump";
        case tabrun::service::not_available:
            return "not available";
        case tabrun::service::file_size:
            return "file size";
        case tabrun::service::random_byte:
            return "random byte";
        default:
            return "no service";
    }
}

// Each byte brings its own leading space, so the result follows a label directly: "count" becomes
// "count 0c", and no bytes add nothing.
void append_bytes(std::string& text, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) text.append(1, ' ').append(tabrun::hex2(b));
}

}  // namespace

std::string quoted_name(const std::string& name) {
    std::string text = "'";
    const auto escape = [&](unsigned char c) {
        text += "\\x";
        text += tabrun::hex2(c);
    };
    // The ASCII branches fall through to the ++i at the end; the non-ASCII branch moves i by
    // itself and continues.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\\' || c == '\'') {
            // The backslash is escaped too, so that a name holding a backslash and an "n" reads
            // differently from one holding a newline.
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            escape(c);
        } else if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // A whole UTF-8 sequence stays as it is, unless it is a C1
            // control character (U+0080 to U+009F).
            const std::size_t length = utf8_length(name, i);
            // The length test comes first, so name[i + 1] exists when it is read. c2 85 is escaped
            // as "\xc2\x85", while c2 a0 is kept.
            const bool control =
                length == 2 && c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0;
            if (length == 0 || control) {
                // A malformed sequence has length 0, and just its first byte is escaped; scanning
                // resumes at the next one, so e2 41 becomes "\xe2A".
                for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
                    escape(static_cast<unsigned char>(name[i + k]));
                }
                i += std::max<std::size_t>(length, 1);
                continue;
            }
            text.append(name, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return text + "'";
}

std::string ServiceLog::line(const tabrun::ServiceCommand& command) {
    std::string text = phantom_next_ ? "phantom service " : "service ";
    text.append(std::to_string(command.code)).append(" (").append(service_name(command.code));
    text.append(") count");
    append_bytes(text, command.count);
    if (!command.arguments.empty()) {
        text.append(1, ':');
        append_bytes(text, command.arguments);
    }
    if (command.name) text.append(1, ' ').append(quoted_name(*command.name));
    text.append(" ->");
    append_bytes(text, command.answer);
    if (command.name_past_count) text.append(" (the name runs past the count)");
    // Set after the flag was used for this line's own heading, since it describes the command that
    // follows.
    phantom_next_ = command.name_past_count;
    return text;
}

}  // namespace tabdbg
