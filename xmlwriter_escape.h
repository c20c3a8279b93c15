// SPDX-License-Identifier: MIT

// The writer's escaping engine, private to the library (included by
// xmlwriter.cpp and the engine's tests): what becomes of each byte in each
// context, the scan that finds the bytes to look at, and the buffer that
// escaped strings pass through on their way to the file.

#ifndef XMLWRITER_ESCAPE_H
#define XMLWRITER_ESCAPE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Strings are scanned a block of 16 bytes at a time where every processor
// of the kind has 16-byte vectors (SSE2 on x86-64, NEON on little-endian
// AArch64), and a byte at a time elsewhere or with XMLWRITER_NO_BLOCK_SCAN
// (CMake's XMLWRITER_BLOCK_SCAN=OFF), so that path runs on any machine.
#if defined(XMLWRITER_NO_BLOCK_SCAN)
#elif defined(__SSE2__) || defined(_M_X64)
#define XMLWRITER_BLOCK_SCAN_SSE2 1
#define XMLWRITER_BLOCK_SCAN 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
// A block's UTF-8 is checked by a 16-byte table lookup: SSSE3's byte
// shuffle, where the compiler can build functions for it alone and the
// processor has it (see withUtf8Check), and NEON's; without one, every byte
// of 80-FF is looked at on its own.
#if defined(__GNUC__)
#define XMLWRITER_UTF8_LOOKUP 1
#include <tmmintrin.h>
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#define XMLWRITER_BLOCK_SCAN_NEON 1
#define XMLWRITER_BLOCK_SCAN 1
#define XMLWRITER_UTF8_LOOKUP 1
#include <arm_neon.h>
#endif

// HOT: a helper on the per-byte or per-block path, which a build for size
// would otherwise leave as a call for every byte or block. RARE: a helper on
// a rare path with a local of its own, which inlined would make stack
// protection guard every call of the hot path around it. LIKELY: that a
// byte or block is plain, which g++ would otherwise lay out with two jumps
// taken for every byte, and clang++ with three for every block.
#if defined(__GNUC__)
#define XMLWRITER_HOT inline __attribute__((always_inline))
#define XMLWRITER_RARE __attribute__((noinline))
#define XMLWRITER_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#elif defined(_MSC_VER)
#define XMLWRITER_HOT __forceinline
#define XMLWRITER_RARE __declspec(noinline)
#define XMLWRITER_LIKELY(condition) (condition)
#else
#define XMLWRITER_HOT inline
#define XMLWRITER_RARE
#define XMLWRITER_LIKELY(condition) (condition)
#endif

namespace xmlwriter_escape {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A hyphen of a comment that a hyphen or the end follows, spaced.
constexpr std::string_view kSpacedHyphen = "- ";

// Where a string goes.
enum Context { kText, kAttribute, kComment };

// What becomes of a byte in one context.
enum Kind : std::uint8_t {
    kPlain,     // written as it is
    kReplaced,  // always written as the rule's text
    kLookAhead, // replaced or not by what follows it: see lookAhead()
    kEnd,       // the NUL that ends the string
};

// Eight bytes, so that a replacement is copied by one fixed-size copy. For
// a byte of 80-FF, `size` is the length of the UTF-8 sequence it leads (0
// where it leads none), and `text` the range of the byte after it.
struct Rule {
    Kind kind;
    std::uint8_t size;
    std::array<char, 6> text;
};

using Rules = std::array<Rule, 256>;
constexpr Rule replacedBy(std::string_view text) {
    Rule rule{kReplaced, static_cast<std::uint8_t>(text.size()), {}};
    for (std::size_t i = 0; i < text.size(); ++i) {
        rule.text[i] = text[i];
    }
    return rule;
}

// For each context, the rule of every byte. Control bytes other than tab,
// line feed and carriage return, U+FFFE and U+FFFF, and ill-formed UTF-8
// cannot appear in a document in any form: they become U+FFFD, one for each
// maximal subpart of an ill-formed sequence, as decoders read them. In
// texts and values markup becomes references, and so does a carriage
// return, which a parser reads as a line feed, and in values a tab or line
// feed, read as a space. In a comment a hyphen that a hyphen or the end
// follows takes a space after it.
constexpr std::array<Rules, 3> kRules = [] {
    std::array<Rules, 3> rules{};
    for (Rules& r : rules) {
        r[0] = {kEnd, 0, {}};
        for (std::size_t c = 1; c < 0x20; ++c) {
            if (c != '\t' && c != '\n' && c != '\r') {
                r[c] = replacedBy(kReplacementCharacter);
            }
        }
        for (std::size_t c = 0x80; c < 0x100; ++c) {
            r[c] = {kLookAhead, 0, {}};
        }
        const auto leads = [&r](std::size_t first, std::size_t last, std::uint8_t size,
                                char low, char high) {
            for (std::size_t c = first; c <= last; ++c) {
                r[c] = {kLookAhead, size, {low, high}};
            }
        };
        leads(0xC2, 0xDF, 2, '\x80', '\xBF');
        leads(0xE0, 0xE0, 3, '\xA0', '\xBF'); // no overlong form
        leads(0xE1, 0xEC, 3, '\x80', '\xBF');
        leads(0xED, 0xED, 3, '\x80', '\x9F'); // no UTF-16 surrogate
        leads(0xEE, 0xEF, 3, '\x80', '\xBF');
        leads(0xF0, 0xF0, 4, '\x90', '\xBF'); // no overlong form
        leads(0xF1, 0xF3, 4, '\x80', '\xBF');
        leads(0xF4, 0xF4, 4, '\x80', '\x8F'); // none past U+10FFFF
    }
    for (Rules* r : {&rules[kText], &rules[kAttribute]}) {
        (*r)['&'] = replacedBy("&amp;");
        (*r)['<'] = replacedBy("&lt;");
        (*r)['>'] = replacedBy("&gt;");
        (*r)['\r'] = replacedBy("&#13;");
    }
    rules[kAttribute]['"'] = replacedBy("&quot;");
    rules[kAttribute]['\t'] = replacedBy("&#9;");
    rules[kAttribute]['\n'] = replacedBy("&#10;");
    rules[kComment]['-'] = {kLookAhead, 0, {}};
    return rules;
}();

// The longest replacement, "&quot;".
constexpr std::size_t kLongestReplacement = std::tuple_size_v<decltype(Rule::text)>;

// A string shorter than kBlockEscapeMinimum, such as a text dense in
// markup, is escaped faster byte by byte.
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kBlockEscapeMinimum = 64;

// What escaping may write past an escaped string (its NUL, the rest of a
// fixed-size copy or a block), the same on every processor.
constexpr std::size_t kOverhang = kBlockSize;

XMLWRITER_HOT std::size_t bytesLeft(const char* p, const char* end) {
    return static_cast<std::size_t>(end - p);
}

template <Context C> XMLWRITER_HOT const Rule& ruleOf(const char* p) {
    return kRules[C][static_cast<unsigned char>(*p)];
}

// What a kLookAhead byte and the `length` bytes of the string it stands for
// are written as: `text`, or those bytes as they are where that is empty.
struct Replacement {
    std::string_view text;
    std::size_t length;
};

// A hyphen in a comment gets a space after it when another hyphen or the
// end follows. A byte of 80-FF starts a UTF-8 sequence, written as it is
// when well-formed, and else its maximal subpart (the lead byte and those
// that continue a well-formed sequence after it, or the byte alone) becomes
// U+FFFD; so do U+FFFE and U+FFFF. No byte past a NUL is read.
template <Context C> XMLWRITER_HOT Replacement lookAhead(const char* p) {
    if (C == kComment && *p == '-') {
        return {p[1] == '-' || p[1] == '\0' ? kSpacedHyphen : std::string_view(), 1};
    }
    const auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const Rule& rule = ruleOf<C>(p);
    const auto limit = [&rule](std::size_t i) {
        return static_cast<unsigned char>(rule.text[i]);
    };
    if (rule.size == 0 || byte(1) < limit(0) || byte(1) > limit(1)) {
        return {kReplacementCharacter, 1};
    }
    for (std::size_t i = 2; i < rule.size; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return {kReplacementCharacter, i};
        }
    }
    if (byte(0) == 0xEF && byte(1) == 0xBF && (byte(2) & 0xFEu) == 0xBEu) {
        return {kReplacementCharacter, 3};
    }
    return {{}, rule.size};
}

