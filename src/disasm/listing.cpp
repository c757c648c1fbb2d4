// The listing: which loaded bytes are code (a traversal from the entries, or
// a linear sweep), which belong to CASE tables, and the rest as data; then
// the text, as a listing or as a hex source.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "disasm/decoding.hpp"

namespace tabrun {

namespace {

using disasm::Operands;
using disasm::pad_to;

// What starts at an address. Bytes inside a line are `inside`.
enum class Kind : std::uint8_t { free, instruction, undefined, case_entry, case_default, inside };

constexpr std::uint8_t case_entry_length = 3;    // value, target high, target low
constexpr std::uint8_t case_default_length = 2;  // target high, target low

// The case count that control carries into an address.
enum class Count : std::uint8_t { unreached, known, unknown };

struct Flow {
    std::uint16_t address;
    Count count;
    std::uint8_t value;
};

// The bytes of every line, by start address.
class Layout {
  public:
    Layout(const std::uint8_t* memory, const MemoryMap& loaded)
        : memory_(memory), loaded_(loaded), kind_(memory_size), length_(memory_size) {}

    const std::uint8_t* memory() const { return memory_; }
    const MemoryMap& loaded() const { return loaded_; }
    Kind kind(std::uint16_t address) const { return kind_[address]; }
    std::uint8_t length(std::uint16_t address) const { return length_[address]; }

    // Whether `length` bytes from `address`, wrapping, are loaded and in no line.
    bool available(std::uint16_t address, unsigned length) const {
        for (unsigned i = 0; i < length; ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            if (!loaded_[at] || kind_[at] != Kind::free) return false;
        }
        return true;
    }
    void claim(std::uint16_t address, unsigned length, Kind kind) {
        kind_[address] = kind;
        length_[address] = static_cast<std::uint8_t>(length);
        for (unsigned i = 1; i < length; ++i) {
            kind_[static_cast<std::uint16_t>(address + i)] = Kind::inside;
        }
    }
    void reset() {
        std::fill(kind_.begin(), kind_.end(), Kind::free);
        std::fill(length_.begin(), length_.end(), 0);
    }

    // Decodes the instruction at `address` into a line when its bytes are
    // free: true for an instruction, false for an undefined opcode (claimed
    // as such) or bytes that are not available.
    bool take_instruction(std::uint16_t address, Operands& o) {
        if (!available(address, 1)) return false;
        o = disasm::read_operands(memory_, address);
        if (disasm::undefined(o.opcode)) {
            claim(address, 1, Kind::undefined);
            return false;
        }
        if (!available(address, o.length)) return false;
        claim(address, o.length, Kind::instruction);
        return true;
    }

  private:
    const std::uint8_t* memory_;
    const MemoryMap& loaded_;
    std::vector<Kind> kind_;
    std::vector<std::uint8_t> length_;
};

void sweep(Layout& layout, std::uint16_t from) {
    Operands o;
    for (std::uint32_t address = from; address < memory_size;) {
        const auto at = static_cast<std::uint16_t>(address);
        if (layout.take_instruction(at, o)) {
            address += o.length;
        } else {
            ++address;
        }
    }
}

// The traversal: follows control from the entries, carrying the case count
// that SET gives, and decodes the CASE tables whose count is decided.
class Traversal {
  public:
    Traversal(Layout& layout, const ListingOptions& options)
        : layout_(layout),
          options_(options),
          count_(memory_size),
          value_(memory_size),
          table_count_(memory_size, -1),
          poisoned_(memory_size) {}

    void run() {
        // A CASE reached with one count and with another (or none) cannot be
        // decided. Which ones those are is found first, over all paths at
        // once, so that nothing depends on their order; the traversal then
        // leaves them undecoded. Should it still meet such a table, it marks
        // it and starts again.
        find_undecided_tables();
        while (traverse()) {
        }
    }

