// SPDX-License-Identifier: MIT

// The writer's escaping engine, private to the library: what becomes of
// each byte in each context, the scan that finds the bytes to look at (a
// block of 16 at a time where the processor has 16-byte vectors), and the
// buffer that escaped strings pass through on their way to the file. Not
// installed; included by xmlwriter.cpp, and by the tests that check the
// engine in memory.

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

// The one place where the processor decides how strings are scanned: a
// block of 16 bytes at a time where every processor of the kind has 16-byte
// vectors (SSE2 on x86-64, NEON on little-endian AArch64), a byte at a time
// elsewhere, and everywhere when the build defines XMLWRITER_NO_BLOCK_SCAN
// (the CMake option XMLWRITER_BLOCK_SCAN=OFF), so that the byte-at-a-time
// path can be run on any machine. XMLWRITER_BLOCK_SCAN is defined where the
// block scan is built.
#if defined(XMLWRITER_NO_BLOCK_SCAN)
#elif defined(__SSE2__) || defined(_M_X64)
#define XMLWRITER_BLOCK_SCAN_SSE2 1
#define XMLWRITER_BLOCK_SCAN 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#define XMLWRITER_BLOCK_SCAN_NEON 1
#define XMLWRITER_BLOCK_SCAN 1
#include <arm_neon.h>
#endif

// For the helpers on the per-byte and per-block path, which must be inlined
// for the scan to keep its speed: a build optimised for size would leave
// them as calls, one for every block or byte.
#if defined(__GNUC__)
#define XMLWRITER_HOT inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define XMLWRITER_HOT __forceinline
#else
#define XMLWRITER_HOT inline
#endif

// For a helper on a rare path that holds a local of its own, such as the
// buffer that waits while a longer one is made: inlined, it would make a
// build with stack protection guard every call of the hot path around it.
#if defined(__GNUC__)
#define XMLWRITER_RARE __attribute__((noinline))
#elif defined(_MSC_VER)
#define XMLWRITER_RARE __declspec(noinline)
#else
#define XMLWRITER_RARE
#endif

