// The prompt on a terminal: line editing and history through libedit when
// tabdbg is built with it, plain line input otherwise. Ctrl-C at the prompt
// drops the line being typed and asks again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // What Tab completes: the words that can stand for the last word of
    // the line typed up to the cursor.
    using Completer = std::function<std::vector<std::string>(std::string_view line)>;
    void set_completer(Completer completer);

  private:
    struct Editor;
    Completer completer_;
    std::unique_ptr<Editor> editor_;
};

}  // namespace tabdbg
