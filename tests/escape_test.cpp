// SPDX-License-Identifier: MIT
// The escaping engine in memory, held to the rules' independent model: the
// block predicate against the rule table, and every byte value on every
// path that a string can take through the engine.

#include "xmlwriter_escape.h"

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using xmlwriter_escape::Context;
using xmlwriter_escape::EscapeBuffer;
using xmlwriter_escape::Escaped;
using xmlwriter_escape::kAttribute;
using xmlwriter_escape::kComment;
using xmlwriter_escape::kOverhang;
using xmlwriter_escape::kPlain;
using xmlwriter_escape::kRules;
using xmlwriter_escape::kText;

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

// The block predicate states the rules again in vector form: it must mark a
// byte exactly where the rule table does not leave it plain, wherever the
// byte stands in its block. A byte it misses goes out raw; one it marks by
// mistake costs time.
TEST(BlockScan, MarksExactlyTheBytesTheRulesDoNotLeavePlain) {
#ifndef XMLWRITER_BLOCK_SCAN
    GTEST_SKIP() << "this processor's build scans a byte at a time";
#else
    using xmlwriter_escape::Bits;
    using xmlwriter_escape::kBitsPerByte;
    using xmlwriter_escape::specialBits;
    for (const Context context : kContexts) {
        SCOPED_TRACE(nameOf(context));
        for (int byte = 0; byte < 256; ++byte) {
            SCOPED_TRACE(byteName(byte));
            const bool marked =
                kRules[context][static_cast<std::size_t>(byte)].kind != kPlain;
            for (unsigned at = 0; at < 16; ++at) {
                std::string block(16, 'a');
                block[at] = static_cast<char>(byte);
                const Bits bits = inContext(context, [&](auto c) {
                    return specialBits<decltype(c)::value>(block.data());
                });
                const Bits expected = marked ? Bits{1} << (at * kBitsPerByte) : 0;
                ASSERT_EQ(bits, expected) << "at " << at;
            }
        }
    }
#endif
}

// Escapes s as the engine does for `context`, in a buffer that keeps
// `kept` bytes between strings, and checks what comes out against the
// model. A string whose worst case does not fit the kept buffer is counted
// first, into a buffer of its exact escaped size, so the buffer's size tells
// whether the count was right.
void checkEscaped(EscapeBuffer& buffer, std::size_t kept, Context context,
                  const std::string& s) {
    const std::string expected = escapedByTheRules(s, modelOf(context));
    const auto check = [&](const Escaped& escaped) {
        ASSERT_NE(escaped.text(), nullptr);
        EXPECT_EQ(std::string(escaped.text(), escaped.size()), expected)
            << "input " << ::testing::PrintToString(s);
        // Past the kept size, the buffer is either the first try at the
        // string's own size, which held it, or of its counted size.
        const std::size_t lead = expected[0] == ' ' && s[0] != ' ' ? 1 : 0;
        if (buffer.capacity() > kept &&
            buffer.capacity() != EscapeBuffer::firstTry(s.size() + lead)) {
            EXPECT_EQ(buffer.capacity(), expected.size() + kOverhang)
                << "the count of " << ::testing::PrintToString(s);
        }
    };
    constexpr std::size_t kRoom = std::size_t{1} << 30;
    inContext(context,
              [&](auto c) { check(buffer.escape<decltype(c)::value>(s, kRoom)); });
    EXPECT_LE(buffer.capacity(), kept) << "a long buffer was kept";
}

// The paths a string takes: the byte loop (shorter than a block), the block
// scan that finds the first byte to replace with the byte loop escaping the
// rest (shorter than 64 bytes), the block escape; with a kept buffer too
// small for the string's worst case, each of those counted first, or, for
// a string no longer than twice the kept buffer, escaped into a buffer of
// about its own size, and with the rest counted when that does not hold
// the string (one mostly of bytes to replace). The string is made of the
// filler of its context (text, attribute value, comment).
struct Path {
    const char* name;
    std::size_t length;
    std::size_t kept;
    const char* fillers = "aaa";
};
constexpr std::size_t kWritersBuffer = std::size_t{64} * 1024;
const Path kPaths[] = {
    {"byte loop", 15, kWritersBuffer},
    {"block find", 47, kWritersBuffer},
    {"block escape", 100, kWritersBuffer},
    {"byte loop, counted", 15, 64},
    {"block find, counted", 47, 64},
    {"block escape, counted", 200, 64},
    {"block escape into a buffer of about its size", 100, 64},
    {"block escape into a buffer of about its size, the rest counted", 100, 64, "<<-"},
};

// Calls `check` for each path, context and byte value but NUL, with a
// string of the path's length made of its filler, and a function that
// escapes a string on the path and holds the result to the model.
template <typename Check> void onEveryPath(Check check) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        EscapeBuffer buffer(path.kept);
        for (const Context context : kContexts) {
            SCOPED_TRACE(nameOf(context));
            const std::string blank(path.length, path.fillers[context]);
            const auto escapes = [&](const std::string& s) {
                checkEscaped(buffer, path.kept, context, s);
            };
            for (int byte = 1; byte < 256; ++byte) {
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
        {"", "\xBF\xBE"}, {"-", "-"},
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

// A second byte to replace at each distance from the first, so that a run
// of plain bytes between two in one block, and across the next, is copied
// where it belongs.
TEST(Escaping, TwoBytesToReplaceAtEveryDistance) {
    const std::string seconds[] = {"&", "\"", "-", "\x01", "\xEF\xBF\xBE"};
    onEveryPath([&](char byte, const std::string& blank, const auto& escapes) {
        for (const std::string& second : seconds) {
            for (std::size_t distance = 0; distance <= 17; ++distance) {
                for (const std::size_t at : {std::size_t{0}, std::size_t{21}}) {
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
// a NUL there, with every byte value just before the end.
TEST(Escaping, EveryByteAtTheEndOfEveryLastBlock) {
    for (const std::size_t kept : {kWritersBuffer, std::size_t{64}}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        EscapeBuffer buffer(kept);
        for (const Context context : kContexts) {
            SCOPED_TRACE(nameOf(context));
            for (int byte = 1; byte < 256; ++byte) {
                SCOPED_TRACE(byteName(byte));
                for (std::size_t length = 64; length < 64 + 17; ++length) {
                    std::string s(length, 'a');
                    s[2] = '&'; // so that the string is escaped, not passed through
                    s.back() = static_cast<char>(byte);
                    checkEscaped(buffer, kept, context, s);
                    for (std::size_t nul = 48; nul < length; ++nul) {
                        std::string cut = s;
                        cut[nul - 1] = static_cast<char>(byte);
                        cut[nul] = '\0';
                        checkEscaped(buffer, kept, context, cut);
                    }
                }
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
        std::string(100, '<'), // counted from where the first try stopped
        std::string(300, '<'), // counted first
        std::string(90, 'a') + "&" + std::string(9, 'a'),
        std::string(100, '-'),
    };
    for (const std::size_t kept : {kWritersBuffer, std::size_t{64}}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        EscapeBuffer buffer(kept);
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
                    };
                    inContext(context, [&](auto c) {
                        check(buffer.escape<decltype(c)::value>(s, room));
                    });
                    EXPECT_LE(buffer.capacity(), kept);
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