namespace xmlwriter_escape {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Where a string goes.
enum Context { kText, kAttribute, kComment };

// What becomes of a byte in one context.
enum Kind : std::uint8_t {
    kPlain,     // written as it is
    kReplaced,  // always written as the rule's text
    kLookAhead, // replaced or not by what follows it: see lookAhead()
    kEnd,       // the NUL that ends the string
};

// The rule for one byte, eight bytes in all, so that a replacement is copied
// whole by one fixed-size copy and then counted by its size.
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

// For each context, the rule of every byte.
//
// Control bytes other than tab, line feed and carriage return, and U+FFFE
// and U+FFFF (EF BF BE and EF BF BF), cannot appear in an XML document in
// any form, so they become U+FFFD everywhere. In texts and attribute values
// markup characters become references, and so does a carriage return, which
// a parser would read back as a line feed; in attribute values a raw tab or
// line feed would be read back as a space. In a comment a space goes after
// every hyphen that another hyphen follows or that ends the text, so "--"
// never appears and the closing "-->" is never reached early.
constexpr std::array<Rules, 3> kRules = [] {
    std::array<Rules, 3> rules{};
    for (Rules& r : rules) {
        r[0] = {kEnd, 0, {}};
        for (std::size_t c = 1; c < 0x20; ++c) {
            if (c != '\t' && c != '\n' && c != '\r') {
                r[c] = replacedBy(kReplacementCharacter);
            }
        }
        r[0xEF] = {kLookAhead, 0, {}};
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

// The longest replacement, "&quot;": no byte grows by more when escaped.
constexpr std::size_t kLongestReplacement = std::tuple_size_v<decltype(Rule::text)>;

// The bytes that the block scan takes at a time, and the length from which
// a string is escaped a block at a time: a shorter one, such as a text
// dense in markup, goes faster byte by byte.
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kBlockEscapeMinimum = 64;

// The bytes past an escaped string that escaping may write: its NUL, the
// rest of a replacement copied at its fixed size, or of a block copied
// whole. The same on every processor, so that the buffers are too.
constexpr std::size_t kOverhang = kBlockSize;

// The bytes from p to `end`, which is not before it.
XMLWRITER_HOT std::size_t bytesLeft(const char* p, const char* end) {
    return static_cast<std::size_t>(end - p);
}

template <Context C> XMLWRITER_HOT const Rule& ruleOf(const char* p) {
    return kRules[C][static_cast<unsigned char>(*p)];
}

// What a kLookAhead byte and the bytes it takes with it are written as.
struct Replacement {
    std::string_view text; // empty when the byte is written as it is
    std::size_t length;    // the bytes of the string it stands for
};

// A hyphen in a comment gets a space after it when another hyphen or the
// end follows; EF BF BE and EF BF BF, U+FFFE and U+FFFF, become U+FFFD.
// Each case checks its own lead byte, so that a byte sent here by mistake
// is written as it is.
template <Context C> XMLWRITER_HOT Replacement lookAhead(const char* p) {
    if (C == kComment && *p == '-') {
        // "- " with its NUL is as long as the longest.
        return {p[1] == '-' || p[1] == '\0' ? "- " : "", 1};
    }
    const auto byte = [p](int i) { return static_cast<unsigned char>(p[i]); };
    if (byte(0) == 0xEF && byte(1) == 0xBF && (byte(2) & 0xFEu) == 0xBEu) {
        return {kReplacementCharacter, 3};
    }
    return {{}, 1};
}

// The longest text that lookAhead() gives, each held in storage of at least
// this size.
constexpr std::size_t kLongestLookAhead = kReplacementCharacter.size();

// Whether the byte at p is written as something else.
template <Context C> XMLWRITER_HOT bool isReplaced(const char* p) {
    const Rule& rule = ruleOf<C>(p);
    return rule.kind == kReplaced ||
           (rule.kind == kLookAhead && !lookAhead<C>(p).text.empty());
}

// How many bytes the byte at p adds when escaped: a replaced byte its
// replacement's size less one.
template <Context C> XMLWRITER_HOT std::size_t growthAt(const char* p) {
    const Rule& rule = ruleOf<C>(p);
    if (rule.kind == kLookAhead) {
        const Replacement replacement = lookAhead<C>(p);
        return replacement.text.empty() ? 0
                                        : replacement.text.size() - replacement.length;
    }
    return rule.kind == kReplaced ? rule.size - std::size_t{1} : 0;
}

// Writes the byte at p escaped to `out`, and returns the bytes of the
// string it stands for: 0 for the NUL at the end. A plain byte is copied.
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
            // Copied at the size of the longest, the rest left to the
            // overhang, so that the copy is a fixed move of a few bytes.
            std::memcpy(out, replacement.text.data(), kLongestLookAhead);
            out += replacement.text.size();
            return replacement.length;
        }
    }
    *out++ = *p;
    return 1;
}

// The block scan, over a few primitives that each processor supplies on a
// block of 16 bytes: load and store it, a block of one byte repeated,
// compare each byte for equality or for being at most another, or,
// and-not, the marks of a compare as bits and the lowest of them. A block is
// read only where the string has 16 bytes left before its end, so nothing
// outside it is read.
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
XMLWRITER_HOT Block butNot(Block x, Block y) { return _mm_andnot_si128(y, x); }

// The marks of a block as bits, one for each byte, the lowest for the first.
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
XMLWRITER_HOT Block butNot(Block x, Block y) { return vbicq_u8(x, y); }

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
// For a block, every byte set where that of x is not plain in context C: a
// byte that the rules replace or look at more closely, or NUL. A test holds
// it to the rule table for every byte at every position; a byte it marked
// that the rules leave plain would cost time only, as escapeOne() copies it.
template <Context C> XMLWRITER_HOT Block specials(Block x) {
    const auto is = [x](char byte) { return equal(x, repeated(byte)); };
    // Bytes that differ in one bit alone, matched at once with it set.
    const auto either2 = [x](char bit, char both) {
        return equal(either(x, repeated(bit)), repeated(both));
    };
    // NUL and the control bytes, all at most 0x1F.
    const Block controls = atMost(x, repeated('\x1F'));
    const Block angles = either2('\x02', '>'); // "<" and ">"
    const Block lead = is('\xEF');             // of U+FFFE and U+FFFF
    if constexpr (C == kText) {
        return either(butNot(controls, either(is('\t'), is('\n'))),
                      either(either(is('&'), angles), lead));
    } else if constexpr (C == kAttribute) {
        const Block quoteOrAmpersand = either2('\x04', '&');
        return either(either(controls, quoteOrAmpersand), either(angles, lead));
    } else {
        // Tab and carriage return, one bit apart, and line feed.
        const Block plainControls = either(either2('\x04', '\r'), is('\n'));
        return either(butNot(controls, plainControls), either(is('-'), lead));
    }
}

