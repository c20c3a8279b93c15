// SPDX-License-Identifier: MIT
// The escaping engine in memory, held to the rules' independent model: the
// block predicate against the rule table, and every byte value on every
// path that a string can take through the engine, with nothing read past a
// string's end or written past a buffer's.

#include "xmlwriter_escape.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using xmlwriter_escape::Context;
using xmlwriter_escape::EscapeBuffer;
using xmlwriter_escape::Escaped;
using xmlwriter_escape::escapedSize;
using xmlwriter_escape::kAttribute;
using xmlwriter_escape::kBlockEscapeMinimum;
using xmlwriter_escape::kBlockSize;
using xmlwriter_escape::kComment;
using xmlwriter_escape::kOverhang;
using xmlwriter_escape::kPlain;
using xmlwriter_escape::kRules;
using xmlwriter_escape::kText;
using xmlwriter_escape::Storage;

constexpr Context kContexts[] = {kText, kAttribute, kComment};

In modelOf(Context context) {
    return context == kText        ? In::kText
           : context == kAttribute ? In::kAttribute
                                   : In::kComment;
}

const char* nameOf(Context context) {
    return context == kText        ? "text"
           : context == kAttribute ? "attribute value"
                                   : "comment";
}

std::string byteName(int byte) { return "byte " + std::to_string(byte); }

// Calls `f` with `context` as the compile-time constant that the engine's
// functions take: f(std::integral_constant<Context, kText>{}) and so on.
template <typename F> decltype(auto) inContext(Context context, F f) {
    if (context == kText) {
        return f(std::integral_constant<Context, kText>{});
    }
    if (context == kAttribute) {
        return f(std::integral_constant<Context, kAttribute>{});
    }
    return f(std::integral_constant<Context, kComment>{});
}

// Every sequence of up to four bytes drawn from the classes of byte that a
// UTF-8 decoder tells apart, the ASCII one standing for `ascii`.
std::vector<std::string> sequencesOfTheClasses(char ascii) {
    const char classes[] = {'\0',   '\x80', '\x8F', '\x90', '\x9F', '\xA0',
                            '\xBF', '\xC0', '\xC1', '\xC2', '\xDF', '\xE0',
                            '\xE1', '\xEC', '\xED', '\xEE', '\xEF', '\xF0',
                            '\xF1', '\xF3', '\xF4', '\xF5', '\xFF'};
    std::vector<std::string> all;
    std::vector<std::string> shorter = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& s : shorter) {
            for (const char c : classes) {
                longer.push_back(s + (c == '\0' ? ascii : c));
            }
        }
        all.insert(all.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    return all;
}

// An ASCII byte that each context replaces or looks at.
char asciiOf(Context context) { return context == kComment ? '-' : '<'; }

#ifdef XMLWRITER_BLOCK_SCAN
using xmlwriter_escape::Bits;
using xmlwriter_escape::kBitsPerByte;
using xmlwriter_escape::Marks;

// What the block scan must make of a block, by the model: whether its UTF-8
// is well-formed as far as it goes, where a sequence cut short by its end
// starts (kBlockSize where none is), and the bytes to look at. Byte by byte
// (`byByte`) those are every byte of 80-FF and those the rules do not leave
// plain; by the lookup, those the rules do not leave plain of 00-7F and the
// lead EF, and where the block is not well-formed, every byte of 80-FF from
// the first ill-formed sequence on. The lookup catches C0, C1 and F5-FF at
// the byte after them, so such a byte ends a well-formed block as a
// sequence cut short does.
struct Verdict {
    Bits bits;
    std::size_t cut;
    bool wellFormed;
};

