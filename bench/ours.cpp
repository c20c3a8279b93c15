// SPDX-License-Identifier: MIT
// This writer as a contender. Compiled once for each build of the writer,
// with the writer's names renamed to that build's and XMLWRITER_BENCH_WRITE
// naming the function that writes with it (see CMakeLists.txt).

#include "xmlwriter.h"

#include "documents.h"

#include <cstdlib>
#include <string>

namespace {

template <typename Writer> class Ours {
public:
    explicit Ours(const std::string& path) : xml_(path) {}
    void open(const Step& s) {
        queue(s.attributes);
        xml_.Createtag(s.name);
    }
    void leaf(const Step& s) {
        queue(s.attributes);
        xml_.CreateChild(s.name, s.text);
    }
    void comment(const Step& s) { xml_.AddComment(s.text); }
    void close() { xml_.CloseLasttag(); }
    void finish() {
        xml_.CloseAlltags();
        if (!xml_.Flush()) {
            std::abort();
        }
    }

private:
    // Attributes come out in the reverse of their queued order.
    void queue(const Attributes& attributes) {
        for (auto a = attributes.rbegin(); a != attributes.rend(); ++a) {
            xml_.AddAtributes(a->first, a->second);
        }
    }
    Writer xml_;
};

} // namespace

void XMLWRITER_BENCH_WRITE(const std::string& path, const Document& d,
                           std::size_t items) {
    Ours<xmlwriter> out(path);
    replay(d, items, out);
}
