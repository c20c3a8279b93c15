// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_FUZZ_INPUT_H
#define XMLWRITER_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the fuzzer's input as numbers taken off its end and strings taken
// from its start, as libFuzzer's FuzzedDataProvider does, byte for byte: a
// mutation of the bytes that choose lengths and calls then leaves the
// strings' bytes alone, and the inputs kept so far keep their meaning. It
// is a class of the project's own so that the replay builds with any
// compiler, where that header comes with clang only.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_; }

    // A number from `min` to `max`, from as many bytes off the end as the
    // range needs, read most significant first; `min` once none are left.
    template <typename T> T number(T min, T max) {
        const std::uint64_t range = static_cast<std::uint64_t>(max) - min;
        std::uint64_t result = 0;
        for (unsigned shift = 0;
             shift < 8 * sizeof(T) && (range >> shift) > 0 && size_ > 0; shift += 8) {
            --size_;
            result = (result << 8) | data_[size_];
        }
        if (range != UINT64_MAX) {
            result %= range + 1;
        }
        return static_cast<T>(min + result);
    }

    // Up to `maxLength` bytes from the start: a backslash followed by
    // another stands for one, and followed by anything else ends the string
    // (both bytes are used up), so that a mutation can lengthen a string by
    // putting bytes into it.
    std::string string(std::size_t maxLength) {
        std::string s;
        while (s.size() < maxLength && size_ > 0) {
            char next = take();
            if (next == '\\' && size_ > 0) {
                next = take();
                if (next != '\\') {
                    break;
                }
            }
            s += next;
        }
        return s;
    }

private:
    char take() {
        --size_;
        return static_cast<char>(*data_++);
    }

    const std::uint8_t* data_;
    std::size_t size_;
};

#endif