Verdict marksByTheModel(Context context, const std::string& block, bool byByte = false) {
    Verdict verdict{0, kBlockSize, true};
    std::size_t illFormed = kBlockSize; // where the first ill-formed sequence starts
    for (std::size_t i = 0; i < kBlockSize && verdict.cut == kBlockSize;) {
        if (static_cast<unsigned char>(block[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Prefix prefix = utf8PrefixAt(block, i);
        if (prefix.matched == prefix.length) {
            i += prefix.length;
        } else if ((prefix.length != 0 || static_cast<unsigned char>(block[i]) >= 0xC0) &&
                   i + prefix.matched == kBlockSize) {
            verdict.cut = i;
        } else {
            verdict.wellFormed = false;
            illFormed = i;
            break;
        }
    }
    for (unsigned i = 0; i < kBlockSize; ++i) {
        const auto byte = static_cast<unsigned char>(block[i]);
        const bool looked = byte < 0x80 || byte == 0xEF || i >= illFormed;
        if ((byByte && byte >= 0x80) ||
            (looked && kRules[context][byte].kind != kPlain)) {
            verdict.bits |= Bits{1} << (i * kBitsPerByte);
        }
    }
    return verdict;
}
#endif

#ifdef XMLWRITER_BLOCK_SCAN
// Calls f(context, pair, block) for every byte value alone and every
// sequence of the classes, in each context, wherever it stands in the first
// of two blocks of plain bytes, `pair`, cut at its end; `block` is the
// first of them.
template <typename F> void forEveryPieceInEveryPlace(F f) {
    for (const Context context : kContexts) {
        SCOPED_TRACE(nameOf(context));
        std::vector<std::string> pieces = sequencesOfTheClasses(asciiOf(context));
        for (int byte = 0; byte < 256; ++byte) {
            pieces.emplace_back(1, static_cast<char>(byte));
        }
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at < kBlockSize; ++at) {
                std::string pair(2 * kBlockSize, 'a');
                pair.replace(at, piece.size(), piece);
                if (!f(context, pair, pair.substr(0, kBlockSize))) {
                    return;
                }
            }
        }
    }
}

std::string describe(const char* scan, const std::string& bytes, const Marks& marks,
                     const Marks& expected) {
    return std::string(scan) + " " + ::testing::PrintToString(bytes) + ": marks " +
           std::to_string(marks.bits) + " back " + std::to_string(marks.back) + ", not " +
           std::to_string(expected.bits) + " back " + std::to_string(expected.back);
}
#endif

// Where the processor has no table lookup, the block scan of each context
// marks the bytes that the rules do not leave plain and every byte of
// 80-FF, for the byte loop to decide, as the model does.
TEST(BlockScan, MarksEveryByteOf80ToFFWithoutALookup) {
#ifndef XMLWRITER_BLOCK_SCAN
    GTEST_SKIP() << "this build scans a byte at a time";
#else
    forEveryPieceInEveryPlace(
        [](Context context, const std::string& pair, const std::string& block) {
            Marks marks{};
            inContext(context, [&](auto c) {
                bool open = false;
                marks = xmlwriter_escape::ByByte::marksOf<decltype(c)::value>(
                    xmlwriter_escape::load(pair.data()), pair.data(), open);
            });
            const Marks expected{marksByTheModel(context, block, true).bits, 0};
            if (marks.bits != expected.bits || marks.back != 0) {
                ADD_FAILURE() << describe("block", block, marks, expected);
                return false;
            }
            return true;
        });
#endif
}

// The block scan of each context marks the bytes and judges the UTF-8 of a
// block by its table lookup as the model does, for every byte value alone
// and every sequence of the classes, wherever it stands in its block, cut
// at its end: as at a string's start, and after a well-formed block, which
// may leave it a sequence to finish. Where the block does not finish it,
// or is not well-formed after it, the scan goes back to that sequence's
// lead. A byte it misses goes out as it is, and a block it misjudges as
// ill-formed costs time.
TEST(BlockScan, JudgesEveryBlockByItsLookupAsTheModelDoes) {
#ifndef XMLWRITER_UTF8_LOOKUP
    GTEST_SKIP() << "this build has no table lookup: its bytes of 80-FF go through "
                    "the byte loop";
#else
#ifdef XMLWRITER_BLOCK_SCAN_SSE2
    if (!xmlwriter_escape::lookupRuns()) {
        GTEST_SKIP() << "this processor has no SSSE3: its bytes of 80-FF go through "
                        "the byte loop";
    }
#endif
    using xmlwriter_escape::ByLookup;
    using xmlwriter_escape::load;
    forEveryPieceInEveryPlace([](Context context, const std::string& pair,
                                 const std::string& block) {
        Marks first{};
        Marks second{};
        inContext(context, [&](auto c) {
            constexpr Context C = decltype(c)::value;
            bool open = false;
            first = ByLookup::marksOf<C>(load(pair.data()), pair.data(), open);
            const char* const next = pair.data() + kBlockSize;
            open = true;
            second = ByLookup::marksOf<C>(load(next), next, open);
        });
        const Verdict expected = marksByTheModel(context, block);
        if (first.bits != expected.bits || first.back != 0) {
            ADD_FAILURE() << describe("block", block, first, {expected.bits, 0});
            return false;
        }
        if (!expected.wellFormed) {
            return true;
        }
        // After a well-formed block: the sequence it leaves, as if it were
        // plain there, and the rest of the next block.
        Marks after{marksByTheModel(context, pair.substr(kBlockSize)).bits, 0};
        if (expected.cut != kBlockSize) {
            const Utf8Prefix left = utf8PrefixAt(pair, expected.cut);
            const std::size_t into = expected.cut + left.matched - kBlockSize;
            const Verdict then = marksByTheModel(
                context, std::string(into, 'a') + pair.substr(kBlockSize + into));
            const bool finished = left.matched == left.length && then.wellFormed;
            after = finished ? Marks{then.bits, 0}
                             : Marks{0, static_cast<unsigned>(kBlockSize - expected.cut)};
        }
        if (second.bits != after.bits || second.back != after.back) {
            ADD_FAILURE() << describe("blocks", pair, second, after);
            return false;
        }
        return true;
    });
#endif
}

// The escape buffer's blocks in these tests, each followed by bytes of a
// known pattern, checked after every escape and when the block goes: a byte
// written past a block's end, which would go unseen on the heap, fails the
// test that wrote it.
constexpr std::size_t kCanaryBytes = 256;

const std::string& canary() {
    static const std::string bytes = [] {
        std::string pattern(kCanaryBytes, '\0');
        for (std::size_t i = 0; i < kCanaryBytes; ++i) {
            pattern[i] = static_cast<char>(0xA5 ^ (i * 29 % 256));
        }
        return pattern;
    }();
    return bytes;
}

std::vector<std::pair<char*, std::size_t>>& liveBlocks() {
    static std::vector<std::pair<char*, std::size_t>> blocks;
    return blocks;
}

// "" while the bytes past every block held are as they were made; else how
// far past its block the last changed one is.
std::string damage(const std::pair<char*, std::size_t>& block) {
    const char* const past = block.first + block.second;
    if (std::memcmp(past, canary().data(), kCanaryBytes) == 0) {
        return "";
    }
    std::size_t last = kCanaryBytes;
    while (past[last - 1] == canary()[last - 1]) {
        --last;
    }
    return "a byte written " + std::to_string(last) + " past a block of " +
           std::to_string(block.second);
}

std::string canaryDamage() {
    for (const auto& block : liveBlocks()) {
        if (std::string found = damage(block); !found.empty()) {
            return found;
        }
    }
    return "";
}

char* allocateWithCanary(std::size_t size) {
    char* const block = new char[size + kCanaryBytes];
    std::memcpy(block + size, canary().data(), kCanaryBytes);
    liveBlocks().emplace_back(block, size);
    return block;
}

void releaseCheckingCanary(char* block) noexcept {
    auto& blocks = liveBlocks();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (it->first == block) {
            EXPECT_EQ(damage(*it), "") << "when the block went";
            blocks.erase(it);
            break;
        }
    }
    delete[] block;
}