// How many bytes the character at p adds when escaped; moves p past it.
template <Context C> XMLWRITER_HOT std::size_t growthPast(const char*& p) {
    const Rule& rule = ruleOf<C>(p);
    if (rule.kind == kLookAhead) {
        const Replacement replacement = lookAhead<C>(p);
        p += replacement.length;
        return replacement.text.empty() ? 0
                                        : replacement.text.size() - replacement.length;
    }
    ++p;
    return rule.kind == kReplaced ? rule.size - std::size_t{1} : 0;
}

// Writes the byte at p escaped to `out`, and returns the bytes of the
// string it stands for: 0 for the NUL at the end.
template <Context C> XMLWRITER_HOT std::size_t escapeOne(const char* p, char*& out) {
    const Rule& rule = ruleOf<C>(p);
    if (rule.kind == kReplaced) {
        std::memcpy(out, rule.text.data(), rule.text.size());
        out += rule.size;
        return 1;
    }
    if (rule.kind == kEnd) {
        return 0;
    }
    if (rule.kind == kLookAhead) {
        const Replacement replacement = lookAhead<C>(p);
        if (!replacement.text.empty()) {
            // At the fixed size of the longest text, U+FFFD ("- " with its
            // NUL is as long), into the overhang.
            std::memcpy(out, replacement.text.data(), kReplacementCharacter.size());
            out += replacement.text.size();
            return replacement.length;
        }
        for (std::size_t i = 0; i < replacement.length; ++i) {
            *out++ = p[i];
        }
        return replacement.length;
    }
    *out++ = *p;
    return 1;
}

// The block scan's primitives on 16 bytes. A block is read only where the
// string has 16 bytes left before its end, so nothing outside it is read.
#if defined(XMLWRITER_BLOCK_SCAN_SSE2)
using Block = __m128i;
XMLWRITER_HOT Block load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
XMLWRITER_HOT void store(char* out, Block block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}
XMLWRITER_HOT Block repeated(char byte) { return _mm_set1_epi8(byte); }
XMLWRITER_HOT Block equal(Block x, Block y) { return _mm_cmpeq_epi8(x, y); }
// A byte is at most its limit when it is its unsigned minimum with it.
XMLWRITER_HOT Block atMost(Block x, Block limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, limit), x);
}
XMLWRITER_HOT Block either(Block x, Block y) { return _mm_or_si128(x, y); }
XMLWRITER_HOT Block both(Block x, Block y) { return _mm_and_si128(x, y); }
XMLWRITER_HOT Block butNot(Block x, Block y) { return _mm_andnot_si128(y, x); }
XMLWRITER_HOT Block differ(Block x, Block y) { return _mm_xor_si128(x, y); }
// Each byte halved, rounded up.
XMLWRITER_HOT Block halved(Block x) { return _mm_avg_epu8(x, _mm_setzero_si128()); }
// Each byte by how much it exceeds its limit, 0 where it does not.
XMLWRITER_HOT Block past(Block x, Block limit) { return _mm_subs_epu8(x, limit); }
// Each byte set where that of x is 80-FF.
XMLWRITER_HOT Block high(Block x) { return _mm_cmplt_epi8(x, _mm_setzero_si128()); }
// Each byte marked, as bitsOf() and anyHigh() read marks, where that of x
// is not 0: at least 80.
XMLWRITER_HOT Block marked(Block x) { return _mm_adds_epu8(x, _mm_set1_epi8(0x7F)); }
XMLWRITER_HOT bool anyHigh(Block x) { return _mm_movemask_epi8(x) != 0; }
// Each byte moved N places later in the block, 0 in the first N.
template <int N> XMLWRITER_HOT Block later(Block x) { return _mm_slli_si128(x, N); }
// Each byte's high four bits, as a number of 0-15.
XMLWRITER_HOT Block highHalf(Block x) {
    return both(_mm_srli_epi16(x, 4), repeated('\x0F'));
}

