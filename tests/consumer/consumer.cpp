// SPDX-License-Identifier: MIT
// Writes a small document to the file named on the command line, through
// the project's own library, and checks it byte for byte.

#include "order.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer FILE\n";
        return 2;
    }
    if (!writeOrder(argv[1])) {
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                 "<order id=\"7\">\n"
                                 "\t<item>fish &amp; chips</item>\n"
                                 "</order>";
    if (written != expected) {
        std::cerr << "consumer: unexpected output:\n" << written << "\n";
        return 1;
    }
    std::cout << "consumer: ok\n";
    return 0;
}
