// SPDX-License-Identifier: MIT
// Writes the same documents with this writer, with the same writer compiled
// as distributions and users build it, with libxml2's xmlTextWriter, with
// tinyxml2's XMLPrinter, as the floor (the very fprintf calls the writer
// makes, with every string escaped beforehand) and as one fwrite of bytes
// built beforehand (the bound), each to a real file.
//
// Each document is described once, as the steps that make it, and replayed
// through each writer, in a process of one thread and beside a second.
//
// Two modes: Google Benchmark's, with every writer and document registered
// as a benchmark, and --table=ROUNDS, which runs ROUNDS rounds, each writing
// every document once with every writer in a random order, and prints the
// median of each round's ratios as the table in bench/README.md.

#include "xmlwriter.h"

// The same class compiled again with other flags, under other names, as are
// the names the header declares beside it (see CMakeLists.txt).
#undef XMLWRITER_H
#define xmlwriter xmlwriter_debian
#define xmlwriter_escape xmlwriter_escape_debian
#include "xmlwriter.h"
#undef xmlwriter
#undef xmlwriter_escape
#undef XMLWRITER_H
#define xmlwriter xmlwriter_fedora
#define xmlwriter_escape xmlwriter_escape_fedora
#include "xmlwriter.h"
#undef xmlwriter
#undef xmlwriter_escape
#undef XMLWRITER_H
#define xmlwriter xmlwriter_size
#define xmlwriter_escape xmlwriter_escape_size
#include "xmlwriter.h"
#undef xmlwriter
#undef xmlwriter_escape
#ifdef XMLWRITER_BENCH_CLANG
#undef XMLWRITER_H
#define xmlwriter xmlwriter_clang
#define xmlwriter_escape xmlwriter_escape_clang
#include "xmlwriter.h"
#undef xmlwriter
#undef xmlwriter_escape
#endif

#include "support.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <tinyxml2.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One step of a document. Attributes are listed in the order they stand in
// the document.
struct Step {
    enum Kind { kOpen, kLeaf, kComment, kClose };
    Kind kind;
    std::string name;
    std::string text; // a leaf's text, or a comment
    Attributes attributes;
};

Step open(std::string name, Attributes attributes = {}) {
    return {Step::kOpen, std::move(name), "", std::move(attributes)};
}
Step leaf(std::string name, std::string text, Attributes attributes = {}) {
    return {Step::kLeaf, std::move(name), std::move(text), std::move(attributes)};
}
Step comment(std::string text) { return {Step::kComment, "", std::move(text), {}}; }
Step close() { return {Step::kClose, "", "", {}}; }

// A document: the steps before the items, and the steps of one item, which
// is written again and again; whatever is open at the end is closed.
struct Document {
    std::string name;
    std::vector<Step> head;
    std::vector<Step> item;
};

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

std::vector<Step> recordSteps(const Record& r) {
    return {open("Kelo", {{"Profession", r.profession}, {"age", r.age}}),
            comment(r.homeComment),
            open("Home"),
            leaf("Address", r.homeAddress),
            leaf("Mobile", r.mobile),
            close(),
            comment(r.officeComment),
            open("Office"),
            leaf("Address", r.officeAddress),
            leaf("Ph", r.phone),
            close(),
            close()};
}

// `size` bytes of text, with a "&" every `every` bytes (none for 0).
std::string longString(std::size_t size, std::size_t every) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        s += every != 0 && i % every == every - 1 ? '&' : static_cast<char>('a' + i % 26);
    }
    return s;
}

