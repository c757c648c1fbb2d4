// A program that reaches past the installed headers into the library's own:
// the include check must reject it.
#include "image/hex_source.hpp"

int main() { return 0; }
