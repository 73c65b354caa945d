#include <cstdio>

int main() {
    std::fputs(
        "Ulvo Quillery — local knowledge vault\n"
        "\n"
        "Usage: ulvo-quillery [COMMAND]\n",
        stdout);
    return 0;
}
