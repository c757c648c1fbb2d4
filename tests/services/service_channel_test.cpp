// The host service channel driven in-process: OUTB and INB executed as
// instructions on the process's one channel, the framing, the answer queue
// and the services.
#include "services/service_channel.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/files.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {
namespace {

// A command: code, count, arguments.
Bytes command(std::uint8_t code, const Bytes& args = {}) {
    Bytes c = {code, static_cast<std::uint8_t>(args.size())};
    for (std::uint8_t b : args) c.push_back(b);
    return c;
}

// A host whose service ports reach the test's own channel, with loads and
// messages on the test's machine and output.
class ChannelHost : public Host {
  public:
    ChannelHost(ServiceChannel& channel, Output& output) : channel_(channel), output_(output) {}
    int console_read() override { return -1; }
    void console_write(std::uint8_t byte) override { output_.put(static_cast<char>(byte)); }
    bool service_send(MachineState& state, std::uint8_t byte) override {
        LoadContext context{state, output_, files_};
        return !channel_.send(context, byte).has_value();
    }
    std::uint8_t service_receive() override { return channel_.receive(); }
    Output& trace_output() override { return output_; }

  private:
    ServiceChannel& channel_;
    Output& output_;
    FileAccess files_;
};

class ServiceChannelTest : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        machine_ = fresh_machine();
    }

    // Executes one instruction at 0x2000, as an emulated program would.
    void execute(std::uint8_t opcode) {
        machine_.memory[0x2000] = opcode;
        machine_.pc = 0x2000;
        tabrun::step(machine_, host_);
    }
    // OUTB of each byte, from port B.
    void send(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            machine_.iram[reg::port_b] = b;
            execute(0xDD);
        }
    }
    // `n` INB, each reading into A.
    Bytes receive(std::size_t n) {
        Bytes answer;
        for (std::size_t i = 0; i < n; ++i) {
            execute(0xCC);
            answer.push_back(machine_.iram[reg::A]);
        }
        return answer;
    }
    std::string file(const std::string& leaf) const { return path(leaf).string(); }
    const std::string& printed() {
        sink_.flush();
        return output_;
    }

    std::string output_;
    StringOutput sink_{output_};
    ServiceChannel service_channel;
    ChannelHost host_{service_channel, sink_};
    MachineState machine_;
};

TEST_F(ServiceChannelTest, FramingStates) {
    ServiceChannel& ch = service_channel;
    send({0x06});
    EXPECT_EQ(ch.pending_count, framing::awaiting_count);
    send({0xFF});  // never a count: still waiting for it
    EXPECT_EQ(ch.pending_count, framing::awaiting_count);
    send({0x02});
    EXPECT_EQ(ch.pending_count, 2);
    send({'x'});
    EXPECT_EQ(ch.pending_count, 1);
    EXPECT_EQ(ch.command_pos, 4u);
    EXPECT_EQ(receive(1), Bytes{0x00});  // nothing has executed yet
    send({0x00});
    EXPECT_EQ(ch.pending_count, framing::idle);
    EXPECT_EQ(ch.command_pos, 0u);
    // Executed with the 0xFF at offset 1 and the name one offset further on
    // than the dispatcher reads it: "\x02x" names no file.
    EXPECT_EQ(receive(3), (Bytes{0x00, 0x00, 0x01}));
    // The buffer keeps the command; only the position went back.
    EXPECT_EQ(ch.command_buffer[2], 0x02);
    EXPECT_EQ(ch.command_buffer[3], 'x');
}

TEST_F(ServiceChannelTest, ShortCommandsAndTheirAnswers) {
    struct Case {
        const char* what;
        Bytes bytes;
        Bytes answer;
    };
    const Case cases[] = {
        {"service 0", {0x00, 0x00}, {0x01}},
        {"0xFF is no count", {0x00, 0xFF, 0x00}, {0x01}},
        {"0xFF any number of times", {0x00, 0xFF, 0xFF, 0xFF, 0x00}, {0x01}},
        {"service 0 ignores arguments", {0x00, 0x02, 0xAA, 0xBB}, {0x01}},
        {"code 8", {0x08, 0x00}, {0x02}},
        {"code 9", {0x09, 0x00}, {0x02}},
        {"code 0xFF", {0xFF, 0x00}, {0x02}},
        {"unknown code with arguments", {0x40, 0x03, 0x01, 0x02, 0x03}, {0x02}},
    };
    for (const Case& c : cases) {
        send(c.bytes);
        EXPECT_EQ(receive(c.answer.size()), c.answer) << c.what;
        EXPECT_EQ(service_channel.pending_count, framing::idle) << c.what;
    }
}