// The bytes of the block at p that are not plain in context C, as bits.
template <Context C> XMLWRITER_HOT Bits specialBits(const char* p) {
    return bitsOf(specials<C>(load(p)));
}

// The position in its block of the byte of the lowest bit.
XMLWRITER_HOT unsigned positionOf(Bits bits) { return lowestBit(bits) / kBitsPerByte; }

// `bits` without those of the bytes before position `done`.
XMLWRITER_HOT Bits bitsFrom(Bits bits, unsigned done) {
    return done < kBlockSize ? bits & (~Bits{0} << (done * kBitsPerByte)) : 0;
}
#endif

// The first byte from p on that is not plain in context C: one to replace,
// one to look at more closely, or the NUL that ends the string, which is at
// `end` at the latest.
template <Context C>
XMLWRITER_HOT const char* findSpecial(const char* p, [[maybe_unused]] const char* end) {
#ifdef XMLWRITER_BLOCK_SCAN
    for (; bytesLeft(p, end) >= kBlockSize; p += kBlockSize) {
        const Bits bits = specialBits<C>(p);
        if (bits != 0) {
            return p + positionOf(bits);
        }
    }
#endif
    while (ruleOf<C>(p).kind == kPlain) {
        ++p;
    }
    return p;
}

// The bytes that the string from p to `end`, its first NUL, takes once
// escaped: its own, and what each byte grows by. The count stops as soon as
// it passes `room`, with a result past it.
template <Context C>
std::size_t escapedSize(const char* p, const char* end, std::size_t room) {
    std::size_t size = bytesLeft(p, end);
#ifdef XMLWRITER_BLOCK_SCAN
    for (; bytesLeft(p, end) >= kBlockSize && size <= room; p += kBlockSize) {
        for (Bits bits = specialBits<C>(p); bits != 0; bits &= bits - 1) {
            size += growthAt<C>(p + positionOf(bits));
        }
    }
#endif
    for (; p < end && size <= room; ++p) {
        size += growthAt<C>(p);
    }
    return size;
}

// Where an escape stopped: the first byte of the string not yet escaped,
// null once it is all escaped, and where the escaped bytes end.
struct Stop {
    const char* in;
    char* out;
};

// Escapes the string from p to its NUL, which is at `end` at the latest,
// into `out`; a string of kBlockEscapeMinimum bytes or more is escaped a
// block at a time where the processor has vectors. `out` has room for the
// escaped bytes and kOverhang more. `Bounded`, the escape stops as soon as
// a byte has made the escaped bytes outgrow those read by more than
// `growth`: then it wrote no more than `growth` and kOverhang bytes past as
// many as the string has to `end`. Where it stops is the same on every
// processor.
template <Context C, bool Bounded = false>
Stop escapeWithin(const char* p, const char* end, char* out,
                  [[maybe_unused]] std::size_t growth = 0) {
    // How far the escaped bytes may run ahead of those read, as addresses:
    // the difference wraps around alike on both sides of the compare.
    const auto address = [](const void* at) {
        return reinterpret_cast<std::uintptr_t>(at);
    };
    const std::uintptr_t ahead = address(out) - address(p) + growth;
    const auto outgrown = [ahead, address](const char* at, const char* to) {
        return Bounded && address(to) - address(at) > ahead;
    };
#ifdef XMLWRITER_BLOCK_SCAN
    if (bytesLeft(p, end) >= kBlockEscapeMinimum) {
        do {
            // The block goes to `out` whole, so that its plain bytes up to
            // the first to look at are in place at once, and so does each
            // run of bytes between two to look at, as a block from where the
            // run starts. The step ends after the block's last byte to look
            // at and what that takes with it.
            const Block block = load(p);
            store(out, block);
            Bits bits = bitsOf(specials<C>(block));
            if (bits == 0) {
                p += kBlockSize;
                out += kBlockSize;
                continue;
            }
            unsigned done = positionOf(bits); // the bytes of the block written
            out += done;
            do {
                const unsigned next = positionOf(bits);
                if (bytesLeft(p + done, end) >= kBlockSize) {
                    store(out, load(p + done));
                    out += next - done;
                    done = next;
                }
                for (; done < next; ++done) {
                    *out++ = p[done];
                }
                const std::size_t length = escapeOne<C>(p + done, out);
                if (length == 0) {
                    return {nullptr, out};
                }
                done += static_cast<unsigned>(length);
                if (outgrown(p + done, out)) {
                    return {p + done, out};
                }
                bits = bitsFrom(bits, done);
            } while (bits != 0);
            p += done;
        } while (bytesLeft(p, end) >= kBlockSize);
    }
#endif
    for (;;) {
        while (ruleOf<C>(p).kind == kPlain) {
            *out++ = *p++;
        }
        const std::size_t length = escapeOne<C>(p, out);
        if (length == 0) {
            return {nullptr, out};
        }
        p += length;
        if (outgrown(p, out)) {
            return {p, out};
        }
    }
}

