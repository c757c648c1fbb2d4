// The tabrun executable: a thin entry point on the emulator library.
#include <new>

#include "host/process.hpp"
#include "startup/startup.hpp"

int main(int argc, char** argv) {
    try {
        tabrun::start(argc, argv);
    } catch (const std::bad_alloc&) {
        tabrun::fatal("memory error");
    } catch (...) {
        tabrun::fatal("internal error");
    }
}
