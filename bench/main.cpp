// SPDX-License-Identifier: MIT
// The benchmark's command line: the table (bench/README.md), or the peak
// resident memory of writing many records.

#include "contenders.h"
#include "documents.h"
#include "table.h"

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Reads the options from left to right and runs one of two jobs. --table, --mb and --dev-null only
// set variables, and the table is made once all arguments are read, whereas --peak-rss-records and
// --help act as soon as they are met and end the program, so whatever stands after them is not
// read. The exit status is 0 on success, 2 for arguments it refuses and 3 when printTable()
// returns false.
long peakRssKib() {
    rusage usage{};
    // `usage` starts zeroed, so a failed call would give 0. The figure is the highest the process
    // has reached so far, in KiB on Linux, and does not fall when memory is freed.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void printHelp() {
    std::cout
        << "xmlwriter_bench --table=ROUNDS [--mb=N] [--dev-null]\n"
           "  --table=ROUNDS          write every document with every contender\n"
           "                          ROUNDS times, interleaved in random order, and\n"
           "                          print the median ratios of each round as a\n"
           "                          table, in a process of one thread, then beside\n"
           "                          a second one; with four rounds or more, exits\n"
           "                          with 3 if a build of this writer came out\n"
           "                          faster than its floor in three rounds of four\n"
           "  --mb=N                  write documents of about N MB (default 10)\n"
           "  --dev-null              write to /dev/null: the contenders' own time,\n"
           "                          without the file system's\n"
           "xmlwriter_bench --peak-rss-records=N\n"
           "  --peak-rss-records=N    write N records with this writer, then print\n"
           "                          the peak resident memory and the file size\n";
}

} // namespace

int main(int argc, char** argv) {
    double megabytes = 10;
    int rounds = 0;
    bool toNull = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strncmp(argv[i], "--mb=", 5) == 0) {
            megabytes = std::strtod(argv[i] + 5, &end);
            // strtod leaves `end` at the first character it did not take, so "5x" fails on the
            // "x"; an empty value reads as 0 and fails the second test.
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
            const std::size_t records = std::strtoull(argv[i] + 19, &end, 10);
            if (*end != '\0' || records == 0) {
                std::cerr << "--peak-rss-records takes a positive number\n";
                return 2;
            }
            const std::string path = benchDir().file("rss.xml");
            // front() is "records", so one item is one record. The peak also covers building the
            // whole list of documents.
            contenders()[kOurs].write(path, documents().front(), records);
            std::cout << "records " << records << " peak_rss_kib " << peakRssKib()
                      << " file_bytes " << fileSize(path) << "\n";
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            printHelp();
            return 0;
        } else {
            std::cerr << "unknown argument " << argv[i] << "\n";
            printHelp();
            return 2;
        }
    }
    // 0 can only mean that --table was not given, as the parsing above refuses it as a value.
    if (rounds == 0) {
        printHelp();
        return 2;
    }
    return printTable(documents(), megabytes, rounds, toNull) ? 0 : 3;
}
