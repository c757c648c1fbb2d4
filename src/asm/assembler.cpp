// The assembler. One pass reads the source, expands includes, macros,
// repetitions and conditionals, gives every label its address and stores
// every byte whose value is already known; what refers to symbols defined
// later is kept as a fixup, and the second pass fills those in once every
// symbol has its value. Every instruction has a fixed length, so addresses
// never depend on later values.
#include "tabrun/assembler.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "asm/directives.hpp"
#include "asm/encode.hpp"
#include "asm/expression.hpp"
#include "tabrun/files.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/text.hpp"

namespace tabrun {

namespace assembly {

namespace {

// Limits, each with a message that names it.
constexpr std::uint32_t max_nesting = 64;   // includes, macro calls and .rept inside each other
// The bound is inclusive: a count of 65536 is accepted and 65537 is refused. do_rept turns a
// refused count into 0, so the body is still read up to its .endr but expanded no times.
constexpr std::int64_t max_repeat = 65536;  // the count of one .rept
// 16u << 20 is 16777216 bytes, the 16 MiB that the message of find_include names. It is handed to
// read_regular for the text of an include and for the data of an .incbin alike.
constexpr std::size_t max_file_size = 16u << 20;  // a source, include or .incbin file
// As large as the 16-bit address space, so the bytes of one section all have different addresses
// even when they wrap from $ffff to $0000. check_overlaps therefore has overlaps to look for only
// between sections.
constexpr std::size_t max_section = 0x10000;      // bytes from one .org on
// One budget for the whole assembly, not one per expansion: read_body counts each body line and
// repeat counts each repetition, so nested .rept blocks run into it even when the innermost body
// is empty. Two nested .rept 65536 would otherwise go round 4294967296 times, although each count
// is within its own limit.
constexpr std::size_t max_expanded_lines =
    1000000;  // lines and repetitions that expansions produce
// Errors and warnings kept for one file; those past it are counted, and a
// closing note says how many there were.
constexpr std::size_t max_messages_per_file = 100;
// A message quotes at most this many bytes of a long line, about half of
// them before the column, cut between characters.
constexpr std::size_t quoted_window = 160;

// is_transparent, together with std::equal_to<>, lets a NameMap be searched with a string_view, so
// looking up a word of the source line builds no std::string. Stored keys and looked-up words go
// through the same string_view hash; if the two hashed differently, a name that is present would
// be missed.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// The length is tested first, so '5' and '05C' are turned down before any digit is looked at, and
// word[1] is not read past the end of a one-letter word.
bool is_hex_pair(std::string_view word) {
    return word.size() == 2 && digit_value(word[0]) < 16 && digit_value(word[1]) < 16;
}

// The edit distance of two words (insertions, deletions, substitutions and
// swaps of neighbours), case folded when `fold`; more than `limit` is
// limit + 1.
std::size_t edit_distance(std::string_view a, std::string_view b, bool fold, std::size_t limit) {
    // An insertion or deletion changes the length by one, so words whose lengths differ by more
    // than the limit are too far apart without any row being filled. The subtraction is written
    // both ways because the sizes are unsigned and would wrap.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    // A row has 33 columns: one for each prefix of a word of up to 32 characters, the empty prefix
    // included. Longer words are given as too far apart instead of being measured, since they
    // would run past the rows.
    if (a.size() > 32 || b.size() > 32) return limit + 1;
    const auto folded = [fold](char c) { return fold ? tabrun::lower(c) : c; };
    // Three rows of the distance table are enough. current[j] is the distance between the first i
    // characters of a and the first j of b; previous is row i - 1, and before is row i - 2, which
    // a swap of neighbours needs. For 'ab' and 'ba' the last cell takes before[0] + 1 = 1, where
    // two substitutions would give 2.
    std::size_t rows[3][33];
    std::size_t *before = rows[0], *previous = rows[1], *current = rows[2];
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t best = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + !same});
            // A swap needs two characters of each word. The test on i also keeps the row before
            // from being read at i = 1, when nothing has been written to it yet.
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
                folded(a[i - 2]) == folded(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
            best = std::min(best, current[j]);
        }
        // No cell of a later row can be smaller than the least cell of this one, so once that
        // exceeds the limit the result is settled and the remaining rows need not be filled.
        if (best > limit) return limit + 1;
        // Turns the rows round: previous becomes before, current becomes previous, and the oldest
        // row is reused as the next current. After the last turn the finished row is therefore in
        // previous, which is where the result is read.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], limit + 1);
}

// How far a word may be from a name to be taken for a misspelling of it.
std::size_t misspelling_limit(std::string_view word) {
    // Short words get less slack, since two changes to a three-letter word leave little of it: up
    // to 3 characters allow 1 change, 4 to 8 allow 2, and 9 or more allow 3.
    return word.size() <= 3 ? 1 : word.size() <= 8 ? 2 : 3;
}

// "; did you mean 'NAME'?" for the nearest of `names`, or nothing.
template <typename Names, typename NameOf>
std::string did_you_mean(std::string_view word, const Names& names, NameOf name_of, bool fold) {
    // best starts one past the limit, and each comparison is given best - 1 as its own limit. A
    // name must thus be strictly nearer to replace the one found, and of several equally near
    // names the first met stays; for names kept in a hash map that is the map's order.
    const std::size_t limit = misspelling_limit(word);
    std::size_t best = limit + 1;
    std::string_view found;
    for (const auto& n : names) {
        const std::string_view name = name_of(n);
        // name_of gives an empty view for an entry that is not to be suggested, such as a symbol
        // that is itself undefined. The word itself is no suggestion either.
        if (name.empty() || name == word) continue;
        const std::size_t d = edit_distance(word, name, fold, best - 1);
        // A distance as large as the word would mean that nothing of it has to remain. For the
        // one-letter word 'x', any other single letter is at distance 1, and none of them is
        // suggested.
        if (d < best && d < word.size()) {
            best = d;
            found = name;
        }
    }
    if (found.empty()) return {};
    return "; did you mean '" + std::string(found) + "'?";
}

// Completes the message "'name' is ..., not a regular file" in find_include, which deals with a
// missing entry before it comes here. Kinds without a wording of their own fall to the default.
const char* entry_kind_text(FileAccess::EntryKind kind) {
    switch (kind) {
        case FileAccess::EntryKind::directory:
            return "a directory";
        case FileAccess::EntryKind::fifo:
            return "a FIFO";
        case FileAccess::EntryKind::socket:
            return "a socket";
        case FileAccess::EntryKind::device:
            return "a device";
        default:
            return "something else";
    }
}

// "$hhhh": the lowest four hex digits of `value`, as the assembler reads them.
std::string dollar_hex4(std::int64_t value) {
    // The conversion to unsigned keeps the low bits of a negative value: -1 gives $ffff, and
    // $12345 gives $2345. The range messages of .org and .exec print the value in decimal instead,
    // because this form would hide that it is out of range.
    return "$" + tabrun::hex4(static_cast<std::uint32_t>(value) & 0xFFFF);
}

// One level of reading: the root source, an include, a macro call or a single repetition. Frames
// are appended and not removed, and they name their parent by index, so a line's record can still
// refer to its frame after the reading has left it. report() follows the parents to explain where
// a line came from; frame 0 is the root.
struct Frame {
    enum Kind : std::uint8_t { root, include, macro, rept } kind = root;
    std::int32_t parent = -1;
    std::uint32_t call_record = 0;  // the line that opened it
    std::uint32_t call_column = 1;
    std::uint32_t depth = 0;    // macro and .rept levels, for the line map
    // Counts includes as well, and is what enter() holds against max_nesting. depth leaves
    // includes out, so a line of a file included at top level has depth 0 and gets no '+' in the
    // listing.
    std::uint32_t nesting = 0;  // every level
    std::uint32_t file = 0;     // include and root: the file being read
    std::uint32_t iteration = 0;
    std::uint32_t macro_frame = 0;  // macro: index into Assembler::macro_frames_
};

// What a macro frame names: the macro, and the scope of its local labels.
struct MacroFrame {
    std::string name;
    std::string local_scope;
};

// The text is a view into a source or into expanded_, which both keep their strings in place for
// the whole assembly. File and line are those where the body was written: a message in an
// expansion points at the body, and its notes lead to the call.
struct BodyLine {
    std::uint32_t file;
    std::uint32_t line;
    std::string_view text;
};

// Put together in SourceState::macro and moved to macros_ at its .endm. An empty name marks a
// definition that was refused: its body is still collected, but no statement has an empty word, so
// nothing can call it.
struct Macro {
    std::string name;
    std::vector<std::string> params;
    std::vector<BodyLine> body;
    std::uint32_t record = 0;  // its .macro line
    // Set while the body is being read. A call that meets it set comes from inside the same macro,
    // directly or through another one, and is refused at once instead of running into the nesting
    // limit.
    bool expanding = false;
    std::int32_t indexed = -1;  // its entry among the index's macros
};

// Made by the first mention of a name, in an expression or in a definition, and undefined until a
// definition is read. A label has its value at once. A constant is evaluating while its expression
// is worked out, and then constant, or deferred while it waits for a later name, or broken after
// an error that has been reported; a broken one fails its users without a further message.
struct Symbol {
    enum State : std::uint8_t { undefined, label, constant, deferred, evaluating, broken };
    std::string name;
    std::uint32_t scope = 0;  // a local label's scope, in Assembler::scopes_; 0 for none
    State state = undefined;
    SymbolKind kind = SymbolKind::data;
    std::int64_t value = 0;
    // The root of the expression in pool_. define_constant leaves the nodes in the pool for a
    // deferred constant, and gives them back in the other cases.
    std::int32_t expr = -1;    // a deferred constant's expression
    std::uint32_t hash = 0;    // of the name
    std::uint32_t record = 0;  // where it was defined
    bool from_define = false;  // -D on the command line
};

// Work left until all symbols are defined. The place is a section and an offset, where bytes of
// the final size have been stored already, so apply() overwrites them and moves nothing. A fixup
// for an assertion or for .exec stores no bytes and leaves section and offset unused.
struct Fixup {
    enum Kind : std::uint8_t { instruction, byte, word, word_low_first, assert_, exec };
    Fixup(Kind k, std::uint32_t r) : kind(k), record(r) {}
    Kind kind;
    std::uint32_t record;
    std::uint32_t section = 0;
    std::uint32_t offset = 0;
    std::uint16_t address = 0;  // of the instruction
    const InstructionEntry* row = nullptr;
    // For each operand there are two cases: expr holds the root of an expression that still waits
    // for a symbol, or expr is -1 and known holds the finished value at the same index. apply()
    // evaluates the first sort and takes the second as it is.
    std::int32_t expr[2] = {-1, -1};
    std::int64_t known[2] = {0, 0};
    std::uint32_t column[2] = {1, 1};
    std::uint32_t message = 0;  // .assert: index into Assembler::assert_messages_
};

// One open .if. A branch is read when the text around the .if is active and no earlier branch was
// taken. taken stays set from then on: after .if 0 and .elif 1 the .else finds it set and its
// lines are skipped.
struct Cond {
    bool parent_active;
    bool taken;  // a branch has been taken
    bool active;
    bool seen_else;
    std::uint32_t record;
};

// What one source (a file, a macro expansion, one repetition) keeps while
// it is read: its conditionals and a body being collected.
struct SourceState {
    // The height of cond_ when this source began. end_source reports and removes what lies above
    // it, so an .if left open in an include or a macro body does not switch off lines after the
    // place that opened it.
    std::size_t cond_base = 0;
    enum Collect : std::uint8_t { nothing, macro_body, rept_body } collect = nothing;
    // Blocks of the same sort that were opened inside the body being collected and are not closed
    // yet. Their end lines belong to the body; the end line met at 0 closes it.
    int collect_nesting = 0;
    std::uint32_t collect_record = 0;
    std::uint32_t collect_column = 1;
    std::int64_t repeat = 0;
    Macro macro;
    std::vector<BodyLine> body;
};

// The enumerators, the rows of directives, the listed flags and the handlers in directive() are
// all expanded from the one list TABRUN_DIRECTIVES. A Dir value is therefore also the index of the
// directive in each of the three tables.
enum class Dir : std::uint8_t {
#define TABRUN_ID(id, name, operands, synopsis, listed, handler) id,
    TABRUN_DIRECTIVES(TABRUN_ID)
#undef TABRUN_ID
};

// The text of a name serves as its identity: directive_word returns this very text for a known
// directive, and is() and directive_id() compare its address. A name can have at most 8 characters
// after the '.', because read_directive_word packs them into a 64-bit key.
constexpr DirectiveEntry directives[] = {
#define TABRUN_ROW(id, name, operands, synopsis, listed, handler) {name, operands, synopsis},
    TABRUN_DIRECTIVES(TABRUN_ROW)
#undef TABRUN_ROW
};

// Whether a directive's line has an address in the listing.
constexpr bool listed[] = {
#define TABRUN_LISTED(id, name, operands, synopsis, listed, handler) listed,
    TABRUN_DIRECTIVES(TABRUN_LISTED)
#undef TABRUN_LISTED
};

// Does one assembly. read_file and read_body cut a source into lines; process() gives a line its
// record and passes it to collect(), conditional() or statement(); what waits for a later symbol
// goes to fixups_ and deferred_, for finish(). The class is also what the parser asks for names,
// so parsing can add symbols, and what evaluation asks for values. References into symbols_,
// records_ and frames_ do not survive an append, while the indices do.
class Assembler final : public Names, public SymbolValues {
  public:
    // The options are kept by reference and have to live as long as the assembler. Without a
    // FileAccess from the caller one is made inside this object, and files_ then points into it.
    Assembler(const AssemblyOptions& options) : options_(options) {
        if (options.files == nullptr) {
            default_files_.emplace();
            files_ = &*default_files_;
        } else {
            files_ = options.files;
        }
    }

    // Meant for a single call, as the result is moved out at the end. Source 0, frame 0 and
    // section 0 must exist before the first line is read: records refer to them by number, and the
    // loops over frames stop at 0. Section 0 takes the address of the first .org if nothing has
    // been stored by then.
    AssemblyResult run(std::string_view source) {
        const bool from_stdin = options_.name.empty() || options_.name == "-";
        const std::string name = from_stdin ? "<stdin>" : options_.name;
        // The caller's text is read where it is: it outlives the assembly.
        sources_.push_back({name, {}, source, from_stdin});
        frames_.push_back(Frame{});
        result_.sections.push_back(Section{});
        section_records_.push_back(0);
        // These names are constants before any line is read, so an .if can test them. They have no
        // defining line, which from_define tells the other methods: their record means nothing,
        // and a definition of the same name in the source is refused with a message of its own.
        for (const auto& [define_name, value] : options_.defines) {
            const std::int32_t id = symbol_index(define_name);
            Symbol& s = symbols_[static_cast<std::size_t>(id)];
            s.state = Symbol::constant;
            s.kind = SymbolKind::constant;
            s.value = value;
            s.from_define = true;
        }
        records_.reserve(source.size() / 12 + 16);  // a line per 12 characters, or fewer
        symbols_.reserve(source.size() / 32 + 64);  // untouched memory until used
        read_file(0, 0);
        finish();
        return std::move(result_);
    }