constexpr Storage kCanaryStorage{allocateWithCanary, releaseCheckingCanary};

// Which buffer a string escaped by the engine takes: the one kept between
// strings; its first try, of firstTry() of its bytes up to its NUL with its
// leading space, which holds it where its escape grows it by no more than
// that leaves room for, and is otherwise followed by one of its exact
// escaped size and the overhang; or that one counted first.
enum class Buffer { kKept, kFirstTry, kCounted };

// The engine as the writer has it, but for an escape buffer that keeps
// `kept` bytes between strings, with canaries past its blocks, and strings
// placed with their NUL as the last byte before a guard page, so that a
// read past the NUL faults at once.
class Engine {
public:
    explicit Engine(std::size_t kept) : kept_(kept), buffer_(kept, kCanaryStorage) {}

    // s escaped for context C, with `room` for it.
    template <Context C> Escaped escape(const std::string& s, std::size_t room) {
        const char* const begin = place(s);
        return buffer_.escape<C>(begin, begin + s.size(), room);
    }

    // Escapes s for `context` and holds it to the model: what comes out, the
    // buffer it takes, and the count of its escaped bytes from its start,
    // which is exact at a room of its size and passes a room one byte short.
    void check(Context context, const std::string& s, Buffer taken) {
        const auto input = [&s] { return "input " + ::testing::PrintToString(s); };
        const std::string expected = escapedByTheRules(s, modelOf(context));
        const std::size_t lead =
            !expected.empty() && expected[0] == ' ' && s[0] != ' ' ? 1 : 0;
        inContext(context, [&](auto c) {
            constexpr Context C = decltype(c)::value;
            const char* const begin = place(s);
            const char* const nul = begin + std::strlen(begin);
            const std::size_t exact = expected.size() - lead;
            EXPECT_EQ(escapedSize<C>(begin, nul, exact), exact) << input();
            if (exact > 0) {
                EXPECT_GT(escapedSize<C>(begin, nul, exact - 1), exact - 1) << input();
            }
            if (taken != Buffer::kKept) {
                // A buffer that a string before left would take this one's
                // place where it is larger.
                buffer_ = EscapeBuffer(kept_, kCanaryStorage);
            }
            const Escaped escaped = buffer_.escape<C>(begin, begin + s.size(), kRoom);
            ASSERT_NE(escaped.text(), nullptr) << input();
            EXPECT_EQ(std::string(escaped.text(), escaped.size()), expected) << input();
            EXPECT_EQ(canaryDamage(), "") << input();
            const std::size_t bytes = lead + static_cast<std::size_t>(nul - begin);
            const std::size_t firstTry = EscapeBuffer::firstTry(bytes);
            const bool firstTryHolds =
                exact - (bytes - lead) <= firstTry - bytes - kOverhang;
            if (expected == std::string(begin, nul)) {
                EXPECT_EQ(escaped.text(), begin) << input() << " was not passed through";
            } else if (taken == Buffer::kKept) {
                EXPECT_LE(buffer_.bytesHeld(), kept_) << input();
            } else if (taken == Buffer::kFirstTry && firstTryHolds) {
                EXPECT_EQ(buffer_.bytesHeld(), firstTry)
                    << input() << " was not escaped into its first try";
            } else {
                EXPECT_EQ(buffer_.bytesHeld(), expected.size() + kOverhang)
                    << input() << " was not escaped into a buffer of its exact size";
            }
        });
        EXPECT_LE(buffer_.bytesHeld(), kept_) << "a long buffer was kept";
    }

