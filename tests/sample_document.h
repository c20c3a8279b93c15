// SPDX-License-Identifier: MIT
// A short document with every construct, written the same way by the tests
// and by the program that writes it to standard output.

#ifndef XMLWRITER_TESTS_SAMPLE_DOCUMENT_H
#define XMLWRITER_TESTS_SAMPLE_DOCUMENT_H

#include "xmlwriter.h"

#include <string>

inline void writeSample(xmlwriter& xml) {
    xml.AddAtributes("id", "1 & 2");
    xml.Createtag("root");
    xml.AddComment("c--");
    xml.CreateChild("t", "<x>");
    xml.CloseAlltags();
}

// What writeSample() writes after the declaration.
inline const std::string kSampleBody =
    "\n<root id=\"1 &amp; 2\">\n\t<!--c- - -->\n\t<t>&lt;x&gt;</t>\n</root>";

#endif
