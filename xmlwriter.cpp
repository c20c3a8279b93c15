// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// printf counts the bytes of one call in an int, so a fragment longer than
// this cannot be written with a result that tells whether all of it went out.
constexpr std::size_t kLongestFragment = INT_MAX;

// The escape buffer is kept from call to call up to this size, so that
// ordinary strings are escaped without allocating; a larger one, made to the
// measure of one long string, is given back once the string is written.
constexpr std::size_t kKeptScratch = std::size_t{64} * 1024;

// The attribute queue and the stack of open names keep room for this many
// strings between calls; the room that a long run of attributes or deep
// nesting made is given back once it is no longer used.
constexpr std::size_t kKeptStrings = 64;

// A stored string keeps at most this much room beyond the bytes it writes.
constexpr std::size_t kKeptSlack = 64;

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
        for (int c = 1; c < 0x20; ++c) {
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

// For each context, how many bytes each byte grows by when escaped: a
// replaced byte by its replacement's size less one. U+FFFE and U+FFFF take
// as many bytes as U+FFFD, and a hyphen's space in a comment depends on what
// follows it, so all of those count as 0 here.
constexpr std::array<std::array<std::uint8_t, 256>, 3> kGrowth = [] {
    std::array<std::array<std::uint8_t, 256>, 3> growth{};
    for (const Context context : {kText, kAttribute, kComment}) {
        for (std::size_t c = 0; c < 256; ++c) {
            const Rule& rule = kRules[context][c];
            growth[context][c] =
                rule.kind == kReplaced ? static_cast<std::uint8_t>(rule.size - 1) : 0;
        }
    }
    return growth;
}();

// The bytes past an escaped string that escaping may write: its NUL, the
// rest of a replacement copied at its fixed size, or of a block of 16 bytes
// copied whole.
constexpr std::size_t kOverhang = 16;

inline const Rule& ruleOf(Context context, const char* p) {
    return kRules[context][static_cast<unsigned char>(*p)];
}

// What the character at p, a kLookAhead byte, is written as, with `length`
// set to the bytes it replaces; empty when it goes out unchanged: a hyphen
// in a comment gets a space after it when another hyphen or the end follows,
// and EF starts U+FFFE or U+FFFF when BF BE or BF BF follows.
inline std::string_view lookAhead(const char* p, std::size_t& length) {
    length = 1;
    if (*p == '-') {
        return p[1] == '-' || p[1] == '\0' ? "- " : std::string_view();
    }
    if (static_cast<unsigned char>(p[1]) == 0xBF &&
        (static_cast<unsigned char>(p[2]) & 0xFEu) == 0xBEu) {
        length = 3;
        return kReplacementCharacter;
    }
    return {};
}

// The first byte from p on that is not plain in context C, found one byte at
// a time.
template <Context C> inline const char* findSpecialBytewise(const char* p) {
    while (ruleOf(C, p).kind == kPlain) {
        ++p;
    }
    return p;
}

// Copies the plain bytes from p on to `out`, one at a time, and returns the
// first byte that is not plain.
template <Context C> inline const char* copyPlainBytewise(const char* p, char*& out) {
    while (ruleOf(C, p).kind == kPlain) {
        *out++ = *p++;
    }
    return p;
}

// Long strings are scanned a block of 16 bytes at a time where every
// processor of the kind has 16-byte vectors: SSE2 on x86-64, NEON on
// AArch64. The rest of a string too short for a block, and every string
// elsewhere, is scanned a byte at a time. A block is read only where the
// string has 16 bytes left before its end, so nothing outside it is read.
#if defined(__SSE2__) || defined(_M_X64)
#define XMLWRITER_BLOCK_SCAN 1

using Block = __m128i;

inline Block loadBlock(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void storeBlock(char* out, Block block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}

// For a block, every byte set where that of x is not plain in context C: a
// byte that the rules replace or look at more closely, or NUL.
template <Context C> inline Block specials(Block x) {
    const auto is = [x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    // The control bytes, those whose unsigned minimum with 0x1F is themselves.
    Block special = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    if (C != kAttribute) {
        special = _mm_andnot_si128(_mm_or_si128(is('\t'), is('\n')), special);
    }
    if (C == kComment) {
        special = _mm_andnot_si128(is('\r'), special);
        special = _mm_or_si128(special, is('-'));
    } else {
        // "<" and ">", 3C and 3E, are the bytes that are 3E with bit 1 set.
        const Block angle =
            _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
        special = _mm_or_si128(special, _mm_or_si128(is('&'), angle));
    }
    if (C == kAttribute) {
        special = _mm_or_si128(special, is('"'));
    }
    return _mm_or_si128(special, is('\xEF'));
}

// The marks of a block as bits, one for each byte, the lowest for the first.
using Bits = unsigned;
constexpr unsigned kBitsPerByte = 1;

inline Bits bitsOf(Block marks) { return static_cast<Bits>(_mm_movemask_epi8(marks)); }

inline unsigned lowestBit(Bits bits) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(bits));
#else
    unsigned long index;
    _BitScanForward(&index, bits);
    return static_cast<unsigned>(index);
#endif
}

#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#define XMLWRITER_BLOCK_SCAN 1

using Block = uint8x16_t;

inline Block loadBlock(const char* p) {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
}

inline void storeBlock(char* out, Block block) {
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), block);
}