// Records under one root, records 20 elements deeper inside elements named
// "d", and one long string written again and again as the text of an
// element, or as an attribute value of an empty one.
std::vector<Document> documents() {
    std::vector<Document> all = {{"records", {open("People")}, recordSteps(kPlain)},
                                 {"escapes", {open("People")}, recordSteps(kEscapes)},
                                 {"deep", {}, recordSteps(kPlain)}};
    all.back().head.assign(20, open("d"));
    all.back().head.push_back(open("People"));
    for (const bool asValue : {false, true}) {
        for (const std::size_t size : {1000, 64000}) {
            for (const std::size_t every : {0, 256}) {
                const std::string name = std::string(asValue ? "value " : "text ") +
                                         (size == 1000 ? "1 KB" : "64 KB") +
                                         (every != 0 ? ", & every 256" : "");
                const std::string text = longString(size, every);
                all.push_back(
                    {name,
                     {open("People")},
                     {asValue ? leaf("t", "", {{"v", text}}) : leaf("t", text)}});
            }
        }
    }
    return all;
}

// Plays the document's steps, its item `items` times, on `out`.
template <typename Out> void replay(const Document& d, std::size_t items, Out& out) {
    const auto play = [&out](const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::kOpen:
                out.open(s);
                break;
            case Step::kLeaf:
                out.leaf(s);
                break;
            case Step::kComment:
                out.comment(s);
                break;
            case Step::kClose:
                out.close();
                break;
            }
        }
    };
    play(d.head);
    for (std::size_t i = 0; i < items; ++i) {
        play(d.item);
    }
    out.finish();
}

// Closes a contender's file, which must then have taken all it was given.
void closeWhole(FILE*& file) {
    const int closed = fclose(file);
    file = nullptr;
    if (closed != 0) {
        std::abort();
    }
}

// This writer, as built by the project or with other flags.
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

// Every string of the document as the writer's rules make it where it
// stands: what the floor is given, made before its clock starts.
Document escapedBeforehand(const Document& d) {
    Document out = d;
    for (auto* steps : {&out.head, &out.item}) {
        for (Step& s : *steps) {
            s.text = escapedByTheRules(s.text, s.kind == Step::kComment ? In::kComment
                                                                        : In::kText);
            for (auto& attribute : s.attributes) {
                attribute.second = escapedByTheRules(attribute.second, In::kAttribute);
            }
        }
    }
    return out;
}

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

// The writers, by the name they have in the output. The floor is given the
// document escaped beforehand.
using WriteFunction = void (*)(const std::string&, const Document&, std::size_t);

struct Writer {
    const char* name;
    WriteFunction write;
    const char* build; // for builds of this writer: how it was built
};

const Writer kWriters[] = {
    {"xmlwriter", write<Ours<xmlwriter>>, nullptr},
    {"floor", write<Floor>, nullptr},
    {"libxml2", write<Libxml2>, nullptr},
    {"tinyxml2", write<Tinyxml2>, nullptr},
    {"debian", write<Ours<xmlwriter_debian>>, XMLWRITER_BENCH_DEBIAN},
    {"fedora", write<Ours<xmlwriter_fedora>>, XMLWRITER_BENCH_FEDORA},
    {"size", write<Ours<xmlwriter_size>>, XMLWRITER_BENCH_SIZE},
#ifdef XMLWRITER_BENCH_CLANG
    {"clang", write<Ours<xmlwriter_clang>>, XMLWRITER_BENCH_CLANG},
#endif
};
constexpr std::size_t kOurs = 0;
constexpr std::size_t kFloor = 1;
constexpr std::size_t kFirstBuild = 4;
constexpr std::size_t kCount = std::size(kWriters);

// Writes `d` with `w`, but for the floor, which is given `escaped`: the same
// document escaped beforehand.
void writeFor(const Writer& w, const std::string& path, const Document& d,
              const Document& escaped, std::size_t items) {
    w.write(path, &w == &kWriters[kFloor] ? escaped : d, items);
}

TempDir& benchDir() {
    static TempDir dir;
    return dir;
}

std::size_t fileSize(const std::string& path) {
    return static_cast<std::size_t>(std::filesystem::file_size(path));
}

