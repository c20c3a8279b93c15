// SPDX-License-Identifier: MIT
// Writes the same documents with this writer, with the same writer compiled
// with a distribution's hardening flags, with libxml2's xmlTextWriter, with
// tinyxml2's XMLPrinter, as the floor (the very fprintf calls the writer
// makes, with every string escaped beforehand) and as one fwrite of bytes
// built beforehand (the bound), each to a real file.
//
// Two modes: Google Benchmark's, with every writer and document registered
// as a benchmark, and --table=ROUNDS, which runs ROUNDS rounds, each writing
// every document once with every writer in a random order, and prints the
// median of each round's ratios as the README's table.

#include "xmlwriter.h"

// The same class compiled a second time, as xmlwriter_hardened, with the
// flags of a distribution's packages (see CMakeLists.txt).
#undef XMLWRITER_H
#define xmlwriter xmlwriter_hardened
#include "xmlwriter.h"
#undef xmlwriter

#include "support.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <tinyxml2.h>

#include <sys/resource.h>
#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// `size` bytes of text, with a "&" every `every` bytes (none for 0).
std::string longString(std::size_t size, std::size_t every) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        s += every != 0 && i % every == every - 1 ? '&' : static_cast<char>('a' + i % 26);
    }
    return s;
}

// A document: either records under one root, `depth` elements deeper than
// it inside elements named "d", or one long string written again and again
// as the text of an element, or as an attribute value of an empty one.
struct Document {
    std::string name;
    const Record* record; // null for a long string
    int depth;
    std::string text;
    bool asValue;
};

std::vector<Document> documents() {
    std::vector<Document> all = {{"records", &kPlain, 0, "", false},
                                 {"escapes", &kEscapes, 0, "", false},
                                 {"deep", &kPlain, 20, "", false}};
    for (const bool asValue : {false, true}) {
        for (const std::size_t size : {1000, 64000}) {
            for (const std::size_t every : {0, 256}) {
                const std::string name = std::string(asValue ? "value " : "text ") +
                                         (size == 1000 ? "1 KB" : "64 KB") +
                                         (every != 0 ? ", & every 256" : "");
                all.push_back({name, nullptr, 0, longString(size, every), asValue});
            }
        }
    }
    return all;
}

