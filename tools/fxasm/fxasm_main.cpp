#include <cstdio>

#include "fxasm.h"

int main(int, char**) {
    std::fputs("fxasm: not implemented\n", stderr);
    return 1;
}
