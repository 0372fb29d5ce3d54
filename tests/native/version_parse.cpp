// Prints ostrel::parse_version of each argument as eight hex digits, one per
// line, so tests can drive the parser with version texts of their choosing.
#include <cstdio>

#include "frame/version.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%08lx\n", static_cast<unsigned long>(ostrel::parse_version(argv[i])));
    return 0;
}