// One bit for each byte, the lowest for the first.
using Bits = unsigned;
constexpr unsigned kBitsPerByte = 1;

XMLWRITER_HOT Bits bitsOf(Block marks) {
    return static_cast<Bits>(_mm_movemask_epi8(marks));
}
XMLWRITER_HOT unsigned lowestBit(Bits bits) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(bits));
#else
    unsigned long index;
    _BitScanForward(&index, bits);
    return static_cast<unsigned>(index);
#endif
}

#ifdef XMLWRITER_UTF8_LOOKUP
// Built for SSSE3 alone, the lookup and what calls it are inlined only into
// the loops built for it (see byLookup).
#define XMLWRITER_LOOKUP __attribute__((target("ssse3"))) inline
// Each byte of `table` at the index of 0-15 in that byte of `index`.
XMLWRITER_LOOKUP Block lookUp(Block table, Block index) {
    return _mm_shuffle_epi8(table, index);
}
#endif

#elif defined(XMLWRITER_BLOCK_SCAN_NEON)
using Block = uint8x16_t;
XMLWRITER_HOT Block load(const char* p) {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
}
XMLWRITER_HOT void store(char* out, Block block) {
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), block);
}
XMLWRITER_HOT Block repeated(char byte) {
    return vdupq_n_u8(static_cast<std::uint8_t>(byte));
}
XMLWRITER_HOT Block equal(Block x, Block y) { return vceqq_u8(x, y); }
XMLWRITER_HOT Block atMost(Block x, Block limit) { return vcleq_u8(x, limit); }
XMLWRITER_HOT Block either(Block x, Block y) { return vorrq_u8(x, y); }
XMLWRITER_HOT Block both(Block x, Block y) { return vandq_u8(x, y); }
XMLWRITER_HOT Block butNot(Block x, Block y) { return vbicq_u8(x, y); }
XMLWRITER_HOT Block differ(Block x, Block y) { return veorq_u8(x, y); }
XMLWRITER_HOT Block halved(Block x) { return vrhaddq_u8(x, vdupq_n_u8(0)); }
XMLWRITER_HOT Block past(Block x, Block limit) { return vqsubq_u8(x, limit); }
XMLWRITER_HOT Block high(Block x) { return vcgeq_u8(x, vdupq_n_u8(0x80)); }
XMLWRITER_HOT Block marked(Block x) { return vtstq_u8(x, x); }
XMLWRITER_HOT bool anyHigh(Block x) { return vmaxvq_u8(x) >= 0x80; }
template <int N> XMLWRITER_HOT Block later(Block x) {
    return vextq_u8(vdupq_n_u8(0), x, 16 - N);
}
XMLWRITER_HOT Block highHalf(Block x) { return vshrq_n_u8(x, 4); }

#define XMLWRITER_LOOKUP XMLWRITER_HOT
XMLWRITER_LOOKUP Block lookUp(Block table, Block index) {
    return vqtbl1q_u8(table, index);
}

// Each byte's mark narrowed to four bits, of which the lowest is kept.
using Bits = std::uint64_t;
constexpr unsigned kBitsPerByte = 4;

XMLWRITER_HOT Bits bitsOf(Block marks) {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(marks), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111u;
}
XMLWRITER_HOT unsigned lowestBit(Bits bits) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
}
#endif

#ifdef XMLWRITER_BLOCK_SCAN
// Each byte's low four bits, as a number of 0-15.
XMLWRITER_HOT Block lowHalf(Block x) { return both(x, repeated('\x0F')); }

// Each byte of x set where it is `byte`; where it is one of two bytes that
// differ in the bit `bit` alone, `both` being the one with it set; where it
// is a tab or a line feed, the two bytes that halve to 5 rounded up.
XMLWRITER_HOT Block is(Block x, char byte) { return equal(x, repeated(byte)); }
XMLWRITER_HOT Block isEither(Block x, char bit, char both) {
    return equal(either(x, repeated(bit)), repeated(both));
}
XMLWRITER_HOT Block isTabOrLineFeed(Block x) {
    return equal(halved(x), repeated('\x05'));
}

// Every byte of x set where it is one of 00-7F that the rules of context C
// do not leave plain (held to the table by a test).
template <Context C> XMLWRITER_HOT Block specials(Block x) {
    // NUL and the control bytes, all at most 0x1F.
    const Block controls = atMost(x, repeated('\x1F'));
    const Block angles = isEither(x, '\x02', '>'); // "<" and ">"
    if constexpr (C == kText) {
        return either(butNot(controls, isTabOrLineFeed(x)), either(is(x, '&'), angles));
    } else if constexpr (C == kAttribute) {
        return either(either(controls, isEither(x, '\x04', '&')), angles); // '"', '&'
    } else {
        return either(butNot(controls, either(isTabOrLineFeed(x), is(x, '\r'))),
                      is(x, '-'));
    }
}

