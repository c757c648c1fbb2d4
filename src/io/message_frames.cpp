/*
 * Splits a stream of bytes into messages, each a header that ends at a blank line and a body of
 * Content-Length bytes, and builds such frames for sending. Bytes are fed in pieces of whatever
 * size, and next() is called until it returns nothing, which means that more are needed. Between
 * calls the reader keeps its place in the buffer and in the header, so a message may arrive split
 * anywhere. The first error is final: later input is ignored and next() repeats the error, so a
 * loop over it has to end on an error too.
 */
#include "tabrun/tool/message_frames.hpp"

#include "tabrun/tool/text.hpp"

namespace tabrun {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (tabrun::lower(a[i]) != tabrun::lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A decimal length up to max_message_body, digits only.
std::optional<std::size_t> parse_length(std::string_view text) {
    // Nine digits at most keep n below 1,000,000,000, so it cannot overflow before the limit is
    // tested. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n > max_message_body) return std::nullopt;
    return n;
}

}  // namespace

void MessageReader::feed(std::string_view bytes) {
    if (!error_.empty()) return;
    // Drop what has been read, so that the buffer holds one message at most
    // and what has come after it.
    if (position_ > 0 && position_ * 2 >= buffer_.size()) {
        // Waiting until at least half has been read keeps the bytes moved no more than the bytes
        // dropped: with 100 held and 60 read, 40 are moved.
        buffer_.erase(0, position_);
        position_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<Message> MessageReader::fail(std::string message) {
    error_ = std::move(message);
    buffer_.clear();
    position_ = 0;
    return Message{{}, error_};
}

std::optional<Message> MessageReader::next() {
    if (!error_.empty()) return Message{{}, error_};
    for (;;) {
        // While the header is being read, length_ may be set already, but in_header_ is still
        // true. For "Content-Length: 2\r\n\r\nhi" the first line sets length_ to 2, the blank line
        // clears in_header_, and this branch returns "hi".
        if (length_ && !in_header_) {
            // The header has ended: the body follows.
            if (buffer_.size() - position_ < *length_) return std::nullopt;
            Message frame{buffer_.substr(position_, *length_), {}};
            position_ += *length_;
            length_.reset();
            return frame;
        }
        const std::size_t end = buffer_.find('\n', position_);
        if (end == std::string::npos) {
            if (buffer_.size() - position_ > max_message_header_line) {
                return fail("a header line longer than " + std::to_string(max_message_header_line) +
                            " bytes");
            }
            return std::nullopt;
        }
        if (end - position_ > max_message_header_line) {
            return fail("a header line longer than " + std::to_string(max_message_header_line) +
                        " bytes");
        }
        std::string_view text(buffer_.data() + position_, end - position_);
        position_ = end + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) {
            if (!in_header_) continue;  // blank lines between messages
            if (!length_) return fail("a message header without Content-Length");
            in_header_ = false;
            continue;
        }
        in_header_ = true;
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return fail("a malformed header line \"" + std::string(text.substr(0, 80)) + "\"");
        }
        if (same_name(trim(text.substr(0, colon)), "Content-Length")) {
            const std::string_view value = trim(text.substr(colon + 1));
            const std::optional<std::size_t> n = parse_length(value);
            if (!n) {
                return fail("a bad Content-Length \"" + std::string(value.substr(0, 40)) +
                            "\" (a decimal count up to " + std::to_string(max_message_body) + ")");
            }
            // The same length given twice is accepted; 5 and then 7 would leave the end of the
            // body undecided.
            if (length_ && *length_ != *n) return fail("two different Content-Length headers");
            length_ = *n;
        }
        // Other header fields are allowed and ignored.
    }
}

// Meant for the point where next() has returned nothing: a complete message still unread in the
// buffer would be reported as an unfinished header. An empty string means that the input ended
// between messages.
std::string MessageReader::at_end() const {
    if (!error_.empty()) return error_;
    if (length_ && !in_header_) {
        return "the input ended inside a message body (" +
               std::to_string(buffer_.size() - position_) + " of " + std::to_string(*length_) +
               " bytes)";
    }
    if (in_header_ || position_ < buffer_.size()) return "the input ended inside a message header";
    return {};
}

std::string frame_message(std::string_view body) {
    std::string text = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text.append(body);
    return text;
}

}  // namespace tabrun
