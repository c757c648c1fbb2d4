// A program that spells its own hex and keeps its own lower(): both must
// fail the helper check.
#include <cstdio>
#include <string>
#include <string_view>

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

int main() { std::printf("%04x %s\n", 0x2000u, lower("AB").c_str()); }