// How many items make a document of about `megabytes` MB.
std::size_t itemsFor(const Document& d, double megabytes) {
    const std::string probe = benchDir().file("probe.xml");
    write<Ours<xmlwriter>>(probe, d, 100);
    const double perItem = static_cast<double>(fileSize(probe)) / 100;
    return std::max<std::size_t>(1, static_cast<std::size_t>(megabytes * 1e6 / perItem));
}

// The writer's file and the floor's must be the same bytes, or the floor is
// not the writer's floor; the other builds' must be the same too.
void checkFloor(const Document& d) {
    const Document escaped = escapedBeforehand(d);
    const std::string ours = benchDir().file("ours.xml");
    const std::string other = benchDir().file("other.xml");
    write<Ours<xmlwriter>>(ours, d, 50);
    for (const Writer& w : kWriters) {
        if (&w == &kWriters[kFloor] || w.build != nullptr) {
            writeFor(w, other, d, escaped, 50);
            if (readFile(other) != readFile(ours)) {
                std::cerr << d.name << ": " << w.name << " writes other bytes\n";
                std::abort();
            }
        }
    }
}

// Whether the process has had a second thread. glibc's stdio takes its
// streams' locks cheaply while a process has only one, and in full once a
// second has been started, for good: every measurement made alone must come
// before the first threaded one.
std::atomic<bool> secondThreadStarted{false};

// Starts, once, a thread that stays alive doing nothing, blocked on a
// condition variable until the program ends, so that the writers after it
// run as they do in a program with other threads.
void startSecondThread() {
    struct Idle {
        Idle() = default;
        Idle(const Idle&) = delete;
        Idle& operator=(const Idle&) = delete;
        ~Idle() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            wake.notify_one();
            thread.join();
        }
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        // Last, so that it starts once the rest is there.
        std::thread thread{[this] {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return done; });
        }};
    };
    static Idle idle;
    secondThreadStarted = true;
}

// The two ways each document is written: in a process of one thread, and
// beside a second thread.
enum class Threads { kOne, kTwo };
constexpr std::array<Threads, 2> kThreadModes = {Threads::kOne, Threads::kTwo};

// Sets the process up for `threads`; false where it can no longer be so.
bool enter(Threads threads) {
    if (threads == Threads::kTwo) {
        startSecondThread();
        return true;
    }
    return !secondThreadStarted;
}

const char* nameOf(Threads threads) { return threads == Threads::kOne ? "1" : "2"; }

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
// Each run makes its file afresh: freeing the pages of the one before is
// left out of the time, as it is no part of writing.
template <typename Write>
void measure(benchmark::State& state, const std::string& path, std::size_t items,
             Write write) {
    double user = 0;
    double system = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        const CpuTime start = cpuTime();
        state.ResumeTiming();
        write();
        const CpuTime end = cpuTime();
        user += end.user - start.user;
        system += end.system - start.system;
    }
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
    write<Ours<xmlwriter>>(path, *d, items);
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
    if (state.threads() > 1) {
        secondThreadStarted = true;
    }
    const std::string path =
        benchDir().file("out-" + std::to_string(state.thread_index()) + ".xml");
    while (state.KeepRunning()) {
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
        write<Ours<xmlwriter>>(path, *d, items);
    }
    state.counters["items/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * items), benchmark::Counter::kIsRate);
}