XMLWRITER_HOT unsigned positionOf(Bits bits) { return lowestBit(bits) / kBitsPerByte; }

// `bits` without those of the bytes before position `done`.
XMLWRITER_HOT Bits bitsFrom(Bits bits, unsigned done) {
    return done < kBlockSize ? bits & (~Bits{0} << (done * kBitsPerByte)) : 0;
}

// How many of the bytes before p, at most `most` and three, start a
// sequence that runs on past it, by the length that its lead calls for
// (C0-DF two bytes, E0-EF three, F0-FF four); 0 where none does.
XMLWRITER_HOT unsigned leadBefore(const char* p, unsigned most = 3) {
    for (unsigned back = 1; back <= std::min(most, 3u); ++back) {
        const auto byte = static_cast<unsigned char>(p[-static_cast<int>(back)]);
        if (byte < 0x80 || byte >= 0xC0) {
            const unsigned length = byte < 0xC0   ? 1
                                    : byte < 0xE0 ? 2
                                    : byte < 0xF0 ? 3
                                                  : 4;
            return length > back ? back : 0;
        }
    }
    return 0;
}

// What the block scan makes of a block: the bytes to look at; or, where
// the block breaks a sequence that the block before it left open, how many
// bytes before it the scan starts again, at that sequence's lead.
struct Marks {
    Bits bits;
    unsigned back;
};

// The bytes of a block x at p to look at where the processor has no table
// lookup: those of 00-7F that the rules do not leave plain, and every one
// of 80-FF, for lookAhead() to decide.
struct ByByte {
    template <Context C> XMLWRITER_HOT static Marks marksOf(Block x, const char*, bool&) {
        return {bitsOf(either(specials<C>(x), high(x))), 0};
    }
};

#ifdef XMLWRITER_UTF8_LOOKUP
// The bytes that ByLookup looks at in context C, as two tables by a
// byte's high and low four bits, whose entries share a bit just for those
// bytes: one bit for each high half of 0-3, which alone hold bytes of
// 00-7F that a rule does not leave plain, and one for EF.
struct HalfTables {
    std::array<char, 16> high;
    std::array<char, 16> low;
};
constexpr bool plainFrom40() {
    for (const Rules& rules : kRules) {
        for (std::size_t c = 0x40; c < 0x80; ++c) {
            if (rules[c].kind != kPlain) {
                return false;
            }
        }
    }
    return true;
}
static_assert(plainFrom40(), "the bytes of 40-7F have no bit of their own");
template <Context C>
constexpr HalfTables kLookedAt = [] {
    HalfTables tables{};
    const auto mark = [&tables](std::size_t byte, int bit) {
        tables.high[byte >> 4] = static_cast<char>(1 << bit);
        tables.low[byte & 0x0F] = static_cast<char>(tables.low[byte & 0x0F] | 1 << bit);
    };
    for (std::size_t c = 0; c < 0x40; ++c) {
        if (kRules[C][c].kind != kPlain) {
            mark(c, static_cast<int>(c >> 4));
        }
    }
    mark(0xEF, 4);
    return tables;
}();

// The ways a pair of bytes breaks UTF-8, a bit each, as three tables of
// the first byte's high and low four bits and the second's high four: set
// in all three where the pair breaks it that way (the method of Keiser and
// Lemire). A byte of C0-FF calls for a continuation byte (80-BF) after it;
// after E0 the next is at least A0, after ED at most 9F, after F0 at least
// 90 and after F4 at most 8F; C0, C1 and F5-FF are never well-formed, and
// are caught at the byte after them.
struct BreakTables {
    std::array<char, 16> firstHigh;
    std::array<char, 16> firstLow;
    std::array<char, 16> secondHigh;
};
constexpr BreakTables kBreaks = [] {
    enum : unsigned {
        tooShort = 1,        // a lead, then no continuation byte
        tooLong = 2,         // 00-7F, then a continuation byte
        overlong3 = 4,       // E0, then 80-9F
        tooLarge = 8,        // F4-FF, then 90-BF
        surrogate = 16,      // ED, then A0-BF
        overlong2 = 32,      // C0 or C1, then a continuation byte
        from80 = 64,         // F0 or F5-FF, then 80-8F
        continuations = 128, // two continuation bytes: see ByLookup
    };
    BreakTables t{};
    const auto set = [](std::array<char, 16>& table, std::size_t first, std::size_t last,
                        unsigned ways) {
        for (std::size_t i = first; i <= last; ++i) {
            table[i] = static_cast<char>(static_cast<unsigned char>(table[i]) | ways);
        }
    };
    set(t.firstHigh, 0x0, 0x7, tooLong);
    set(t.firstHigh, 0x8, 0xB, continuations);
    set(t.firstHigh, 0xC, 0xF, tooShort);
    set(t.firstHigh, 0xC, 0xC, overlong2);
    set(t.firstHigh, 0xE, 0xE, overlong3 | surrogate);
    set(t.firstHigh, 0xF, 0xF, tooLarge | from80);
    // Those that the high four bits decide alone, and by the low four: 0 of
    // C0, E0 and F0, 1 of C1, 4 of F4, D of ED, 5-F of F5-FF.
    set(t.firstLow, 0x0, 0xF, tooShort | tooLong | continuations);
    set(t.firstLow, 0x0, 0x0, overlong3 | overlong2 | from80);
    set(t.firstLow, 0x1, 0x1, overlong2);
    set(t.firstLow, 0x4, 0xF, tooLarge);
    set(t.firstLow, 0x5, 0xF, from80);
    set(t.firstLow, 0xD, 0xD, surrogate);
    set(t.secondHigh, 0x0, 0x7, tooShort);
    set(t.secondHigh, 0x8, 0xB, tooLong | overlong2 | continuations);
    set(t.secondHigh, 0x8, 0x8, overlong3 | from80);
    set(t.secondHigh, 0x9, 0x9, overlong3 | tooLarge);
    set(t.secondHigh, 0xA, 0xB, surrogate | tooLarge);
    set(t.secondHigh, 0xC, 0xF, tooShort);
    return t;
}();

