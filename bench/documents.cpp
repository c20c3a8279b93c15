// SPDX-License-Identifier: MIT

#include "documents.h"

#include <utility>

namespace {

// Builds the documents as lists of steps, and makes the escaped copies that the floor writes. Four
// small helpers make one step each, recordSteps() strings them into a record, and longString() and
// utf8String() generate the long texts; documents() arranges these as heads and items, which
// replay() later plays on a contender. Nothing here writes a file or keeps state between calls:
// the strings are built anew from constant tables, so two calls of documents() give equal lists.
Step open(std::string name, Attributes attributes = {}) {
    return {Step::kOpen, std::move(name), "", std::move(attributes)};
}
Step leaf(std::string name, std::string text, Attributes attributes = {}) {
    return {Step::kLeaf, std::move(name), std::move(text), std::move(attributes)};
}
Step comment(std::string text) { return {Step::kComment, "", std::move(text), {}}; }
Step close() { return {Step::kClose, "", "", {}}; }

// The strings of one record: the program's sample person.
struct Record {
    // The fields are filled by position, so their order must match kPlain and kEscapes. The first
    // two become attribute values, the two comments become comment steps and the rest the text of
    // leaves, so one record goes through all three kinds of escaping in escapedBeforehand().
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

// An item must close whatever it opens, as replay() plays it again and again: here three opens,
// Kelo, Home and Office, meet three closes. With one close fewer, each record would nest inside
// the one before.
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
        // The first "&" ends a full stretch: with `every` at 256 it stands at indexes 255, 511 and
        // 767 of 1000 bytes. Testing `every` for 0 first keeps the remainder from dividing by
        // zero.
        s += every != 0 && i % every == every - 1 ? '&' : static_cast<char>('a' + i % 26);
    }
    return s;
}

// Well-formed UTF-8 of several scripts, each mixed with ASCII as running
// text has it.
const struct {
    const char* name;
    const char* text;
} kScripts[] = {
    {"Latin",
     "\u00C7a a \u00E9t\u00E9 une journ\u00E9e tr\u00E8s agr\u00E9able \u00E0 "
     "Z\u00FCrich, o\u00F9 les \u00E9l\u00E8ves ont mang\u00E9 des cr\u00EApes. "},
    {"Cyrillic", "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 "
                 "\u044D\u0442\u0438\u0445 \u043C\u044F\u0433\u043A\u0438\u0445 "
                 "\u0431\u0443\u043B\u043E\u043A, \u0434\u0430 \u0432\u044B\u043F"
                 "\u0435\u0439 \u0447\u0430\u044E. "},
    {"CJK", "\u6771\u4EAC\u90FD\u306E\u5929\u6C17\u306F\u6674\u308C\u3001\u660E"
            "\u65E5\u306F\u96E8\u304C\u964D\u308B\u3067\u3057\u3087\u3046\u3002 "
            "\u5317\u4EAC\u6B22\u8FCE\u4F60 (2024) "},
    {"emoji", "Launch \U0001F680 at 10:00 \U0001F44D great job \U0001F389 see you "
              "\U0001F600 ok \u2705 "},
};

// The bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8Bytes(char lead) {
    // Where char is signed, 0xC3 would be -61, which is below 0xC0 and would count as one byte.
    const auto byte = static_cast<unsigned char>(lead);
    // 0xC3 gives 2, 0xE6 gives 3 and 0xF0 gives 4. A continuation byte would give 1, but
    // utf8String() steps by whole characters and so does not ask about one.
    return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// `text` repeated to `size` bytes, cut where a character ends; with
// `every`, a Latin-1 "\xE9", ill-formed in UTF-8, after the character that
// passes each `every` bytes.
std::string utf8String(const std::string& text, std::size_t size, std::size_t every) {
    std::string s;
    // `i` moves a whole character at a time and wraps to 0 at the end of `text`, which must not be
    // empty. The loop has no condition: the return below is the only way out.
    for (std::size_t i = 0, mark = every;; i = (i + utf8Bytes(text[i])) % text.size()) {
        const std::size_t bytes = utf8Bytes(text[i]);
        // The result may be up to three bytes short of `size`: with 998 of 1000 bytes filled, a
        // three-byte character does not fit and ends the string there.
        if (s.size() + bytes > size) {
            return s;
        }
        s.append(text, i, bytes);
        // `mark` moves on by `every`, not from the length reached, so overshoots do not add up: a
        // string that passes 256 at 257 bytes still has its next mark at 512. The last test leaves
        // room for the extra byte. As that byte follows a whole character, no continuation byte
        // comes after it to complete it.
        if (every != 0 && s.size() >= mark && s.size() < size) {
            s += '\xE9';
            mark += every;
        }
    }
}

} // namespace

std::vector<Document> documents() {
    std::vector<Document> all = {{"records", {open("People")}, recordSteps(kPlain)},
                                 {"escapes", {open("People")}, recordSteps(kEscapes)},
                                 {"deep", {}, recordSteps(kPlain)}};
    // back() is "deep" only until the next push_back, so its head is filled here, with the 20
    // extra levels outside People.
    all.back().head.assign(20, open("d"));
    all.back().head.push_back(open("People"));
    // Two places, two sizes and two densities make eight documents, such as "value 64 KB, & every
    // 256".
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
    // Each script alone, and all of them with a byte that is not UTF-8 every
    // 256 bytes.
    std::string mixed;
    for (const auto& script : kScripts) {
        mixed += script.text;
    }
    for (const bool asValue : {false, true}) {
        for (const std::size_t size : {1000, 64000}) {
            const std::string kind = std::string(asValue ? "value " : "text ") +
                                     (size == 1000 ? "1 KB, " : "64 KB, ");
            const auto add = [&](const std::string& name, const std::string& text,
                                 bool illFormed) {
                all.push_back({kind + name,
                               {open("People")},
                               {asValue ? leaf("t", "", {{"v", text}}) : leaf("t", text)},
                               illFormed});
            };
            for (const auto& script : kScripts) {
                add(script.name, utf8String(script.text, size, 0), false);
            }
            // The one kind marked ill-formed, which makes checkSameBytes() leave a baseline out of
            // the comparison.
            add("ill-formed every 256", utf8String(mixed, size, 256), true);
        }
    }
    return all;
}

Document escapedBeforehand(const Document& d) {
    Document out = d;
    // Works in place on the copy, so `d` stays as it was. Element and attribute names are left
    // alone, and the floor prints them as they stand.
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