    // What is wrong, if anything, with s escaped for context C where the
    // model makes it `expected`: what comes out, its passing through where
    // nothing in it is replaced, and its count.
    template <Context C>
    const char* fault(const std::string& s, std::string_view expected) {
        const char* const begin = place(s);
        const Escaped escaped = buffer_.escape<C>(begin, begin + s.size(), kRoom);
        if (escaped.text() == nullptr ||
            std::string_view(escaped.text(), escaped.size()) != expected) {
            return "escaped wrong";
        }
        if (expected == s && escaped.text() != begin) {
            return "not passed through";
        }
        if (escapedSize<C>(begin, begin + s.size(), kRoom) != expected.size()) {
            return "counted wrong";
        }
        return nullptr;
    }

    EscapeBuffer& buffer() { return buffer_; }

private:
    static constexpr std::size_t kRoom = std::size_t{1} << 30;

    // s with its NUL, at the end of the guarded bytes.
    const char* place(const std::string& s) {
        char* const begin = input_.data() + input_.size() - s.size() - 1;
        std::memcpy(begin, s.c_str(), s.size() + 1);
        return begin;
    }

    std::size_t kept_;
    EscapeBuffer buffer_;
    GuardedBytes input_{std::size_t{64} * 1024};
};

// The paths a string takes: the byte loop (shorter than a block), the block
// scan that finds the first byte to replace with the byte loop escaping the
// rest (shorter than a block escape takes), the block escape; each into the
// kept buffer, into a first try (a kept buffer as long as the string, too
// small for its worst case), the rest counted where a string dense in bytes
// to replace outgrows it, and counted first (a kept buffer less than half
// as long as the string). The string is made of the filler of its context
// (text, attribute value, comment).
struct Path {
    const char* name;
    std::size_t length;
    std::size_t kept;
    Buffer taken;
    const char* fillers = "aaa";
};
constexpr std::size_t kWritersBuffer = std::size_t{64} * 1024;
constexpr std::size_t kSmall = kBlockEscapeMinimum;
// On the block escape, and not a whole number of blocks, so that its end
// goes through the byte loop.
constexpr std::size_t kLong = kBlockEscapeMinimum + 2 * kBlockSize + 4;
constexpr std::size_t kLoop = kBlockSize - 1;
constexpr std::size_t kFind = kBlockEscapeMinimum - 1;
const Path kPaths[] = {
    {"byte loop", kLoop, kWritersBuffer, Buffer::kKept},
    {"block find", kFind, kWritersBuffer, Buffer::kKept},
    {"block escape", kLong, kWritersBuffer, Buffer::kKept},
    {"byte loop, first try", kLoop, kLoop, Buffer::kFirstTry},
    {"block find, first try", kFind, kFind, Buffer::kFirstTry},
    {"block escape, first try", kLong, kLong, Buffer::kFirstTry},
    {"block escape, first try outgrown", kLong, kLong, Buffer::kFirstTry, "<<-"},
    {"byte loop, counted", kLoop, kLoop / 2 - 1, Buffer::kCounted},
    {"block find, counted", kFind, kFind / 2 - 1, Buffer::kCounted},
    {"block find, counted, dense", kFind, kFind / 2 - 1, Buffer::kCounted, "<<-"},
    {"block escape, counted", kLong, kLong / 2 - 1, Buffer::kCounted},
};