// The bytes of a block x at p to look at, UTF-8 checked by looking up what
// each pair of bytes may break in kBreaks. A block starts on a character's
// first byte, as if it started the string; or, where `open`, after a
// well-formed block that may leave it a sequence to finish. In a block
// that is well-formed UTF-8 (a block that ends with C0, C1 or F5-FF is so
// far) the bytes to look at are those the rules do not leave plain and
// each lead byte EF (of U+FFFE and U+FFFF); in one that is not, every byte
// of 80-FF too from the first ill-formed sequence on. A block of 00-7F
// after a block with nothing left open needs no check. `open` is left set
// where x is well-formed with nothing to look at.
struct ByLookup {
    template <Context C>
    XMLWRITER_LOOKUP static Marks marksOf(Block x, const char* p, bool& open) {
        const bool after = open;
        open = false;
        if (!after) {
            const Bits ascii = ByByte::marksOf<C>(x, p, open).bits;
            if (ascii == 0 || !anyHigh(x)) {
                return {ascii, 0};
            }
        }
        const Block b1 = after ? load(p - 1) : later<1>(x);
        const Block b2 = after ? load(p - 2) : later<2>(x);
        const Block b3 = after ? load(p - 3) : later<3>(x);
        const Block breaks =
            both(both(lookUp(load(kBreaks.firstHigh.data()), highHalf(b1)),
                      lookUp(load(kBreaks.firstLow.data()), lowHalf(b1))),
                 lookUp(load(kBreaks.secondHigh.data()), highHalf(x)));
        // Two continuation bytes are well-formed just where a lead of E0-FF
        // two bytes before, or of F0-FF three before, calls for the second:
        // where b2 is past 60 by 80 or more, or b3 past 70.
        const Block calledFor =
            both(either(past(b2, repeated('\x60')), past(b3, repeated('\x70'))),
                 repeated('\x80'));
        const Block error = differ(breaks, calledFor);
        const Block special = both(lookUp(load(kLookedAt<C>.high.data()), highHalf(x)),
                                   lookUp(load(kLookedAt<C>.low.data()), lowHalf(x)));
        if (!anyHigh(marked(either(error, special)))) {
            open = true;
            return {0, 0};
        }
        if (!anyHigh(marked(error))) {
            return {bitsOf(marked(special)), 0};
        }
        return broken(x, marked(error), bitsOf(marked(special)), p, after);
    }

    // Where x breaks UTF-8: the bytes before the first that breaks it are
    // well-formed but for the sequence that it cuts short, if any, and the
    // bytes of 80-FF from its lead on are looked at; or where that sequence
    // starts in the block before, the scan goes back to its lead. Out of
    // line, so that the compilers inline the rest into the loops.
    XMLWRITER_RARE static Marks broken(Block x, Block error, Bits special, const char* p,
                                       bool after) {
        const unsigned back = after ? leadBefore(p) : 0;
        if (back != 0) {
            return {0, back};
        }
        const unsigned first = positionOf(bitsOf(error));
        const unsigned start = first - leadBefore(p + first, first);
        return {special | bitsFrom(bitsOf(high(x)), start), 0};
    }
};

// Whether the processor has SSSE3.
XMLWRITER_HOT bool lookupRuns() {
#ifdef XMLWRITER_BLOCK_SCAN_SSE2
    return __builtin_cpu_supports("ssse3");
#else
    return true;
#endif
}

// f(ByLookup{}), on x86-64 built for SSSE3 with every call in it inlined.
template <typename F>
#ifdef XMLWRITER_BLOCK_SCAN_SSE2
__attribute__((target("ssse3"), flatten))
#endif
auto byLookup(F f) {
    return f(ByLookup{});
}
#endif

// f called with the check of UTF-8 to use: ByLookup where the processor
// has a table lookup, else ByByte.
template <typename F> XMLWRITER_HOT auto withUtf8Check(F f) {
#ifdef XMLWRITER_UTF8_LOOKUP
    if (lookupRuns()) {
        return byLookup(f);
    }
#endif
    return f(ByByte{});
}

// Where a block scan ended: at p, where the blocks end or, `UntilUtf8`, a
// block with a byte of 80-FF starts; or where the visit `stopped`.
struct Scanned {
    const char* p;
    bool stopped;
};

// The block scan of visitFrom(), by Check.
template <Context C, typename Check, bool UntilUtf8 = false, typename Visit>
XMLWRITER_HOT Scanned scanBlocks(const char* p, const char* end, Visit& visit) {
    bool open = false;
    while (bytesLeft(p, end) >= kBlockSize) {
        const Block x = load(p);
        const Marks marks = Check::template marksOf<C>(x, p, open);
        if (XMLWRITER_LIKELY(marks.bits == 0)) {
            if (marks.back != 0) {
                p -= marks.back;
                continue;
            }
            visit.pass(p, x);
            p += kBlockSize;
            continue;
        }
        if (UntilUtf8 && anyHigh(x)) {
            return {p, false};
        }
        // After the last character looked at the scan starts again, as at a
        // string's start.
        unsigned done = 0;
        for (Bits bits = marks.bits; bits != 0; bits = bitsFrom(bits, done)) {
            const char* const at = p + positionOf(bits);
            visit.pass(p + done, at);
            const std::size_t taken = visit(at);
            if (taken == 0) {
                return {at, true};
            }
            done = static_cast<unsigned>(at + taken - p);
        }
        p += done;
    }
    return {open ? p - leadBefore(p) : p, false};
}

