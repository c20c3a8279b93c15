// SPDX-License-Identifier: MIT

#include "contenders.h"

#include <libxml/xmlwriter.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

// This writer as the project builds it, and each of its other builds, in
// ours.cpp compiled once for each. builds.h, made by CMakeLists.txt, lists
// those builds as XMLWRITER_BENCH_BUILD(name, how it was built).
void writeWith_xmlwriter(const std::string& path, const Document& d, std::size_t items);
#define XMLWRITER_BENCH_BUILD(name, how)                                                 \
    void writeWith_##name(const std::string& path, const Document& d, std::size_t items);
#include "builds.h"
#undef XMLWRITER_BENCH_BUILD

namespace {

// Closes a contender's file, which must then have taken all it was given.
void closeWhole(FILE*& file) {
    const int closed = fclose(file);
    file = nullptr;
    if (closed != 0) {
        std::abort();
    }
}

const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

class Libxml2 {
public:
    explicit Libxml2(const std::string& path)
        : w_(xmlNewTextWriterFilename(path.c_str(), 0)) {
        xmlTextWriterSetIndent(w_, 1);
        xmlTextWriterSetIndentString(w_, X("\t"));
        xmlTextWriterStartDocument(w_, "1.0", "UTF-8", nullptr);
    }
    Libxml2(const Libxml2&) = delete;
    Libxml2& operator=(const Libxml2&) = delete;
    ~Libxml2() { xmlFreeTextWriter(w_); }
    void open(const Step& s) {
        xmlTextWriterStartElement(w_, X(s.name));
        attributes(s);
    }
    void leaf(const Step& s) {
        if (s.attributes.empty()) {
            xmlTextWriterWriteElement(w_, X(s.name), X(s.text));
            return;
        }
        open(s);
        if (!s.text.empty()) {
            xmlTextWriterWriteString(w_, X(s.text));
        }
        xmlTextWriterFullEndElement(w_);
    }
    void comment(const Step& s) { xmlTextWriterWriteComment(w_, X(s.text)); }
    void close() { xmlTextWriterEndElement(w_); }
    void finish() {
        if (xmlTextWriterEndDocument(w_) < 0) {
            std::abort();
        }
    }

private:
    void attributes(const Step& s) {
        for (const auto& [name, value] : s.attributes) {
            xmlTextWriterWriteAttribute(w_, X(name), X(value));
        }
    }
    xmlTextWriterPtr w_;
};

// XMLPrinter indents with spaces; its hook lets it use tabs like the others.
class TabPrinter : public tinyxml2::XMLPrinter {
public:
    explicit TabPrinter(FILE* file) : XMLPrinter(file) {}

protected:
    void PrintSpace(int depth) override {
        for (int i = 0; i < depth; ++i) {
            Putc('\t');
        }
    }
};

class Tinyxml2 {
public:
    explicit Tinyxml2(const std::string& path)
        : file_(fopen(path.c_str(), "w")), p_(file_) {
        p_.PushHeader(false, true);
    }
    Tinyxml2(const Tinyxml2&) = delete;
    Tinyxml2& operator=(const Tinyxml2&) = delete;
    ~Tinyxml2() {
        if (file_ != nullptr) {
            fclose(file_);
        }
    }
    void open(const Step& s) {
        p_.OpenElement(s.name.c_str());
        for (const auto& [name, value] : s.attributes) {
            p_.PushAttribute(name.c_str(), value.c_str());
        }
        ++depth_;
    }
    void leaf(const Step& s) {
        open(s);
        if (!s.text.empty()) {
            p_.PushText(s.text.c_str());
        }
        close();
    }
    void comment(const Step& s) { p_.PushComment(s.text.c_str()); }
    void close() {
        p_.CloseElement();
        --depth_;
    }
    void finish() {
        while (depth_ > 0) {
            close();
        }
        closeWhole(file_);
    }

private:
    FILE* file_;
    TabPrinter p_;
    int depth_ = 0;
};

// The floor: the writer's own sequence of fprintf calls, one per fragment
// with its fixed format and one per tab and line break, on strings escaped
// beforehand and with nothing checked, on a stream with the writer's 64 KiB
// buffer. The stream keeps the C library's locking, as the writer's does,
// and the floor holds its lock from the declaration to the close: each
// fprintf then takes a lock its thread already holds, the least that a
// stream safe beside other threads costs.
class Floor {
public:
    explicit Floor(const std::string& path) : f_(fopen(path.c_str(), "wb")) {
        alignas(64) static char buffer[64 * 1024];
        setvbuf(f_, buffer, _IOFBF, sizeof buffer);
        flockfile(f_);
        open_.reserve(64);
        fprintf(f_, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    ~Floor() {
        if (f_ != nullptr) {
            funlockfile(f_);
            fclose(f_);
        }
    }
    void open(const Step& s) {
        start(s);
        fprintf(f_, ">");
        open_.push_back(s.name.c_str());
    }
    void leaf(const Step& s) {
        start(s);
        fprintf(f_, ">%s</%s>", s.text.c_str(), s.name.c_str());
    }
    void comment(const Step& s) {
        line();
        fprintf(f_, "<!--%s-->", s.text.c_str());
    }
    void close() {
        const char* name = open_.back();
        open_.pop_back();
        line();
        fprintf(f_, "</%s>", name);
    }
    void finish() {
        while (!open_.empty()) {
            close();
        }
        funlockfile(f_);
        closeWhole(f_);
    }

private:
    void line() {
        fprintf(f_, "\n");
        for (std::size_t i = 0; i < open_.size(); ++i) {
            fprintf(f_, "\t");
        }
    }
    void start(const Step& s) {
        line();
        fprintf(f_, "<%s", s.name.c_str());
        for (const auto& [name, value] : s.attributes) {
            fprintf(f_, " %s=", name.c_str());
            fprintf(f_, "\"%s\"", value.c_str());
        }
    }
    FILE* f_;
    std::vector<const char*> open_;
};

template <typename Out>
void write(const std::string& path, const Document& d, std::size_t items) {
    Out out(path);
    replay(d, items, out);
}

} // namespace

const std::vector<Contender>& contenders() {
    static const std::vector<Contender> all = {
        {"xmlwriter", writeWith_xmlwriter, nullptr},
        {"floor", write<Floor>, nullptr},
        {"libxml2", write<Libxml2>, nullptr},
        {"tinyxml2", write<Tinyxml2>, nullptr},
#define XMLWRITER_BENCH_BUILD(name, how) {#name, writeWith_##name, how},
#include "builds.h"
#undef XMLWRITER_BENCH_BUILD
    };
    return all;
}

void writeWith(const Contender& c, const std::string& path, const Document& d,
               const Document& escaped, std::size_t items) {
    c.write(path, &c == &contenders()[kFloor] ? escaped : d, items);
}

TempDir& benchDir() {
    static TempDir dir;
    return dir;
}

std::size_t fileSize(const std::string& path) {
    return static_cast<std::size_t>(std::filesystem::file_size(path));
}

std::size_t itemsFor(const Document& d, double megabytes) {
    const std::string probe = benchDir().file("probe.xml");
    contenders()[kOurs].write(probe, d, 100);
    const double perItem = static_cast<double>(fileSize(probe)) / 100;
    return std::max<std::size_t>(1, static_cast<std::size_t>(megabytes * 1e6 / perItem));
}

void checkSameBytes(const Document& d) {
    const Document escaped = escapedBeforehand(d);
    const std::string ours = benchDir().file("ours.xml");
    const std::string other = benchDir().file("other.xml");
    contenders()[kOurs].write(ours, d, 50);
    for (const Contender& c : contenders()) {
        // A baseline may be from before ill-formed UTF-8 was replaced.
        const bool baseline = std::string(c.name) == "baseline";
        if (&c == &contenders()[kFloor] ||
            (c.build != nullptr && !(baseline && d.illFormed))) {
            writeWith(c, other, d, escaped, 50);
            if (readFile(other) != readFile(ours)) {
                std::cerr << d.name << ": " << c.name << " writes other bytes\n";
                std::abort();
            }
        }
    }
}