template <Context C> inline Block specials(Block x) {
    const auto is = [x](char c) {
        return vceqq_u8(x, vdupq_n_u8(static_cast<std::uint8_t>(c)));
    };
    Block special = vcleq_u8(x, vdupq_n_u8(0x1F));
    if (C != kAttribute) {
        special = vbicq_u8(special, vorrq_u8(is('\t'), is('\n')));
    }
    if (C == kComment) {
        special = vbicq_u8(special, is('\r'));
        special = vorrq_u8(special, is('-'));
    } else {
        const Block angle = vceqq_u8(vorrq_u8(x, vdupq_n_u8(2)), vdupq_n_u8('>'));
        special = vorrq_u8(special, vorrq_u8(is('&'), angle));
    }
    if (C == kAttribute) {
        special = vorrq_u8(special, is('"'));
    }
    return vorrq_u8(special, is('\xEF'));
}

// Each byte's mark narrowed to four bits, of which the lowest is kept.
using Bits = std::uint64_t;
constexpr unsigned kBitsPerByte = 4;

inline Bits bitsOf(Block marks) {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(marks), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111u;
}

inline unsigned lowestBit(Bits bits) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
}
#endif

#ifdef XMLWRITER_BLOCK_SCAN
// The bytes of the block at p that are not plain in context C, as bits.
template <Context C> inline Bits specialBits(const char* p) {
    return bitsOf(specials<C>(loadBlock(p)));
}

// The position in its block of the byte of the lowest bit.
inline unsigned positionOf(Bits bits) { return lowestBit(bits) / kBitsPerByte; }

// `bits` without those of the bytes before position `done`.
inline Bits bitsFrom(Bits bits, unsigned done) {
    return done < 16 ? bits & (~Bits{0} << (done * kBitsPerByte)) : 0;
}
#endif

// The first byte from p on that is not plain in context C: one to replace,
// one to look at more closely, or the NUL that ends the string, which is at
// `end` at the latest.
template <Context C>
const char* findSpecial(const char* p, [[maybe_unused]] const char* end) {
#ifdef XMLWRITER_BLOCK_SCAN
    for (; end - p >= 16; p += 16) {
        const Bits bits = specialBits<C>(p);
        if (bits != 0) {
            return p + positionOf(bits);
        }
    }
#endif
    return findSpecialBytewise<C>(p);
}

// How many bytes the byte at p grows by when escaped.
template <Context C> inline std::size_t growthAt(const char* p) {
    const auto c = static_cast<unsigned char>(*p);
    if (C == kComment && c == '-' && (p[1] == '-' || p[1] == '\0')) {
        return 1;
    }
    return kGrowth[C][c];
}