    // --- Names: what the expression parser asks -------------------------------------------

    std::int32_t symbol(std::string_view name, bool local, std::uint32_t column) override {
        // The index returned stays good while symbols are added. A local name is stored in full,
        // as scope, '.' and name: '.loop' after the label 'print' is the symbol 'print.loop',
        // which an expression elsewhere can name in that form. scratch_ is overwritten by the next
        // local name, so symbol_index copies it when the symbol is new.
        std::int32_t id;
        if (!local) {
            id = symbol_index(name);
        } else {
            scratch_ = local_scope();
            scratch_ += '.';
            scratch_ += name;
            id = symbol_index(scratch_);
        }
        if (line_in_source_) index_name(id, column, name, local);
        // define() sets defining_ around its own lookup, so the cross-reference gets the lines
        // that use a symbol and not the one that defines it.
        if (options_.listing && !defining_) uses_.push_back({id, context_record_});
        return id;
    }
    bool defined(std::string_view name, bool local) override {
        // Looks the name up without making it, since the mere question must not leave an undefined
        // symbol behind. A constant that still waits for a later name counts as defined.
        const std::int32_t id = find_symbol(local ? std::string_view(full_local_name(name)) : name);
        return id >= 0 && symbols_[static_cast<std::size_t>(id)].state != Symbol::undefined;
    }
    // process() sets this when a line begins. All expressions of a data line thus see the address
    // of the line's first byte, however many bytes the values before them have stored.
    std::int64_t here() const override { return line_address_; }

    // --- SymbolValues: what evaluation asks ----------------------------------------------

    Value value_of(std::int32_t id, std::uint32_t column) override {
        // Turns the state of a symbol into what evaluation needs: a value, a reason to wait, or a
        // failure. A deferred constant is tried again at each use, because the names it waits for
        // may have been defined since; once that works it is a plain constant for later uses.
        Symbol& s = symbols_[static_cast<std::size_t>(id)];
        switch (s.state) {
            case Symbol::label:
            case Symbol::constant:
                return {Value::known, s.value};
            case Symbol::broken:
                return {Value::failed, 0};
            // The symbol has been reached again while its own expression is being worked out. With
            // 'a = b' and then 'b = a', the second line evaluates a, which evaluates b, which is
            // in this state.
            case Symbol::evaluating:
                error(column, "'" + s.name + "' is defined in terms of itself");
                return {Value::failed, 0};
            case Symbol::deferred:
                return resolve_deferred(id);
            case Symbol::undefined:
                break;
        }
        // In the first pass the name may still be defined further down, so this is no error yet.
        // The id goes along so that value_now can name the missing symbol when it cannot wait.
        if (!final_pass_) return {Value::pending, 0, id};
        std::string message = "undefined symbol '" + s.name + "'";
        // The suggestion measures the name against the whole symbol table, so it is left out when
        // the message would be counted and not kept.
        if (shown(context_record_)) {
            message += did_you_mean(
                s.name, symbols_,
                [](const Symbol& other) {
                    return other.state == Symbol::label || other.state == Symbol::constant
                               ? std::string_view(other.name)
                               : std::string_view();
                },
                false);
        }
        error(column, message);
        return {Value::failed, 0};
    }

    void error(std::uint32_t column, std::string message) override {
        report(Severity::error, context_record_, column, std::move(message));
    }

  private:
    struct Source {
        std::string path;
        std::string owned;      // an included file's text
        std::string_view text;  // the source's text: `owned`, or the caller's
        bool from_stdin = false;
    };

    // --- records, diagnostics ------------------------------------------------------------

    // The bytes the last line stored: those its section gained since it began.
    void close_record() {
        // Runs when the next line begins and once more in finish() for the last one. A section
        // only grows, so the bytes beyond the line's offset are its own: with offset 10 and a size
        // of 13 the line stored 3. A line that was expanded counts 0, as those bytes belong to the
        // lines of the body.
        if (records_.empty()) return;
        LineRecord& last = records_.back();
        last.stored = last.section == current_section_ && !last.expansion
                          ? section_size() - std::min(section_size(), last.offset)
                          : 0;
    }

    std::uint32_t add_record(std::uint32_t file, std::uint32_t line, std::string_view text,
                             std::int32_t frame) {
        // The line before is closed while the section holds nothing beyond its bytes. The new
        // record then takes the same end as its own offset, so no byte is counted for two lines or
        // left out between them.
        close_record();
        LineRecord r;
        r.file = file;
        r.line = line;
        r.text_data = text.data();
        r.text_size = static_cast<std::uint32_t>(text.size());
        r.frame = frame;
        r.section = current_section_;
        r.offset = section_size();
        r.address = static_cast<std::uint16_t>(current_address());
        records_.push_back(r);
        return static_cast<std::uint32_t>(records_.size() - 1);
    }

    Diagnostic located(Severity severity, std::uint32_t record, std::uint32_t column,
                       std::string message) const {
        const LineRecord& r = records_[record];
        Diagnostic d;
        d.severity = severity;
        d.file = sources_[r.file].path;
        d.line = r.line;
        d.column = column;
        d.message = std::move(message);
        std::string_view text = r.text();
        if (text.size() > quoted_window) {
            // A window around the column, so that what a message quotes does
            // not grow with the line; it starts at the start of a character.
            const std::size_t at = std::min<std::size_t>(column == 0 ? 0 : column - 1, text.size());
            // In a line of 400 bytes, a message at column 201 has at = 200 and quotes bytes 120 to
            // 279. At column 390 the start would be 309 and is drawn back to 240, so that the
            // window keeps its 160 bytes at the end of the line.
            std::size_t start = at > quoted_window / 2 ? at - quoted_window / 2 : 0;
            start = std::min(start, text.size() - quoted_window);
            // A UTF-8 character has at most 3 bytes after its first.
            const auto inside = [&](std::size_t i) {
                return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
            };
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the start moves back to
            // the character's first byte. The end is measured from the moved start and moves back
            // in the same way, which keeps the quote within 160 bytes.
            for (int i = 0; i < 3 && start > 0 && inside(start); ++i) --start;
            std::size_t end = std::min(text.size(), start + quoted_window);
            for (int i = 0; i < 3 && end > start && inside(end); ++i) --end;
            d.source_start = static_cast<std::uint32_t>(start);
            d.source_more = end < text.size();
            text = text.substr(start, end - start);
        }
        d.source_line = std::string(text);
        return d;
    }

    // Whether the message was kept: past max_messages_per_file in its file
    // it is only counted.
    bool report(Severity severity, std::uint32_t record, std::uint32_t column,
                std::string message) {
        // Comes before the counting, so a warning raised to an error is counted with the errors,
        // both in the result and among the messages left out.
        if (severity == Severity::warning && options_.warnings_are_errors) {
            severity = Severity::error;
            message += " (warnings are errors)";
        }
        (severity == Severity::error ? result_.errors : result_.warnings) += 1;
        // The limit goes by the file in which the line was written. An include full of errors does
        // not use up the messages of the file that includes it, and the lines of a macro body
        // count for the file that holds the macro.
        const std::uint32_t file = records_[record].file;
        if (file >= messages_per_file_.size()) messages_per_file_.resize(file + 1);
        FileMessages& counts = messages_per_file_[file];
        if (counts.kept >= max_messages_per_file) {
            (severity == Severity::error ? counts.errors_left_out : counts.warnings_left_out) += 1;
            return false;
        }
        ++counts.kept;
        Diagnostic d = located(severity, record, column, std::move(message));
        // Adds a note for each level from the line outwards, the innermost first. The loop stops
        // at frame 0, the root, which no line opened.
        for (std::int32_t f = records_[record].frame; f > 0;
             f = frames_[static_cast<std::size_t>(f)].parent) {
            const Frame& frame = frames_[static_cast<std::size_t>(f)];
            std::string text;
            switch (frame.kind) {
                case Frame::include:
                    text = "in the file included from here";
                    break;
                case Frame::macro:
                    text = "in expansion of macro '" + macro_frames_[frame.macro_frame].name + "'";
                    break;
                case Frame::rept:
                    text = "in repetition " + std::to_string(frame.iteration) + " of .rept";
                    break;
                case Frame::root:
                    break;
            }
            d.notes.push_back(located(Severity::note, frame.call_record, frame.call_column, text));
        }
        // The record number is the sort key for finish(). Messages of the second pass are appended
        // after those of the first, and this number brings them back to the lines they are about.
        diagnostics_.push_back({record, std::move(d)});
        return true;
    }

    // Whether a message about the line `record` would be shown: worth the
    // work of a suggestion.
    bool shown(std::uint32_t record) const {
        const std::uint32_t file = records_[record].file;
        return file >= messages_per_file_.size() ||
               messages_per_file_[file].kept < max_messages_per_file;
    }

    bool error_at(std::uint32_t record, std::uint32_t column, std::string message) {
        return report(Severity::error, record, column, std::move(message));
    }

    // The closing note of each file whose messages were not all kept, after
    // every other message.
    void close_messages() {
        for (std::size_t file = 0; file < messages_per_file_.size(); ++file) {
            const FileMessages& counts = messages_per_file_[file];
            if (counts.errors_left_out + counts.warnings_left_out == 0) continue;
            const auto count = [](std::size_t n, const char* what) {
                return std::to_string(n) + " more " + what + (n == 1 ? "" : "s");
            };
            std::string text;
            if (counts.errors_left_out > 0) text = count(counts.errors_left_out, "error");
            if (counts.errors_left_out > 0 && counts.warnings_left_out > 0) text += " and ";
            if (counts.warnings_left_out > 0) text += count(counts.warnings_left_out, "warning");
            Diagnostic d;
            d.severity = Severity::note;
            d.file = sources_[file].path;
            d.message = text + " in this file, not shown: at most " +
                        std::to_string(max_messages_per_file) + " are shown for a file";
            // The largest number sorts the note behind the messages of all lines. No record has
            // it, so listing(), which prints the messages of a record under its line, leaves the
            // note out; it is still among the diagnostics of the result.
            diagnostics_.push_back({std::numeric_limits<std::uint32_t>::max(), std::move(d)});
        }
    }

    // --- sections and bytes --------------------------------------------------------------

    std::uint32_t section_size() const {
        return static_cast<std::uint32_t>(result_.sections[current_section_].bytes.size());
    }
    std::uint32_t current_address() const {
        // Wraps like any 16-bit address: a section at $fffe that holds 3 bytes goes on at $0001.
        return (result_.sections[current_section_].address + section_size()) & 0xFFFF;
    }

    void start_section(std::uint16_t address, std::uint32_t record) {
        // Labels at the end of the old section have nothing behind them there. They are settled
        // before the move, or the first line after the .org would decide their kind.
        settle_labels(SymbolKind::data);
        // A section without bytes is given the new address instead of being left behind empty, so
        // several .org lines in a row make one section. Labels already defined in it keep their
        // values, because a label holds an address and not an offset.
        if (!result_.sections.empty() && result_.sections[current_section_].bytes.empty()) {
            result_.sections[current_section_].address = address;
            section_records_[current_section_] = record;
            return;
        }
        result_.sections.push_back(Section{address, {}});
        section_records_.push_back(record);
        current_section_ = static_cast<std::uint32_t>(result_.sections.size() - 1);
    }

    void emit(std::uint8_t byte) {
        std::vector<std::uint8_t>& bytes = result_.sections[current_section_].bytes;
        // Past 65536 bytes the byte is dropped, and the error is given once for the whole
        // assembly, not once per section. Placeholders can be missing from then on, so code that
        // writes back at an offset has to compare it with the size first, as store_value and apply
        // do.
        if (bytes.size() >= max_section) {
            if (!section_overflowed_) {
                error_at(context_record_, 1,
                         "more than 65536 bytes from " +
                             dollar_hex4(result_.sections[current_section_].address) +
                             " on: the section covers all of memory");
            }
            section_overflowed_ = true;
            return;
        }
        bytes.push_back(byte);
    }

    // Labels defined since the last byte take the kind of what comes next.
    void settle_labels(SymbolKind kind) {
        // An instruction passes code; data directives, .org and the end of the source pass data.
        // The list is emptied afterwards, so a label is decided once, by the first of these that
        // follows it.
        for (std::int32_t id : unsettled_labels_)
            symbols_[static_cast<std::size_t>(id)].kind = kind;
        unsettled_labels_.clear();
    }

    // --- symbols -------------------------------------------------------------------------

    std::string full_local_name(std::string_view name) const {
        std::string full = local_scope();
        full += '.';
        full += name;
        return full;
    }

    const std::string& local_scope() const {
        // The nearest macro expansion around the line owns its local labels, whatever .rept levels
        // or includes lie between; outside a macro they belong to the last global label. A
        // repetition opens no scope of its own.
        for (std::int32_t f = frame_; f > 0; f = frames_[static_cast<std::size_t>(f)].parent) {
            if (frames_[static_cast<std::size_t>(f)].kind == Frame::macro) {
                return macro_frames_[frames_[static_cast<std::size_t>(f)].macro_frame].local_scope;
            }
        }
        return global_scope_;
    }

    // FNV-1a: names are short, and this is cheaper than a general hash.
    static std::uint32_t name_hash(std::string_view name) {
        std::uint32_t h = 2166136261u;
        for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }

    // The slot of `name` in slots_: the one that holds it, or the empty one
    // where it would go.
    std::size_t slot_of(std::string_view name, std::uint32_t hash) const {
        // The size must be a power of two for the mask to work, and one slot must be empty for the
        // search to end; symbol_index sees to both. With 64 slots a hash of 130 starts at slot 2
        // and goes on to 3, 4 and so on, past 63 to 0.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::int32_t id = slots_[i];
            if (id < 0) return i;
            const Symbol& s = symbols_[static_cast<std::size_t>(id)];
            if (s.hash == hash && s.name == name) return i;
        }
    }

    // The index of the symbol `name`, or -1 when no expression or
    // definition has named it.
    std::int32_t find_symbol(std::string_view name) const {
        // The table has no slots until the first symbol is made, and slot_of could not work on an
        // empty one: its mask would be the largest number there is.
        return slots_.empty() ? -1 : slots_[slot_of(name, name_hash(name))];
    }

