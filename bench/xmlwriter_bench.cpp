// Writes the same documents with this writer, with libxml2's xmlTextWriter,
// with tinyxml2's XMLPrinter, as the floor (the very fprintf calls the writer
// makes, with every string escaped beforehand) and as one fwrite of bytes
// built beforehand (the bound), each to a real file.

#include "xmlwriter.h"

#include "support.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <tinyxml2.h>

#include <sys/resource.h>
#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The strings of one record: the program's sample person.
struct Record {
    const char* age;
    const char* profession;
    const char* homeComment;
    const char* homeAddress;
    const char* mobile;
    const char* officeComment;
    const char* officeAddress;
    const char* phone;
};

const Record kPlain = {"25",        "Software",    "Personal information",
                       "Quillanor", "07700900461", "Office information",
                       "Bangalore", "0091234567"};

// Texts and values dense in characters that need escaping.
const Record kEscapes = {"<25 & \"up\">",
                         "R&D <\"Software\">\t'x'",
                         "Personal -- information",
                         "Quillanor & Sons <Ltd> \"Main\"",
                         "+44 <07700> & 900461",
                         "Office -- information",
                         "Bangalore & <Mysore> \"East\"",
                         "<0091> & 234567 \r"};

// A document: its records, and how many elements deeper than the root they
// stand, inside elements named "d".
struct Document {
    const Record* record;
    int depth;
};

std::size_t gRecords = 0; // per document, set from --mb

void writeOurs(const std::string& path, const Document& d, std::size_t records) {
    const Record& r = *d.record;
    xmlwriter xml(path);
    for (int i = 0; i < d.depth; ++i) {
        xml.Createtag("d");
    }
    xml.Createtag("People");
    for (std::size_t i = 0; i < records; ++i) {
        xml.AddAtributes("age", r.age);
        xml.AddAtributes("Profession", r.profession);
        xml.Createtag("Kelo");
        xml.AddComment(r.homeComment);
        xml.Createtag("Home");
        xml.CreateChild("Address", r.homeAddress);
        xml.CreateChild("Mobile", r.mobile);
        xml.CloseLasttag();
        xml.AddComment(r.officeComment);
        xml.Createtag("Office");
        xml.CreateChild("Address", r.officeAddress);
        xml.CreateChild("Ph", r.phone);
        xml.CloseLasttag();
        xml.CloseLasttag();
    }
    xml.CloseAlltags();
    if (!xml.Flush()) {
        std::abort();
    }
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

void writeLibxml2(const std::string& path, const Document& d, std::size_t records) {
    const Record& r = *d.record;
    xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, X("\t"));
    xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
    for (int i = 0; i < d.depth; ++i) {
        xmlTextWriterStartElement(w, X("d"));
    }
    xmlTextWriterStartElement(w, X("People"));
    for (std::size_t i = 0; i < records; ++i) {
        xmlTextWriterStartElement(w, X("Kelo"));
        xmlTextWriterWriteAttribute(w, X("Profession"), X(r.profession));
        xmlTextWriterWriteAttribute(w, X("age"), X(r.age));
        xmlTextWriterWriteComment(w, X(r.homeComment));
        xmlTextWriterStartElement(w, X("Home"));
        xmlTextWriterWriteElement(w, X("Address"), X(r.homeAddress));
        xmlTextWriterWriteElement(w, X("Mobile"), X(r.mobile));
        xmlTextWriterEndElement(w);
        xmlTextWriterWriteComment(w, X(r.officeComment));
        xmlTextWriterStartElement(w, X("Office"));
        xmlTextWriterWriteElement(w, X("Address"), X(r.officeAddress));
        xmlTextWriterWriteElement(w, X("Ph"), X(r.phone));
        xmlTextWriterEndElement(w);
        xmlTextWriterEndElement(w);
    }
    if (xmlTextWriterEndDocument(w) < 0) {
        std::abort();
    }
    xmlFreeTextWriter(w);
}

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

void writeTinyxml2(const std::string& path, const Document& d, std::size_t records) {
    const Record& r = *d.record;
    FILE* file = fopen(path.c_str(), "w");
    {
        TabPrinter p(file);
        const auto leaf = [&p](const char* name, const char* text) {
            p.OpenElement(name);
            p.PushText(text);
            p.CloseElement();
        };
        p.PushHeader(false, true);
        for (int i = 0; i < d.depth; ++i) {
            p.OpenElement("d");
        }
        p.OpenElement("People");
        for (std::size_t i = 0; i < records; ++i) {
            p.OpenElement("Kelo");
            p.PushAttribute("Profession", r.profession);
            p.PushAttribute("age", r.age);
            p.PushComment(r.homeComment);
            p.OpenElement("Home");
            leaf("Address", r.homeAddress);
            leaf("Mobile", r.mobile);
            p.CloseElement();
            p.PushComment(r.officeComment);
            p.OpenElement("Office");
            leaf("Address", r.officeAddress);
            leaf("Ph", r.phone);
            p.CloseElement();
            p.CloseElement();
        }
        for (int i = 0; i <= d.depth; ++i) {
            p.CloseElement();
        }
    }
    if (fclose(file) != 0) {
        std::abort();
    }
}