template <Context C> char* escapeTo(const char* p, const char* end, char* out) {
    return escapeWithin<C>(p, end, out).out;
}

// Where an escape buffer's blocks come from and go: operator new[] and
// delete[] in the writer. A test may have them placed where it can see
// whether anything is written past their ends.
struct Storage {
    char* (*allocate)(std::size_t size);
    void (*release)(char* block) noexcept;
};

inline char* allocateByNew(std::size_t size) { return new char[size]; }
inline void releaseByDelete(char* block) noexcept { delete[] block; }
inline constexpr Storage kByNew{allocateByNew, releaseByDelete};

class EscapeBuffer;

// A string as it goes to the file: its bytes up to its first NUL, with every
// character that needs it replaced, ending at a NUL. `text` is null when the
// string was refused, too long for its room once escaped; `size` is then
// past the room. A string escaped into a buffer larger than the writer
// keeps gives that buffer back when this goes.
class Escaped {
public:
    Escaped(const char* text, std::size_t size, EscapeBuffer* owner = nullptr)
        : text_(text), size_(size), owner_(owner) {}
    XMLWRITER_HOT ~Escaped();
    Escaped(const Escaped&) = delete;
    Escaped& operator=(const Escaped&) = delete;

    const char* text() const { return text_; }
    std::size_t size() const { return size_; }

private:
    const char* text_;
    std::size_t size_;
    EscapeBuffer* owner_;
};

// The buffer that escaped strings pass through. Between strings it holds at
// most `kept` bytes: a string short enough goes into it with room for its
// worst case, and the buffer grows to what such a string needs. A longer
// one takes a buffer of its own (see escapeFrom), which replaces this one,
// and gives it back once written.
class EscapeBuffer {
public:
    explicit EscapeBuffer(std::size_t kept, const Storage& storage = kByNew)
        : bytes_(nullptr, Release{&storage}), kept_(kept) {}

    // Escapes s for context C, to take at most `room` bytes. A string that
    // needs nothing replaced, as most do, is only scanned, and passed
    // straight through.
    template <Context C>
    XMLWRITER_HOT Escaped escape(const std::string& s, std::size_t room) {
        return escape<C>(s.c_str(), s.c_str() + s.size(), room);
    }

    // The same for the bytes from `begin` to `end`, where a NUL stands, as
    // it does at the end of a string's c_str(); the first NUL is at or
    // before it. A comment that starts with ">" or "->" gets a space in
    // front, so that no reader takes "<!-->" or "<!--->" for a whole
    // comment.
    template <Context C>
    XMLWRITER_HOT Escaped escape(const char* begin, const char* end, std::size_t room) {
        if (C == kComment && (begin[0] == '>' || (begin[0] == '-' && begin[1] == '>'))) {
            return escapeFrom<C>(begin, end, begin, true, room);
        }
        for (const char* p = begin;; ++p) {
            p = findSpecial<C>(p, end);
            if (ruleOf<C>(p).kind == kEnd) {
                return {begin, static_cast<std::size_t>(p - begin)};
            }
            if (isReplaced<C>(p)) {
                return escapeFrom<C>(begin, end, p, false, room);
            }
        }
    }

    // The buffer tried first for a string of `bytes` bytes, its leading
    // space included: room for its bytes to grow by a quarter, and for the
    // overhang of the byte that passed that.
    static constexpr std::size_t firstTry(std::size_t bytes) {
        return bytes + firstTryGrowth(bytes) + kOverhang;
    }

