// SPDX-License-Identifier: MIT
// Run by the standard streams test with some of the standard streams closed:
//
//   xmlwriter_streams_program FILE UNOPENABLE
//
// writes a small document to FILE through one writer while writers for the
// path UNOPENABLE fail (each printing its message on standard output), and
// prints on standard output and standard error meanwhile. Exits with status
// 0 when Flush() says that the document reached FILE, 1 when not, 2 on
// wrong arguments.

#include "xmlwriter.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    xmlwriter xml(argv[1]);
    xml.Createtag("r");
    for (int i = 0; i < 4; ++i) {
        xmlwriter failing(argv[2]);
        xml.CreateChild("c", "t");
    }
    std::cout << "printed on standard output" << std::flush;
    std::cerr << "printed on standard error" << std::flush;
    std::clog << "logged on standard error\n" << std::flush;
    xml.CloseAlltags();
    return xml.Flush() ? 0 : 1;
}