  private:
    // The counts that reach each address, as a fixed point over every path
    // from the entries: each address takes the join of what reaches it (one
    // known count, or unknown), so it changes at most twice and the work is
    // linear in the image. It follows every instruction whose bytes are
    // loaded, as if no line ruled out another, and the tables of a CASE
    // while one count reaches it: so it reaches at least what the traversal
    // reaches, and a CASE that it finds reached with two counts or an
    // unknown one is marked, never decoded.
    void find_undecided_tables() {
        std::fill(count_.begin(), count_.end(), Count::unreached);
        const MemoryMap& loaded = layout_.loaded();
        const std::uint8_t* memory = layout_.memory();
        std::vector<std::uint16_t> changed;
        const auto join = [&](std::uint16_t to, Count c, std::uint8_t v) {
            if (count_[to] == Count::unknown) return;
            if (count_[to] == Count::unreached) {
                count_[to] = c;
                value_[to] = v;
            } else if (c == Count::known && value_[to] == v) {
                return;
            } else {
                count_[to] = Count::unknown;
            }
            changed.push_back(to);
        };
        const auto all_loaded = [&](std::uint16_t from, unsigned length) {
            for (unsigned i = 0; i < length; ++i) {
                if (!loaded[static_cast<std::uint16_t>(from + i)]) return false;
            }
            return true;
        };
        bool start = options_.first_entry_is_start;
        for (std::uint16_t entry : options_.entries) {
            join(entry, start ? Count::known : Count::unknown, 0);
            start = false;
        }
        while (!changed.empty()) {
            const std::uint16_t a = changed.back();
            changed.pop_back();
            if (!all_loaded(a, 1)) continue;
            const Operands o = disasm::read_operands(memory, a);
            if (disasm::undefined(o.opcode) || !all_loaded(a, o.length)) continue;
            const Count count = count_[a];
            const std::uint8_t value = value_[a];
            if (o.opcode == disasm::op::case_) {
                if (count == Count::known) {
                    const unsigned entries = value + 1u;
                    const auto first = static_cast<std::uint16_t>(a + 1);
                    if (!all_loaded(first, entries * case_entry_length + case_default_length))
                        continue;
                    for (unsigned k = 0; k <= entries; ++k) {
                        const auto at = static_cast<std::uint16_t>(first + k * case_entry_length);
                        // The entries' targets follow their values; the default has none.
                        join(word_at(memory, static_cast<std::uint16_t>(k < entries ? at + 1 : at)),
                             Count::known, value);
                    }
                } else {
                    poisoned_[a] = true;
                }
                continue;
            }
            for_each_successor(o, a, count, value, join);
        }
    }

    // The addresses that control goes to after the instruction `o` at `a`,
    // with the count it carries there (a CASE aside).
    template <typename Go>
    static void for_each_successor(const Operands& o, std::uint16_t a, Count count,
                                   std::uint8_t value, Go&& go) {
        const auto next = static_cast<std::uint16_t>(a + o.length);
        switch (o.opcode) {
            case disasm::op::ret:
            // Programs end with OUTC, which switches the machine off when bit
            // 0x08 of port C is set; what follows one is rarely code.
            case disasm::op::outc:
                return;
            case disasm::op::jp:
            case disasm::op::jrp:
            case disasm::op::jrm:
                go(o.address, count, value);
                return;
            case disasm::op::set:
                go(o.address, Count::unknown, 0);  // where a RET goes on, later
                go(next, Count::known, o.bytes[1]);
                return;
            default:
                break;
        }
        if (o.row->shape == OperandShape::cal || o.opcode == disasm::op::call) {
            // The callee may change the count before it returns.
            go(next, Count::unknown, 0);
            go(o.address, count, value);
            return;
        }
        go(next, count, value);
        if (disasm::is_control_target(o)) go(o.address, count, value);
    }

    // One traversal; true when it found tables it must not have decoded.
    bool traverse() {
        layout_.reset();
        std::fill(count_.begin(), count_.end(), Count::unreached);
        std::fill(table_count_.begin(), table_count_.end(), -1);
        work_.clear();
        bool start = options_.first_entry_is_start;
        for (std::uint16_t entry : options_.entries) {
            work_.push_back({entry, start ? Count::known : Count::unknown, 0});
            start = false;
        }
        // Taken in the order given: the stack holds them in reverse.
        std::reverse(work_.begin(), work_.end());
        bool conflicts = false;
        while (!work_.empty()) {
            const Flow flow = work_.back();
            work_.pop_back();
            if (const std::optional<std::uint16_t> conflict = visit(flow)) {
                poisoned_[*conflict] = true;
                conflicts = true;
            }
        }
        return conflicts;
    }