// The bytes that the string from p to `end`, its first NUL, takes once
// escaped: its own, and what each byte grows by. The count stops as soon as
// it passes `room`, with a result past it.
template <Context C>
std::size_t escapedSize(const char* p, const char* end, std::size_t room) {
    std::size_t size = static_cast<std::size_t>(end - p);
#ifdef XMLWRITER_BLOCK_SCAN
    for (; end - p >= 16 && size <= room; p += 16) {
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

// Writes the byte at p, one that is not plain, escaped to `out`, and
// returns the bytes of the string it stands for: 0 for the NUL at the end.
template <Context C> inline std::size_t escapeOne(const char* p, char*& out) {
    const Rule& rule = ruleOf(C, p);
    if (rule.kind == kReplaced) {
        std::memcpy(out, rule.text.data(), rule.text.size());
        out += rule.size;
        return 1;
    }
    if (rule.kind == kEnd) {
        return 0;
    }
    std::size_t length = 1;
    const std::string_view replacement = lookAhead(p, length);
    if (replacement.empty()) {
        *out++ = *p;
    } else {
        out = std::copy(replacement.begin(), replacement.end(), out);
    }
    return length;
}

// Escapes the string from p to its NUL into `out` and returns where the
// escaped bytes end; `out` has room for them and kOverhang more. Each block
// goes to `out` whole, so that its plain bytes up to the first to replace
// are in place at once, and so does each run of bytes between two to
// replace, as a block from where the run starts.
template <Context C>
char* escapeTo(const char* p, [[maybe_unused]] const char* end, char* out) {
#ifdef XMLWRITER_BLOCK_SCAN
    const bool blocks = end - p >= 64;
    // A short string, such as a text dense in markup, goes faster byte by
    // byte.
    while (blocks && end - p >= 16) {
        const Block block = loadBlock(p);
        storeBlock(out, block);
        Bits bits = bitsOf(specials<C>(block));
        if (bits == 0) {
            p += 16;
            out += 16;
            continue;
        }
        unsigned done = positionOf(bits); // the bytes of the block written
        out += done;
        do {
            const unsigned next = positionOf(bits);
            if (end - (p + done) >= 16) {
                storeBlock(out, loadBlock(p + done));
                out += next - done;
                done = next;
            }
            for (; done < next; ++done) {
                *out++ = p[done];
            }
            const std::size_t length = escapeOne<C>(p + done, out);
            if (length == 0) {
                return out;
            }
            done += static_cast<unsigned>(length);
            bits = bitsFrom(bits, done);
        } while (bits != 0);
        p += done;
    }
#endif
    for (;;) {
        p = copyPlainBytewise<C>(p, out);
        const std::size_t length = escapeOne<C>(p, out);
        if (length == 0) {
            return out;
        }
        p += length;
    }
}

// Makes the escape buffer hold at least `size` bytes, none of them kept, and
// returns it. The old buffer goes before the new one is made, so that at the
// peak the writer holds just the one it needs.
char* reserveScratch(std::unique_ptr<char[]>& scratch, std::size_t& scratchSize,
                     std::size_t size) {
    if (scratchSize < size) {
        scratch.reset();
        scratchSize = 0;
        scratch.reset(new char[size]);
        scratchSize = size;
    }
    return scratch.get();
}

// Gives back an escape buffer that a long string made large.
void releaseLongScratch(std::unique_ptr<char[]>& scratch, std::size_t& scratchSize) {
    if (scratchSize > kKeptScratch) {
        scratch.reset();
        scratchSize = 0;
    }
}

// A string as it goes to the file: its bytes up to its first NUL, with every
// character that needs it replaced, ending at a NUL. `text` is null when the
// string is too long for the room its fragment leaves, and `size` is then
// past that room.
struct Escaped {
    const char* text;
    std::size_t size;
};

// The room that a fragment with `fixed` bytes of its own leaves for a string.
std::size_t roomAfter(std::size_t fixed) {
    return fixed < kLongestFragment ? kLongestFragment - fixed : 0;
}

// Escapes s, from p on, into the buffer: p is the first byte to replace, and
// with `leadingSpace` a space goes in front. A short string goes into the
// buffer kept between calls, with room for the worst case; a long one into a
// buffer made to its exact escaped size, which is counted first, so that a
// string too long for a fragment with `fixed` bytes of its own is refused
// before anything is built for it.
template <Context C>
Escaped escapeFrom(const std::string& s, const char* p, bool leadingSpace,
                   std::size_t fixed, std::unique_ptr<char[]>& scratch,
                   std::size_t& scratchSize) {
    const char* const begin = s.c_str();
    const char* const end = begin + s.size(); // the first NUL is at or before it
    const auto clean = static_cast<std::size_t>(p - begin);
    const auto left = static_cast<std::size_t>(end - p);
    const std::size_t lead = leadingSpace ? 1 : 0;
    std::size_t size = 0; // what the buffer needs, but for kOverhang
    if (clean <= kKeptScratch && left <= kKeptScratch &&
        lead + clean + left * kLongestReplacement + kOverhang <= kKeptScratch) {
        size = lead + clean + left * kLongestReplacement;
        size = std::max(size, std::min(2 * scratchSize, kKeptScratch - kOverhang));
    } else {
        const std::size_t room = roomAfter(fixed);
        size = lead + clean +
               escapedSize<C>(p, p + std::strlen(p), room - std::min(room, lead + clean));
        if (size > room) {
            return {nullptr, size};
        }
    }
    char* const buffer = reserveScratch(scratch, scratchSize, size + kOverhang);
    char* out = buffer;
    if (leadingSpace) {
        *out++ = ' ';
    }
    // From the start: escapeTo() copies the clean bytes before p as fast
    // as a copy call would, and faster when they are few.
    out = escapeTo<C>(begin, end, out);
    *out = '\0';
    return {buffer, static_cast<std::size_t>(out - buffer)};
}

// Escapes s for context C, to go into a fragment with `fixed` bytes of its
// own. A string that needs nothing replaced, as most do, is only scanned,
// and passed straight through. Inline, as every text, value and comment goes
// through it: inlined into its callers it measured 2% faster on plain
// records.
template <Context C>
inline Escaped escape(const std::string& s, std::size_t fixed,
                      std::unique_ptr<char[]>& scratch, std::size_t& scratchSize) {
    const char* const begin = s.c_str();
    // A comment that starts with ">" or "->" gets a space in front, so that
    // no reader takes "<!-->" or "<!--->" for a whole comment.
    if (C == kComment && (begin[0] == '>' || (begin[0] == '-' && begin[1] == '>'))) {
        return escapeFrom<C>(s, begin, true, fixed, scratch, scratchSize);
    }
    const char* const end = begin + s.size(); // the first NUL is at or before it
    for (const char* p = begin;; ++p) {
        p = findSpecial<C>(p, end);
        const Rule& rule = ruleOf(C, p);
        if (rule.kind == kEnd) {
            return {begin, static_cast<std::size_t>(p - begin)};
        }
        std::size_t length = 1;
        if (rule.kind == kReplaced || !lookAhead(p, length).empty()) {
            return escapeFrom<C>(s, p, false, fixed, scratch, scratchSize);
        }
    }
}

// Cuts a string that the writer stores at its first NUL, where what is
// written of it ends, and gives back the room it holds beyond that when the
// room is large: a string cut short, or one moved in with room to spare.
void cutAtNul(std::string& s) {
    const std::size_t length = std::strlen(s.c_str());
    if (length != s.size()) {
        s.resize(length);
    }
    if (s.capacity() - s.size() > kKeptSlack) {
        s.shrink_to_fit();
    }
}

// Makes one formatted call, `write`, that is due to write `length` bytes,
// and sets `failed` for good unless all of them went out. The call can fail
// by its result alone, with the stream's error flag clear, so the result is
// checked. A fragment too long for printf to count is not written at all.
// The length is counted in 64 bits, which the parts of a fragment cannot
// pass even where a size is 32 bits.
template <typename Write>
void writeChecked(bool& failed, std::uint64_t length, Write write) {
    if (length > kLongestFragment) {
        failed = true;
        return;
    }
    const int result = write();
    if (result < 0 || static_cast<std::uint64_t>(result) != length) {
        failed = true;
    }
}

// Runs one operation of the writer. An exception from it, a failed
// allocation, goes on to the caller, and marks the writer failed for good:
// the file no longer holds what the calls described.
template <typename Operation> void failOnThrow(bool& failed, Operation operation) {
    try {
        operation();
    } catch (...) {
        failed = true;
        throw;
    }
}

// The one-character fragments (line break, tab, ">") are written through the
// compiler's built-in fprintf where it has one, which compiles to the very
// call that a plain fprintf of them becomes: a write of one character. With
// _FORTIFY_SOURCE, fprintf is the C library's checked wrapper, which g++
// folds so only in its GNU modes; in strict ISO mode each of these stayed a
// whole checked formatted call, which made plain records 1.4 times as slow
// and deep documents 2.5 times. A format without conversions has nothing
// for the check to guard.
#if defined(__GNUC__)
#define FPRINTF_FIXED __builtin_fprintf
#else
#define FPRINTF_FIXED fprintf
#endif

// Starts a construct on a new line, `level` tabs deep.
void startLine(FILE* file, std::int32_t level) {
    FPRINTF_FIXED(file, "\n");
    for (std::int32_t i = 0; i < level; ++i) {
        FPRINTF_FIXED(file, "\t");
    }
}

} // namespace

xmlwriter::xmlwriter(std::string sFileName)
    : fileName(std::move(sFileName)), outputFile(nullptr), indentLevel(0) {
    // The buffer comes first, so that nothing is left open if it cannot be
    // had.
    streamBuffer.reset(new char[kStreamBufferSize]);
    // Binary mode, so that a line break is one line feed on every system.
    outputFile = fopen(fileName.c_str(), "wb");
    if (outputFile == nullptr) {
        streamBuffer.reset();
        std::cout << "Unable to open output file";
        return;
    }
    // The writer owns its stream and is used by one thread: a large buffer
    // and no locking on each write.
    setvbuf(outputFile, streamBuffer.get(), _IOFBF, kStreamBufferSize);
#ifdef __GLIBC__
    __fsetlocking(outputFile, FSETLOCKING_BYCALLER);
#endif
    writeChecked(writeFailed, 39, [this] { // the declaration's bytes
        return fprintf(outputFile, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    });
}

xmlwriter::~xmlwriter() {
    if (outputFile != nullptr) {
        fclose(outputFile);
    }
}

void xmlwriter::Createtag(std::string sTag) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // The name is kept as it is written, so that its end tag need not
        // measure it again.
        cutAtNul(sTag);
        OpenStartTag(sTag, sTag.size());
        FPRINTF_FIXED(outputFile, ">");
        openTags.push(std::move(sTag));
        ++indentLevel;
        deepestOpen = std::max(deepestOpen, openTags.size());
    });
}

