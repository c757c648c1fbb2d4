#include "tabdbg/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef TABDBG_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace tabdbg {

namespace {

volatile std::sig_atomic_t interrupt_pending = 0;

// Whether a SIGINT arrived since the last look, and forgets it.
bool take_interrupt() {
    if (interrupt_pending == 0) return false;
    interrupt_pending = 0;
    return true;
}

enum class KeyRead { byte, end, error, interrupted };

// Reads one byte of standard input, or sees a SIGINT that came before the
// wait or during it. SIGINT is blocked except while ppoll waits, so that one
// arriving between the look at the flag and the wait still ends the wait
// instead of being noticed only at the next key.
KeyRead read_byte(unsigned char& byte) {
    sigset_t sigint;
    sigset_t waiting;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigint, &waiting);
    KeyRead result = KeyRead::error;
    for (;;) {
        if (take_interrupt()) {
            result = KeyRead::interrupted;
            break;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &waiting) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1) result = KeyRead::byte;
        if (n == 0) result = KeyRead::end;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
    return result;
}

}  // namespace

void note_interrupt() noexcept { interrupt_pending = 1; }

#ifdef TABDBG_HAVE_LIBEDIT

namespace {

constexpr wchar_t interrupt_key = 0x03;  // Ctrl-C
const char* current_prompt = "";
bool line_dropped = false;

char* prompt_text(EditLine*) { return const_cast<char*>(current_prompt); }

// Reads one byte of the terminal at a time, so that nothing typed ahead for
// the program's INA is taken. A SIGINT during the read becomes Ctrl-C.
int read_key(EditLine*, wchar_t* key) {
    unsigned char byte = 0;
    switch (read_byte(byte)) {
        case KeyRead::byte:
            *key = byte;
            return 1;
        case KeyRead::interrupted:
            *key = interrupt_key;
            return 1;
        case KeyRead::end:
            return 0;
        case KeyRead::error:
            break;
    }
    return -1;
}

// Ctrl-C: ends the line as Return would, and marks it to be dropped.
unsigned char drop_line(EditLine*, int) {
    line_dropped = true;
    return CC_NEWLINE;
}

}  // namespace

struct Terminal::Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
};

namespace {

// Tab: the last word completed as far as the candidates agree; when they
// agree no further, the candidates are listed below the line.
unsigned char complete(EditLine* el, int) {
    Terminal::Completer* completer = nullptr;
    el_get(el, EL_CLIENTDATA, &completer);
    if (completer == nullptr || !*completer) return CC_ERROR;
    const LineInfo* info = el_line(el);
    const std::string_view before(info->buffer,
                                  static_cast<std::size_t>(info->cursor - info->buffer));
    const std::size_t start =
        before.find_last_of(" \t") == std::string_view::npos ? 0 : before.find_last_of(" \t") + 1;
    const std::string_view word = before.substr(start);
    const std::vector<std::string> found = (*completer)(before);
    if (found.empty()) return CC_ERROR;
    std::string common = found.front();
    for (const std::string& f : found) {
        std::size_t n = 0;
        while (n < common.size() && n < f.size() && common[n] == f[n]) ++n;
        common.resize(n);
    }
    if (common.size() > word.size() && common.starts_with(word)) {
        std::string rest = common.substr(word.size());
        if (found.size() == 1 && !rest.ends_with(':')) rest += ' ';
        el_insertstr(el, rest.c_str());
        return CC_REFRESH;
    }
    if (found.size() == 1) return CC_REFRESH;
    std::fputc('\n', stdout);
    for (const std::string& f : found) std::fprintf(stdout, "%s  ", f.c_str());
    std::fputc('\n', stdout);
    return CC_REDISPLAY;
}

}  // namespace

Terminal::Terminal() : editor_(new Editor) {
    editor_->line = el_init("tabdbg", stdin, stdout, stderr);
    editor_->history = history_init();
    HistEvent event;
    history(editor_->history, &event, H_SETSIZE, 1000);
    history(editor_->history, &event, H_SETUNIQUE, 1);
    EditLine* el = editor_->line;
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_PROMPT, prompt_text);
    el_set(el, EL_HIST, history, editor_->history);
    el_set(el, EL_GETCFN, read_key);
    el_set(el, EL_ADDFN, "tabdbg-drop-line", "drop the line being typed", drop_line);
    el_set(el, EL_BIND, "^C", "tabdbg-drop-line", nullptr);
    el_set(el, EL_CLIENTDATA, &completer_);
    el_set(el, EL_ADDFN, "tabdbg-complete", "complete the word", complete);
    el_set(el, EL_BIND, "^I", "tabdbg-complete", nullptr);
    // The emacs bindings reach the editor's own command line, ed-command,
    // with Esc-x, Esc-X, Meta-x and Meta-X; its parser is not safe with
    // every line (a lone quote), and tabdbg's commands are typed at its own
    // prompt anyway. Those keys do nothing here.
    for (const char* key : {"\\ex", "\\eX", "\\370", "\\330"}) {
        el_set(el, EL_BIND, key, "ed-unassigned", nullptr);
    }
}

void Terminal::set_completer(Completer completer) { completer_ = std::move(completer); }

Terminal::~Terminal() {
    el_end(editor_->line);
    history_end(editor_->history);
}

std::optional<std::string> Terminal::read_line(const char* prompt) {
    current_prompt = prompt;
    for (;;) {
        line_dropped = false;
        take_interrupt();
        int count = 0;
        const char* text = el_gets(editor_->line, &count);
        // Looked at first: Ctrl-C on an empty line gives no text either, and
        // is not the end of input.
        if (line_dropped) {
            // The next prompt on a line of its own, under the line dropped.
            std::fputc('\n', stdout);
            std::fflush(stdout);
            continue;
        }
        if (text == nullptr || count <= 0) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return std::nullopt;
        }
        std::string result(text, static_cast<std::size_t>(count));
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
            result.pop_back();
        }
        if (result.find_first_not_of(" \t") != std::string::npos) {
            HistEvent event;
            history(editor_->history, &event, H_ENTER, result.c_str());
        }
        return result;
    }
}

#else

struct Terminal::Editor {};

Terminal::Terminal() = default;
Terminal::~Terminal() = default;
void Terminal::set_completer(Completer completer) { completer_ = std::move(completer); }

std::optional<std::string> Terminal::read_line(const char* prompt) {
    for (;;) {
        take_interrupt();
        (void)!write(STDOUT_FILENO, prompt, std::strlen(prompt));
        std::string text;
        bool dropped = false;
        for (;;) {
            unsigned char byte = 0;
            const KeyRead read = read_byte(byte);
            if (read == KeyRead::byte) {
                if (byte == '\n') return text;
                text.push_back(static_cast<char>(byte));
                continue;
            }
            if (read == KeyRead::interrupted) {
                dropped = true;
                break;
            }
            if (text.empty()) return std::nullopt;
            return text;
        }
        if (dropped) (void)!write(STDOUT_FILENO, "\n", 1);
    }
}

#endif

}  // namespace tabdbg