    // The bytes the buffer holds now.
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
    static bool holdsWorstCase(std::size_t size, std::size_t before, std::size_t left) {
        return before + kOverhang <= size &&
               left <= (size - before - kOverhang) / kLongestReplacement;
    }

    // Escapes the string from `begin` to `end`, from p, its first byte to
    // replace, on: a space goes in front with `leadingSpace`. A string whose
    // worst case fits the kept buffer goes there at once. One no longer than
    // twice the kept buffer goes into a buffer of firstTry() of its size, as
    // far as that holds, and only the rest is counted, for a buffer of its
    // exact escaped size: most such strings need few replacements, and
    // counting costs about as much as escaping. Any longer string is counted
    // whole first, so that one too long for its room is refused before
    // anything is built for it.
    template <Context C>
    XMLWRITER_HOT Escaped escapeFrom(const char* begin, const char* end, const char* p,
                                     bool leadingSpace, std::size_t room) {
        const std::size_t lead = leadingSpace ? 1 : 0;
        const std::size_t before = static_cast<std::size_t>(p - begin) + lead;
        if (!holdsWorstCase(held_, before, bytesLeft(p, end))) {
            // A buffer is made to the bytes up to the string's first NUL,
            // where it ends, whatever the caller's string holds past it.
            end = p + std::strlen(p);
        }
        const std::size_t left = bytesLeft(p, end);
        if (holdsWorstCase(kept_, before, left)) {
            char* const text =
                clearedToHold(before + left * kLongestReplacement + kOverhang);
            return finish(text, escapeTo<C>(begin, end, start(text, lead)));
        }
        if (before + left <= 2 * kept_ && firstTry(before + left) <= room) {
            return escapeIntoFirstTry<C>(begin, end, lead, room);
        }
        const std::size_t need =
            before + escapedSize<C>(p, end, room - std::min(room, before));
        if (need > room) {
            return {nullptr, need};
        }
        char* const text = clearedToHold(need + kOverhang);
        // From the start: escapeTo() copies the clean bytes before p as fast
        // as a copy call would, and faster when they are few.
        return finish(text, escapeTo<C>(begin, end, start(text, lead)));
    }

    // Escapes the string into its first try as far as that holds, and the
    // rest, counted, into a buffer of the exact escaped size that takes over
    // the bytes escaped so far.
    template <Context C>
    Escaped escapeIntoFirstTry(const char* begin, const char* end, std::size_t lead,
                               std::size_t room) {
        const std::size_t bytes = lead + bytesLeft(begin, end);
        char* const text = clearedToHold(firstTry(bytes));
        const Stop stop =
            escapeWithin<C, true>(begin, end, start(text, lead), firstTryGrowth(bytes));
        if (stop.in == nullptr) {
            return finish(text, stop.out);
        }
        const auto written = static_cast<std::size_t>(stop.out - text);
        const std::size_t need =
            written + escapedSize<C>(stop.in, end, room - std::min(room, written));
        if (need > room) {
            return {nullptr, need, this}; // which gives back the first try
        }
        char* const longer = regrow(need + kOverhang, written);
        return finish(longer, escapeTo<C>(stop.in, end, longer + written));
    }

    // Where the escaped bytes go in `text`, after the leading space if any.
    static char* start(char* text, std::size_t lead) {
        if (lead != 0) {
            *text = ' ';
        }
        return text + lead;
    }

    Escaped finish(char* text, char* end) {
        *end = '\0';
        return {text, static_cast<std::size_t>(end - text), this};
    }

    // Moves the first `keep` bytes of the buffer into a new one of `size`
    // bytes, which replaces it. Both are held while the bytes move. When the
    // new one cannot be had the old one stays in place, for the writer to
    // give back (releaseLong) once its operation has failed: a local would
    // not be given back where the exception passes through a build without
    // exceptions, which runs no destructor on the way.
    XMLWRITER_RARE char* regrow(std::size_t size, std::size_t keep) {
        Bytes longer(allocate(size), bytes_.get_deleter());
        std::memcpy(longer.get(), bytes_.get(), keep);
        bytes_ = std::move(longer);
        held_ = size;
        return bytes_.get();
    }

    // Drops what the buffer holds and makes it hold at least `size` bytes,
    // which it returns. It grows to twice its size, or to what is needed
    // where that is more, and no further than the size kept; a longer
    // buffer is made to the measure of its string. The old buffer goes
    // before the new one is made, so that at the peak the writer holds just
    // the one it needs.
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