// Calls `check` for each path, context and byte value but NUL, with a
// string of the path's length made of its filler, and a function that
// escapes a string on the path and holds the result to the model; after a
// byte that failed, no further byte.
template <typename Check> void onEveryPath(Check check) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Engine engine(path.kept);
        for (const Context context : kContexts) {
            SCOPED_TRACE(nameOf(context));
            const std::string blank(path.length, path.fillers[context]);
            const auto escapes = [&](const std::string& s) {
                engine.check(context, s, path.taken);
            };
            for (int byte = 1; byte < 256 && !::testing::Test::HasFailure(); ++byte) {
                SCOPED_TRACE(byteName(byte));
                check(static_cast<char>(byte), blank, escapes);
            }
        }
    }
}

// Every byte value in each context, at every position of a string on each
// path, alone and just before or after U+FFFE and U+FFFF, whose lead byte
// EF the rules look at more closely, and before BF BE, the rest of them.
TEST(Escaping, EveryByteAtEveryPositionOnEveryPath) {
    const std::string around[][2] = {
        {"", ""},         {"\xEF\xBF\xBE", ""}, {"", "\xEF\xBF\xBF"},
        {"", "\xBF\xBE"}, {"", "\x90\x80\x80"}, {"-", "-"},
    };
    onEveryPath([&](char byte, const std::string& blank, const auto& escapes) {
        for (const auto& [before, after] : around) {
            const std::string piece = before + std::string(1, byte).append(after);
            for (std::size_t at = 0; at + piece.size() <= blank.size(); ++at) {
                std::string s = blank;
                s.replace(at, piece.size(), piece);
                escapes(s);
            }
        }
    });
}