    // The index of the symbol `name`, made when it is new.
    std::int32_t symbol_index(std::string_view name) {
        // The table grows before the slot is looked for, because growing gives the symbols new
        // slots. The 33rd symbol finds 2 * 33 = 66 > 64 and doubles the table to 128; the stored
        // hashes spare hashing the names again. The test also runs for a name that exists already,
        // which at worst makes the table grow one symbol early.
        if (2 * (symbols_.size() + 1) > slots_.size()) {
            // At most half full, so that a probe ends soon.
            slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), -1);
            for (std::size_t id = 0; id < symbols_.size(); ++id) {
                slots_[slot_of(symbols_[id].name, symbols_[id].hash)] =
                    static_cast<std::int32_t>(id);
            }
        }
        const std::uint32_t hash = name_hash(name);
        const std::size_t slot = slot_of(name, hash);
        if (slots_[slot] >= 0) return slots_[slot];
        // This can move all of symbols_. A reference to a Symbol taken before a call that may add
        // one is no longer good, which is why callers hold the index and take the reference
        // afterwards.
        Symbol& s = symbols_.emplace_back();
        s.name = std::string(name);
        s.hash = hash;
        slots_[slot] = static_cast<std::int32_t>(symbols_.size() - 1);
        return slots_[slot];
    }

    // The number of a scope of local labels in scopes_, the scope's name
    // kept once however many labels it has.
    std::uint32_t scope_id(const std::string& scope) {
        if (scope.empty()) return 0;
        // Labels of one scope tend to follow each other, so the scope entered last is tried before
        // the map. Number 0 is the empty scope, that of a local label ahead of any global one, and
        // it is not entered in the map.
        if (scope == scopes_.back()) return static_cast<std::uint32_t>(scopes_.size() - 1);
        const auto [it, added] =
            scope_ids_.try_emplace(scope, static_cast<std::uint32_t>(scopes_.size()));
        if (added) scopes_.push_back(scope);
        return it->second;
    }

    // Defines a name on the line `record`; -1 when it is defined already.
    std::int32_t define(std::string_view name, bool local, std::uint32_t record,
                        std::uint32_t column) {
        // Going through symbol() makes the name resolve as it does in an expression, so a symbol
        // that a forward reference has made is found and defined here. The state is still
        // undefined on return: the caller has to set it, and until then a second definition would
        // not be noticed.
        defining_ = true;
        const std::int32_t id = symbol(name, local, column);
        defining_ = false;
        Symbol& s = symbols_[static_cast<std::size_t>(id)];
        const std::string& full = s.name;
        if (s.state != Symbol::undefined) {
            if (s.from_define) {
                error_at(record, column, "'" + full + "' is already defined on the command line");
            } else if (error_at(record, column, "'" + full + "' is already defined")) {
                // error_at tells whether the message was kept; only then is the last entry of
                // diagnostics_ the one this note belongs to. The note goes in front of those that
                // describe expansions.
                Diagnostic note =
                    located(Severity::note, s.record, 1, "'" + full + "' was first defined here");
                diagnostics_.back().second.notes.insert(diagnostics_.back().second.notes.begin(),
                                                        std::move(note));
            }
            return -1;
        }
        s.record = record;
        if (local) s.scope = scope_id(local_scope());
        if (line_in_source_ && !name_tokens_.empty() && name_tokens_.back().id == id) {
            name_tokens_.back().definition = true;
        }
        return id;
    }

    Value resolve_deferred(std::int32_t id) {
        Symbol& s = symbols_[static_cast<std::size_t>(id)];
        // Evaluation comes back here through value_of for each further deferred constant, so a
        // long chain of them deepens the stack; more than 200 levels are an error. Cycles do not
        // get that far, since the evaluating state stops them at the first repeat.
        if (++resolve_depth_ > 200) {
            --resolve_depth_;
            error(1, "constants defined through more than 200 later constants");
            return {Value::failed, 0};
        }
        s.state = Symbol::evaluating;
        const std::uint32_t saved = context_record_;
        // An error inside the expression belongs to the line that defines the constant and not to
        // the one that happens to use it first.
        context_record_ = s.record;
        const Value v = evaluate(pool_, s.expr, *this);
        context_record_ = saved;
        --resolve_depth_;
        Symbol& after = symbols_[static_cast<std::size_t>(id)];
        if (v.status == Value::known) {
            after.state = Symbol::constant;
            after.value = v.value;
        } else if (v.status == Value::failed) {
            after.state = Symbol::broken;
        } else {
            // Still waiting for a name: the nodes stay in the pool, and the next use or finish()
            // tries again.
            after.state = Symbol::deferred;
        }
        return v;
    }

    // --- expressions ---------------------------------------------------------------------

    // Parses an expression at the cursor: its root, or -1 once the error is reported.
    std::int32_t parse(Cursor& c) {
        // The parser only fills in the ParseError. The message is given here, for the line being
        // read, so a caller that gets -1 stops without reporting anything more.
        ParseError e;
        const std::int32_t root = parse_expression(c, pool_, *this, e);
        if (root < 0) error_at(context_record_, e.column, e.message);
        return root;
    }

    // An expression whose value is needed now: .org, counts, conditions.
    std::optional<std::int64_t> value_now(Cursor& c, std::string_view what) {
        // The pool is used as a stack. An expression that is done with gives its nodes back by
        // cutting the pool to the size it had at the start, while the nodes that deferred
        // constants and fixups still need lie below that mark and stay.
        const std::size_t mark = pool_.size();
        c.skip_blanks();
        const std::uint32_t column = c.column();
        // Left for the caller, which may find the value out of range only after this has returned.
        // The next value_now overwrites it, so a directive with two values has to save the first
        // column.
        value_column_ = column;
        const std::int32_t root = parse(c);
        if (root < 0) return std::nullopt;
        const Value v = evaluate(pool_, root, *this);
        pool_.resize(mark);
        if (v.status == Value::pending) {
            error_at(context_record_, column,
                     std::string(what) + " needs a value now, but '" +
                         symbols_[static_cast<std::size_t>(v.pending_symbol)].name +
                         "' is not defined before this line");
            return std::nullopt;
        }
        // The failure has been reported already, either in this evaluation or when the symbol
        // behind it went wrong.
        if (v.status == Value::failed) return std::nullopt;
        return v.value;
    }

    // --- reading sources -----------------------------------------------------------------

    void read_file(std::uint32_t file, std::int32_t frame) {
        std::string_view text = sources_[file].text;
        // A UTF-8 byte-order mark, as some editors write one, is no text.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        SourceState state;
        state.cond_base = cond_.size();
        std::uint32_t line = 0;
        // Without a newline at the end of the text, find() gives npos and end becomes the size, so
        // the last line is read as well; a newline as the very last byte starts no further line.
        // The lines are views into the source and lose the '\r' of a CR LF ending.
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            std::string_view l = text.substr(pos, end - pos);
            if (l.ends_with('\r')) l.remove_suffix(1);
            pos = end + 1;
            process(state, file, ++line, l, frame);
        }
        end_source(state);
    }

    void read_body(const std::vector<BodyLine>& body, std::int32_t frame,
                   const std::vector<std::string>* params,
                   const std::vector<std::string_view>* args) {
        SourceState state;
        state.cond_base = cond_.size();
        for (const BodyLine& b : body) {
            // The count goes on for the whole assembly, so once the limit is passed each enclosing
            // body stops at its next line too. The flag keeps them from repeating the error, and
            // tells end_source that a block without its end was cut short here.
            if (++expanded_lines_ > max_expanded_lines) {
                if (!expansion_limit_reported_) {
                    error_at(frames_[static_cast<std::size_t>(frame)].call_record,
                             frames_[static_cast<std::size_t>(frame)].call_column,
                             "expansions produce more than 1000000 lines");
                }
                expansion_limit_reported_ = true;
                break;
            }
            std::string_view text = b.text;
            if (params != nullptr && !params->empty()) {
                std::string substituted = substitute(text, *params, *args);
                if (substituted != text) {
                    // Records and macro bodies hold views of this text, so it has to last as long
                    // as the assembly; expanded_ is a deque because its strings do not move when
                    // it grows. A line without changes keeps pointing into its source, by which
                    // in_source() recognises it.
                    expanded_.push_back(std::move(substituted));
                    text = expanded_.back();
                }
            }
            // The line as the body has it. indexable_line compares it with the substituted text to
            // find how much of that still stands in the file.
            body_line_ = b.text;
            process(state, b.file, b.line, text, frame);
            body_line_ = {};
        }
        end_source(state);
    }

    // The body line with each whole-word parameter name replaced by its argument;
    // strings and character literals are left as they are.
    static std::string substitute(std::string_view text, const std::vector<std::string>& params,
                                  const std::vector<std::string_view>& args) {
        std::string out;
        out.reserve(text.size());
        // One pass that copies a comment, a quoted text or a name at a time, so an argument put in
        // is not searched for parameters again. With n = 5, the text 'n+1, n.lo, $n ; n' becomes
        // '5+1, n.lo, $n ; n': a name after '.' or '$' or in front of a '.' is part of something
        // longer and stays.
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == ';') {
                out.append(text.substr(i));
                break;
            }
            if (c == '"' || c == '\'') {
                std::size_t j = i + 1;
                while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
                // An escape steps over two characters and an unclosed quote runs to the end of the
                // line, so j can lie past the text and is drawn back.
                j = std::min(j + 1, text.size());
                out.append(text.substr(i, j - i));
                i = j;
                continue;
            }
            if (is_name_start(c) && (i == 0 || (!is_name_char(text[i - 1]) && text[i - 1] != '.' &&
                                                text[i - 1] != '$'))) {
                std::size_t j = i;
                while (j < text.size() && is_name_char(text[j])) ++j;
                const std::string_view word = text.substr(i, j - i);
                const bool dotted = j < text.size() && text[j] == '.';
                bool replaced = false;
                for (std::size_t p = 0; p < params.size() && !dotted; ++p) {
                    if (params[p] == word) {
                        // args has an entry for each parameter, because call_macro has compared
                        // the two counts before the body is read.
                        out += args[p];
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) out.append(word);
                i = j;
                continue;
            }
            out += c;
            ++i;
        }
        return out;
    }

    void end_source(SourceState& state) {
        // A body cut short by the limit on expansions is no unclosed block.
        const bool cut_short = expansion_limit_reported_;
        if (state.collect != SourceState::nothing && !cut_short) {
            error_at(state.collect_record, state.collect_column,
                     state.collect == SourceState::macro_body ? ".macro without .endm"
                                                              : ".rept without .endr");
        }
        while (cond_.size() > state.cond_base) {
            if (!cut_short) {
                error_at(cond_.back().record, cond_column_[cond_.size() - 1], ".if without .endif");
            }
            // cond_column_ runs in step with cond_, one column for each open .if, so the two are
            // pushed and popped together.
            cond_.pop_back();
            cond_column_.pop_back();
        }
    }

    bool active() const { return cond_.empty() || cond_.back().active; }

    // The directive word at the start of a statement, or empty: a known
    // directive in its lower-case spelling, another word as it is written.
    // Either way it is as long as the text it was read from.
    // The last word read, by where it was read from: a line asks twice.
    std::string_view directive_word(Cursor c) {
        c.skip_blanks();
        // Comparing the address and the position is enough, because no text of the assembly is
        // freed while it runs: the same place means the same word. For a known directive the word
        // points into the table and not into the line, which is() and directive_id() depend on.
        if (c.text.data() == word_text_ && c.pos == word_pos_) return word_;
        word_text_ = c.text.data();
        word_pos_ = c.pos;
        word_ = read_directive_word(c);
        return word_;
    }

    static std::string_view read_directive_word(Cursor c) {
        // The letters after the '.' as one number, lower-cased, so that a
        // word is compared with each directive in one step.
        const auto key = [](std::string_view word) {
            std::uint64_t k = 0;
            for (char ch : word.substr(1)) {
                k = k << 8 |
                    static_cast<unsigned char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            }
            return k;
        };
        static const auto keys = [&] {
            std::array<std::uint64_t, std::size(directives)> k{};
            for (std::size_t i = 0; i < k.size(); ++i) k[i] = key(directives[i].name);
            return k;
        }();
        c.skip_blanks();
        if (c.peek() != '.' || !is_name_start(c.peek(1))) return {};
        const std::size_t start = c.pos++;
        const std::string_view word = c.text.substr(start, 1 + c.name().size());
        // The '.' and 8 letters are the most that a key can hold; a longer word is no directive
        // and goes back as it was written. For '.if' the key is 0x6966, the codes of 'i' and 'f'
        // side by side, and '.IF' gives the same.
        if (word.size() > 9) return word;
        const std::uint64_t k = key(word);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == k && directives[i].name.size() == word.size()) return directives[i].name;
        }
        return word;
    }

    // The row of a word that directive_word gave, or -1 for another word.
    static int directive_id(std::string_view word) {
        for (std::size_t i = 0; i < std::size(directives); ++i) {
            // Compares addresses and not letters. directive_word has put the table's text in place
            // of a known word, however it was capitalised, and a word that still points into the
            // line matches no row.
            if (directives[i].name.data() == word.data()) return static_cast<int>(i);
        }
        return -1;
    }
    static bool is(std::string_view word, Dir d) {
        return word.data() == directives[static_cast<std::size_t>(d)].name.data();
    }

    void process(SourceState& state, std::uint32_t file, std::uint32_t line, std::string_view text,
                 std::int32_t frame) {
        // The order of the steps matters. A body being collected takes its lines as they are,
        // conditionals and blank lines included. Conditionals come next, even in a branch not
        // taken, or the .endif that ends it would be missed. An inactive line is dropped only
        // after that, and what remains is a statement.
        frame_ = frame;
        if (!keep_every_line_ && state.collect == SourceState::nothing) {
            // A blank line or a comment stores nothing and says nothing: it
            // needs a record only in the listing and the index.
            Cursor blank{text, 0};
            if (blank.at_end()) return;
        }
        const std::uint32_t record = add_record(file, line, text, frame);
        context_record_ = record;
        if (options_.index) indexable_line(file, text);
        line_address_ = current_address();
        Cursor c{text, 0};
        c.skip_blanks();  // once, for every look at the line below

        if (state.collect != SourceState::nothing) {
            records_[record].skipped = true;  // assembled where it is expanded, not here
            collect(state, c, file, line, text);
            return;
        }
        // Skip a label to find a directive of conditionals after it; a line
        // without a '.' has none.
        if (text.find('.') != std::string_view::npos) {
            Cursor after_label = c;
            skip_label(after_label);
            const std::string_view word = directive_word(after_label);
            if (is(word, Dir::if_) || is(word, Dir::elif) || is(word, Dir::else_) ||
                is(word, Dir::endif)) {
                records_[record].unlisted = true;
                if (line_in_source_) index_directive(after_label, word);
                conditional(word, after_label, record);
                return;
            }
        }
        if (!active()) {
            records_[record].skipped = true;
            if (!keep_every_line_) {
                // A line of a branch not taken is read for nothing but its conditionals.
                records_.pop_back();
                // Steps back to the record before, which exists: an inactive line comes after its
                // .if, and the line of an .if keeps its record. Otherwise the context would point
                // past the end of records_.
                context_record_ = record - 1;
            }
            return;
        }
        statement(state, c, record);
    }

    // Moves past "name:" or ".name:" at the start, if there is one.
    static bool skip_label(Cursor& c) {
        // Works on a copy and moves the caller's cursor only when the ':' is found, so a directive
        // or a mnemonic at the start of the line is left to be read from its beginning.
        Cursor probe = c;
        probe.skip_blanks();
        if (probe.peek() == '.' && is_name_start(probe.peek(1))) ++probe.pos;
        if (probe.name().empty() || probe.peek() != ':') return false;
        ++probe.pos;
        c = probe;
        return true;
    }

    void collect(SourceState& state, Cursor c, std::uint32_t file, std::uint32_t line,
                 std::string_view text) {
        skip_label(c);
        const std::string_view word = directive_word(c);
        const bool macro = state.collect == SourceState::macro_body;
        // Only blocks of the sort being collected are counted. A .rept inside a macro body is mere
        // text at this point and gets its own turn when the macro is expanded.
        if ((macro && is(word, Dir::macro)) || (!macro && is(word, Dir::rept)))
            ++state.collect_nesting;
        const bool ends = macro ? is(word, Dir::endm) : is(word, Dir::endr);
        // The count goes down on an end line alone. When a macro body defines another macro, the
        // inner .macro raises it to 1; the inner .endm finds 1, is kept as text and leaves 0; the
        // outer .endm finds 0 and ends the body.
        if (!ends || state.collect_nesting-- > 0) {
            (macro ? state.macro.body : state.body).push_back({file, line, text});
            return;
        }
        state.collect_nesting = 0;
        state.collect = SourceState::nothing;
        if (options_.index) {
            indexable_line(file, text);
            if (line_in_source_) index_directive(c, word);
            index_fold(macro ? IndexedFold::Kind::macro : IndexedFold::Kind::repeat,
                       state.collect_record, context_record_);
            if (macro && state.macro.indexed >= 0) {
                macro_entries_[static_cast<std::size_t>(state.macro.indexed)].last_line = line;
            }
        }
        Cursor rest = c;
        rest.skip_blanks();
        rest.pos += word.size();
        if (!rest.at_end())
            error_at(context_record_, rest.column(), "unexpected text after " + std::string(word));
        if (macro) {
            Macro m = std::move(state.macro);
            state.macro = Macro{};
            // emplace leaves an entry that is already there untouched. That happens only for the
            // empty name of refused definitions, since define_macro has turned down a name that is
            // in use.
            macros_.emplace(m.name, std::move(m));
            return;
        }
        // The repetitions are read here, at the .endr, but messages and the line map place them at
        // the .rept, whose record and column were kept for this.
        repeat(state.body, state.repeat, state.collect_record, state.collect_column);
        state.body.clear();
    }

    void conditional(std::string_view word, Cursor c, std::uint32_t record) {
        c.skip_blanks();
        const std::uint32_t column = c.column();
        c.pos += word.size();
        const auto condition = [&]() -> bool {
            // A condition with an error counts as false, so the branch is skipped and a later
            // .elif or .else can still be taken.
            const std::optional<std::int64_t> v = value_now(c, word);
            if (v && !c.at_end())
                error_at(record, c.column(), "unexpected text after the condition");
            return v.value_or(0) != 0;
        };
        const auto no_rest = [&] {
            if (!c.at_end())
                error_at(record, c.column(), "unexpected text after " + std::string(word));
        };
        const bool outer = active();
        if (is(word, Dir::if_)) {
            // Inside a branch not taken the condition is not read, so a name in it that is defined
            // nowhere gives no error. The entry is pushed all the same, for its .endif to have
            // something to close.
            const bool v = outer && condition();
            cond_.push_back({outer, v, outer && v, false, record});
            cond_column_.push_back(column);
            return;
        }
        if (cond_.empty()) {
            error_at(record, column, std::string(word) + " without .if");
            return;
        }
        Cond& top = cond_.back();
        if (is(word, Dir::endif)) {
            no_rest();
            if (options_.index) index_fold(IndexedFold::Kind::conditional, top.record, record);
            cond_.pop_back();
            cond_column_.pop_back();
            return;
        }
        if (top.seen_else) {
            error_at(record, column, std::string(word) + " after .else");
            return;
        }
        if (is(word, Dir::else_)) {
            no_rest();
            top.seen_else = true;
            top.active = top.parent_active && !top.taken;
            top.taken = true;
            return;
        }
        // .elif: its condition is read only when no earlier branch was taken.
        if (top.parent_active && !top.taken) {
            // top still refers to the same entry afterwards, because reading a condition does not
            // touch cond_. When an earlier branch was taken this is not reached, and the condition
            // is not even checked for errors.
            const bool v = condition();
            top.active = v;
            top.taken = v;
        } else {
            top.active = false;
        }
    }

    // --- statements ----------------------------------------------------------------------

    void statement(SourceState& state, Cursor& c, std::uint32_t record) {
        c.skip_blanks();
        // A label, or a constant: "name:", "name = expr", "name .equ expr".
        // Any other name is the statement's word, read once.
        std::string_view word;
        std::size_t after_word = 0;
        {
            // What follows the first name decides. A ':' makes it a label, and the rest of the
            // line is then read as a statement of its own; '=' or .equ makes it a constant, which
            // takes up the line. A name after '.' without a ':' is left to the directives below. c
            // does not move until one of these has matched.
            Cursor probe = c;
            const std::uint32_t column = probe.column();
            const bool local = probe.peek() == '.' && is_name_start(probe.peek(1));
            if (local) ++probe.pos;
            const std::string_view name = probe.name();
            if (!name.empty()) {
                if (!local) {
                    word = name;
                    after_word = probe.pos;
                }
                probe.skip_blanks();
                if (probe.peek() == ':') {
                    ++probe.pos;
                    // ".addr:2000" and its kind are hex source, which tabrun loads itself.
                    const char after = probe.peek();
                    // Hex source has its value directly behind the ':'. A local label with one of
                    // these names is still accepted when a blank, a comment or the end of the line
                    // follows.
                    if (local && after != ' ' && after != '\t' && after != '\0' && after != ';' &&
                        (name == "addr" || name == "exec" || name == "equ" || name == "include" ||
                         name == "qinclude")) {
                        error_at(record, column,
                                 "'." + std::string(name) +
                                     ":' is a directive of hex source; tabasm reads mnemonics, "
                                     "and hex source is loaded with 'tabrun -h FILE'");
                        return;
                    }
                    define_label(name, local, record, column);
                    c = probe;
                    word = {};
                } else if (!local && probe.peek() == '=' && probe.peek(1) != '=') {
                    ++probe.pos;
                    define_constant(name, probe, record, column);
                    return;
                } else if (!local && probe.peek() == '.' && (probe.peek(1) | 0x20) == 'e' &&
                           is(directive_word(probe), Dir::equ)) {
                    probe.skip_blanks();
                    if (line_in_source_)
                        index_span(IndexedToken::Kind::directive, probe.column(), 4);
                    // 4 is the length of '.equ', in capitals or not.
                    probe.pos += 4;
                    define_constant(name, probe, record, column);
                    return;
                }
            }
        }
        if (c.at_end()) return;
        const std::uint32_t column = c.column();
        if (c.peek() == '.') {
            const std::string_view word = directive_word(c);
            if (word.empty()) {
                error_at(record, column, "expected a directive after '.'");
                return;
            }
            if (line_in_source_) index_span(IndexedToken::Kind::directive, column, word.size());
            c.pos += word.size();
            directive(state, word, c, record, column);
            return;
        }
        if (word.empty()) {
            word = c.name();
        } else {
            // The word was read already while looking for a label, so the cursor only has to be
            // moved behind it.
            c.pos = after_word;
        }
        if (word.empty()) {
            unknown_statement(c, record, column, "");
            return;
        }
        // Mnemonics go before macros. define_macro refuses a macro that has the name of an
        // instruction, so this order hides none.
        if (const InstructionEntry* row = find_mnemonic(word)) {
            if (line_in_source_) {
                index_span(IndexedToken::Kind::mnemonic, column, word.size()).opcode = row->opcode;
            }
            instruction(*row, c, record, column);
            return;
        }
        if (const auto it = macros_.find(word); it != macros_.end()) {
            if (line_in_source_ && it->second.indexed >= 0) {
                index_span(IndexedToken::Kind::name, column, word.size()).name = it->second.indexed;
            }
            call_macro(it->second, c, record, column);
            return;
        }
        unknown_statement(c, record, column, word);
    }

    void unknown_statement(Cursor& c, std::uint32_t record, std::uint32_t column,
                           std::string_view word) {
        // Bytes as hex pairs ("12 5C DB") are hex source, which tabrun loads itself.
        Cursor words{c.text, column - 1};
        // Looks at the whole statement again from its first column, since c may already be behind
        // the first word. '12 5C DB' counts three pairs and gets the hint about hex source; a
        // single word of any other form clears all_pairs, and the line is reported as an unknown
        // instruction.
        bool all_pairs = true;
        int pairs = 0;
        while (!words.at_end()) {
            const std::size_t start = words.pos;
            while (words.pos < words.text.size() && words.peek() != ' ' && words.peek() != '\t' &&
                   words.peek() != ';' && words.peek() != ',') {
                ++words.pos;
            }
            all_pairs = all_pairs && is_hex_pair(words.text.substr(start, words.pos - start));
            ++pairs;
            if (words.peek() == ',') ++words.pos;
        }
        if (all_pairs && pairs > 0) {
            error_at(record, column,
                     "this line looks like hex source (bytes as hex pairs); tabasm reads "
                     "mnemonics, and hex source is loaded with 'tabrun -h FILE'");
            return;
        }
        if (word.empty()) {
            error_at(record, column, std::string("unexpected '") + c.peek() + "'");
        } else {
            std::string message = "unknown instruction '" + std::string(word) + "'";
            if (shown(record)) {
                // Mnemonics are tried first and without regard to case; macros come only when no
                // mnemonic is near, and with regard to case, as their calls are looked up. Rows
                // named ERR are passed over as suggestions.
                std::string suggestion = did_you_mean(
                    word, instruction_table,
                    [](const InstructionEntry& row) {
                        return std::string_view(row.mnemonic) == "ERR"
                                   ? std::string_view()
                                   : std::string_view(row.mnemonic);
                    },
                    true);
                if (suggestion.empty()) {
                    suggestion = did_you_mean(
                        word, macros_, [](const auto& m) { return std::string_view(m.first); },
                        false);
                }
                message += suggestion;
            }
            if (error_at(record, column, message)) {
                // A macro of this name defined later gets a note here.
                unknown_words_.try_emplace(std::string(word), diagnostics_.size() - 1);
            }
        }
    }

    void define_label(std::string_view name, bool local, std::uint32_t record,
                      std::uint32_t column) {
        const std::int32_t id = define(name, local, record, column);
        // Changed even when the name was defined before: the local labels that follow are meant to
        // go with this line and not with the label above it.
        if (!local) global_scope_.assign(name);
        if (id < 0) return;
        Symbol& s = symbols_[static_cast<std::size_t>(id)];
        s.state = Symbol::label;
        s.value = current_address();
        s.kind = SymbolKind::data;
        // What the label stands for is open until something is stored behind it. settle_labels
        // then gives it its final kind, code if an instruction comes next.
        unsettled_labels_.push_back(id);
    }

    void define_constant(std::string_view name, Cursor& c, std::uint32_t record,
                         std::uint32_t column) {
        const std::size_t mark = pool_.size();
        // The expression is parsed before the name is defined and evaluated after it. In 'x = x +
        // 1' parsing makes x an undefined symbol, define() accepts it, and evaluation then meets x
        // in the evaluating state and reports that it is defined in terms of itself.
        const std::int32_t root = parse(c);
        if (root >= 0 && !c.at_end()) {
            error_at(record, c.column(), "unexpected text after the value");
        }
        const std::int32_t id = define(name, false, record, column);
        if (id < 0 || root < 0) {
            pool_.resize(mark);
            // The name counts as defined but has no value. Its uses then fail without a message,
            // instead of each adding an error about an undefined symbol.
            if (id >= 0) symbols_[static_cast<std::size_t>(id)].state = Symbol::broken;
            return;
        }
        Symbol& s = symbols_[static_cast<std::size_t>(id)];
        s.kind = SymbolKind::constant;
        s.state =
            Symbol::evaluating;  // a value that names itself is an error, not a forward reference
        const Value v = evaluate(pool_, root, *this);
        Symbol& after = symbols_[static_cast<std::size_t>(id)];
        if (v.status == Value::known) {
            after.state = Symbol::constant;
            after.value = v.value;
            pool_.resize(mark);
        } else if (v.status == Value::failed) {
            after.state = Symbol::broken;
            pool_.resize(mark);
        } else {
            after.state = Symbol::deferred;
            // The nodes must stay in the pool until the constant has a value, so the mark is not
            // restored in this case.
            after.expr = root;
            deferred_.push_back(id);
        }
    }

    // Operands separated by commas, as expressions; false once an error is reported.
    bool operands(Cursor& c, int count, std::int32_t* roots, std::uint32_t* columns,
                  std::uint32_t record, const std::string& what) {
        // Each way out with false has reported one error, so callers add none of their own. With a
        // count of 0 the loop does not run, and any text left on the line is the error.
        for (int i = 0; i < count; ++i) {
            if (i > 0 && !c.take(',')) {
                error_at(record, c.column(),
                         what + " takes " + std::to_string(count) + " operands, separated by ','");
                return false;
            }
            if (c.at_end()) {
                error_at(record, c.column(),
                         what + (count == 1 ? " needs an operand"
                                            : " needs " + std::to_string(count) + " operands"));
                return false;
            }
            columns[i] = c.column();
            roots[i] = parse(c);
            if (roots[i] < 0) return false;
        }
        if (!c.at_end()) {
            error_at(
                record, c.column(),
                count == 0 ? what + " takes no operands" : "unexpected text after the operands");
            return false;
        }
        return true;
    }

    void instruction(const InstructionEntry& row, Cursor& c, std::uint32_t record,
                     std::uint32_t column) {
        (void)column;
        settle_labels(SymbolKind::code);
        const std::size_t mark = pool_.size();
        const int count = operand_count(row.shape);
        std::int32_t roots[2] = {-1, -1};
        std::uint32_t columns[2] = {0, 0};
        // Filled in before anything is emitted, because section, offset and address have to be
        // those of the opcode. It is put on the list only when an operand is still waiting and
        // none has failed.
        Fixup f{Fixup::instruction, record};
        f.section = current_section_;
        f.offset = section_size();
        f.address = static_cast<std::uint16_t>(current_address());
        f.row = &row;
        const bool parsed = operands(c, count, roots, columns, record, row.mnemonic);
        bool pending = false;
        bool failed = !parsed;
        for (int i = 0; i < count && parsed; ++i) {
            const Value v = evaluate(pool_, roots[i], *this);
            failed = failed || v.status == Value::failed;
            pending = pending || v.status == Value::pending;
            f.known[i] = v.value;
            f.expr[i] = v.status == Value::pending ? roots[i] : -1;
            f.column[i] = columns[i];
        }
        const std::uint8_t length = encoded_length(row);
        if (failed || pending) {
            if (!failed) fixups_.push_back(f);
            // A waiting operand keeps its nodes in the pool for apply(); after an error nobody
            // needs them.
            pool_.resize(failed ? mark : pool_.size());
            // The opcode and zeros hold the place, so the addresses behind this instruction are
            // the same whether its operands are known or not. A row of length 3 stores the opcode
            // and two zeros here. apply() overwrites them later, while after an error they stay.
            emit(static_cast<std::uint8_t>(row.opcode));
            for (std::uint8_t i = 1; i < length; ++i) emit(0);
            return;
        }
        pool_.resize(mark);
        const Encoded e = encode(row, f.address, f.known);
        // An operand that does not fit is reported at its own column. The bytes are emitted all
        // the same, which keeps later addresses right and avoids errors that only follow from this
        // one.
        if (!e.error.empty()) error_at(record, columns[e.operand], e.error);
        for (std::uint8_t i = 0; i < length; ++i) emit(e.bytes[i]);
    }

    // A value of a data directive: stored now when known, else fixed up
    // later. False when it could not be read: the rest of the line is not
    // read either, so that one line gives one such error, however long.
    bool data_value(Cursor& c, Fixup::Kind kind, std::uint32_t record) {
        const std::size_t mark = pool_.size();
        c.skip_blanks();
        const std::uint32_t column = c.column();
        const std::int32_t root = parse(c);
        const std::uint8_t size = kind == Fixup::byte ? 1 : 2;
        if (root < 0) {
            for (std::uint8_t i = 0; i < size; ++i) emit(0);
            return false;
        }
        const Value v = evaluate(pool_, root, *this);
        if (v.status == Value::pending) {
            // Takes the offset before the placeholder is emitted; the other way round it would
            // point behind the bytes it has to fill in.
            Fixup f{kind, record};
            f.section = current_section_;
            f.offset = section_size();
            f.expr[0] = root;
            f.column[0] = column;
            fixups_.push_back(f);
            for (std::uint8_t i = 0; i < size; ++i) emit(0);
            return true;
        }
        pool_.resize(mark);
        // A value that failed has been reported already, so a 0 is stored without the range check,
        // and the rest of the line is still read.
        store_value(kind, v.status == Value::known ? v.value : 0, record, column,
                    v.status == Value::known, current_section_, section_size(), true);
        return true;
    }

    // Stores a data value at (section, offset), or appends it when `append`.
    void store_value(Fixup::Kind kind, std::int64_t value, std::uint32_t record,
                     std::uint32_t column, bool check, std::uint32_t section, std::uint32_t offset,
                     bool append) {
        const std::string misfit = kind == Fixup::byte ? byte_misfit(value) : word_misfit(value);
        if (check && !misfit.empty()) error_at(record, column, misfit);
        std::uint8_t bytes[2];
        std::uint8_t size = 1;
        if (kind == Fixup::byte) {
            bytes[0] = static_cast<std::uint8_t>(value);
        } else {
            size = 2;
            // The value $1234 is stored as 12 34 for a word and as 34 12 for word_low_first. Of a
            // value that does not fit, the low bits are stored in addition to the error.
            const auto hi = static_cast<std::uint8_t>(value >> 8);
            const auto lo = static_cast<std::uint8_t>(value);
            bytes[0] = kind == Fixup::word ? hi : lo;
            bytes[1] = kind == Fixup::word ? lo : hi;
        }
        for (std::uint8_t i = 0; i < size; ++i) {
            if (append) {
                emit(bytes[i]);
            } else {
                std::vector<std::uint8_t>& b = result_.sections[section].bytes;
                // When the section ran into its size limit, the placeholder was dropped and there
                // may be nothing to overwrite here.
                if (offset + i < b.size()) b[offset + i] = bytes[i];
            }
        }
    }

    // A quoted string with C escapes at the cursor, into `out`.
    bool string_at(Cursor& c, std::string& out, std::uint32_t record) {
        c.skip_blanks();
        const std::uint32_t column = c.column();
        if (c.peek() != '"') {
            error_at(record, column, "expected a string in double quotes");
            return false;
        }
        ++c.pos;
        std::string error;
        // A bad escape does not end the reading: the first one is reported, the rest of the string
        // is still collected, and the result is false at the end. do_bytes stores what was
        // collected even then.
        while (c.pos < c.text.size() && c.peek() != '"') {
            if (c.peek() == '\\') {
                const std::uint32_t escape_column = c.column();
                std::string e;
                out += static_cast<char>(read_escape(c.text, c.pos, e));
                if (!e.empty() && error.empty()) {
                    error_at(record, escape_column, e);
                    error = e;
                }
            } else {
                out += c.text[c.pos++];
            }
        }
        if (c.pos >= c.text.size()) {
            error_at(record, column, "unterminated string");
            return false;
        }
        ++c.pos;
        return error.empty();
    }

    // A directive's statement, as its handler sees it.
    struct Call {
        SourceState& state;
        std::string_view word;  // the directive's name
        Dir id;
        Cursor& c;
        std::uint32_t record;
        std::uint32_t column;  // of the directive

        bool end_of_statement(Assembler& a) {
            if (!c.at_end()) {
                a.error_at(record, c.column(),
                           "unexpected text after the operands of " + std::string(word));
                return false;
            }
            return true;
        }
    };
    using Handler = void (Assembler::*)(Call&);

    void directive(SourceState& state, std::string_view word, Cursor& c, std::uint32_t record,
                   std::uint32_t column) {
        // The row that directive_id finds also picks the handler. A new directive takes a row in
        // that list and a member function of this class; nothing in this method changes.
        static constexpr Handler handlers[] = {
#define TABRUN_HANDLER(id, name, operands, synopsis, listed, handler) &Assembler::handler,
            TABRUN_DIRECTIVES(TABRUN_HANDLER)
#undef TABRUN_HANDLER
        };
        const int id = directive_id(word);
        if (id < 0) {
            error_at(
                record, column,
                "unknown directive '" + std::string(word) + "'" +
                    did_you_mean(
                        word, directives, [](const DirectiveEntry& d) { return d.name; }, true));
            return;
        }
        records_[record].unlisted = !listed[id];
        Call call{state, word, static_cast<Dir>(id), c, record, column};
        (this->*handlers[id])(call);
    }

    void do_org(Call& d) {
        // The address is needed on the spot, since the addresses of all lines behind it follow
        // from it. A name that is defined further down is therefore an error here and not a fixup.
        const std::optional<std::int64_t> v = value_now(d.c, ".org");
        if (!v || !d.end_of_statement(*this)) return;
        if (*v < 0 || *v > 0xFFFF) {
            error_at(d.record, value_column_,
                     ".org address " + std::to_string(*v) + " outside $0000-$ffff");
            return;
        }
        start_section(static_cast<std::uint16_t>(*v), d.record);
        if (first_org_ == no_org) first_org_ = d.record;
        // The record was made before the .org took effect and still has the place in the old
        // section. Moved to the start of the new one, it shows the new address in the listing, and
        // close_record() finds that the line stored 0 bytes.
        records_[d.record].section = current_section_;
        records_[d.record].offset = 0;
        records_[d.record].address = static_cast<std::uint16_t>(*v);
    }

    void do_exec(Call& d) {
        Fixup f{Fixup::exec, d.record};
        d.c.skip_blanks();
        f.column[0] = d.c.column();
        f.expr[0] = parse(d.c);
        // Left to apply() even when the value is known already, so .exec can stand at the top and
        // name a label further down. Fixups are applied in reading order, so of several .exec
        // lines the last with a usable value counts.
        if (f.expr[0] >= 0 && d.end_of_statement(*this)) fixups_.push_back(f);
        // Set after an error as well, so that check_start does not add a warning about a missing
        // .exec.
        exec_given_ = true;
    }

    void do_bytes(Call& d) {
        Cursor& c = d.c;
        settle_labels(SymbolKind::data);
        do {
            c.skip_blanks();
            if (c.at_end()) {
                error_at(d.record, c.column(), "expected a value");
                return;
            }
            if (c.peek() == '"') {
                // A string can stand among the values and gives one byte for each of its bytes,
                // with escapes resolved: "AB", 0 stores 41 42 00.
                std::string text;
                const bool read = string_at(c, text, d.record);
                for (char ch : text) emit(static_cast<std::uint8_t>(ch));
                if (!read) return;
            } else if (!data_value(c, Fixup::byte, d.record)) {
                return;
            }
        } while (c.take(','));
        d.end_of_statement(*this);
    }

    void do_words(Call& d) {
        Cursor& c = d.c;
        settle_labels(SymbolKind::data);
        // The directives that share this handler differ only in the order of the two bytes, which
        // the kind carries on to store_value, now or by way of the fixup.
        const Fixup::Kind kind = d.id == Dir::dwl ? Fixup::word_low_first : Fixup::word;
        do {
            if (c.at_end()) {
                error_at(d.record, c.column(), "expected a value");
                return;
            }
            if (!data_value(c, kind, d.record)) return;
        } while (c.take(','));
        d.end_of_statement(*this);
    }

    void do_space(Call& d) {
        Cursor& c = d.c;
        settle_labels(SymbolKind::data);
        const std::optional<std::int64_t> n = value_now(c, d.word);
        if (!n) return;
        // Saved here because reading the fill value overwrites value_column_. Both values have to
        // be known on this line: the count decides the addresses behind it, and there is no fixup
        // for a run of bytes.
        const std::uint32_t count_column = value_column_;
        std::int64_t fill = 0;
        if (c.take(',')) {
            const std::optional<std::int64_t> v = value_now(c, d.word);
            if (!v) return;
            const std::uint32_t fill_column = value_column_;
            if (const std::string misfit = byte_misfit(*v); !misfit.empty()) {
                error_at(d.record, fill_column, misfit);
                return;
            }
            fill = *v;
        }
        if (!d.end_of_statement(*this)) return;
        // 65536 itself is allowed and fills an empty section up to its limit. The bound also keeps
        // the loop below short, as it would otherwise go on counting for bytes that emit() drops.
        if (*n < 0 || *n > 0x10000) {
            error_at(d.record, count_column,
                     std::string(d.word) + " count " + std::to_string(*n) + " outside 0 to 65536");
            return;
        }
        for (std::int64_t i = 0; i < *n; ++i) emit(static_cast<std::uint8_t>(fill));
    }

    void do_case(Call& d) {
        Cursor& c = d.c;
        settle_labels(SymbolKind::data);
        if (d.id == Dir::case_) {
            if (!data_value(c, Fixup::byte, d.record)) {
                // An entry is one byte for the value and two for the target. data_value has stored
                // a 0 in place of the value, and these two complete the entry, so the lines behind
                // it keep the addresses they would have without the error.
                emit(0);
                emit(0);
                return;
            }
            if (!c.take(',')) {
                error_at(d.record, c.column(),
                         ".case takes a value and a target: .case value, target");
                emit(0);
                emit(0);
                return;
            }
        }
        if (c.at_end()) {
            error_at(d.record, c.column(), std::string(d.word) + " needs a target");
            return;
        }
        data_value(c, Fixup::word, d.record);
        d.end_of_statement(*this);
    }

    void do_include(Call& d) {
        d.c.skip_blanks();
        const std::uint32_t column = d.c.column();
        std::string name;
        if (!string_at(d.c, name, d.record) || !d.end_of_statement(*this)) return;
        include(name, d.record, column);
    }

    void do_incbin(Call& d) { incbin(d.c, d.record); }

    void do_macro(Call& d) { define_macro(d.state, d.c, d.record, d.column); }

    void do_rept(Call& d) {
        const std::optional<std::int64_t> n = value_now(d.c, ".rept");
        if (n && d.end_of_statement(*this) && (*n < 0 || *n > max_repeat)) {
            error_at(d.record, d.column,
                     ".rept count " + std::to_string(*n) + " outside 0 to 65536");
        }
        // Collecting starts even when the count was refused. Otherwise the lines of the body would
        // be assembled once and the .endr reported as having no .rept.
        d.state.collect = SourceState::rept_body;
        d.state.collect_record = d.record;
        d.state.collect_column = d.column;
        d.state.repeat = n && *n >= 0 && *n <= max_repeat ? *n : 0;
    }

    void do_error(Call& d) {
        std::string message;
        if (!string_at(d.c, message, d.record)) return;
        d.end_of_statement(*this);
        error_at(d.record, d.column, message);
    }

    void do_assert(Call& d) {
        Cursor& c = d.c;
        Fixup f{Fixup::assert_, d.record};
        c.skip_blanks();
        f.column[0] = c.column();
        const std::size_t start = c.pos;
        const std::size_t mark = pool_.size();
        f.expr[0] = parse(c);
        if (f.expr[0] < 0) return;
        std::string message;
        if (c.take(',')) {
            if (!string_at(c, message, d.record)) return;
        } else {
            // Without a message the condition itself serves as one: the text from its first column
            // to the cursor, minus the blanks at its end.
            message = std::string(c.text.substr(start, c.pos - start));
            while (!message.empty() && (message.back() == ' ' || message.back() == '\t')) {
                message.pop_back();
            }
        }
        if (!d.end_of_statement(*this)) return;
        // Known now, it is decided now; else once every symbol is known.
        const Value v = evaluate(pool_, f.expr[0], *this);
        if (v.status != Value::pending) {
            pool_.resize(mark);
            if (v.status == Value::known && v.value == 0) {
                error_at(d.record, f.column[0], "assertion failed: " + message);
            }
            return;
        }
        f.message = static_cast<std::uint32_t>(assert_messages_.size());
        assert_messages_.push_back(std::move(message));
        fixups_.push_back(std::move(f));
    }

    void do_equ(Call& d) {
        // A well-formed .equ is handled in statement() together with the name in front of it, so
        // only a line without a plain name directly before the .equ arrives here.
        error_at(d.record, d.column, ".equ needs a name before it: NAME .equ VALUE");
    }

    void do_end_without(Call& d) {
        // collect() takes the end line that closes a body, so one that reaches a handler has
        // nothing to close.
        error_at(d.record, d.column,
                 std::string(d.word) + (d.id == Dir::endm ? " without .macro" : " without .rept"));
    }

    // Conditionals are read before any other statement, even in a branch not
    // taken (process()); a row's handler is never reached for them.
    void do_conditional(Call& d) { conditional(d.word, d.c, d.record); }

    void define_macro(SourceState& state, Cursor& c, std::uint32_t record, std::uint32_t column) {
        // Collecting starts before any check, so the body of a refused macro is still swallowed up
        // to its .endm instead of being assembled as statements. The name is filled in only once
        // the checks have passed, and until then the macro has the empty name and cannot be
        // called.
        state.collect = SourceState::macro_body;
        state.collect_record = record;
        state.collect_column = column;
        state.collect_nesting = 0;
        state.macro = Macro{};
        c.skip_blanks();
        const std::uint32_t name_column = c.column();
        const std::string_view name = c.name();
        if (name.empty()) {
            error_at(record, name_column, ".macro needs a name");
            return;
        }
        if (find_mnemonic(name) != nullptr) {
            error_at(record, name_column,
                     "macro '" + std::string(name) + "' has the name of an instruction");
            return;
        }
        if (const auto it = macros_.find(name); it != macros_.end()) {
            if (!error_at(record, name_column,
                          "macro '" + std::string(name) + "' is already defined")) {
                return;
            }
            diagnostics_.back().second.notes.insert(
                diagnostics_.back().second.notes.begin(),
                located(Severity::note, it->second.record, 1,
                        "'" + std::string(name) + "' was first defined here"));
            return;
        }
        state.macro.name = std::string(name);
        state.macro.record = record;
        if (const auto used = unknown_words_.find(name); used != unknown_words_.end()) {
            // An earlier line used this name as an instruction and was reported. That message is
            // completed where it is: its index still holds, because diagnostics_ is only appended
            // to until finish() sorts it.
            Diagnostic& use = diagnostics_[used->second].second;
            // The name is this macro's, not a misspelling.
            if (const std::size_t hint = use.message.find("; did you mean");
                hint != std::string::npos) {
                use.message.erase(hint);
            }
            use.notes.insert(
                use.notes.begin(),
                located(Severity::note, record, name_column,
                        "'" + std::string(name) +
                            "' is a macro defined here, after its use: macros must be defined "
                            "before they are used"));
            unknown_words_.erase(used);
        }
        if (options_.index) {
            // For now this is an index into macro_entries_. build_index() puts the macros behind
            // the symbols and moves the indices in the tokens along by the same distance.
            state.macro.indexed = static_cast<std::int32_t>(macro_entries_.size());
            IndexedName& entry = macro_entries_.emplace_back();
            entry.kind = IndexedName::Kind::macro;
            entry.name = state.macro.name;
            entry.definition = {records_[record].file, records_[record].line, name_column,
                                static_cast<std::uint32_t>(name.size())};
            if (line_in_source_) {
                IndexedToken& t = index_span(IndexedToken::Kind::name, name_column, name.size());
                t.name = state.macro.indexed;
                t.definition = true;
            }
        }
        while (!c.at_end()) {
            c.take(',');
            c.skip_blanks();
            const std::uint32_t param_column = c.column();
            const std::string_view param = c.name();
            if (param.empty()) {
                error_at(record, param_column, "expected a parameter name");
                // Takes the name back, so a macro whose parameter list is broken cannot be called
                // with the parameters read so far.
                state.macro.name.clear();
                return;
            }
            state.macro.params.emplace_back(param);
            if (state.macro.indexed >= 0) {
                macro_entries_[static_cast<std::size_t>(state.macro.indexed)]
                    .parameters.emplace_back(param);
            }
        }
    }

    // The arguments of a macro call: comma-separated texts, commas inside
    // parentheses and quotes kept.
    static std::vector<std::string_view> split_arguments(Cursor& c) {
        std::vector<std::string_view> args;
        // No text means no arguments, which is what a macro without parameters needs. Once there
        // is some, the piece behind the last comma is added after the loop, so 'a,,b' gives three
        // arguments with an empty one in the middle.
        if (c.at_end()) return args;
        const auto trimmed = [](std::string_view a) {
            while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.remove_prefix(1);
            while (!a.empty() && (a.back() == ' ' || a.back() == '\t' || a.back() == '\r')) {
                a.remove_suffix(1);
            }
            return a;
        };
        // '(1,2), "a,b"' gives two arguments, because a comma inside parentheses does not count
        // and a quoted text is stepped over whole. The arguments are views into the calling line
        // and not copies.
        std::size_t start = c.pos;
        int parens = 0;
        for (; c.pos < c.text.size(); ++c.pos) {
            const char ch = c.text[c.pos];
            if (ch == ';' && parens == 0) break;
            if (ch == '"' || ch == '\'') {
                std::size_t j = c.pos + 1;
                while (j < c.text.size() && c.text[j] != ch) j += c.text[j] == '\\' ? 2 : 1;
                // Stops on the closing quote, since the loop's own ++c.pos then moves past it. A
                // quote that is not closed takes the rest of the line into the argument.
                c.pos = std::min(j + 1, c.text.size()) - 1;
                continue;
            }
            if (ch == '(') ++parens;
            if (ch == ')') --parens;
            if (ch == ',' && parens == 0) {
                args.push_back(trimmed(c.text.substr(start, c.pos - start)));
                start = c.pos + 1;
            }
        }
        args.push_back(trimmed(c.text.substr(start, c.pos - start)));
        return args;
    }

    bool enter(std::uint32_t record, std::uint32_t column) {
        // The root has nesting 0, so 64 levels can be open inside it and the 65th is refused. This
        // has to be asked before push_frame, and on false the caller leaves the expansion or the
        // include out.
        if (frames_[static_cast<std::size_t>(frame_)].nesting + 1 > max_nesting) {
            // Once for the line that nests too deep, however often it is reached.
            const LineRecord& r = records_[record];
            if (nesting_reported_.insert(std::uint64_t{r.file} << 32 | r.line).second) {
                error_at(record, column, "includes, macros and .rept nested more than 64 deep");
            }
            return false;
        }
        return true;
    }

    std::int32_t push_frame(Frame::Kind kind, std::uint32_t record, std::uint32_t column) {
        Frame f;
        // This reference is used only up to the push_back, which can move the frames. Callers fill
        // in what belongs to their kind of frame afterwards, through the index returned.
        const Frame& parent = frames_[static_cast<std::size_t>(frame_)];
        f.kind = kind;
        f.parent = frame_;
        f.call_record = record;
        f.call_column = column;
        f.depth = parent.depth + (kind == Frame::include ? 0 : 1);
        f.nesting = parent.nesting + 1;
        f.file = parent.file;
        frames_.push_back(std::move(f));
        return static_cast<std::int32_t>(frames_.size() - 1);
    }

    // An expansion's line in the line map covers the bytes of what it expanded into.
    void cover(std::uint32_t record) {
        // Has to run after the expansion was read: the section and offset reached by then are its
        // end, and those in the record are its start. build_debug_info() makes the ranges of the
        // line map from the two.
        LineRecord& r = records_[record];
        r.expansion = true;
        expansion_ends_.push_back({record, current_section_, section_size()});
    }

    void call_macro(Macro& m, Cursor& c, std::uint32_t record, std::uint32_t column) {
        const std::vector<std::string_view> args = split_arguments(c);
        if (args.size() != m.params.size()) {
            error_at(record, column,
                     "macro '" + m.name + "' takes " + std::to_string(m.params.size()) +
                         " argument" + (m.params.size() == 1 ? "" : "s") + ", not " +
                         std::to_string(args.size()));
            return;
        }
        if (m.expanding) {
            error_at(record, column, "macro '" + m.name + "' calls itself");
            return;
        }
        if (!enter(record, column)) return;
        const std::int32_t caller = frame_;
        const std::int32_t frame = push_frame(Frame::macro, record, column);
        // expansions_ counts the calls of all macros together, so no two expansions share a scope
        // for their local labels.
        macro_frames_.push_back({m.name, m.name + "@" + std::to_string(++expansions_)});
        frames_[static_cast<std::size_t>(frame)].macro_frame =
            static_cast<std::uint32_t>(macro_frames_.size() - 1);
        m.expanding = true;
        // m and its body stay where they are while the body is read, even if it defines further
        // macros: an unordered_map does not move its elements when it grows.
        read_body(m.body, frame, &m.params, &args);
        m.expanding = false;
        // Reading the body has left frame_ and context_record_ at its lines. What follows belongs
        // to the calling line again, and the next expansion would otherwise get the wrong parent.
        frame_ = caller;
        context_record_ = record;
        cover(record);
    }

    void repeat(const std::vector<BodyLine>& body, std::int64_t count, std::uint32_t record,
                std::uint32_t column) {
        if (!enter(record, column)) return;
        const std::int32_t caller = frame_;
        for (std::int64_t i = 0; i < count && !expansion_limit_reported_; ++i) {
            if (++expanded_lines_ > max_expanded_lines) {
                error_at(record, column, "expansions produce more than 1000000 lines");
                expansion_limit_reported_ = true;
                break;
            }
            // Each turn has a frame of its own, so that a message can say which repetition it
            // comes from. i counts from 0, and the first turn is shown as 1.
            const std::int32_t frame = push_frame(Frame::rept, record, column);
            frames_[static_cast<std::size_t>(frame)].iteration = static_cast<std::uint32_t>(i + 1);
            frame_ = frame;
            read_body(body, frame, nullptr, nullptr);
            frame_ = caller;
        }
        context_record_ = record;
        // With a count of 0 nothing was read, and the .rept line has no bytes to cover.
        if (count > 0) cover(record);
    }

    // Where an included file is found: beside the including file, then in the -I folders.
    std::optional<std::string> find_include(const std::string& name, std::uint32_t from_file,
                                            std::string& data, std::uint32_t record,
                                            std::uint32_t column) {
        // The candidates are tried in order, and the first that exists decides, even if it turns
        // out to be a directory, too large or unreadable. Only a missing one lets the search go on
        // to the next folder.
        std::vector<std::string> candidates;
        const std::filesystem::path path(name);
        if (path.is_absolute()) {
            candidates.push_back(name);
        } else {
            // This is the file in which the line was written. An .include in a macro body is
            // therefore looked for beside the file that holds the macro and not beside the one
            // that calls it. Text from standard input has no folder, and a relative name is then
            // left relative to the current directory.
            const Source& from = sources_[from_file];
            const std::filesystem::path dir = from.from_stdin
                                                  ? std::filesystem::path()
                                                  : std::filesystem::path(from.path).parent_path();
            candidates.push_back((dir / path).lexically_normal().string());
            for (const std::string& d : options_.include_dirs) {
                candidates.push_back((std::filesystem::path(d) / path).lexically_normal().string());
            }
        }
        for (const std::string& candidate : candidates) {
            if (buffered(candidate, data)) {
                // A path is listed once, however often it is read, and the list keeps the order of
                // first use. An open buffer is listed under the path it stands for.
                if (std::find(result_.inputs.begin(), result_.inputs.end(), candidate) ==
                    result_.inputs.end()) {
                    result_.inputs.push_back(candidate);
                }
                return candidate;
            }
            FileAccess::EntryKind kind = FileAccess::EntryKind::missing;
            switch (files_->read_regular(candidate, max_file_size, data, kind)) {
                case FileAccess::ReadStatus::done:
                    if (std::find(result_.inputs.begin(), result_.inputs.end(), candidate) ==
                        result_.inputs.end()) {
                        result_.inputs.push_back(candidate);
                    }
                    return candidate;
                case FileAccess::ReadStatus::too_large:
                    error_at(record, column, "'" + name + "' is larger than 16 MiB");
                    return std::nullopt;
                case FileAccess::ReadStatus::read_error:
                    error_at(record, column, "'" + name + "' cannot be read");
                    return std::nullopt;
                case FileAccess::ReadStatus::cannot_open:
                    if (kind == FileAccess::EntryKind::missing) break;
                    error_at(record, column,
                             "'" + name + "' is " + entry_kind_text(kind) + ", not a regular file");
                    return std::nullopt;
            }
        }
        error_at(record, column, "cannot open '" + name + "'");
        return std::nullopt;
    }

    // The text of an open buffer that stands for the file `path`, if there is one.
    bool buffered(const std::string& path, std::string& data) const {
        // Paths are compared as text. A buffer stands in for a relative include only under the
        // tidied spelling that find_include makes, such as 'lib/io.asm' for './lib/../lib/io.asm'.
        if (options_.buffers == nullptr || !reading_include_) return false;
        const auto it = options_.buffers->find(path);
        if (it == options_.buffers->end()) return false;
        data = it->second;
        return true;
    }

    void include(const std::string& name, std::uint32_t record, std::uint32_t column) {
        const std::uint32_t from_file = records_[record].file;
        std::string data;
        // Lets buffered() answer for this one lookup. The flag is cleared before the included text
        // is read, so an .incbin inside it takes its bytes through the file access.
        reading_include_ = true;
        const std::optional<std::string> path = find_include(name, from_file, data, record, column);
        reading_include_ = false;
        if (!path) return;
        // An include that is being read already, further up, would never end.
        for (std::int32_t f = frame_; f >= 0; f = frames_[static_cast<std::size_t>(f)].parent) {
            // Looks only at the sources that are open around this line, so the same file can be
            // included twice one after the other. Macro and .rept frames on the way are passed
            // over, as they have no file of their own.
            const Frame& frame = frames_[static_cast<std::size_t>(f)];
            if ((frame.kind == Frame::include || frame.kind == Frame::root) &&
                sources_[frame.file].path == *path) {
                error_at(record, column, "'" + name + "' includes itself");
                return;
            }
        }
        if (!enter(record, column)) return;
        std::uint32_t file = 0;
        const auto known = file_ids_.find(*path);
        if (known != file_ids_.end()) {
            // A file that is included again uses the text of the first reading, into which records
            // and macro bodies already hold views. It also keeps one number for each path, so its
            // messages share one limit.
            file = known->second;
        } else {
            Source& source = sources_.emplace_back();  // the deque keeps it where it is
            source.path = *path;
            source.owned = std::move(data);
            // The view is taken from the string in its final place. A short std::string keeps its
            // characters inside itself, so a view made before the move would not have followed
            // them.
            source.text = source.owned;
            file = static_cast<std::uint32_t>(sources_.size() - 1);
            file_ids_.emplace(*path, file);
        }
        const std::int32_t caller = frame_;
        const std::int32_t frame = push_frame(Frame::include, record, column);
        frames_[static_cast<std::size_t>(frame)].file = file;
        read_file(file, frame);
        frame_ = caller;
        context_record_ = record;
    }

    void incbin(Cursor& c, std::uint32_t record) {
        settle_labels(SymbolKind::data);
        c.skip_blanks();
        const std::uint32_t column = c.column();
        std::string name;
        if (!string_at(c, name, record)) return;
        std::int64_t offset = 0;
        std::optional<std::int64_t> length;
        std::uint32_t offset_column = 0, length_column = 0;
        if (c.take(',')) {
            const auto v = value_now(c, ".incbin");
            if (!v) return;
            offset_column = value_column_;
            offset = *v;
            if (c.take(',')) {
                length = value_now(c, ".incbin");
                if (!length) return;
                length_column = value_column_;
            }
        }
        if (!c.at_end()) {
            error_at(record, c.column(), "unexpected text after the operands of .incbin");
            return;
        }
        std::string data;
        if (!find_include(name, records_[record].file, data, record, column)) return;
        // An offset equal to the size is allowed and leaves nothing to store. The sign is tested
        // before the conversion to unsigned, which would turn a negative offset into a huge one.
        if (offset < 0 || static_cast<std::uint64_t>(offset) > data.size()) {
            error_at(record, offset_column,
                     ".incbin offset " + std::to_string(offset) + " outside the file's " +
                         std::to_string(data.size()) + " bytes");
            return;
        }
        // Counted from the offset: of a file of 100 bytes with offset 90, 10 are available, so a
        // length of 10 is accepted and 11 refused. Without a length all of them are taken.
        const std::size_t available = data.size() - static_cast<std::size_t>(offset);
        if (length && (*length < 0 || static_cast<std::uint64_t>(*length) > available)) {
            error_at(record, length_column,
                     ".incbin length " + std::to_string(*length) + " past the end of the file (" +
                         std::to_string(available) + " bytes from the offset)");
            return;
        }
        const std::size_t n = length ? static_cast<std::size_t>(*length) : available;
        for (std::size_t i = 0; i < n; ++i) {
            emit(static_cast<std::uint8_t>(data[static_cast<std::size_t>(offset) + i]));
        }
    }

    // --- the second pass and the results -------------------------------------------------

    void finish() {
        // The order is binding. The last line is closed and the last labels settled first.
        // final_pass_ then makes an undefined name an error before anything is evaluated again.
        // All checks report before the messages are sorted, and listing() needs them sorted and
        // still in diagnostics_. Empty sections are removed last, because the records refer to
        // sections by number.
        close_record();
        settle_labels(SymbolKind::data);
        final_pass_ = true;
        // A constant that no line uses is worked out here, so its errors come to light as well.
        // One that a use has settled in the meantime is no longer deferred and is passed over.
        for (std::int32_t id : deferred_) {
            if (symbols_[static_cast<std::size_t>(id)].state == Symbol::deferred)
                resolve_deferred(id);
        }
        for (Fixup& f : fixups_) apply(f);
        check_overlaps();
        check_start();
        close_messages();
        build_debug_info();
        std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (options_.listing) result_.listing = listing();
        if (options_.index) build_index();
        for (auto& [record, d] : diagnostics_) result_.diagnostics.push_back(std::move(d));
        std::erase_if(result_.sections, [](const Section& s) { return s.bytes.empty(); });
    }

    void apply(Fixup& f) {
        // Returns to the line that made the fixup, so that errors found now are reported there.
        context_record_ = f.record;
        frame_ = records_[f.record].frame;
        line_address_ = f.address;
        std::int64_t values[2] = {f.known[0], f.known[1]};
        switch (f.kind) {
            case Fixup::instruction: {
                for (int i = 0; i < 2; ++i) {
                    if (f.expr[i] < 0) continue;
                    const Value v = evaluate(pool_, f.expr[i], *this);
                    // The reason was reported during evaluation. The opcode and zeros of the first
                    // pass stay as they are.
                    if (v.status != Value::known) return;
                    values[i] = v.value;
                }
                const Encoded e = encode(*f.row, f.address, values);
                if (!e.error.empty()) error_at(f.record, f.column[e.operand], e.error);
                std::vector<std::uint8_t>& b = result_.sections[f.section].bytes;
                for (std::uint8_t i = 0; i < e.length && f.offset + i < b.size(); ++i) {
                    b[f.offset + i] = e.bytes[i];
                }
                return;
            }
            case Fixup::byte:
            case Fixup::word:
            case Fixup::word_low_first: {
                const Value v = evaluate(pool_, f.expr[0], *this);
                if (v.status != Value::known) return;
                store_value(f.kind, v.value, f.record, f.column[0], true, f.section, f.offset,
                            false);
                return;
            }
            case Fixup::assert_: {
                const Value v = evaluate(pool_, f.expr[0], *this);
                if (v.status == Value::known && v.value == 0) {
                    error_at(f.record, f.column[0],
                             "assertion failed: " + assert_messages_[f.message]);
                }
                return;
            }
            case Fixup::exec: {
                const Value v = evaluate(pool_, f.expr[0], *this);
                if (v.status != Value::known) return;
                if (v.value < 0 || v.value > 0xFFFF) {
                    error_at(f.record, f.column[0],
                             ".exec address " + std::to_string(v.value) + " outside $0000-$ffff");
                    return;
                }
                result_.debug.exec = static_cast<std::uint16_t>(v.value);
                return;
            }
        }
    }

    // Without .exec a program starts at its first byte. When that is not
    // where the first .org puts bytes (an include before the .org, say),
    // the start is probably not the one meant: a warning says where it is.
    void check_start() {
        if (exec_given_ || first_org_ == no_org) return;
        for (std::size_t s = 0; s < result_.sections.size(); ++s) {
            const Section& section = result_.sections[s];
            if (section.bytes.empty()) continue;
            // Only the first section with bytes matters, as the program starts there; if it lies
            // at the address of the first .org, the start is the expected one. Sections behind it
            // are not looked at, since both paths from here return.
            if (section.address == records_[first_org_].address) return;
            // Stands in for the case that no record is found with bytes in this section; the note
            // then points at the line that started it.
            std::uint32_t first_byte = section_records_[s];
            for (std::uint32_t r = 0; r < records_.size(); ++r) {
                if (records_[r].section == s && records_[r].stored > 0) {
                    first_byte = r;
                    break;
                }
            }
            if (report(Severity::warning, first_org_, 1,
                       "no .exec: the program starts at its first byte, " +
                           dollar_hex4(section.address) + ", not at the first .org (" +
                           dollar_hex4(records_[first_org_].address) +
                           "); .exec says where it starts")) {
                diagnostics_.back().second.notes.push_back(
                    located(Severity::note, first_byte, 1, "the first byte is stored here"));
            }
            return;
        }
    }

    // Two sections that store to the same address: the later one wins, with a warning.
    void check_overlaps() {
        // One entry for each address, with the number of the section that stored there last. With
        // 16 bytes at $2000 and another 16 at $2008, the second section finds owner 0 at $2008 and
        // warns; the other 7 addresses they share add nothing, as a section warns once.
        std::vector<std::int32_t> owner(0x10000, -1);
        for (std::size_t s = 0; s < result_.sections.size(); ++s) {
            const Section& section = result_.sections[s];
            bool warned = false;
            for (std::size_t i = 0; i < section.bytes.size(); ++i) {
                const std::size_t a = (section.address + i) & 0xFFFF;
                if (owner[a] >= 0 && !warned && owner[a] != static_cast<std::int32_t>(s)) {
                    const Section& other = result_.sections[static_cast<std::size_t>(owner[a])];
                    report(Severity::warning, section_records_[s], 1,
                           "the bytes from " + dollar_hex4(section.address) +
                               " overlap those from " + dollar_hex4(other.address) + " at " +
                               dollar_hex4(static_cast<std::int64_t>(a)));
                    warned = true;
                }
                owner[a] = static_cast<std::int32_t>(s);
            }
        }
    }

    // Where a section offset lies in memory.
    std::uint16_t address_of(std::uint32_t section, std::uint32_t offset) const {
        return static_cast<std::uint16_t>(result_.sections[section].address + offset);
    }

    void build_debug_info() {
        DebugInfo& info = result_.debug;
        for (const Source& s : sources_) info.files.push_back(s.path);
        info.symbols.reserve(symbols_.size());
        // Where each expansion ended, by its record.
        std::sort(expansion_ends_.begin(), expansion_ends_.end(),
                  [](const ExpansionEnd& a, const ExpansionEnd& b) { return a.record < b.record; });
        // records_ is walked in the order in which the ends have just been sorted, so this
        // position only moves forward. Each record marked as an expansion has an entry, made by
        // cover(), at which the inner loop stops.
        auto end = expansion_ends_.begin();
        for (const LineRecord& r :
             options_.line_map ? std::span(records_) : std::span<const LineRecord>()) {
            if (r.expansion) {
                const auto record = static_cast<std::uint32_t>(&r - records_.data());
                while (end->record < record) ++end;
                const std::uint32_t end_section = end->section, end_offset = end->offset;
                const std::uint32_t depth = depth_of(r);
                // One range per section the expansion stored into.
                for (std::uint32_t s = r.section; s <= end_section; ++s) {
                    // A call at offset 10 of section 1 whose body stores 4 bytes, then has an .org
                    // and stores 6 more, ends at offset 6 of section 2. It gives two ranges: 4
                    // bytes from offset 10, and 6 bytes from the start of the new section.
                    const std::uint32_t from = s == r.section ? r.offset : 0;
                    const std::uint32_t to =
                        s == end_section
                            ? end_offset
                            : static_cast<std::uint32_t>(result_.sections[s].bytes.size());
                    if (to > from) {
                        info.lines.push_back(
                            {r.file, r.line, address_of(s, from), to - from, depth, true});
                    }
                }
                continue;
            }
            // Lines inside an expansion get ranges of their own here, with their depth, in
            // addition to the range of the call around them.
            if (r.stored > 0) {
                info.lines.push_back({r.file, r.line, address_of(r.section, r.offset), r.stored,
                                      depth_of(r), false});
            }
        }
        for (const Symbol& s : symbols_) {
            if (s.state != Symbol::label && s.state != Symbol::constant) continue;
            // Names from the command line have no line in a source that the entry could point to.
            if (s.from_define) continue;
            const LineRecord& r = records_[s.record];
            info.symbols.push_back({s.name,
                                    s.state == Symbol::label ? s.kind : SymbolKind::constant,
                                    s.value, r.file, r.line, scopes_[s.scope]});
        }
        // Without .exec the first section that holds bytes gives the start. Empty sections are
        // still in the list at this point, hence the search.
        if (!info.exec && !result_.sections.empty()) {
            for (const Section& s : result_.sections) {
                if (!s.bytes.empty()) {
                    info.exec = s.address;
                    break;
                }
            }
        }
    }

  public:
    // One line read: where it came from and what it stored.
    // 40 bytes: there is one for each line that does something.
    struct LineRecord {
        const char* text_data = nullptr;  // the line's text, text_size bytes
        std::uint32_t file = 0;
        std::uint32_t line = 0;
        std::int32_t frame = 0;
        std::uint32_t section = 0;
        std::uint32_t offset = 0;
        std::uint32_t stored = 0;  // the bytes of the line itself, set once the next line begins
        std::uint32_t text_size = 0;
        std::uint16_t address = 0;
        bool expansion : 1 = false;
        // Set as well for the lines of a macro or .rept body when it is collected. The listing
        // marks both sorts with '-' and shows no address for them.
        bool skipped : 1 = false;   // in a branch of a conditional not taken
        bool unlisted : 1 = false;  // a directive whose line has no address in the listing

        std::string_view text() const { return {text_data, text_size}; }
    };
    // A line's record is kept for every line: its size is part of the
    // assembler's memory a line (40 bytes with 8-byte pointers).
    static_assert(sizeof(LineRecord) <= 32 + sizeof(const char*));

  private:
    // Macro and .rept levels of a line, for the listing and the line map.
    std::uint32_t depth_of(const LineRecord& r) const {
        return frames_[static_cast<std::size_t>(r.frame)].depth;
    }
    // The end of what an expansion stored: its record, and the section and
    // offset reached.
    struct ExpansionEnd {
        std::uint32_t record;
        std::uint32_t section;
        std::uint32_t offset;
    };
    std::vector<ExpansionEnd> expansion_ends_;

    std::string listing();
    void symbol_table(std::string& out);
    static bool shows_address(const LineRecord& r);

    const AssemblyOptions& options_;
    std::optional<FileAccess> default_files_;
    const FileAccess* files_ = nullptr;
    AssemblyResult result_;

    std::deque<Source> sources_;
    NameMap<std::uint32_t> file_ids_;
    std::vector<Frame> frames_;
    std::vector<MacroFrame> macro_frames_;
    std::int32_t frame_ = 0;
    std::vector<LineRecord> records_;
    std::deque<std::string> expanded_;
    std::size_t expanded_lines_ = 0;
    bool expansion_limit_reported_ = false;

    std::vector<Symbol> symbols_;
    std::vector<std::int32_t> slots_;  // symbols_ by name, -1 where empty; a power of two
    std::vector<std::string> scopes_{std::string()};  // the scopes of local labels; 0 is none
    NameMap<std::uint32_t> scope_ids_;
    std::vector<std::int32_t> unsettled_labels_;
    std::vector<std::int32_t> deferred_;
    std::string global_scope_;
    NameMap<Macro> macros_;
    std::uint32_t expansions_ = 0;

    std::vector<Node> pool_;
    const char* word_text_ = nullptr;
    std::size_t word_pos_ = 0;
    std::string_view word_;
    std::string scratch_;  // a local label's full name, built without a new string each time
    std::vector<Fixup> fixups_;
    std::vector<std::string> assert_messages_;
    std::vector<Cond> cond_;
    std::vector<std::uint32_t> cond_column_;

    std::uint32_t current_section_ = 0;
    // In step with result_.sections: the line that started each section, at which check_overlaps
    // reports.
    std::vector<std::uint32_t> section_records_;
    bool section_overflowed_ = false;
    std::uint32_t context_record_ = 0;
    std::uint32_t line_address_ = 0;
    bool final_pass_ = false;
    std::uint32_t value_column_ = 1;  // where the last value_now began
    int resolve_depth_ = 0;
    bool reading_include_ = false;  // an .include, which open buffers stand in for, not an .incbin

    // --- the index (AssemblyOptions::index) --------------------------------------------------
    struct NameToken {
        std::int32_t id;  // a symbol; a macro's tokens are among tokens_
        std::uint32_t record;
        std::uint32_t column;
        std::uint32_t length;
        bool local;
        bool definition;
    };
    // Whether some of the line is text of its file as the file has it: the
    // bytes before `indexable_` (a line that a macro's arguments changed
    // keeps its words before the first argument).
    bool line_in_source_ = false;
    std::size_t indexable_ = 0;
    std::string_view body_line_;  // the macro body's line that process() reads, if it is one

    void indexable_line(std::uint32_t file, std::string_view text) {
        // A line as written counts whole. Of a line that arguments changed, only the part it
        // shares with the body line counts, and of that only complete words: 'LD n' with n = nx
        // becomes 'LD nx', which shares 4 bytes, and stepping back over the 'n' leaves 3.
        indexable_ = 0;
        if (in_source(file, text)) {
            indexable_ = text.size();
        } else if (!body_line_.empty() && in_source(file, body_line_)) {
            while (indexable_ < text.size() && indexable_ < body_line_.size() &&
                   text[indexable_] == body_line_[indexable_]) {
                ++indexable_;
            }
            // A word that goes on past the common part is not the file's word.
            while (indexable_ > 0 && is_name_char(text[indexable_ - 1])) --indexable_;
        }
        line_in_source_ = indexable_ > 0;
    }
    std::vector<NameToken> name_tokens_;
    std::vector<IndexedToken> tokens_;
    // What index_span hands out when there is nothing to index, so that callers can fill in a
    // token without asking first. It is reset each time, and its contents go nowhere.
    IndexedToken unindexed_;
    std::vector<IndexedName> macro_entries_;
    std::vector<IndexedFold> folds_;

    // Whether `text` lies in the text of the file `file`: a line as written,
    // not one a macro made.
    bool in_source(std::uint32_t file, std::string_view text) const {
        const std::string_view source = sources_[file].text;
        // Decides by address: a line cut from the source points into its text, while one that
        // substitute() changed points into expanded_, even if the words are the same.
        return text.data() >= source.data() && text.data() <= source.data() + source.size();
    }

    void index_name(std::int32_t id, std::uint32_t column, std::string_view name, bool local) {
        // Columns count from 1, and the '.' of a local name belongs to the token. '.loop' at
        // column 5 ends after byte 4 + 4 + 1 = 9 and is indexed only if the first 9 bytes of the
        // line are the file's.
        if (column - 1 + name.size() + (local ? 1 : 0) > indexable_) return;
        name_tokens_.push_back({id, context_record_, column,
                                static_cast<std::uint32_t>(name.size() + (local ? 1 : 0)), local,
                                false});
    }

    // A new token of the line, or a scratch one when the span is not the file's text.
    IndexedToken& index_span(IndexedToken::Kind kind, std::uint32_t column, std::size_t length) {
        if (column - 1 + length > indexable_) {
            unindexed_ = IndexedToken{};
            return unindexed_;
        }
        const LineRecord& r = records_[context_record_];
        // The reference handed back is good until the next token is added, so callers fill in the
        // name or opcode at once.
        IndexedToken& t = tokens_.emplace_back();
        t.kind = kind;
        t.span = {r.file, r.line, column, static_cast<std::uint32_t>(length)};
        return t;
    }

    // The directive `word` at the cursor (blanks before it skipped).
    void index_directive(Cursor c, std::string_view word) {
        c.skip_blanks();
        index_span(IndexedToken::Kind::directive, c.column(), word.size());
    }

    void index_fold(IndexedFold::Kind kind, std::uint32_t first, std::uint32_t last) {
        const LineRecord& a = records_[first];
        const LineRecord& b = records_[last];
        // A fold joins two lines of one file. A block that begins and ends in different files has
        // none, nor has one whose first or last line was changed by a macro's arguments.
        if (a.file != b.file || !in_source(a.file, a.text()) || !in_source(b.file, b.text()))
            return;
        folds_.push_back({kind, a.file, a.line, b.line});
    }

    void build_index();

    std::vector<std::pair<std::uint32_t, Diagnostic>> diagnostics_;
    struct FileMessages {
        std::size_t kept = 0;
        std::size_t errors_left_out = 0;
        std::size_t warnings_left_out = 0;
    };
    std::vector<FileMessages> messages_per_file_;  // by file
    // For the listing's cross-reference: each line that names a symbol.
    struct Use {
        std::int32_t symbol;
        std::uint32_t record;
    };
    std::vector<Use> uses_;
    bool defining_ = false;  // the name being looked up is being defined
    static constexpr std::uint32_t no_org = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t first_org_ = no_org;  // the record of the first .org
    // Initialised from options_, which is declared further up and so is set first. Blank lines,
    // comments and the lines of branches not taken keep a record only when this is true.
    const bool keep_every_line_ = options_.listing || options_.index;
    bool exec_given_ = false;  // a .exec line was read
    // Words used as instructions that are none, with their message in diagnostics_.
    NameMap<std::size_t> unknown_words_;
    std::unordered_set<std::uint64_t> nesting_reported_;  // (file, line) of nesting overflows
};