    std::optional<std::uint16_t> visit(const Flow& flow) {
        const std::uint16_t a = flow.address;
        Operands o;
        if (count_[a] == Count::unreached) {
            if (!layout_.take_instruction(a, o)) return std::nullopt;
            count_[a] = flow.count;
            value_[a] = flow.value;
        } else {
            if (layout_.kind(a) != Kind::instruction) return std::nullopt;
            // The join of what reaches the address: one known count, or unknown.
            const bool same =
                count_[a] == flow.count && (flow.count != Count::known || value_[a] == flow.value);
            if (same || count_[a] == Count::unknown) return std::nullopt;
            count_[a] = Count::unknown;
            o = disasm::read_operands(layout_.memory(), a);
        }
        const Count count = count_[a];
        const std::uint8_t value = value_[a];
        if (o.opcode == disasm::op::case_) return case_table(a, count, value);
        for_each_successor(o, a, count, value, [&](std::uint16_t to, Count c, std::uint8_t v) {
            work_.push_back({to, c, v});
        });
        return std::nullopt;
    }

    std::optional<std::uint16_t> case_table(std::uint16_t a, Count count, std::uint8_t value) {
        const int decided = table_count_[a];
        if (decided >= 0) {
            if (poisoned_[a] || (count == Count::known && decided == value)) return std::nullopt;
            return a;  // two counts, or an unknown one, reach a decoded table
        }
        if (decided == -2 || count != Count::known || poisoned_[a]) return std::nullopt;
        const unsigned entries = value + 1u;
        const auto first = static_cast<std::uint16_t>(a + 1);
        const unsigned size = entries * case_entry_length + case_default_length;
        if (size > memory_size || !layout_.available(first, size)) {
            table_count_[a] = -2;
            return std::nullopt;
        }
        table_count_[a] = value;
        const std::uint8_t* memory = layout_.memory();
        std::uint16_t at = first;
        const auto word = [&](std::uint16_t address) { return word_at(memory, address); };
        for (unsigned k = 0; k < entries; ++k) {
            layout_.claim(at, case_entry_length, Kind::case_entry);
            work_.push_back({word(static_cast<std::uint16_t>(at + 1)), Count::known, value});
            at = static_cast<std::uint16_t>(at + case_entry_length);
        }
        layout_.claim(at, case_default_length, Kind::case_default);
        work_.push_back({word(at), Count::known, value});
        return std::nullopt;
    }

    Layout& layout_;
    const ListingOptions& options_;
    std::vector<Count> count_;
    std::vector<std::uint8_t> value_;
    std::vector<int> table_count_;  // -1 not met, -2 not decodable, else the count
    std::vector<bool> poisoned_;
    std::vector<Flow> work_;
};

// --- the text ---------------------------------------------------------------------------------

// Labels in address order, every name once.
std::vector<std::pair<std::uint16_t, const std::string*>> labels_by_address(
    const LabelIndex& labels) {
    std::vector<std::pair<std::uint16_t, const std::string*>> result;
    for (const SymbolEntry& label : labels.entries()) result.emplace_back(label.value, &label.name);
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return result;
}

// A letter or '_' first, then letters, digits and '_', with single dots
// between them: what the assembler reads as one name.
bool assembler_name(std::string_view name) {
    const auto start = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    const auto inner = [&](char c) { return start(c) || (c >= '0' && c <= '9'); };
    if (name.empty() || !start(name[0])) return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] == '.' && i + 1 < name.size() && start(name[i + 1])) continue;
        if (!inner(name[i])) return false;
    }
    return true;
}

char printable(std::uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
}

constexpr std::size_t data_per_line = 16;
constexpr std::size_t hex_comment_column = 28;
constexpr std::size_t annotation_column = 44;
constexpr std::size_t assembler_comment_column = 40;
constexpr const char* assembler_indent = "        ";

// Walks the layout in address order and hands the writer each label (with
// the address it names), each run of data bytes (at most sixteen, none
// across a label) and each line: the one traversal behind every format.
template <typename Writer>
void walk(const Layout& layout, const LabelIndex& labels, Writer& writer) {
    const std::vector<std::pair<std::uint16_t, const std::string*>> by_address =
        labels_by_address(labels);
    std::size_t next_label = 0;
    std::uint16_t data_start = 0;
    std::size_t data_count = 0;
    const auto end_data = [&] {
        if (data_count != 0) writer.data(data_start, data_count);
        data_count = 0;
    };
    for (std::uint32_t address = 0; address < memory_size; ++address) {
        const auto a = static_cast<std::uint16_t>(address);
        const Kind kind = layout.kind(a);
        const bool starts = kind != Kind::free && kind != Kind::inside;
        const bool data = kind == Kind::free && layout.loaded()[a];
        while (next_label < by_address.size() && by_address[next_label].first < a) ++next_label;
        const bool labelled = next_label < by_address.size() && by_address[next_label].first == a;
        if (!data || labelled || data_count == data_per_line) end_data();
        if (!starts && !data) continue;
        for (; next_label < by_address.size() && by_address[next_label].first == a; ++next_label) {
            writer.label(a, *by_address[next_label].second);
        }
        if (data) {
            if (data_count == 0) data_start = a;
            ++data_count;
            continue;
        }
        writer.line(a, kind, layout.length(a));
    }
    end_data();
}

