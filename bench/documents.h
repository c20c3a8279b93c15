// SPDX-License-Identifier: MIT
// The documents that every contender writes, each described once as the
// steps that make it and replayed through each of them.

#ifndef XMLWRITER_BENCH_DOCUMENTS_H
#define XMLWRITER_BENCH_DOCUMENTS_H

#include "support.h"

#include <cstddef>
#include <string>
#include <vector>

// One step of a document. Attributes are listed in the order they stand in
// the document.
struct Step {
    enum Kind { kOpen, kLeaf, kComment, kClose };
    Kind kind;
    std::string name;
    std::string text; // a leaf's text, or a comment
    Attributes attributes;
};

// A document: the steps before the items, and the steps of one item, which
// is written again and again; whatever is open at the end is closed.
struct Document {
    std::string name;
    std::vector<Step> head;
    std::vector<Step> item;
    // Whether its strings hold ill-formed UTF-8, which a writer from before
    // it was replaced (a baseline) writes otherwise.
    bool illFormed = false;
};

// Records under one root ("records"), the same dense in characters that need
// escaping ("escapes"), records 20 elements deeper ("deep"), and one long
// string written again and again as the text of an element, or as an
// attribute value of an empty one: ASCII, or UTF-8 of one script, or of
// several with ill-formed bytes.
std::vector<Document> documents();

// Every string of the document as the writer's rules make it where it
// stands: what the floor is given, made before its clock starts.
Document escapedBeforehand(const Document& d);

// Plays the document's steps, its item `items` times, on `out`, which has
// open, leaf, comment, close and finish.
template <typename Out> void replay(const Document& d, std::size_t items, Out& out) {
    const auto play = [&out](const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::kOpen:
                out.open(s);
                break;
            case Step::kLeaf:
                out.leaf(s);
                break;
            case Step::kComment:
                out.comment(s);
                break;
            case Step::kClose:
                out.close();
                break;
            }
        }
    };
    play(d.head);
    for (std::size_t i = 0; i < items; ++i) {
        play(d.item);
    }
    out.finish();
}

#endif