void xmlwriter::CloseLasttag() {
    if (outputFile == nullptr || openTags.empty()) {
        return;
    }
    --indentLevel;
    startLine(outputFile, indentLevel);
    const std::string& name = openTags.top();
    writeChecked(writeFailed, std::uint64_t{3} + name.size(),
                 [&] { return fprintf(outputFile, "</%s>", name.c_str()); });
    openTags.pop();
    if (deepestOpen > kKeptStrings && openTags.size() <= deepestOpen / 4) {
        TrimOpenTags();
    }
}

// A writer without file never opens an element, so there is nothing to close.
void xmlwriter::CloseAlltags() {
    while (!openTags.empty()) {
        CloseLasttag();
    }
}

// Every string is taken by value, as the interface promises the writer's own
// copies, even where a call only reads it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::CreateChild(std::string sTag, std::string sValue) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        const std::size_t nameBytes = std::strlen(sTag.c_str());
        OpenStartTag(sTag, nameBytes);
        const Escaped text = escape<kText>(sValue, 4 + nameBytes, scratch, scratchSize);
        writeChecked(writeFailed, std::uint64_t{4} + text.size + nameBytes, [&] {
            return fprintf(outputFile, ">%s</%s>", text.text, sTag.c_str());
        });
        releaseLongScratch(scratch, scratchSize);
    });
}