// Whether the listing shows the line's address: a line that was assembled
// and is not blank or a comment.
bool Assembler::shows_address(const LineRecord& r) {
    const std::string_view text = r.text();
    const std::size_t first = text.find_first_not_of(" \t");
    return !r.skipped && !r.unlisted && first != std::string_view::npos && text[first] != ';';
}

void Assembler::build_index() {
    SourceIndex& index = result_.index;
    // Leads from a symbol's index to its place in index.names, or to -1 for a symbol that is left
    // out: one without a definition, or one from the command line. The two numberings drift apart
    // with the first symbol passed over.
    std::vector<std::int32_t> entry(symbols_.size(), -1);
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
        const Symbol& s = symbols_[i];
        if (s.state == Symbol::undefined || s.from_define) continue;
        IndexedName& n = index.names.emplace_back();
        const bool label = s.state == Symbol::label;
        n.kind = !label         ? IndexedName::Kind::constant
                 : s.scope == 0 ? IndexedName::Kind::label
                                : IndexedName::Kind::local_label;
        n.name = s.name;
        n.scope = scopes_[s.scope];
        n.symbol_kind = label ? s.kind : SymbolKind::constant;
        // A broken constant has a definition to show but no value, so the field is left as it was.
        if (label || s.state == Symbol::constant) n.value = s.value;
        const LineRecord& r = records_[s.record];
        // Has no length yet. The loop over the tokens below puts in the exact span when the
        // defining name stands in its file as written.
        n.definition = {r.file, r.line, 1, 0};
        entry[i] = static_cast<std::int32_t>(index.names.size() - 1);
    }
    const auto macros = static_cast<std::int32_t>(index.names.size());
    for (IndexedName& m : macro_entries_) index.names.push_back(std::move(m));
    // With 12 entries for symbols, macro 0 becomes entry 12. This has to happen before the next
    // loop adds the tokens of symbols to the same list, because their numbers are final already.
    for (IndexedToken& t : tokens_) {
        if (t.kind == IndexedToken::Kind::name) t.name += macros;
    }
    for (const NameToken& nt : name_tokens_) {
        const std::int32_t e = entry[static_cast<std::size_t>(nt.id)];
        if (e < 0) continue;
        const LineRecord& r = records_[nt.record];
        IndexedToken t;
        t.name = e;
        t.definition = nt.definition;
        t.span = {r.file, r.line, nt.column, nt.length};
        const std::string& name = symbols_[static_cast<std::size_t>(nt.id)].name;
        const std::size_t dot = name.rfind('.');
        if (!nt.local && dot != std::string::npos) {
            // "print.loop": "print" names the label, "loop" the local label.
            const std::int32_t scope = find_symbol(std::string_view(name).substr(0, dot));
            if (scope >= 0 && entry[static_cast<std::size_t>(scope)] >= 0) {
                IndexedToken& prefix = tokens_.emplace_back();
                prefix.name = entry[static_cast<std::size_t>(scope)];
                prefix.span = {r.file, r.line, nt.column, static_cast<std::uint32_t>(dot)};
            }
            // For 'print.loop' at column 5 the dot is at position 5. The prefix has column 5 and
            // length 5, and what is left for the local label is column 5 + 6 = 11 and length 10 -
            // 6 = 4.
            t.span.column += static_cast<std::uint32_t>(dot + 1);
            t.span.length -= static_cast<std::uint32_t>(dot + 1);
        }
        if (t.definition) index.names[static_cast<std::size_t>(e)].definition = t.span;
        tokens_.push_back(t);
    }
    const auto place = [](const auto& a, const auto& b) {
        return std::tie(a.span.file, a.span.line, a.span.column) <
               std::tie(b.span.file, b.span.line, b.span.column);
    };
    // The removal of duplicates below needs equal places side by side. The sort is stable, so of
    // several tokens at one place the one added first stays.
    std::stable_sort(tokens_.begin(), tokens_.end(), place);
    // A line of a macro's body that every call reads as it is gives its words once.
    tokens_.erase(std::unique(tokens_.begin(), tokens_.end(),
                              [](const IndexedToken& a, const IndexedToken& b) {
                                  return a.span.file == b.span.file && a.span.line == b.span.line &&
                                         a.span.column == b.span.column;
                              }),
                  tokens_.end());
    index.tokens = std::move(tokens_);

    for (const LineRecord& r : records_) {
        // Takes the lines of the source and its includes but none from an expansion, whose depth
        // is above 0: a line of a macro body would have another address for each call.
        if (depth_of(r) != 0 || !shows_address(r) || !in_source(r.file, r.text())) continue;
        IndexedLine& l = index.lines.emplace_back();
        l.file = r.file;
        l.line = r.line;
        l.has_address = true;
        l.address = r.address;
        const std::vector<std::uint8_t>& bytes = result_.sections[r.section].bytes;
        const std::size_t from = std::min<std::size_t>(r.offset, bytes.size());
        const std::size_t to = std::min<std::size_t>(from + r.stored, bytes.size());
        l.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
    }
    const auto line_order = [](const IndexedLine& a, const IndexedLine& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    };
    // A file that is included twice gives each of its lines twice. The stable sort keeps the order
    // of reading, so the bytes and the address of the first time are the ones that stay.
    std::stable_sort(index.lines.begin(), index.lines.end(), line_order);
    index.lines.erase(std::unique(index.lines.begin(), index.lines.end(),
                                  [](const IndexedLine& a, const IndexedLine& b) {
                                      return a.file == b.file && a.line == b.line;
                                  }),
                      index.lines.end());
    std::sort(folds_.begin(), folds_.end(), [](const IndexedFold& a, const IndexedFold& b) {
        return std::tie(a.file, a.first_line) < std::tie(b.file, b.first_line);
    });
    index.folds = std::move(folds_);
}