// What the three writers share: the image, the labels, the text so far.
class Text {
  public:
    Text(const Layout& layout, const LabelIndex& labels, const ListingOptions& options)
        : layout_(layout), memory_(layout.memory()), labels_(labels), annotate_(options.annotate) {}

    std::string take() { return std::move(out_); }

  protected:
    std::uint8_t byte(std::uint32_t address) const {
        return memory_[static_cast<std::uint16_t>(address)];
    }
    // The word at `address` (high byte first), wrapping.
    std::uint16_t word(std::uint32_t address) const {
        return word_at(memory_, static_cast<std::uint16_t>(address));
    }

    // A label is placed where its address starts a line or is a data byte;
    // the sources define the others in their header.
    bool placed(std::uint16_t address) const {
        const Kind kind = layout_.kind(address);
        if (kind == Kind::inside) return false;
        return kind != Kind::free || layout_.loaded()[address];
    }

    // ".case vv, target" or ".default target".
    void table_text(std::uint16_t a, Kind kind, disasm::Syntax syntax) {
        const std::size_t start = out_.size();
        if (kind == Kind::case_entry) {
            out_ += ".case";
            disasm::begin_operands(out_, start, syntax);
            disasm::append_byte(out_, byte(a), syntax);
            out_ += ", ";
            disasm::append_address(out_, word(a + 1u), &labels_, syntax);
        } else {
            out_ += ".default ";
            disasm::append_address(out_, word(a), &labels_, syntax);
        }
    }

    // "|text|" of data bytes, and the end of the line.
    void printable_bytes(std::uint16_t from, std::size_t count) {
        out_ += '|';
        for (std::size_t i = 0; i < count; ++i) out_ += printable(byte(from + i));
        out_ += "|\n";
    }

    // Whether a source line at `address` needs a directive that moves the
    // store there first; the writer then writes it.
    bool moves_to(std::uint16_t address) {
        if (next_ == address) return false;
        next_ = address;
        return true;
    }

    const Layout& layout_;
    const std::uint8_t* memory_;
    const LabelIndex& labels_;
    const std::function<std::string(std::uint16_t)>& annotate_;
    std::string out_;
    std::uint32_t next_ = memory_size + 1;  // where a source stores next; unknown at first
};

// The listing: "aaaa: bb bb  MNEMONIC operands" lines, data sixteen bytes a
// line with their text, label lines "name:".
class ListingWriter : public Text {
  public:
    using Text::Text;

    void label(std::uint16_t, const std::string& name) {
        out_ += name;
        out_ += ":\n";
    }

    void data(std::uint16_t from, std::size_t count) {
        const std::size_t start = out_.size();
        append_hex(out_, from, 4);
        out_ += ':';
        for (std::size_t i = 0; i < count; ++i) {
            out_ += ' ';
            append_hex(out_, byte(from + i), 2);
        }
        pad_to(out_, start, disasm::bytes_column + data_per_line * 3 + 1);
        printable_bytes(from, count);
    }

    void line(std::uint16_t a, Kind kind, std::uint8_t length) {
        const std::size_t start = out_.size();
        if (kind == Kind::instruction || kind == Kind::undefined) {
            disasm::append_instruction_line(out_, a, disasm::read_operands(memory_, a), &labels_);
        } else {
            std::uint8_t bytes[case_entry_length];
            for (std::uint8_t i = 0; i < length; ++i) bytes[i] = byte(a + i);
            disasm::append_address_and_bytes(out_, a, bytes, length);
            table_text(a, kind, disasm::listing_syntax);
        }
        if (annotate_) {
            const std::string text = annotate_(a);
            if (!text.empty()) {
                pad_to(out_, start, annotation_column);
                out_ += " ; ";
                out_ += text;
            }
        }
        out_ += '\n';
    }
};

// A hex source that loads back to the same bytes at the same addresses, each
// line commented with what the listing shows.
class HexWriter : public Text {
  public:
    using Text::Text;