// Where a string of the classes' sequences goes through the engine: its
// length and what it starts with, where its first sequence stands and at
// which step on a block from there. After UTF-8 every block is checked as
// UTF-8, so a sequence stands at every position of a block and across its
// edge, and in a string escaped for its start, across the edge of the last
// block and the bytes after it; after ASCII, where the scan meets UTF-8 in
// it, at the start, the middle and the end of a block. Where the build
// scans a byte at a time the position in a string tells nothing, and each
// sequence stands at one.
struct SequencePath {
    const char* name;
    std::size_t length;
    const char* start;
    std::size_t first;
    std::size_t step;
};
// A path by its name, in the names of failed tests.
void PrintTo(const SequencePath& path, std::ostream* out) { *out << path.name; }

#ifdef XMLWRITER_BLOCK_SCAN
constexpr std::size_t kEvery = 1;
constexpr std::size_t kSome = kBlockSize / 2 - 1;
#else
constexpr std::size_t kEvery = kBlockSize;
constexpr std::size_t kSome = kBlockSize;
#endif
constexpr SequencePath kSequencePaths[] = {
    {"BlockEscapeAfterUtf8", kLong, "\xC3\xA9", kBlockSize, kEvery},
    {"BlockFindAfterUtf8", kFind, "\xC3\xA9", 2 * kBlockSize, kEvery},
    // The last sequence of four bytes ends a byte before the string does.
    {"BlockEscapeToTheEnd", kLong + 1, "\xC3\xA9\x01", kLong - kBlockSize - 3, kEvery},
    {"BlockEscape", kLong, "", kBlockSize, kSome},
    {"BlockFind", kFind, "", 2 * kBlockSize, kSome},
    {"ByteLoop", kLoop, "", 1, kBlockSize},
};

// Every sequence of the classes of byte in one context on one path, its
// count included: held to the model, and passed through where it needs
// nothing replaced. One test for each context and path, so that each stays
// short where a sanitizer slows every call.
class EverySequence : public testing::TestWithParam<std::tuple<Context, SequencePath>> {};