#endif

// Calls visit(at) at each byte from p on that the rules of context C do
// not leave plain, in order, until it returns 0; else it returns how many
// bytes of the string it has taken from `at`, to go on after them. The
// string ends at a NUL, at `end` at the latest, at which visit must stop.
// Every plain byte is passed to visit.pass before the scan goes past it:
// pass(p) each byte of the byte loop, pass(p, x) each block x at p with no
// byte to look at, pass(from, to) the plain bytes before a byte to look at
// in a block.
// A string of Visit::kBlocksFrom bytes or more is scanned a block at a
// time: blocks of 00-7F alone at first, and from the first block with a
// byte of 80-FF on, UTF-8 checked by the processor's lookup, which leaves
// out well-formed sequences but the lead EF (see withUtf8Check). Returns
// `visit` as it stopped.
template <Context C, typename Visit>
XMLWRITER_HOT Visit visitFrom(const char* p, [[maybe_unused]] const char* end,
                              Visit visit) {
#ifdef XMLWRITER_BLOCK_SCAN
    if (bytesLeft(p, end) >= Visit::kBlocksFrom) {
        // Blocks of 00-7F need no check of UTF-8, nor the call that chooses
        // one, which costs a short string more than its scan.
        const Scanned ascii = scanBlocks<C, ByByte, true>(p, end, visit);
        if (ascii.stopped) {
            return visit;
        }
        p = ascii.p;
        if (bytesLeft(p, end) >= kBlockSize) {
            // From a block with a byte of 80-FF on. The visitor goes to the
            // scan and back by value: with its address taken, it would stay
            // in memory in the byte loop below too, where every byte the
            // escape writes might alias it.
            const auto scanned = withUtf8Check([p, end, visit](auto check) {
                Visit scanning = visit;
                const Scanned at = scanBlocks<C, decltype(check)>(p, end, scanning);
                return std::make_pair(at, scanning);
            });
            visit = scanned.second;
            if (scanned.first.stopped) {
                return visit;
            }
            p = scanned.first.p;
        }
    }
#endif
    for (;;) {
        while (XMLWRITER_LIKELY(ruleOf<C>(p).kind == kPlain)) {
            visit.pass(p);
            ++p;
        }
        const std::size_t taken = visit(p);
        if (taken == 0) {
            return visit;
        }
        p += taken;
    }
}

// A visitor that only reads: the plain bytes that the scan passes are
// nothing to it, and the block scan pays from a block on.
struct Reading {
    static constexpr std::size_t kBlocksFrom = kBlockSize;

    XMLWRITER_HOT void pass(const char*) {}
#ifdef XMLWRITER_BLOCK_SCAN
    XMLWRITER_HOT void pass(const char*, Block) {}
    XMLWRITER_HOT void pass(const char*, const char*) {}
#endif
};

// Finds the first byte that escaping changes, or the NUL that ends the
// string.
template <Context C> struct Find : Reading {
    const char* found;

    XMLWRITER_HOT std::size_t operator()(const char* at) {
        if (ruleOf<C>(at).kind == kLookAhead) {
            const Replacement replacement = lookAhead<C>(at);
            if (replacement.text.empty()) {
                return replacement.length;
            }
        }
        found = at;
        return 0;
    }
};

// The first byte from p on that escaping changes, or the NUL that ends the
// string, at `end` at the latest.
template <Context C>
XMLWRITER_HOT const char* firstToReplace(const char* p, const char* end) {
    return visitFrom<C>(p, end, Find<C>{{}, p}).found;
}

// Counts the bytes that a string takes once escaped, to its NUL or until
// the count passes `room`.
template <Context C> struct CountEscaped : Reading {
    std::size_t size;
    std::size_t room;

    XMLWRITER_HOT std::size_t operator()(const char* at) {
        if (ruleOf<C>(at).kind == kEnd) {
            return 0;
        }
        const char* next = at;
        size += growthPast<C>(next);
        return size > room ? 0 : bytesLeft(at, next);
    }
};

// The bytes that the string from p to `end`, its first NUL, takes once
// escaped; the count stops once it passes `room`.
template <Context C>
std::size_t escapedSize(const char* p, const char* end, std::size_t room) {
    return visitFrom<C>(p, end, CountEscaped<C>{{}, bytesLeft(p, end), room}).size;
}

// The first byte not yet escaped, the string's first NUL once all is, and
// the escape's end.
struct Stop {
    const char* in;
    char* out;
};

// How far the escape's end `out` lies past `in` in the string, as a
// difference of addresses in two buffers, which wraps alike wherever the
// escape is.
XMLWRITER_HOT std::uintptr_t shiftOf(const char* in, const char* out) {
    return reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(in);
}

// What a bounded escape from p into `out` may write past what it reads.
XMLWRITER_HOT std::uintptr_t aheadOf(const char* p, const char* out, std::size_t growth) {
    return shiftOf(p, out) + growth;
}

// Whether a bounded escape that has read up to `in` and written up to
// `out` has outgrown what it may write: the bytes it writes past those it
// reads, `ahead` at its start.
template <bool Bounded>
XMLWRITER_HOT bool outgrown(const char* in, const char* out, std::uintptr_t ahead) {
    return Bounded && shiftOf(in, out) > ahead;
}