std::string Assembler::listing() {
    std::string out;
    std::size_t next_diagnostic = 0;
    std::uint32_t file = 0;
    constexpr std::size_t bytes_per_row = 4;
    constexpr std::size_t max_bytes_shown = 32;
    // Makes the address column and the byte columns of a row. Bytes that are missing are filled up
    // with blanks, so the line number and the text behind them keep their column.
    const auto row = [&](const char* address, const std::vector<std::uint8_t>* bytes,
                         std::size_t from, std::size_t count) {
        std::string line = address;
        line += "  ";
        for (std::size_t i = 0; i < bytes_per_row; ++i) {
            if (i < count && bytes != nullptr) {
                static constexpr char digits[] = "0123456789abcdef";
                const std::uint8_t b = (*bytes)[from + i];
                line += digits[b >> 4];
                line += digits[b & 0xF];
                line += ' ';
            } else {
                line += "   ";
            }
        }
        return line;
    };
    for (std::uint32_t i = 0; i < records_.size(); ++i) {
        const LineRecord& r = records_[i];
        if (r.file != file || i == 0) {
            file = r.file;
            out += "; " + sources_[file].path + "\n";
        }
        // The array is zero behind the four blanks, so put_hex can write its 4 digits over them
        // and the text still has its end. Left as blanks, it keeps the columns in line for rows
        // without an address.
        char address[8] = "    ";
        if (shows_address(r)) tabrun::put_hex(address, r.address, 4);
        const std::vector<std::uint8_t>& bytes = result_.sections[r.section].bytes;
        // A line that stored 10 bytes gives rows of 4, 4 and 2: the first has the number and the
        // text, the others only address and bytes. Beyond 32 bytes a last row gives the total, so
        // a large .incbin does not fill the listing.
        const std::size_t shown = std::min<std::size_t>(r.stored, max_bytes_shown);
        std::string line = row(address, &bytes, r.offset, std::min(shown, bytes_per_row));
        char number[16];
        std::snprintf(number, sizeof number, "%6u", r.line);
        line += number;
        line += std::string(depth_of(r), '+');
        line += r.skipped ? '-' : ' ';
        line += ' ';
        line += r.text();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += '\n';
        for (std::size_t from = bytes_per_row; from < shown; from += bytes_per_row) {
            tabrun::put_hex(address, static_cast<unsigned>((r.address + from) & 0xFFFF), 4);
            line = row(address, &bytes, r.offset + from, std::min(bytes_per_row, shown - from));
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        if (r.stored > max_bytes_shown) {
            out += "      ... " + std::to_string(r.stored) + " bytes in all\n";
        }
        // The messages are sorted by record, and the records are walked in the same order, so one
        // position goes through both and each message lands under its line.
        for (; next_diagnostic < diagnostics_.size() && diagnostics_[next_diagnostic].first == i;
             ++next_diagnostic) {
            const Diagnostic& d = diagnostics_[next_diagnostic].second;
            out += "*** ";
            out += d.severity == Severity::error ? "error" : "warning";
            out += ": " + d.message + "\n";
        }
    }
    symbol_table(out);
    return out;
}

// The end of the listing: every symbol by name with its value, its kind and
// where it is defined, and the lines that use it.
void Assembler::symbol_table(std::string& out) {
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < symbols_.size(); ++i) order.push_back(static_cast<std::int32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return symbols_[static_cast<std::size_t>(a)].name <
               symbols_[static_cast<std::size_t>(b)].name;
    });
    // Brings the uses of a symbol together, for lower_bound to find them below. Within a symbol
    // the order of reading stays, so a place named several times in a row is dropped by comparing
    // it with the one before.
    std::stable_sort(uses_.begin(), uses_.end(),
                     [](const Use& a, const Use& b) { return a.symbol < b.symbol; });
    const auto place = [&](std::uint32_t record) {
        const LineRecord& r = records_[record];
        return sources_[r.file].path + ":" + std::to_string(r.line);
    };
    out += "\n; symbols: name, value, kind, where defined, where used\n";
    std::size_t width = 0;
    for (const Symbol& sym : symbols_) width = std::max(width, sym.name.size());
    // A name longer than 32 characters does not push the other columns out; its own row is simply
    // longer, as the name is not cut.
    width = std::min<std::size_t>(width, 32);
    for (const std::int32_t id : order) {
        const Symbol& sym = symbols_[static_cast<std::size_t>(id)];
        std::string line = sym.name;
        line.resize(std::max(line.size(), width), ' ');
        const bool has_value = sym.state == Symbol::label || sym.state == Symbol::constant;
        // Values from 0 to 65535 appear as four hex digits without the '$', others in decimal:
        // 8192 is shown as 2000, and -1 as -1. The '-' stands for a symbol without a value, be it
        // undefined, broken or still deferred.
        std::string value = !has_value ? "-"
                            : sym.value >= 0 && sym.value <= 0xFFFF
                                ? dollar_hex4(sym.value).substr(1)
                                : std::to_string(sym.value);
        value.resize(std::max<std::size_t>(value.size(), 6), ' ');
        line += "  " + value;
        const char* kind = !has_value                      ? "undefined"
                           : sym.state == Symbol::constant ? "constant"
                           : sym.kind == SymbolKind::code  ? "code"
                                                           : "data";
        line += kind;
        // Fills the kind up to 11 columns: 'code' gets 7 blanks and 'undefined' gets 2, so the
        // place of the definition starts at one column.
        line.resize(line.size() + (11 - std::min<std::size_t>(11, std::strlen(kind))), ' ');
        line += sym.from_define ? std::string("-D") : has_value ? place(sym.record) : "-";
        const auto first =
            std::lower_bound(uses_.begin(), uses_.end(), id,
                             [](const Use& u, std::int32_t symbol) { return u.symbol < symbol; });
        std::string last;
        bool any = false;
        for (auto u = first; u != uses_.end() && u->symbol == id; ++u) {
            std::string where = place(u->record);
            if (where == last) continue;
            line += any ? ", " : "  used at ";
            line += where;
            last = std::move(where);
            any = true;
        }
        out += line + "\n";
    }
}

}  // namespace

}  // namespace assembly

AssemblyResult assemble(std::string_view source, const AssemblyOptions& options) {
    // Each call has an Assembler of its own, so no symbol, macro or message carries over to the
    // next. The source text is not copied and has to stay unchanged until this returns.
    return assembly::Assembler(options).run(source);
}

// The rows are a constant array, so the span stays good for as long as the program runs.
std::span<const DirectiveEntry> directive_table() { return assembly::directives; }

}  // namespace tabrun
