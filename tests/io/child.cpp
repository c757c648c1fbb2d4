/*
 * Builds a child's inputs as text: environment variables that preload the failing-read library,
 * and a hex program sending commands in order.
 */
#include "child.hpp"

namespace boundary {

std::vector<std::pair<std::string, std::string>> failing_reads(bool hold_saves) {
    // AddressSanitizer would otherwise refuse to start with another library preloaded ahead of its
    // runtime.
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LD_PRELOAD", FAILING_READ_LIBRARY}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    // Only the variable's presence is tested, so even "0" would hold saves.
    if (hold_saves) environment.emplace_back("TABRUN_TEST_HOLD_SAVES", "1");
    return environment;
}

std::string service_program(const std::vector<std::string>& commands, bool then_hang) {
    std::string text = ".addr:2000\n.exec:2000\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string name = "command" + std::to_string(i);
        // X = the command; send it; A = the status; port A = A; OUTA.
        text += "84 02 L" + name + " DB 50 02 H" + name + " DB 78 *sendcmd CC";
        text += then_hang ? "\n" : " 12 5C DB 5D\n";
    }
    // Power off, or loop for ever (JRM to itself).
    text += then_hang ? ":hang 2D @hang\n" : "12 5F 02 08 DB DF\n";
    // The second byte is the argument count; for "00 00" it is zero and the argument loop is
    // skipped.
    text +=
        ":sendcmd 05 12 5D 24 DB DD 24 DB DD 59 67 00 38 @sent 43 34\n"
        ":argument 24 DB DD 2F @argument\n"
        ":sent 37\n";
    // Data goes after the code, out of execution's path, under the labels used above.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        text += ":command" + std::to_string(i) + " " + commands[i] + "\n";
    }
    return text;
}

}  // namespace boundary