// What the writer writes for a text, an attribute value or a comment, for
// the characters these records hold.
std::string escaped(const char* s, bool attribute, bool comment) {
    std::string out;
    for (const char* p = s; *p != '\0'; ++p) {
        switch (*p) {
        case '&':
            out += comment ? "&" : "&amp;";
            break;
        case '<':
            out += comment ? "<" : "&lt;";
            break;
        case '>':
            out += comment ? ">" : "&gt;";
            break;
        case '\r':
            out += comment ? "\r" : "&#13;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        case '-':
            out += comment && p[1] == '-' ? "- " : "-";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

// The stream set-up the writer makes: a 64 KiB buffer, no locking.
FILE* openLikeTheWriter(const std::string& path, char* buffer, std::size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    setvbuf(file, buffer, _IOFBF, size);
#ifdef __GLIBC__
    __fsetlocking(file, FSETLOCKING_BYCALLER);
#endif
    return file;
}

// The floor: the writer's own sequence of fprintf calls, one per fragment
// with its fixed format and one per tab and line break, on strings escaped
// beforehand and with nothing checked.
void writeFloor(const std::string& path, const Document& d, std::size_t records) {
    const Record& r = *d.record;
    const std::string age = escaped(r.age, true, false);
    const std::string profession = escaped(r.profession, true, false);
    const std::string homeComment = escaped(r.homeComment, false, true);
    const std::string homeAddress = escaped(r.homeAddress, false, false);
    const std::string mobile = escaped(r.mobile, false, false);
    const std::string officeComment = escaped(r.officeComment, false, true);
    const std::string officeAddress = escaped(r.officeAddress, false, false);
    const std::string phone = escaped(r.phone, false, false);
    static char buffer[64 * 1024];
    FILE* f = openLikeTheWriter(path, buffer, sizeof buffer);
    const int top = d.depth; // the level of the root of the records
    const auto line = [f](int level) {
        fprintf(f, "\n");
        for (int i = 0; i < level; ++i) {
            fprintf(f, "\t");
        }
    };
    const auto start = [f, &line](int level, const char* name) {
        line(level);
        fprintf(f, "<%s", name);
    };
    const auto leaf = [f, &start, top](const char* name, const std::string& text) {
        start(top + 3, name);
        fprintf(f, ">%s</%s>", text.c_str(), name);
    };
    const auto end = [f, &line](int level, const char* name) {
        line(level);
        fprintf(f, "</%s>", name);
    };
    fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    for (int i = 0; i < top; ++i) {
        start(i, "d");
        fprintf(f, ">");
    }
    start(top, "People");
    fprintf(f, ">");
    for (std::size_t i = 0; i < records; ++i) {
        start(top + 1, "Kelo");
        fprintf(f, " %s=", "Profession");
        fprintf(f, "\"%s\"", profession.c_str());
        fprintf(f, " %s=", "age");
        fprintf(f, "\"%s\"", age.c_str());
        fprintf(f, ">");
        line(top + 2);
        fprintf(f, "<!--%s-->", homeComment.c_str());
        start(top + 2, "Home");
        fprintf(f, ">");
        leaf("Address", homeAddress);
        leaf("Mobile", mobile);
        end(top + 2, "Home");
        line(top + 2);
        fprintf(f, "<!--%s-->", officeComment.c_str());
        start(top + 2, "Office");
        fprintf(f, ">");
        leaf("Address", officeAddress);
        leaf("Ph", phone);
        end(top + 2, "Office");
        end(top + 1, "Kelo");
    }
    end(top, "People");
    for (int i = top - 1; i >= 0; --i) {
        end(i, "d");
    }
    if (fclose(f) != 0) {
        std::abort();
    }
}

TempDir& benchDir() {
    static TempDir dir;
    return dir;
}

std::size_t fileSize(const std::string& path) {
    return static_cast<std::size_t>(std::filesystem::file_size(path));
}

// Processor time of the whole process so far, in user and in system mode.
struct CpuTime {
    double user;
    double system;
};

CpuTime cpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Runs `write` once per iteration and reports, per wall-clock second and per
// second of processor time, the records and the bytes of the file it wrote,
// and the processor time of one document in user and in system mode.
template <typename Write>
void measure(benchmark::State& state, const std::string& path, Write write) {
    const CpuTime start = cpuTime();
    for (auto _ : state) {
        write();
    }
    const CpuTime end = cpuTime();
    const double user = end.user - start.user;
    const double system = end.system - start.system;
    const auto records = static_cast<double>(state.iterations() * gRecords);
    const auto bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(fileSize(path));
    using benchmark::Counter;
    state.counters["records/s"] = Counter(records, Counter::kIsRate);
    state.counters["bytes/s"] = Counter(bytes, Counter::kIsRate, Counter::kIs1024);
    state.counters["records/cpu_s"] = Counter(records / (user + system));
    state.counters["user_ms"] = Counter(user * 1e3, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(system * 1e3, Counter::kAvgIterations);
}

using WriteFunction = void (*)(const std::string&, const Document&, std::size_t);

template <WriteFunction Write>
void BM_Write(benchmark::State& state, const Document* document) {
    const std::string path = benchDir().file("out.xml");
    measure(state, path, [&] { Write(path, *document, gRecords); });
}

// The floor, its file checked once against the writer's.
void BM_Floor(benchmark::State& state, const Document* document) {
    const std::string path = benchDir().file("out.xml");
    const std::string oursPath = benchDir().file("ours.xml");
    writeOurs(oursPath, *document, 100);
    writeFloor(path, *document, 100);
    if (readFile(path) != readFile(oursPath)) {
        std::cerr << "the floor writes other bytes than the writer\n";
        std::abort();
    }
    measure(state, path, [&] { writeFloor(path, *document, gRecords); });
}

// The bound: this writer's bytes, built in memory beforehand, in one fwrite.
void BM_OneFwrite(benchmark::State& state, const Document* document) {
    const std::string path = benchDir().file("out.xml");
    writeOurs(path, *document, gRecords);
    const std::string bytes = readFile(path);
    measure(state, path, [&] {
        FILE* file = fopen(path.c_str(), "w");
        if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            fclose(file) != 0) {
            std::abort();
        }
    });
}

// Writers in separate threads, each with a file of its own: they share
// nothing, so the rate adds up. Only wall-clock rates: processor time is the
// whole process's.
void BM_Threads(benchmark::State& state, const Document* document) {
    const std::string path =
        benchDir().file("out-" + std::to_string(state.thread_index()) + ".xml");
    while (state.KeepRunning()) {
        writeOurs(path, *document, gRecords);
    }
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * gRecords), benchmark::Counter::kIsRate);
}

const Document kRecords{&kPlain, 0};
const Document kEscapeDense{&kEscapes, 0};
const Document kDeep{&kPlain, 20};

void registerAll() {
    const std::pair<const char*, const Document*> documents[] = {
        {"records", &kRecords}, {"escapes", &kEscapeDense}, {"deep", &kDeep}};
    for (const auto& [name, document] : documents) {
        const std::string suffix = std::string("/") + name;
        const std::pair<const char*, void (*)(benchmark::State&, const Document*)>
            writers[] = {{"xmlwriter", BM_Write<writeOurs>},
                         {"libxml2", BM_Write<writeLibxml2>},
                         {"tinyxml2", BM_Write<writeTinyxml2>},
                         {"floor", BM_Floor},
                         {"one_fwrite", BM_OneFwrite}};
        for (const auto& [writer, function] : writers) {
            benchmark::RegisterBenchmark((writer + suffix).c_str(), function, document)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    auto* threads =
        benchmark::RegisterBenchmark("xmlwriter/records/threads", BM_Threads, &kRecords);
    threads->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4);
    if (cores > 4) {
        threads->Threads(cores);
    }
}

long peakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

void printHelp() {
    std::cout
        << "xmlwriter_bench [--mb=N] [benchmark flags]\n"
           "  --mb=N                  write documents of about N MB (default 50)\n"
           "xmlwriter_bench --peak-rss-records=N\n"
           "  --peak-rss-records=N    write N records with this writer, then print\n"
           "                          the peak resident memory and the file size\n\n"
           "benchmark flags:\n";
    benchmark::PrintDefaultHelp();
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv, printHelp);
    double megabytes = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mb=", 5) == 0) {
            char* end = nullptr;
            megabytes = std::strtod(argv[i] + 5, &end);
            if (*end != '\0' || megabytes <= 0) {
                std::cerr << "--mb takes a positive number\n";
                return 2;
            }
        } else if (std::strncmp(argv[i], "--peak-rss-records=", 19) == 0) {
            const std::size_t records = std::strtoull(argv[i] + 19, nullptr, 10);
            writeOurs(benchDir().file("rss.xml"), kRecords, records);
            std::cout << "records " << records << " peak_rss_kib " << peakRssKib()
                      << " file_bytes " << fileSize(benchDir().file("rss.xml")) << "\n";
            return 0;
        } else {
            std::cerr << "unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    // A record of the plain document takes about 300 bytes.
    const std::string probe = benchDir().file("probe.xml");
    writeOurs(probe, kRecords, 1000);
    gRecords = static_cast<std::size_t>(megabytes * 1e6 /
                                        (static_cast<double>(fileSize(probe)) / 1000));
    benchmark::AddCustomContext("records_per_document", std::to_string(gRecords));
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