TEST_P(EverySequence, OfTheClassesOfUtf8IsEscapedByTheRules) {
    const Context context = std::get<0>(GetParam());
    const SequencePath& path = std::get<1>(GetParam());
    Engine engine(kWritersBuffer);
    std::string s;
    std::string expected;
    const std::size_t start = std::strlen(path.start);
    const std::string escapedStart = escapedByTheRules(path.start, modelOf(context));
    for (const std::string& piece : sequencesOfTheClasses(asciiOf(context))) {
        // Between plain bytes, which end every sequence and take no part in
        // the rules of the bytes around them.
        const std::string around = escapedByTheRules("a" + piece + "a", modelOf(context));
        const std::string_view escaped(around.data() + 1, around.size() - 2);
        for (std::size_t at = path.first; at < path.first + kBlockSize; at += path.step) {
            s.assign(path.length, 'a').replace(at, piece.size(), piece);
            s.replace(0, start, path.start);
            expected.assign(path.length - piece.size() + escaped.size(), 'a')
                .replace(at, escaped.size(), escaped);
            expected.replace(0, start, escapedStart);
            const char* const fault = inContext(context, [&](auto c) {
                return engine.fault<decltype(c)::value>(s, expected);
            });
            if (fault != nullptr) {
                FAIL() << path.name << ": " << ::testing::PrintToString(piece) << " at "
                       << at << " " << fault;
            }
        }
        ASSERT_EQ(canaryDamage(), "") << ::testing::PrintToString(piece);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Escaping, EverySequence,
    testing::Combine(testing::ValuesIn(kContexts), testing::ValuesIn(kSequencePaths)),
    [](const testing::TestParamInfo<std::tuple<Context, SequencePath>>& tested) {
        const Context context = std::get<0>(tested.param);
        const SequencePath& path = std::get<1>(tested.param);
        return std::string(context == kText        ? "Text"
                           : context == kAttribute ? "Value"
                                                   : "Comment") +
               path.name;
    });

// A second byte to replace at each distance from the first, so that a run
// of plain bytes between two in one block, and across the next, is copied
// where it belongs.
TEST(Escaping, TwoBytesToReplaceAtEveryDistance) {
    const std::string seconds[] = {"&", "\"", "-", "\x01", "\xEF\xBF\xBE"};
    onEveryPath([&](char byte, const std::string& blank, const auto& escapes) {
        for (const std::string& second : seconds) {
            for (std::size_t distance = 0; distance <= kBlockSize + 1; ++distance) {
                for (const std::size_t at : {std::size_t{0}, kBlockSize + 5}) {
                    if (at + 1 + distance + second.size() <= blank.size()) {
                        std::string s = blank;
                        s[at] = byte;
                        s.replace(at + 1 + distance, second.size(), second);
                        escapes(s);
                    }
                }
            }
        }
    });
}

// Strings that end at every offset of their last block, and strings cut by
// a NUL there and in the block before, with every byte value just before
// the end; sparse and dense in bytes to replace, in each kind of buffer.
// Past a NUL that is not its end a string still has blocks, which the block
// escape stores whole: a buffer of the exact escaped size holds them only
// with its overhang.
TEST(Escaping, EveryByteAtTheEndOfEveryLastBlock) {
    // Less than half the shortest string cut short below.
    constexpr std::size_t kCutCounted = (kBlockEscapeMinimum - kBlockSize) / 2 - 1;
    const struct {
        const char* name;
        std::size_t kept;
        Buffer taken;
        bool dense;
    } buffers[] = {
        {"kept", kWritersBuffer, Buffer::kKept, false},
        {"first try", kSmall, Buffer::kFirstTry, false},
        {"counted", kCutCounted, Buffer::kCounted, false},
        {"counted, dense", kCutCounted, Buffer::kCounted, true},
    };
    const char dense[] = "&&-";
    for (const auto& b : buffers) {
        SCOPED_TRACE(b.name);
        Engine engine(b.kept);
        for (const Context context : kContexts) {
            SCOPED_TRACE(nameOf(context));
            for (int byte = 1; byte < 256 && !::testing::Test::HasFailure(); ++byte) {
                SCOPED_TRACE(byteName(byte));
                const std::size_t shortest = kBlockEscapeMinimum;
                for (std::size_t length = shortest; length <= shortest + kBlockSize;
                     ++length) {
                    std::string s(length, b.dense ? dense[context] : 'a');
                    s[2] = '&'; // so that the string is escaped, not passed through
                    s.back() = static_cast<char>(byte);
                    engine.check(context, s, b.taken);
                    for (std::size_t nul = shortest - kBlockSize; nul < length; ++nul) {
                        std::string cut = s;
                        cut[nul - 1] = static_cast<char>(byte);
                        cut[nul] = '\0';
                        engine.check(context, cut, b.taken);
                    }
                }
            }
        }
    }
}

// Which strings are tried first in a buffer of about their own size: those
// whose worst case does not fit the kept buffer, and no longer than twice
// it, a comment's leading space included. Any longer one is counted first.
// Each is a string with one byte to replace, which its first try holds.
TEST(Escaping, TheFirstTryTakesTheStringsOfItsRange) {
    // The kept buffer holds the worst case of this many bytes and no more.
    constexpr std::size_t kWorstCaseKept = (kSmall - kOverhang) / 6;
    const struct {
        std::size_t length;
        Context context;
        Buffer taken;
    } cases[] = {
        {kWorstCaseKept + 1, kText, Buffer::kFirstTry},
        {2 * kSmall, kText, Buffer::kFirstTry},
        {2 * kSmall + 1, kText, Buffer::kCounted},
        {2 * kSmall - 1, kComment, Buffer::kFirstTry},
        {2 * kSmall, kComment, Buffer::kCounted},
    };
    Engine engine(kSmall);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes of " + nameOf(c.context));
        // A comment that starts with ">" gets a space in front; a control
        // byte grows by two, which the first try of the shortest holds.
        std::string s(c.length, 'a');
        s[0] = c.context == kComment ? '>' : '\x01';
        engine.check(c.context, s, c.taken);
    }
}

