// The framing of the Debug Adapter and Language Server Protocols: each
// message is a header of "Name: value" lines ended by an empty line, then a
// body of exactly the Content-Length bytes it names. The reader takes bytes
// as they come and hands back whole bodies; it knows nothing of JSON, so
// that any input can be fed to it.
//
//   tabrun::MessageReader reader;
//   reader.feed(bytes_read);
//   while (std::optional<tabrun::Message> m = reader.next()) {
//       if (m->failed()) return stop(m->error);
//       handle(m->body);
//   }
//   write(tabrun::frame_message(reply));
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// The longest header line, and the largest body, that a message may have.
constexpr std::size_t max_message_header_line = 1024;
constexpr std::size_t max_message_body = 16u << 20;

struct Message {
    // The body of a whole message, or, when `error` is not empty, why the
    // input can no longer be read as messages.
    std::string body;
    std::string error;
    bool failed() const { return !error.empty(); }
};

class MessageReader {
  public:
    // Appends bytes read from the connection.
    void feed(std::string_view bytes);
    // The next whole message, an error (after which every call gives the
    // same error), or nothing while more bytes are needed.
    std::optional<Message> next();
    // What was wrong when the input ends here: nothing between messages,
    // else why the last message is incomplete.
    std::string at_end() const;

  private:
    std::optional<Message> fail(std::string message);

    std::string buffer_;
    std::size_t position_ = 0;           // start of what has not been read yet
    std::optional<std::size_t> length_;  // Content-Length of the header read so far
    bool in_header_ = false;             // some header line of a message has been read
    std::string error_;
};

// A body framed for sending.
std::string frame_message(std::string_view body);

}  // namespace tabrun
#pragma GCC visibility pop