// This writer, as built by the project or with hardening flags.
template <typename Writer>
void writeOurs(const std::string& path, const Document& d, std::size_t items) {
    Writer xml(path);
    for (int i = 0; i < d.depth; ++i) {
        xml.Createtag("d");
    }
    xml.Createtag("People");
    for (std::size_t i = 0; i < items; ++i) {
        if (d.record == nullptr) {
            if (d.asValue) {
                xml.AddAtributes("v", d.text);
                xml.CreateChild("t", "");
            } else {
                xml.CreateChild("t", d.text);
            }
            continue;
        }
        const Record& r = *d.record;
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

void writeLibxml2(const std::string& path, const Document& d, std::size_t items) {
    xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, X("\t"));
    xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
    for (int i = 0; i < d.depth; ++i) {
        xmlTextWriterStartElement(w, X("d"));
    }
    xmlTextWriterStartElement(w, X("People"));
    for (std::size_t i = 0; i < items; ++i) {
        if (d.record == nullptr) {
            if (d.asValue) {
                xmlTextWriterStartElement(w, X("t"));
                xmlTextWriterWriteAttribute(w, X("v"), X(d.text.c_str()));
                xmlTextWriterFullEndElement(w);
            } else {
                xmlTextWriterWriteElement(w, X("t"), X(d.text.c_str()));
            }
            continue;
        }
        const Record& r = *d.record;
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

void writeTinyxml2(const std::string& path, const Document& d, std::size_t items) {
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
        for (std::size_t i = 0; i < items; ++i) {
            if (d.record == nullptr) {
                if (d.asValue) {
                    p.OpenElement("t");
                    p.PushAttribute("v", d.text.c_str());
                    p.CloseElement();
                } else {
                    leaf("t", d.text.c_str());
                }
                continue;
            }
            const Record& r = *d.record;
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
void writeFloor(const std::string& path, const Document& d, std::size_t items) {
    const Record& r = d.record != nullptr ? *d.record : kPlain;
    const std::string age = escapedByTheRules(r.age, In::kAttribute);
    const std::string profession = escapedByTheRules(r.profession, In::kAttribute);
    const std::string homeComment = escapedByTheRules(r.homeComment, In::kComment);
    const std::string homeAddress = escapedByTheRules(r.homeAddress, In::kText);
    const std::string mobile = escapedByTheRules(r.mobile, In::kText);
    const std::string officeComment = escapedByTheRules(r.officeComment, In::kComment);
    const std::string officeAddress = escapedByTheRules(r.officeAddress, In::kText);
    const std::string phone = escapedByTheRules(r.phone, In::kText);
    const std::string text =
        escapedByTheRules(d.text, d.asValue ? In::kAttribute : In::kText);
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
    const auto leaf = [f, &start](int level, const char* name,
                                  const std::string& content) {
        start(level, name);
        fprintf(f, ">%s</%s>", content.c_str(), name);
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
    for (std::size_t i = 0; i < items; ++i) {
        if (d.record == nullptr) {
            if (d.asValue) {
                start(top + 1, "t");
                fprintf(f, " %s=", "v");
                fprintf(f, "\"%s\"", text.c_str());
                fprintf(f, ">%s</%s>", "", "t");
            } else {
                leaf(top + 1, "t", text);
            }
            continue;
        }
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
        leaf(top + 3, "Address", homeAddress);
        leaf(top + 3, "Mobile", mobile);
        end(top + 2, "Home");
        line(top + 2);
        fprintf(f, "<!--%s-->", officeComment.c_str());
        start(top + 2, "Office");
        fprintf(f, ">");
        leaf(top + 3, "Address", officeAddress);
        leaf(top + 3, "Ph", phone);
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

// The writers, by the name they have in the output.
using WriteFunction = void (*)(const std::string&, const Document&, std::size_t);

struct Writer {
    const char* name;
    WriteFunction write;
};

const Writer kWriters[] = {{"xmlwriter", writeOurs<xmlwriter>},
                           {"hardened", writeOurs<xmlwriter_hardened>},
                           {"floor", writeFloor},
                           {"libxml2", writeLibxml2},
                           {"tinyxml2", writeTinyxml2}};

// How many records or strings make a document of about `megabytes` MB.
std::size_t itemsFor(const Document& d, double megabytes) {
    const std::string probe = benchDir().file("probe.xml");
    writeOurs<xmlwriter>(probe, d, 100);
    const double perItem = static_cast<double>(fileSize(probe)) / 100;
    return std::max<std::size_t>(1, static_cast<std::size_t>(megabytes * 1e6 / perItem));
}

// The writer's file and the floor's must be the same bytes, or the floor is
// not the writer's floor; the hardened build's must be the same too.
void checkFloor(const Document& d) {
    const std::string ours = benchDir().file("ours.xml");
    const std::string other = benchDir().file("other.xml");
    writeOurs<xmlwriter>(ours, d, 50);
    for (WriteFunction write : {writeFloor, writeOurs<xmlwriter_hardened>}) {
        write(other, d, 50);
        if (readFile(other) != readFile(ours)) {
            std::cerr << d.name
                      << ": the floor or the hardened build writes other bytes\n";
            std::abort();
        }
    }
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

// Google Benchmark's mode: runs `write` once per iteration and reports, per
// wall-clock second and per second of processor time, the items and the
// bytes of the file it wrote, and the processor time of one document in user
// and in system mode.
template <typename Write>
void measure(benchmark::State& state, const std::string& path, std::size_t items,
             Write write) {
    const CpuTime start = cpuTime();
    for (auto _ : state) {
        write();
    }
    const CpuTime end = cpuTime();
    const double user = end.user - start.user;
    const double system = end.system - start.system;
    const auto written = static_cast<double>(state.iterations() * items);
    const auto bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(fileSize(path));
    using benchmark::Counter;
    state.counters["items/s"] = Counter(written, Counter::kIsRate);
    state.counters["bytes/s"] = Counter(bytes, Counter::kIsRate, Counter::kIs1024);
    state.counters["items/cpu_s"] = Counter(written / (user + system));
    state.counters["user_ms"] = Counter(user * 1e3, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(system * 1e3, Counter::kAvgIterations);
}

// The bound: this writer's bytes, built in memory beforehand, in one fwrite.
void BM_OneFwrite(benchmark::State& state, const Document* d, std::size_t items) {
    const std::string path = benchDir().file("out.xml");
    writeOurs<xmlwriter>(path, *d, items);
    const std::string bytes = readFile(path);
    measure(state, path, items, [&] {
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
void BM_Threads(benchmark::State& state, const Document* d, std::size_t items) {
    const std::string path =
        benchDir().file("out-" + std::to_string(state.thread_index()) + ".xml");
    while (state.KeepRunning()) {
        writeOurs<xmlwriter>(path, *d, items);
    }
    state.counters["items/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * items), benchmark::Counter::kIsRate);
}

void registerAll(const std::vector<Document>& all, double megabytes) {
    for (const Document& d : all) {
        checkFloor(d);
        const std::size_t items = itemsFor(d, megabytes);
        const std::string suffix = "/" + d.name;
        for (const Writer& w : kWriters) {
            benchmark::RegisterBenchmark(
                (std::string(w.name) + suffix).c_str(),
                [&d, items, w](benchmark::State& state) {
                    const std::string path = benchDir().file("out.xml");
                    measure(state, path, items, [&] { w.write(path, d, items); });
                })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("one_fwrite" + suffix).c_str(), BM_OneFwrite, &d,
                                     items)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    const Document& records = all.front();
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const std::size_t items = itemsFor(records, megabytes);
    auto* threads = benchmark::RegisterBenchmark(
        "xmlwriter/records/threads", [&records, items](benchmark::State& state) {
            BM_Threads(state, &records, items);
        });
    threads->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4);
    if (cores > 4) {
        threads->Threads(cores);
    }
}

// The median of `values`, and the values a quarter and three quarters up.
struct Spread {
    double low;
    double median;
    double high;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&values](double q) {
        return values[static_cast<std::size_t>(
            std::lround(q * static_cast<double>(values.size() - 1)))];
    };
    return {at(0.25), at(0.5), at(0.75)};
}

std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "an unnamed processor";
}

// The table mode: `rounds` rounds in which every document is written once by
// every writer, in a new random order each time; for each document, the
// median of the rounds' ratios, with the quartiles around it.
void printTable(const std::vector<Document>& all, double megabytes, int rounds) {
    std::mt19937 random(std::random_device{}());
    const std::string path = benchDir().file("out.xml");
    constexpr std::size_t kCount = std::size(kWriters);
    std::cout << "| document | writer / floor | libxml2 / writer | tinyxml2 / writer | "
                 "hardened / writer |\n|---|---:|---:|---:|---:|\n";
    for (const Document& d : all) {
        checkFloor(d);
        const std::size_t items = itemsFor(d, megabytes);
        std::vector<std::array<double, kCount>> seconds(static_cast<std::size_t>(rounds));
        std::array<std::size_t, kCount> order{};
        for (std::size_t w = 0; w < kCount; ++w) {
            order[w] = w;
        }
        for (auto& round : seconds) {
            // How fast a long string is copied depends on where its copy
            // lands against it, down to the byte: each round the document's
            // string moves to a new place, so that no one place decides.
            const std::vector<char> shift(
                std::uniform_int_distribution<std::size_t>(1, 4096)(random));
            const Document moved = d;
            std::shuffle(order.begin(), order.end(), random);
            for (const std::size_t w : order) {
                const auto start = std::chrono::steady_clock::now();
                kWriters[w].write(path, moved, items);
                round[w] = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
            }
        }
        // Each cell: the time of the first writer over that of the second.
        const auto cell = [&seconds](std::size_t over, std::size_t under) {
            std::vector<double> ratios;
            ratios.reserve(seconds.size());
            for (const auto& round : seconds) {
                ratios.push_back(round[over] / round[under]);
            }
            const Spread s = spreadOf(ratios);
            std::ostringstream text;
            text << std::fixed << std::setprecision(2) << s.median << " (" << s.low << "–"
                 << s.high << ")";
            return text.str();
        };
        std::cout << "| " << d.name << " | " << cell(0, 2) << " | " << cell(3, 0) << " | "
                  << cell(4, 0) << " | " << cell(1, 0) << " |\n";
    }
    std::cout << "\n"
              << rounds << " rounds, documents of about " << megabytes << " MB in "
              << benchDir().path().parent_path().string() << ", on " << processorName()
              << ", " << XMLWRITER_BENCH_COMPILER << "\n";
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
           "xmlwriter_bench --table=ROUNDS [--mb=N]\n"
           "  --table=ROUNDS          write every document with every writer ROUNDS\n"
           "                          times, interleaved in random order, and print\n"
           "                          the median ratios of each round as a table\n"
           "xmlwriter_bench --peak-rss-records=N\n"
           "  --peak-rss-records=N    write N records with this writer, then print\n"
           "                          the peak resident memory and the file size\n\n"
           "benchmark flags:\n";
    benchmark::PrintDefaultHelp();
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv, printHelp);
    double megabytes = 50;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strncmp(argv[i], "--mb=", 5) == 0) {
            megabytes = std::strtod(argv[i] + 5, &end);
            if (*end != '\0' || megabytes <= 0) {
                std::cerr << "--mb takes a positive number\n";
                return 2;
            }
        } else if (std::strncmp(argv[i], "--table=", 8) == 0) {
            rounds = static_cast<int>(std::strtol(argv[i] + 8, &end, 10));
            if (*end != '\0' || rounds <= 0) {
                std::cerr << "--table takes a positive number of rounds\n";
                return 2;
            }
        } else if (std::strncmp(argv[i], "--peak-rss-records=", 19) == 0) {
            const std::size_t records = std::strtoull(argv[i] + 19, nullptr, 10);
            writeOurs<xmlwriter>(benchDir().file("rss.xml"), documents().front(),
                                 records);
            std::cout << "records " << records << " peak_rss_kib " << peakRssKib()
                      << " file_bytes " << fileSize(benchDir().file("rss.xml")) << "\n";
            return 0;
        } else {
            std::cerr << "unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    static const std::vector<Document> all = documents();
    if (rounds > 0) {
        printTable(all, megabytes, rounds);
        return 0;
    }
    registerAll(all, megabytes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