// Escapes a string (see escapeWithin): a byte that goes out as it is goes
// `shift` bytes past its own address, the bytes written past those read so
// far; `ahead` is what a bounded escape may write past what it reads.
template <Context C, bool Bounded> struct Escape {
    static constexpr std::size_t kBlocksFrom = kBlockEscapeMinimum;
    const char* in; // the first byte not yet written
    std::uintptr_t shift;
    const char* end;
    std::uintptr_t ahead;

    // Where a byte at p goes out as it is: one addition, where pointers into
    // the two buffers would take two for each byte or block passed.
    XMLWRITER_HOT char* outAt(const char* p) const {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the buffer
        return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) + shift);
    }

    XMLWRITER_HOT std::size_t operator()(const char* at) {
        char* out = outAt(at);
        const std::size_t taken = escapeOne<C>(at, out);
        in = at + taken;
        shift = shiftOf(in, out);
        return outgrown<Bounded>(in, out, ahead) ? 0 : taken;
    }

    // A plain byte at p, and a block x of them, copied as the scan passes
    // them. The scan is where the escape is, or at most three bytes before
    // it where it went back to a sequence's lead, over bytes that went out
    // as they are: those are written again, the same.
    XMLWRITER_HOT void pass(const char* p) {
        *outAt(p) = *p;
        in = p + 1;
    }
#ifdef XMLWRITER_BLOCK_SCAN
    XMLWRITER_HOT void pass(const char* p, Block x) {
        store(outAt(p), x);
        in = p + kBlockSize;
    }

    // The plain bytes from `from` up to `to`, in the block the scan is in:
    // one block written whole past them where the string has one left, where
    // the escape goes on over it.
    XMLWRITER_HOT void pass(const char* from, const char* to) {
        if (in >= to) {
            return; // written already
        }
        if (bytesLeft(from, end) >= kBlockSize) {
            store(outAt(from), load(from));
        } else {
            for (const char* p = from; p < to; ++p) {
                *outAt(p) = *p;
            }
        }
        in = to;
    }
#endif

    Stop stop() const { return {in, outAt(in)}; }
};

// Escapes the string from p to its NUL, at `end` at the latest, into `out`,
// which has room for the escaped bytes and kOverhang. `Bounded`, it stops
// once the escaped bytes outgrow those read by more than `growth`, having
// written at most `growth` and kOverhang bytes past as many as the string
// has to `end`; where it stops is the same on every processor.
template <Context C, bool Bounded = false>
Stop escapeWithin(const char* p, const char* end, char* out, std::size_t growth = 0) {
    const Escape<C, Bounded> escape{p, shiftOf(p, out), end, aheadOf(p, out, growth)};
    return visitFrom<C>(p, end, escape).stop();
}

// Where an escape buffer's blocks come from and go: new[] and delete[] in
// the writer, elsewhere in tests that watch their ends.
struct Storage {
    char* (*allocate)(std::size_t size);
    void (*release)(char* block) noexcept;
};
inline constexpr Storage kByNew{[](std::size_t size) { return new char[size]; },
                                [](char* block) noexcept { delete[] block; }};

class EscapeBuffer;

// A string as it goes to the file, escaped up to its first NUL and ending
// at a NUL; `text` is null when it was refused, `size` then past its room.
// `read` is how many bytes of the string come before its first NUL, where
// it was not refused. A buffer larger than the writer keeps is given back
// when this goes.
class Escaped {
public:
    Escaped(const char* text, std::size_t size, std::size_t read,
            EscapeBuffer* owner = nullptr)
        : text_(text), size_(size), read_(read), owner_(owner) {}
    XMLWRITER_HOT ~Escaped();
    Escaped(const Escaped&) = delete;
    Escaped& operator=(const Escaped&) = delete;

    const char* text() const { return text_; }
    std::size_t size() const { return size_; }
    std::size_t read() const { return read_; }

private:
    const char* text_;
    std::size_t size_;
    std::size_t read_;
    EscapeBuffer* owner_;
};

// The buffer that escaped strings pass through, at most `kept` bytes
// between strings: a string whose worst case fits goes into it, and a
// longer one takes a buffer of its own (see escapeFrom) until written.
class EscapeBuffer {
public:
    explicit EscapeBuffer(std::size_t kept, const Storage& storage = kByNew)
        : bytes_(nullptr, Release{&storage}), kept_(kept) {}

    // Escapes s for context C into at most `room` bytes; a string that needs
    // nothing replaced, as most do, is passed straight through.
    template <Context C>
    XMLWRITER_HOT Escaped escape(const std::string& s, std::size_t room) {
        return escape<C>(s.c_str(), s.c_str() + s.size(), room);
    }

    // The same from `begin` to `end`, where a NUL stands (the first is at or
    // before it). A comment that starts with ">" or "->" gets a space in
    // front, so that no reader takes "<!-->" or "<!--->" for a comment.
    template <Context C>
    XMLWRITER_HOT Escaped escape(const char* begin, const char* end, std::size_t room) {
        if (C == kComment && (begin[0] == '>' || (begin[0] == '-' && begin[1] == '>'))) {
            return escapeFrom<C>(begin, end, begin, true, room);
        }
        const char* const p = firstToReplace<C>(begin, end);
        if (ruleOf<C>(p).kind == kEnd) {
            const auto size = static_cast<std::size_t>(p - begin);
            return {begin, size, size};
        }
        return escapeFrom<C>(begin, end, p, false, room);
    }

    // The buffer tried first for a string of `bytes` bytes, its leading
    // space included: room to grow by a quarter, and the overhang.
    static constexpr std::size_t firstTry(std::size_t bytes) {
        return bytes + firstTryGrowth(bytes) + kOverhang;
    }

