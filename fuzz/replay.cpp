// SPDX-License-Identifier: MIT
// Runs the fuzz target, without libFuzzer, on the inputs in the files and
// folders given (a folder's files in the order of their names), so that the
// seeds and what a fuzzing run found are checked with every compiler and on
// every platform the tests build for. A failed check stops it with a
// message, as under the fuzzer; it fails too when a path cannot be read or
// holds no input. The files it writes are bounded as the tests' are.

#include "support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    limitFileSize(kFileSizeBound);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (!std::filesystem::exists(path)) {
            std::cerr << "no such file or folder: " << path.string() << "\n";
            return 1;
        }
        if (!std::filesystem::is_directory(path)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::filesystem::path> inFolder;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file()) {
                inFolder.push_back(entry.path());
            }
        }
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    if (files.empty()) {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "xmlwriter_fuzz_replay")
                  << " FILE_OR_FOLDER... (with at least one input)\n";
        return 1;
    }

    LLVMFuzzerInitialize(&argc, &argv);
    for (const auto& file : files) {
        const std::string bytes = readFile(file.string());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
    }
    std::cerr << "ran " << files.size() << " inputs\n";
    return 0;
}
