// SPDX-License-Identifier: MIT
// Writes the sample document to standard output through a writer on it, as
// a program that pipes its document on does. Exits with status 0 when
// Flush() says that all of it went out, 1 when not.

#include "sample_document.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
    // Else each line feed would go out as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    xmlwriter xml(stdout);
    writeSample(xml);
    return xml.Flush() ? 0 : 1;
}
