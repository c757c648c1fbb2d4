#include "services/service_channel.hpp"

#include <algorithm>

#include "tabrun/files.hpp"

namespace tabrun {

namespace {

// Command layout: code at 0, count at 1, arguments from 2 on. The dispatcher
// reads every argument at its fixed offset, whatever the count says.
constexpr std::size_t argument_offset = 2;

// A 16-bit argument, sent high byte first.
std::uint16_t word_at(const CommandBuffer& command, std::size_t offset) {
    return word_of(command[offset], command[offset + 1]);
}

// A file name: its characters up to the NUL, or up to the end of the buffer
// when the NUL is missing.
std::string name_at(const CommandBuffer& command, std::size_t offset) {
    std::string name;
    for (std::size_t i = offset; i < command_capacity && command[i] != 0; ++i) {
        name.push_back(static_cast<char>(command[i]));
    }
    return name;
}

// Where the file name of service `code` begins, or 0 for a service that
// takes none.
std::size_t name_offset(std::uint8_t code) {
    switch (code) {
        case service::load_core:
            return argument_offset + 2;
        case service::load_hex:
        case service::file_size:
            return argument_offset;
        case service::save_binary:
        case service::save_hex:
            return argument_offset + 4;
        default:
            return 0;
    }
}

std::uint8_t done_if(bool performed) { return performed ? status::done : status::failed; }

// "W32版は未実装" in UTF-8: this service is not implemented on this system.
constexpr const char* not_available_text =
    "W32\xE7\x89\x88\xE3\x81\xAF\xE6\x9C\xAA\xE5\xAE\x9F\xE8\xA3\x85";

}  // namespace

bool ServiceChannel::frame(std::uint8_t byte) {
    const bool complete = completes(byte);
    if (command_pos < command_capacity) command_buffer[command_pos++] = byte;
    if (pending_count == framing::awaiting_count) {
        pending_count = byte;  // 0xFF again: still waiting for the count
    } else if (pending_count != framing::idle) {
        --pending_count;
    } else {
        pending_count = framing::awaiting_count;
    }
    if (complete) {
        framed_length = command_pos;
        pending_count = framing::idle;
        command_pos = 0;
        reset_responses();
    }
    return complete;
}

bool ServiceChannel::completes(std::uint8_t byte) const {
    if (pending_count == framing::awaiting_count) return byte == 0;
    return pending_count == 1;
}

std::optional<Stop> ServiceChannel::send(LoadContext& context, std::uint8_t byte, bool log) {
    if (!frame(byte)) return std::nullopt;
    push_response(dispatch_service(context, command_buffer));
    if (log && options.log_command) log_command();
    std::optional<Stop> stop;
    stop.swap(fatal);
    return stop;
}

std::uint8_t ServiceChannel::receive() {
    if (response_read >= response_capacity) return 0x00;
    return response_buffer[response_read++];
}

void ServiceChannel::push_response(std::uint8_t byte) {
    // No command queues more than three bytes; the test only keeps the queue in bounds.
    if (response_write < response_capacity) response_buffer[response_write++] = byte;
}

void ServiceChannel::reset_responses() {
    response_read = 0;
    response_write = 0;
}

void ServiceChannel::log_command() const {
    const std::size_t length = std::min(framed_length, command_capacity);
    ServiceCommand command;
    command.code = command_buffer[0];
    // After the code come the count bytes (0xFF for no count, then the
    // count), then the arguments.
    std::size_t at = 1;
    while (at < length && command_buffer[at] == framing::awaiting_count) ++at;
    const std::size_t counted = std::min(at + 1, length);
    command.count = std::span<const std::uint8_t>(command_buffer + 1, counted - 1);
    command.arguments = std::span<const std::uint8_t>(command_buffer + counted, length - counted);
    if (const std::size_t offset = name_offset(command.code); offset != 0) {
        command.name = name_at(command_buffer, offset);
        const auto end = command_buffer + length;
        command.name_past_count =
            offset >= length || std::find(command_buffer + offset, end, 0) == end;
    }
    command.answer = std::span<const std::uint8_t>(response_buffer, response_write);
    options.log_command(command);
}

std::uint8_t ServiceChannel::dispatch_service(LoadContext& context, const CommandBuffer& command) {
    const FileAccess& files = context.files;
    // A load's result: 01 when it was read, 02 when not; a fatal error stops the run.
    const auto load_status = [this](LoadResult result) {
        if (result.fatal) fatal = std::move(result.fatal);
        return done_if(result.loaded);
    };
    switch (command[0]) {
        case service::nothing:
            return status::done;

        case service::load_core: {
            const std::string name = name_at(command, argument_offset + 2);
            if (!files.exists(name)) return status::failed;
            return load_status(
                load_core_image(context, word_at(command, argument_offset), name, false));
        }

        case service::load_hex: {
            // An ".exec:" in the file sets pc: execution goes on there after this OUTB.
            const std::string name = name_at(command, argument_offset);
            if (!files.exists(name)) return status::failed;
            return load_status(load_hex_source(context, name, false));
        }

        case service::save_binary:
        case service::save_hex: {
            const std::uint16_t start = word_at(command, argument_offset);
            const std::uint16_t length = word_at(command, argument_offset + 2);
            const std::string name = name_at(command, argument_offset + 4);
            if (options.read_only) return status::failed;
            const bool written =
                command[0] == service::save_binary
                    ? save_binary_image(context.state, context.output, files, start, length, name)
                    : save_hex_dump(context.state, context.output, files, start, length, name);
            return done_if(written);
        }

        case service::not_available:
            context.output.write_line(not_available_text);
            push_response(0x00);
            return status::not_available;

        case service::file_size: {
            // Only the low 16 bits of the size are reported, high byte first.
            const std::uint64_t size = files.size(name_at(command, argument_offset));
            push_response(static_cast<std::uint8_t>(size >> 8));
            push_response(static_cast<std::uint8_t>(size));
            return status::done;
        }

        case service::random_byte:
            // Bits 3 to 10 of the generator's number.
            return static_cast<std::uint8_t>(random_value() >> 3);

        default:
            return status::failed;
    }
}

std::uint16_t ServiceChannel::random_value() {
    random_seed = random_seed * 214013u + 2531011u;
    return static_cast<std::uint16_t>(random_seed >> 16 & 0x7FFF);
}

}  // namespace tabrun