// A first try filled by its string's first bytes up to where the escape
// stops, and past that, before its last block, with a dense block and end:
// the escape stops after the byte that outgrows the first try's room for
// growth, and the buffer holds what that byte and the block it is in add.
TEST(Escaping, AFirstTryIsNeverOverrunWhateverFillsIt) {
    // Strings shorter than a block, of whole blocks, and with ends of a few
    // bytes and of all but a block's; each with a kept buffer of its length,
    // too small for its worst case.
    for (const std::size_t length : {kLoop, kBlockEscapeMinimum, kLong,
                                     kBlockEscapeMinimum + kBlockSize - 1, 2 * kSmall}) {
        Engine engine(length);
        for (std::size_t fill = 0; fill * 4 <= length; ++fill) {
            for (std::size_t dense = 0; dense <= 3 * kBlockSize && fill + dense <= length;
                 ++dense) {
                std::string s(length, 'a');
                s.replace(0, fill, fill, '&');
                s.replace(length - dense, dense, dense, '<');
                engine.check(kText, s, Buffer::kFirstTry);
            }
        }
    }
}

// A string is taken when its escaped form fits its room exactly, and
// refused one byte short of that on each path that counts it, leaving no
// buffer past the kept size behind. One whose worst case fits the kept
// buffer is never measured against its room: the write's own count
// refuses it where it does not fit.
TEST(Escaping, AStringIsTakenAtItsRoomAndRefusedOneByteShort) {
    const std::string strings[] = {
        std::string(kLong, '<'),     // counted from where the first try stopped
        std::string(3 * kLong, '<'), // counted first
        std::string(kLong - 10, 'a') + "&" + std::string(9, 'a'),
        std::string(kLong, '-'),
    };
    for (const std::size_t kept : {kWritersBuffer, kSmall}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        Engine engine(kept);
        for (const Context context : kContexts) {
            SCOPED_TRACE(nameOf(context));
            for (const std::string& s : strings) {
                SCOPED_TRACE(s);
                const std::size_t exact = escapedByTheRules(s, modelOf(context)).size();
                if (exact == s.size()) {
                    continue; // passed through, never measured
                }
                for (const std::size_t room : {exact, exact - 1}) {
                    const bool taken = room == exact || kept == kWritersBuffer;
                    const auto check = [&](const Escaped& escaped) {
                        EXPECT_EQ(escaped.text() != nullptr, taken) << "room " << room;
                        if (taken) {
                            EXPECT_EQ(escaped.size(), exact);
                        } else {
                            EXPECT_GT(escaped.size(), room);
                        }
                        EXPECT_EQ(canaryDamage(), "");
                    };
                    inContext(context, [&](auto c) {
                        check(engine.escape<decltype(c)::value>(s, room));
                    });
                    EXPECT_LE(engine.buffer().bytesHeld(), kept);
                }
            }
        }
    }
}

// A byte that is plain in a context is written as it is, whatever follows
// it, even where the block scan sends it to be looked at.
TEST(Escaping, APlainByteIsCopiedWhateverFollows) {
    using xmlwriter_escape::escapeOne;
    for (const Context context : kContexts) {
        SCOPED_TRACE(nameOf(context));
        for (int byte = 1; byte < 256; ++byte) {
            if (kRules[context][static_cast<std::size_t>(byte)].kind != kPlain) {
                continue;
            }
            SCOPED_TRACE(byteName(byte));
            for (const std::string after : {"\xBF\xBE", "\xBF\xBF", "-", ""}) {
                const std::string s = static_cast<char>(byte) + after;
                std::string out(16, '\0');
                char* end = out.data();
                const std::size_t length = inContext(context, [&](auto c) {
                    return escapeOne<decltype(c)::value>(s.data(), end);
                });
                EXPECT_EQ(length, 1u);
                EXPECT_EQ(out.substr(0, static_cast<std::size_t>(end - out.data())),
                          std::string(1, static_cast<char>(byte)));
            }
        }
    }
}

} // namespace
