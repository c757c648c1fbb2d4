// The log of --log-services: one line for each service command the
// channel frames, with its code, count, argument bytes, file name and
// answer, and the quoting of file names that the whole log shares.
#pragma once

#include <string>

#include "tabrun/services.hpp"

namespace tabdbg {

// A file name as the log shows it, between quotes: control characters,
// quotes, backslashes and bytes that are not UTF-8 are escaped ("\n",
// "\x1b"), so that no name can make or unmake a line of the log, or talk to
// the terminal.
std::string quoted_name(const std::string& name);

// The lines of the log, in the order the commands ran. A command whose
// count ended it before the NUL of its name leaves the bytes the program
// sent after it to start a command of their own: the next line calls that
// command a phantom.
class ServiceLog {
  public:
    // "service 1 (load core image) count 0c: 30 00 ... 'there.bin' -> 01"
    std::string line(const tabrun::ServiceCommand& command);

  private:
    bool phantom_next_ = false;
};

}  // namespace tabdbg