TEST_F(ServiceChannelTest, InbWithoutAnAnswerAndPastTheQueue) {
    EXPECT_EQ(receive(3), (Bytes{0x00, 0x00, 0x00}));  // before any command
    // The queue has no end marker: INB reads on into whatever it holds, up to
    // its last byte; past that it gives 0x00 and stays at the end.
    ServiceChannel& ch = service_channel;
    for (std::uint8_t& b : ch.response_buffer) b = 0xA5;
    send(command(service::nothing));
    EXPECT_EQ(receive(2), (Bytes{0x01, 0xA5}));
    receive(response_capacity - 2);
    EXPECT_EQ(ch.response_read, response_capacity);
    EXPECT_EQ(receive(2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(ch.response_read, response_capacity);
    // The next command reads from the start again.
    send(command(service::random_byte));
    EXPECT_EQ(receive(1), Bytes{0x05});
}

TEST_F(ServiceChannelTest, AnswersLeaveOlderBytesBehindAndRestartEachCommand) {
    write_file("size", std::string(0x1234, 'x'));
    send(command(service::file_size, name(file("size"))));
    EXPECT_EQ(receive(3), (Bytes{0x12, 0x34, 0x01}));
    send(command(service::nothing));
    EXPECT_EQ(receive(4), (Bytes{0x01, 0x34, 0x01, 0x00}));
    // An answer never read does not shift the next one.
    send(command(service::file_size, name(file("size"))));
    send(command(service::nothing));
    EXPECT_EQ(receive(1), Bytes{0x01});
}

TEST_F(ServiceChannelTest, RandomBytesOfARun) {
    Bytes answers;
    for (int i = 0; i < 6; ++i) {
        send(command(service::random_byte));
        answers.push_back(receive(1)[0]);
    }
    EXPECT_EQ(answers, (Bytes{0x05, 0x04, 0x17, 0xF0, 0x5C, 0xAD}));
    // The generator itself, continuing the same sequence, keeps to 15 bits.
    ServiceChannel fresh;
    EXPECT_EQ(fresh.random_value(), 41);
    EXPECT_EQ(fresh.random_value(), 18467);
    for (int i = 0; i < 1000; ++i) EXPECT_LE(fresh.random_value(), 0x7FFF);
}

TEST_F(ServiceChannelTest, FileSizes) {
    write_file("small", std::string(0x1234, 'a'));
    write_file("large", std::string(70000, 'b'));
    write_file("empty", std::string());
    std::filesystem::create_directory(path("dir"));
    struct Case {
        std::string name;
        Bytes answer;
    };
    const Case cases[] = {
        {file("small"), {0x12, 0x34, 0x01}},
        {file("large"), {0x11, 0x70, 0x01}},  // 70,000 = 0x11170: the low 16 bits
        {file("empty"), {0x00, 0x00, 0x01}},
        {file("missing"), {0x00, 0x00, 0x01}},
        {file("dir"), {0x00, 0x00, 0x01}},  // not a regular file
        {"", {0x00, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        send(command(service::file_size, name(c.name)));
        EXPECT_EQ(receive(3), c.answer) << c.name;
    }
    EXPECT_EQ(FileAccess().size(file("large")), 70000u);
    EXPECT_TRUE(FileAccess().exists(file("dir")));
    EXPECT_FALSE(FileAccess().exists(file("missing")));
}

TEST_F(ServiceChannelTest, ArgumentsAreReadAtFixedOffsetsWhateverTheCount) {
    write_file("size", std::string(0x0102, 'a'));
    send(command(service::file_size, name(file("size"))));
    // A count of 0: the name is still read from offset 2, where the earlier
    // command left it.
    send(command(service::file_size));
    EXPECT_EQ(receive(3), (Bytes{0x01, 0x02, 0x01}));
}

TEST_F(ServiceChannelTest, LoadCoreImage) {
    write_file("a", Bytes{0x11, 0x22, 0x33});
    std::filesystem::create_directory(path("dir"));
    machine_.memory[0x3003] = 0x44;
    send(command(service::load_core, word(0x3000) + name(file("a"))));
    EXPECT_EQ(receive(1), Bytes{0x01});
    EXPECT_EQ(printed(), "");  // no load message
    EXPECT_EQ(machine_.memory[0x3000], 0x11);
    EXPECT_EQ(machine_.memory[0x3002], 0x33);
    EXPECT_EQ(machine_.memory[0x3003], 0x44);
    // A missing file, and a directory, which exists but cannot be read: 0x02,
    // nothing loaded.
    machine_.memory[0x4000] = 0x55;
    for (const char* leaf : {"missing", "dir"}) {
        send(command(service::load_core, word(0x4000) + name(file(leaf))));
        EXPECT_EQ(receive(1), Bytes{0x02}) << leaf;
        EXPECT_EQ(machine_.memory[0x4000], 0x55) << leaf;
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(ServiceChannelTest, NotAvailablePrintsItsLine) {
    send(command(service::not_available));
    EXPECT_EQ(receive(2), (Bytes{0x00, 0x00}));
    // "W32版は未実装" in UTF-8, and a newline.
    EXPECT_EQ(printed(), "W32\xE7\x89\x88\xE3\x81\xAF\xE6\x9C\xAA\xE5\xAE\x9F\xE8\xA3\x85\n");
}

TEST_F(ServiceChannelTest, CommandsLongerThanTheBuffer) {
    // Code, 0xFF nine times, count 254, 254 arguments: 265 bytes. The last nine
    // are not stored, but the framing counts them and the last one executes.
    Bytes long_command = {service::nothing};
    long_command.insert(long_command.end(), 9, 0xFF);
    long_command.push_back(254);
    for (int i = 0; i < 254; ++i) long_command.push_back(static_cast<std::uint8_t>(i));
    send(long_command);
    ServiceChannel& ch = service_channel;
    EXPECT_EQ(ch.pending_count, framing::idle);
    EXPECT_EQ(ch.command_pos, 0u);
    EXPECT_EQ(receive(1), Bytes{0x01});
    EXPECT_EQ(ch.command_buffer[10], 254);
    EXPECT_EQ(ch.command_buffer[11], 0);
    EXPECT_EQ(ch.command_buffer[255], 244);  // the last argument stored
    // The channel goes on with the next command.
    send(command(service::random_byte));
    EXPECT_EQ(receive(1), Bytes{0x05});
    // A count waited for through 300 bytes of 0xFF still arrives.
    Bytes waiting = {service::nothing};
    waiting.insert(waiting.end(), 300, 0xFF);
    waiting.push_back(0x00);
    send(waiting);
    EXPECT_EQ(receive(1), Bytes{0x01});
}

TEST_F(ServiceChannelTest, ANameWithoutItsNulEndsAtTheBufferEnd) {
    // Service 6 with 254 argument bytes and no NUL: the name runs from offset
    // 2 to the last byte of the buffer.
    const std::string dir = dir_.string() + "/";
    ASSERT_LT(dir.size(), 200u);
    const std::string leaf(254 - dir.size(), 'n');
    write_file(leaf, std::string(0x0345, 'z'));
    const std::string full = dir + leaf;
    send(command(service::file_size, Bytes(full.begin(), full.end())));
    EXPECT_EQ(receive(3), (Bytes{0x03, 0x45, 0x01}));
}

TEST_F(ServiceChannelTest, OutbAndInbChangeNoFlagsNorRegisters) {
    run_vectors(
        {
            {"OUTB of a service code",
             {0xDD},
             {.carry = 1, .zero = 1, .iram = {{reg::port_b, 0x07}}},
             {}},
            {"OUTB of the count that executes",
             {0xDD},
             {.carry = 1, .zero = 0, .iram = {{reg::port_b, 0x00}}},
             {}},
            {"INB reads the answer into A",
             {0xCC},
             {.carry = 0, .zero = 1, .iram = {{reg::A, 0x99}}},
             {.iram = {{reg::A, 0x05}}}},
        },
        host_);
}

}  // namespace
}  // namespace tabrun::testing
