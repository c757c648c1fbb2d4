// A program's side of the process boundary, the same for every program that
// runs a machine on standard output: a terminal sees each line as it is
// made; SIGINT, SIGTERM and SIGHUP write out everything committed, remove
// the temporary file of a save under way and end the process as the signal
// ends one; a standard output that failed is reported once and never ends
// in success; and a time bound ends the process wherever it is.
//
// Signal handlers need state that they can reach, so this is the one part
// of the library with process-wide state, and it has none until a program's
// main creates a ProcessBoundary: at most one lives at a time. Embedding
// programs leave it alone.
#pragma once

#include <string>

#include "tabrun/files.hpp"
#include "tabrun/streams.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class ProcessBoundary {
  public:
    // `program` names the program in its messages ("tabrun"). Descriptors 0
    // to 2 that are closed are taken by /dev/null opened for reading, so
    // that no file opened later takes their place and a write to a closed
    // standard output still fails. `output` goes to line mode on a
    // terminal. The stop signals get their handlers; SIGINT only with
    // `sigint_ends`, so that a debugger's prompt can have it. A signal
    // ignored by whoever started the program stays ignored.
    ProcessBoundary(const char* program, FdOutput& output, bool sigint_ends = true);
    // Puts the default actions back.
    ~ProcessBoundary();
    ProcessBoundary(const ProcessBoundary&) = delete;
    ProcessBoundary& operator=(const ProcessBoundary&) = delete;

    // Where saves record their temporary file, for the handlers to remove:
    // give it to every FileAccess that saves (FileAccess::record_temporaries).
    PendingTemporary& temporaries() { return temporaries_; }

    // Whether SIGINT ends the process from now on; off leaves SIGINT to the
    // caller's own handler.
    void set_sigint_ends(bool ends);

    // Ends the process after `seconds` of wall-clock time from now, wherever
    // it is (in a load or a service too): the committed output is written
    // out, the temporary file of a save removed, `message` and a newline
    // written on standard error, and the process exits with `status`.
    void set_time_limit(double seconds, int status, const std::string& message);
    // Stops the clock of the time limit, and starts it again with the time
    // that was left (a debugger's prompt does not count).
    void pause_time_limit();
    void resume_time_limit();

    // The status the program ends with: writes out the output, and when it
    // failed to take some, "PROGRAM: standard output: write error" once on
    // standard error and 1 instead of `status` (output that did not arrive
    // is never a success).
    int finish(int status);

  private:
    FdOutput& output_;
    PendingTemporary temporaries_;
    std::string write_error_;   // the line of a failed standard output
    std::string time_message_;  // the line of the time limit, newline included
    bool time_paused_ = false;
    long paused_left_usec_ = 0;
};

}  // namespace tabrun
#pragma GCC visibility pop
