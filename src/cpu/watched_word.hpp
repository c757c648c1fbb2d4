// Ranges of external memory or internal RAM compared word by word: watched
// ranges and the ranges of write hooks, as 8-byte words of their memory,
// each compared under its mask with what it held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tabrun::loop {

struct WatchedWord {
    const std::uint8_t* at;
    std::uint64_t before;
    std::uint64_t mask;
    std::size_t range;  // the index of its range (a watch, a hook)
};

[[gnu::always_inline]] inline std::uint64_t load_word(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Adds the words of `length` bytes from `start` of the memory at `base`,
// `size` bytes long, cut at its end: whole words, the last one ending where
// the range ends with a mask for the bytes no word before it covers; a range
// shorter than a word takes a word around it that lies within the memory.
// Each byte of the range is under the mask of one word only.
void append_words(std::vector<WatchedWord>& words, const std::uint8_t* base, std::uint32_t size,
                  std::uint32_t start, std::uint32_t length, std::size_t range);

}  // namespace tabrun::loop
