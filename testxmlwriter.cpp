// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include <iostream>

// Writes the sample person record to kelo.xml in the current directory.
// Exits with status 1, after the writer's own message, when the file cannot
// be opened or written.
int main() {
    xmlwriter xml("kelo.xml");
    xml.AddAtributes("age", "25");
    xml.AddAtributes("Profession", "Software");
    xml.Createtag("Kelo");
    xml.AddComment("Personal information");
    xml.Createtag("Home");
    xml.CreateChild("Address", "Quillanor");
    xml.CreateChild("Mobile", "07700900461");
    xml.CloseLasttag();
    xml.AddComment("Office information");
    xml.Createtag("Office");
    xml.CreateChild("Address", "Bangalore");
    xml.CreateChild("Ph", "0091234567");
    xml.CloseLasttag();
    xml.CloseAlltags();
    if (!xml.Flush()) {
        return 1;
    }
    std::cout << "See kelo.xml for output";
    return 0;
}