// A writer without file drops them, as it would never write them.
void xmlwriter::AddAtributes(std::string sAttrName, std::string sAttrValue) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // Only a string with room to spare can hold much that is never
        // written, so a short one is queued unmeasured.
        for (std::string* s : {&sAttrName, &sAttrValue}) {
            if (s->capacity() > kKeptSlack) {
                cutAtNul(*s);
            }
        }
        // Room for both strings first, so that the attribute is queued whole
        // or not at all; the queue still grows geometrically.
        if (pendingAttributes.capacity() - pendingAttributes.size() < 2) {
            pendingAttributes.reserve(
                std::max({std::size_t{8}, pendingAttributes.size() + 2,
                          2 * pendingAttributes.capacity()}));
        }
        pendingAttributes.push_back(std::move(sAttrValue));
        pendingAttributes.push_back(std::move(sAttrName));
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // Escaped before the line starts, so that a failure leaves nothing
        // cut in the file.
        const Escaped text = escape<kComment>(sComment, 7, scratch, scratchSize);
        startLine(outputFile, indentLevel);
        writeChecked(writeFailed, std::uint64_t{7} + text.size,
                     [&] { return fprintf(outputFile, "<!--%s-->", text.text); });
        releaseLongScratch(scratch, scratchSize);
    });
}

