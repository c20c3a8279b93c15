// SPDX-License-Identifier: MIT

#include "table.h"

#include "contenders.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The two ways each document is written. glibc's stdio takes its streams'
// locks cheaply while a process has only one thread, and in full once a
// second has been started, for good: so every round alone comes before the
// first beside the thread.
enum class Threads { kOne, kTwo };
constexpr std::array<Threads, 2> kThreadModes = {Threads::kOne, Threads::kTwo};

const char* nameOf(Threads threads) { return threads == Threads::kOne ? "1" : "2"; }

// Starts, once, a thread that stays alive doing nothing, blocked on a
// condition variable until the program ends, so that the contenders after
// it run as they do in a program with other threads.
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

// `rounds` rounds in which `d` is written once by every contender, in a new
// random order each time: the seconds each took, round by round.
std::vector<std::vector<double>> timeRounds(const Document& d, std::size_t items,
                                            int rounds, bool toNull,
                                            std::mt19937& random) {
    const std::vector<Contender>& all = contenders();
    std::vector<std::vector<double>> seconds(static_cast<std::size_t>(rounds),
                                             std::vector<double>(all.size()));
    std::vector<std::size_t> order(all.size());
    for (std::size_t c = 0; c < all.size(); ++c) {
        order[c] = c;
    }
    for (auto& round : seconds) {
        // How fast a long string is copied depends on where its copy lands
        // against it, down to the byte: each round the document's strings
        // move to a new place, so that no one place decides.
        // The allocation is stored where the compiler must keep it, so
        // that it cannot be left out.
        std::vector<char> shift(
            std::uniform_int_distribution<std::size_t>(1, 4096)(random));
        char* volatile kept = shift.data();
        static_cast<void>(kept);
        // The copy is what moves the strings.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const Document moved = d;
        const Document escaped = escapedBeforehand(moved);
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t c : order) {
            // Each contender makes its file afresh: the time to free the
            // pages of the one before is nobody's.
            const std::string path =
                toNull ? "/dev/null"
                       : benchDir().file(std::string("out-") + all[c].name + ".xml");
            if (!toNull) {
                std::filesystem::remove(path);
            }
            const auto start = std::chrono::steady_clock::now();
            writeWith(all[c], path, moved, escaped, items);
            round[c] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
        }
    }
    return seconds;
}

// With fewer rounds there are no quartiles to hold a build to its floor by.
constexpr int kRoundsForTheFloor = 4;

} // namespace

bool printTable(const std::vector<Document>& all, double megabytes, int rounds,
                bool toNull) {
    const std::vector<Contender>& who = contenders();
    std::mt19937 random(std::random_device{}());
    std::vector<std::size_t> items;
    for (const Document& d : all) {
        checkSameBytes(d);
        items.push_back(itemsFor(d, megabytes));
    }
    std::vector<std::string> belowTheFloor;
    // The rows, by document and way.
    std::vector<std::array<std::string, kThreadModes.size()>> rows(all.size());
    for (std::size_t t = 0; t < kThreadModes.size(); ++t) {
        if (kThreadModes[t] == Threads::kTwo) {
            startSecondThread();
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Document& d = all[i];
            const auto seconds = timeRounds(d, items[i], rounds, toNull, random);
            // The time of the first contender over that of the second, each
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
            for (std::size_t c = 0; c < who.size() && rounds >= kRoundsForTheFloor; ++c) {
                if ((c == kOurs || who[c].build != nullptr) &&
                    spread(c, kFloor).high < 1) {
                    belowTheFloor.push_back(d.name +
                                            (kThreadModes[t] == Threads::kOne
                                                 ? " alone"
                                                 : " beside a thread") +
                                            " (" + who[c].name + ")");
                    mark = " **below the floor**";
                }
            }
            std::ostringstream row;
            row << "| " << d.name << " | " << nameOf(kThreadModes[t]) << " | "
                << cell(kOurs, kFloor) << mark << " |";
            for (std::size_t c = kFloor + 1; c < who.size(); ++c) {
                row << " " << cell(c, kOurs) << " |";
            }
            rows[i][t] = row.str();
        }
    }
    std::cout << "| document | threads | writer / floor |";
    for (std::size_t c = kFloor + 1; c < who.size(); ++c) {
        std::cout << " " << who[c].name << " / writer |";
    }
    std::cout << "\n|---|---:|";
    for (std::size_t c = kFloor; c < who.size(); ++c) {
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
    for (std::size_t c = kFirstBuild; c < who.size(); ++c) {
        std::cout << who[c].name << ": " << who[c].build << "\n";
    }
    if (rounds < kRoundsForTheFloor) {
        std::cout << "(too few rounds to hold the builds to the floor)\n";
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