    void header(std::optional<std::uint16_t> exec) {
        out_ += "; a hex source written by tabdis: it loads the same bytes at the same addresses\n";
        for (const SymbolEntry& label : labels_.entries()) {
            if (placed(label.value)) continue;
            out_ += ':';
            out_ += label.name;
            out_ += " .equ:";
            append_hex(out_, label.value, 4);
            out_ += '\n';
        }
        if (exec) {
            out_ += ".exec:";
            append_hex(out_, *exec, 4);
            out_ += '\n';
        }
    }

    void label(std::uint16_t a, const std::string& name) {
        place(a);
        out_ += ':';
        out_ += name;
        out_ += '\n';
    }

    void data(std::uint16_t from, std::size_t count) {
        const std::size_t start = out_.size();
        place(from);
        for (std::size_t i = 0; i < count; ++i) {
            if (i != 0) out_ += ' ';
            hex_byte(byte(from + i));
        }
        next_ = from + count;
        comment(start);
        append_hex(out_, from, 4);
        out_ += ": ";
        printable_bytes(from, count);
    }

    void line(std::uint16_t a, Kind kind, std::uint8_t length) {
        place(a);
        const std::size_t start = out_.size();
        const bool wraps = a + length > memory_size;
        Operands o{};
        if (kind == Kind::instruction) o = disasm::read_operands(memory_, a);
        // The bytes from `from` on as hex pairs; at the end of memory the
        // rest goes to address 0, as the instruction's bytes do.
        const auto pairs = [&](unsigned from) {
            for (unsigned i = from; i < length; ++i) {
                if (a + i == memory_size) out_ += " .addr:0000";
                if (start != out_.size()) out_ += ' ';
                hex_byte(byte(a + i));
            }
        };
        const auto reference = [&](char form, const std::string& name) {
            out_ += ' ';
            out_ += form;
            out_ += name;
        };
        const std::string* name = nullptr;
        if (!wraps && kind == Kind::instruction && o.has_address) name = labels_.at(o.address);
        if (!wraps && kind == Kind::case_entry) name = labels_.at(word(a + 1u));
        if (!wraps && kind == Kind::case_default) name = labels_.at(word(a));
        if (name == nullptr) {
            pairs(0);
        } else if (kind == Kind::case_entry) {
            hex_byte(byte(a));
            reference('*', *name);
        } else if (kind == Kind::case_default) {
            out_ += '*';
            out_ += *name;
        } else {
            hex_byte(o.opcode);
            switch (o.row->shape) {
                using enum OperandShape;
                case word:
                case target:
                    reference('*', *name);
                    break;
                case cal:
                    reference('L', *name);
                    break;  // the opcode carries the high bits
                case set:
                    out_ += ' ';
                    hex_byte(o.bytes[1]);
                    reference('*', *name);
                    break;
                default: {
                    // '@' stores the distance between the label and this very
                    // byte, whichever is higher: right unless the jump wraps.
                    const unsigned here = a + 1u;
                    const unsigned distance =
                        o.address > here ? o.address - here : here - o.address;
                    if ((distance & 0xFF) == o.bytes[1]) {
                        reference('@', *name);
                    } else {
                        pairs(1);
                    }
                }
            }
        }
        next_ = wraps ? a + length - memory_size : a + length;
        comment(start);
        append_hex(out_, a, 4);
        out_ += ": ";
        if (kind == Kind::instruction) {
            disasm::append_mnemonic_and_operands(out_, o, &labels_, disasm::listing_syntax);
        } else if (kind == Kind::undefined) {
            out_ += "undefined opcode";
        } else {
            table_text(a, kind, disasm::listing_syntax);
        }
        out_ += '\n';
    }

  private:
    // The next byte goes to `address`.
    void place(std::uint16_t address) {
        if (!moves_to(address)) return;
        out_ += ".addr:";
        append_hex(out_, address, 4);
        out_ += '\n';
    }

    // A comment after the bytes of a line, in its column; the blank before
    // ';' keeps it from joining the last token.
    void comment(std::size_t line_start) {
        pad_to(out_, line_start, hex_comment_column - 1);
        out_ += " ; ";
    }

    void hex_byte(std::uint8_t value) { append_hex(out_, value, 2, hex_case::upper); }
};

// Assembler source that tabasm assembles to the same bytes at the same
// addresses, each line commented with its address and bytes.
class AssemblerWriter : public Text {
  public:
    using Text::Text;

