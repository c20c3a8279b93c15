// SPDX-License-Identifier: MIT

#include "documents.h"

#include <utility>

namespace {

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
        s += every != 0 && i % every == every - 1 ? '&' : static_cast<char>('a' + i % 26);
    }
    return s;
}

} // namespace

std::vector<Document> documents() {
    std::vector<Document> all = {{"records", {open("People")}, recordSteps(kPlain)},
                                 {"escapes", {open("People")}, recordSteps(kEscapes)},
                                 {"deep", {}, recordSteps(kPlain)}};
    all.back().head.assign(20, open("d"));
    all.back().head.push_back(open("People"));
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
    return all;
}

Document escapedBeforehand(const Document& d) {
    Document out = d;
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