// Every writer and document, and the bound, alone and then beside a second
// thread ("/2_threads"), in that order: a measurement alone that comes after
// a threaded one cannot be made, and says so.
void registerAll(const std::vector<Document>& all, double megabytes) {
    static std::vector<Document> escaped;
    escaped.reserve(all.size());
    std::vector<std::size_t> items;
    for (const Document& d : all) {
        checkFloor(d);
        escaped.push_back(escapedBeforehand(d));
        items.push_back(itemsFor(d, megabytes));
    }
    const auto run = [](Threads threads, benchmark::State& state, auto&& body) {
        if (!enter(threads)) {
            state.SkipWithError("a second thread has run: measure alone first");
            for (auto _ : state) {
            }
            return;
        }
        body();
    };
    for (const Threads threads : kThreadModes) {
        const std::string mode = threads == Threads::kOne ? "" : "/2_threads";
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Document& d = all[i];
            const Document& e = escaped[i];
            const std::size_t n = items[i];
            const std::string suffix = "/" + d.name + mode;
            for (const Writer& w : kWriters) {
                benchmark::RegisterBenchmark(
                    (std::string(w.name) + suffix).c_str(),
                    [&d, &e, n, &w, threads, run](benchmark::State& state) {
                        run(threads, state, [&] {
                            const std::string path = benchDir().file("out.xml");
                            measure(state, path, n, [&] { writeFor(w, path, d, e, n); });
                        });
                    })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("one_fwrite" + suffix).c_str(),
                                         [&d, n, threads, run](benchmark::State& state) {
                                             run(threads, state,
                                                 [&] { BM_OneFwrite(state, &d, n); });
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    const Document& records = all.front();
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const std::size_t n = items.front();
    auto* threads = benchmark::RegisterBenchmark(
        "xmlwriter/records/threads",
        [&records, n](benchmark::State& state) { BM_Threads(state, &records, n); });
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

// `rounds` rounds in which `d` is written once by every writer, in a new
// random order each time: the seconds each writer took, round by round.
// With `toNull`, every writer writes to /dev/null, which takes the file
// system's share of the time out of every ratio.
std::vector<std::array<double, kCount>> timeRounds(const Document& d, std::size_t items,
                                                   int rounds, bool toNull,
                                                   std::mt19937& random) {
    std::vector<std::array<double, kCount>> seconds(static_cast<std::size_t>(rounds));
    std::array<std::size_t, kCount> order{};
    for (std::size_t w = 0; w < kCount; ++w) {
        order[w] = w;
    }
    for (auto& round : seconds) {
        // How fast a long string is copied depends on where its copy lands
        // against it, down to the byte: each round the document's strings
        // move to a new place, so that no one place decides.
        // The allocation is kept, so that the compiler cannot leave it out.
        const std::vector<char> shift(
            std::uniform_int_distribution<std::size_t>(1, 4096)(random));
        benchmark::DoNotOptimize(shift.data());
        // The copy is what moves the strings.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const Document moved = d;
        const Document escaped = escapedBeforehand(moved);
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t w : order) {
            // Each writer makes its file afresh: the time to free the pages
            // of the one before is nobody's.
            const std::string path =
                toNull ? "/dev/null"
                       : benchDir().file(std::string("out-") + kWriters[w].name + ".xml");
            if (!toNull) {
                std::filesystem::remove(path);
            }
            const auto start = std::chrono::steady_clock::now();
            writeFor(kWriters[w], path, moved, escaped, items);
            round[w] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
        }
    }
    return seconds;
}

// The table mode: every document timed over `rounds` rounds in a process
// of one thread, then again beside a second thread; for each document and
// each way, the median of the rounds' ratios, with the quartiles around it,
// the two ways of a document on adjacent rows. Returns false when a build
// of the writer came out faster than its floor, which the method cannot
// allow.
bool printTable(const std::vector<Document>& all, double megabytes, int rounds,
                bool toNull) {
    std::mt19937 random(std::random_device{}());
    std::vector<std::size_t> items;
    for (const Document& d : all) {
        checkFloor(d);
        items.push_back(itemsFor(d, megabytes));
    }
    std::vector<std::string> belowTheFloor;
    // The rows, by document and way.
    std::vector<std::array<std::string, kThreadModes.size()>> rows(all.size());
    for (std::size_t t = 0; t < kThreadModes.size(); ++t) {
        enter(kThreadModes[t]);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Document& d = all[i];
            const auto seconds = timeRounds(d, items[i], rounds, toNull, random);
            // The time of the first writer over that of the second, each
            // round.
            const auto spread = [&seconds](std::size_t over, std::size_t under) {
                std::vector<double> ratios;
                ratios.reserve(seconds.size());
                for (const auto& round : seconds) {
                    ratios.push_back(round[over] / round[under]);
                }
                return spreadOf(ratios);
            };
            const auto cell = [&spread](std::size_t over, std::size_t under) {
                const Spread s = spread(over, under);
                std::ostringstream text;
                text << std::fixed << std::setprecision(2) << s.median << " (" << s.low
                     << "–" << s.high << ")";
                return text.str();
            };
            // Every build of the writer makes at least the floor's calls
            // and takes its stream's lock at least as often: if three rounds
            // in four say it was faster, something else was timed.
            std::string mark;
            for (std::size_t w = 0; w < kCount; ++w) {
                if ((w == kOurs || kWriters[w].build != nullptr) &&
                    spread(w, kFloor).high < 1) {
                    belowTheFloor.push_back(d.name +
                                            (kThreadModes[t] == Threads::kOne
                                                 ? " alone"
                                                 : " beside a thread") +
                                            " (" + kWriters[w].name + ")");
                    mark = " **below the floor**";
                }
            }
            std::ostringstream row;
            row << "| " << d.name << " | " << nameOf(kThreadModes[t]) << " | "
                << cell(kOurs, kFloor) << mark << " | " << cell(2, kOurs) << " | "
                << cell(3, kOurs) << " |";
            for (std::size_t w = kFirstBuild; w < kCount; ++w) {
                row << " " << cell(w, kOurs) << " |";
            }
            rows[i][t] = row.str();
        }
    }
    std::cout << "| document | threads | writer / floor | libxml2 / writer | tinyxml2 / "
                 "writer |";
    for (std::size_t w = kFirstBuild; w < kCount; ++w) {
        std::cout << " " << kWriters[w].name << " / writer |";
    }
    std::cout << "\n|---|---:|";
    for (std::size_t w = 1; w < kCount; ++w) {
        std::cout << "---:|";
    }
    std::cout << "\n";
    for (const auto& ways : rows) {
        for (const std::string& row : ways) {
            std::cout << row << "\n";
        }
    }
    std::cout << "\n"
              << rounds << " rounds, documents of about " << megabytes << " MB in "
              << (toNull ? std::string("/dev/null")
                         : benchDir().path().parent_path().string())
              << ", on " << processorName() << ", " << XMLWRITER_BENCH_COMPILER << "\n";
    for (std::size_t w = kFirstBuild; w < kCount; ++w) {
        std::cout << kWriters[w].name << ": " << kWriters[w].build << "\n";
    }
    if (belowTheFloor.empty()) {
        return true;
    }
    std::cerr << "The writer came out faster than its floor on:";
    for (const std::string& what : belowTheFloor) {
        std::cerr << " " << what << ";";
    }
    std::cerr << " it cannot be, so these times measure something else (a busy machine, "
                 "too few rounds or too small documents): do not use them.\n";
    return false;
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
           "xmlwriter_bench --table=ROUNDS [--mb=N] [--dev-null]\n"
           "  --table=ROUNDS          write every document with every writer ROUNDS\n"
           "                          times, interleaved in random order, and print\n"
           "                          the median ratios of each round as a table,\n"
           "                          in a process of one thread, then beside a\n"
           "                          second one;\n"
           "                          exits with 3 if a build of this writer came out\n"
           "                          faster than its floor\n"
           "  --dev-null              in the table, write to /dev/null: the writers'\n"
           "                          own time, without the file system's\n"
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
    bool toNull = false;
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
        } else if (std::strcmp(argv[i], "--dev-null") == 0) {
            toNull = true;
        } else if (std::strncmp(argv[i], "--peak-rss-records=", 19) == 0) {
            const std::size_t records = std::strtoull(argv[i] + 19, nullptr, 10);
            write<Ours<xmlwriter>>(benchDir().file("rss.xml"), documents().front(),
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
        return printTable(all, megabytes, rounds, toNull) ? 0 : 3;
    }
    registerAll(all, megabytes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