    std::size_t bytesHeld() const { return held_; }

    // Gives back a buffer larger than the one kept between strings.
    void releaseLong() noexcept {
        if (held_ > kept_) {
            bytes_.reset();
            held_ = 0;
        }
    }

private:
    static constexpr std::size_t firstTryGrowth(std::size_t bytes) { return bytes / 4; }

    // Whether a buffer of `size` bytes holds the worst case of a string of
    // `before` bytes escaped and `left` more to escape.
    XMLWRITER_HOT static bool holdsWorstCase(std::size_t size, std::size_t before,
                                             std::size_t left) {
        return before + kOverhang <= size &&
               left <= (size - before - kOverhang) / kLongestReplacement;
    }

    // Escapes the string from `begin` to `end`, whose first byte to replace
    // is p. One whose worst case fits the kept buffer goes there; one up to
    // twice its size into its firstTry(), counting only what that does not
    // hold (counting costs about as much as escaping); a longer one is
    // counted first, and refused before anything is built for it.
    template <Context C>
    XMLWRITER_HOT Escaped escapeFrom(const char* begin, const char* end, const char* p,
                                     bool leadingSpace, std::size_t room) {
        const std::size_t lead = leadingSpace ? 1 : 0;
        const std::size_t before = static_cast<std::size_t>(p - begin) + lead;
        if (!holdsWorstCase(held_, before, bytesLeft(p, end))) {
            // Sized by the bytes up to the first NUL, where the string ends.
            end = p + std::strlen(p);
        }
        const std::size_t left = bytesLeft(p, end);
        if (holdsWorstCase(kept_, before, left)) {
            char* const text =
                clearedToHold(before + left * kLongestReplacement + kOverhang);
            return finish(text, escapeWithin<C>(begin, end, start(text, lead)), begin);
        }
        if (before + left <= 2 * kept_ && firstTry(before + left) <= room) {
            return escapeIntoFirstTry<C>(begin, end, lead, room);
        }
        const std::size_t need =
            before + escapedSize<C>(p, end, room - std::min(room, before));
        if (need > room) {
            return {nullptr, need, 0};
        }
        char* const text = clearedToHold(need + kOverhang);
        // From the start: the clean bytes before p copy as fast as memcpy.
        return finish(text, escapeWithin<C>(begin, end, start(text, lead)), begin);
    }

    // Escapes into the first try as far as that holds, and the rest, counted,
    // into a buffer of the exact size that takes over the bytes so far.
    template <Context C>
    Escaped escapeIntoFirstTry(const char* begin, const char* end, std::size_t lead,
                               std::size_t room) {
        const std::size_t bytes = lead + bytesLeft(begin, end);
        char* const text = clearedToHold(firstTry(bytes));
        char* const out = start(text, lead);
        const std::size_t growth = firstTryGrowth(bytes);
        const Stop stop = escapeWithin<C, true>(begin, end, out, growth);
        // At the NUL, the escape is over, unless its last character outgrew
        // the first try.
        if (*stop.in == '\0' &&
            !outgrown<true>(stop.in, stop.out, aheadOf(begin, out, growth))) {
            return finish(text, stop, begin);
        }
        const auto written = static_cast<std::size_t>(stop.out - text);
        const std::size_t need =
            written + escapedSize<C>(stop.in, end, room - std::min(room, written));
        if (need > room) {
            return {nullptr, need, 0, this}; // which gives back the first try
        }
        char* const longer = regrow(need + kOverhang, written);
        return finish(longer, escapeWithin<C>(stop.in, end, longer + written), begin);
    }

    // Where the escaped bytes go in `text`: after the leading space, if any,
    // or over it.
    static char* start(char* text, std::size_t lead) {
        *text = ' ';
        return text + lead;
    }

    Escaped finish(char* text, Stop stop, const char* begin) {
        *stop.out = '\0';
        return {text, static_cast<std::size_t>(stop.out - text),
                static_cast<std::size_t>(stop.in - begin), this};
    }

    // Moves the first `keep` bytes into a new buffer of `size` bytes. Should
    // that fail the old one stays for releaseLong(): a local would not be
    // freed through a build without exceptions, which runs no destructors.
    XMLWRITER_RARE char* regrow(std::size_t size, std::size_t keep) {
        Bytes longer(allocate(size), bytes_.get_deleter());
        std::memcpy(longer.get(), bytes_.get(), keep);
        bytes_ = std::move(longer);
        held_ = size;
        return bytes_.get();
    }

    // Drops what the buffer holds and makes it hold at least `size` bytes:
    // twice its size or what is needed, up to the size kept, beyond that
    // exactly. The old buffer goes first, so that the peak holds one.
    XMLWRITER_HOT char* clearedToHold(std::size_t size) {
        if (held_ < size) {
            const std::size_t grown = std::max(size, std::min(2 * held_, kept_));
            bytes_.reset();
            held_ = 0;
            bytes_.reset(allocate(grown));
            held_ = grown;
        }
        return bytes_.get();
    }

    struct Release {
        const Storage* storage;
        void operator()(char* block) const noexcept { storage->release(block); }
    };
    using Bytes = std::unique_ptr<char[], Release>;

    char* allocate(std::size_t size) {
        return bytes_.get_deleter().storage->allocate(size);
    }

    Bytes bytes_;
    std::size_t held_ = 0; // the bytes of bytes_
    std::size_t kept_;
};

XMLWRITER_HOT Escaped::~Escaped() {
    if (owner_ != nullptr) {
        owner_->releaseLong();
    }
}

} // namespace xmlwriter_escape

#endif