bool xmlwriter::Flush() {
    if (outputFile == nullptr) {
        return false;
    }
    const bool flushed = fflush(outputFile) == 0;
    if (writeFailed || !flushed || ferror(outputFile) != 0) {
        std::cout << "Unable to write output file";
        return false;
    }
    return true;
}

// Writes the line break, indentation, "<" and name of a start tag, and then
// the queued attributes; `nameBytes` is the name's length up to its NUL.
void xmlwriter::OpenStartTag(const std::string& sTag, std::size_t nameBytes) {
    startLine(outputFile, indentLevel);
    writeChecked(writeFailed, std::uint64_t{1} + nameBytes,
                 [&] { return fprintf(outputFile, "<%s", sTag.c_str()); });
    WriteAttributes();
}

// Writes and unqueues the queued attributes, the one queued last first.
void xmlwriter::WriteAttributes() {
    while (!pendingAttributes.empty()) {
        const std::string& name = pendingAttributes.back();
        // The value is escaped first: should that fail, the attribute stays
        // queued whole and nothing of it is written.
        const Escaped value = escape<kAttribute>(
            pendingAttributes[pendingAttributes.size() - 2], 2, scratch, scratchSize);
        writeChecked(writeFailed, std::uint64_t{2} + std::strlen(name.c_str()),
                     [&] { return fprintf(outputFile, " %s=", name.c_str()); });
        writeChecked(writeFailed, std::uint64_t{2} + value.size,
                     [&] { return fprintf(outputFile, "\"%s\"", value.text); });
        releaseLongScratch(scratch, scratchSize);
        pendingAttributes.pop_back();
        pendingAttributes.pop_back();
    }
    if (pendingAttributes.capacity() > kKeptStrings) {
        std::vector<std::string>().swap(pendingAttributes);
    }
}

// Moves the open names into a stack with room for just them, so that deep
// nesting, once closed, leaves no large stack behind. Without the memory for
// that the stack stays as it is.
void xmlwriter::TrimOpenTags() noexcept {
    std::vector<std::string> names;
    try {
        names.reserve(openTags.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for (; !openTags.empty(); openTags.pop()) {
        names.push_back(std::move(openTags.top()));
    }
    std::reverse(names.begin(), names.end());
    openTags = decltype(openTags)(std::move(names));
    deepestOpen = openTags.size();
}
