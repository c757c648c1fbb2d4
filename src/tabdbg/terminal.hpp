// The prompt on a terminal: line editing and history through libedit when
// tabdbg is built with it, plain line input otherwise. Ctrl-C at the prompt
// drops the line being typed and asks again.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tabdbg {

// Tells the prompt that SIGINT arrived; safe from a signal handler.
void note_interrupt() noexcept;

class Terminal {
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The next line typed, without its newline; nothing at the end of input.
    std::optional<std::string> read_line(const char* prompt);

  private:
    struct Editor;
    std::unique_ptr<Editor> editor_;
};

}  // namespace tabdbg