    void header(std::optional<std::uint16_t> exec) {
        out_ +=
            "; assembler source written by tabdis: tabasm assembles it to the same bytes at "
            "the same addresses\n";
        for (const SymbolEntry& label : labels_.entries()) {
            if (placed(label.value)) continue;
            out_ += label.name;
            out_ += " = ";
            out_ += syntax.hex_prefix;
            append_hex(out_, label.value, 4);
            out_ += '\n';
        }
        if (exec) {
            out_ += assembler_indent;
            out_ += ".exec ";
            disasm::append_address(out_, *exec, &labels_, syntax);
            out_ += '\n';
        }
    }

    void label(std::uint16_t a, const std::string& name) {
        place(a);
        out_ += name;
        out_ += ":\n";
    }

    void data(std::uint16_t from, std::size_t count) {
        const std::size_t start = out_.size();
        place(from);
        out_ += assembler_indent;
        out_ += ".db ";
        data_items(from, count);
        next_ = from + count;
        comment(start, from, count);
    }

    void line(std::uint16_t a, Kind kind, std::uint8_t length) {
        place(a);
        const std::size_t start = out_.size();
        out_ += assembler_indent;
        if (kind == Kind::instruction) {
            disasm::append_mnemonic_and_operands(out_, disasm::read_operands(memory_, a), &labels_,
                                                 syntax);
        } else if (kind == Kind::undefined) {
            out_ += ".db ";
            disasm::append_byte(out_, byte(a), syntax);
        } else {
            table_text(a, kind, syntax);
        }
        next_ = a + length >= memory_size ? a + length - memory_size : a + length;
        comment(start, a, length);
        if (kind == Kind::undefined) out_.insert(out_.size() - 1, "  undefined opcode");
    }

  private:
    static constexpr disasm::Syntax syntax = disasm::assembler_syntax;

    void place(std::uint16_t address) {
        if (!moves_to(address)) return;
        out_ += assembler_indent;
        out_ += ".org ";
        out_ += syntax.hex_prefix;
        append_hex(out_, address, 4);
        out_ += '\n';
    }

    // Bytes as .db items: runs of at least three printable characters as
    // strings, the others as numbers.
    void data_items(std::uint16_t from, std::size_t count) {
        const auto text = [&](std::size_t i) {
            const std::uint8_t b = byte(from + i);
            return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
        };
        bool first = true;
        for (std::size_t i = 0; i < count;) {
            std::size_t run = i;
            while (run < count && text(run)) ++run;
            if (!first) out_ += ", ";
            first = false;
            if (run - i >= 3) {
                out_ += '"';
                for (; i < run; ++i) out_ += static_cast<char>(byte(from + i));
                out_ += '"';
                continue;
            }
            disasm::append_byte(out_, byte(from + i), syntax);
            ++i;
        }
    }

    // "; aaaa: bb bb" after a line, and the annotation of its address.
    void comment(std::size_t line_start, std::uint16_t address, std::size_t count) {
        pad_to(out_, line_start, assembler_comment_column);
        out_ += " ; ";
        append_hex(out_, address, 4);
        if (count <= 4) {
            out_ += ':';
            for (std::size_t i = 0; i < count; ++i) {
                out_ += ' ';
                append_hex(out_, byte(address + i), 2);
            }
        }
        if (annotate_) {
            const std::string text = annotate_(address);
            if (!text.empty()) {
                out_ += "  ";
                out_ += text;
            }
        }
        out_ += '\n';
    }
};

template <typename Writer>
std::string text_of(const Layout& layout, const LabelIndex& labels, const ListingOptions& options) {
    Writer writer(layout, labels, options);
    if constexpr (!std::is_same_v<Writer, ListingWriter>) writer.header(options.exec);
    walk(layout, labels, writer);
    return writer.take();
}

}  // namespace

std::string list(const std::uint8_t* memory, const MemoryMap& loaded, const LabelIndex& labels,
                 const ListingOptions& options) {
    Layout layout(memory, loaded);
    if (options.linear) {
        sweep(layout, *options.linear);
    } else {
        Traversal(layout, options).run();
    }
    if (options.assembler && !options.hex) {
        // Only names that the assembler reads as names can stand in its source.
        std::vector<SymbolEntry> usable;
        for (const SymbolEntry& label : labels.entries()) {
            if (assembler_name(label.name)) usable.push_back(label);
        }
        const LabelIndex names(usable);
        return text_of<AssemblerWriter>(layout, names, options);
    }
    if (options.hex) return text_of<HexWriter>(layout, labels, options);
    return text_of<ListingWriter>(layout, labels, options);
}

}  // namespace tabrun
