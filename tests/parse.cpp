// SPDX-License-Identifier: MIT

#include "support.h"

#include <expat.h>

#include <utility>

namespace {

// Reads a whole XML document with expat into a flat list of elements in start-tag order, plus the
// comments. The callbacks share one ParseState, whose stack of open elements sends text to the
// innermost one.
struct ParseState {
    ParsedDocument document;
    std::vector<std::size_t> open; // indexes into document.elements
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    ParsedElement element{name, {}, {}};
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        element.attributes.emplace_back(a[0], a[1]);
    }
    // Taken before the push, the size is the new element's index: for b inside a, the stack goes
    // from 0 to 0, 1 and back to 0.
    state->open.push_back(state->document.elements.size());
    state->document.elements.push_back(std::move(element));
}

void onEnd(void* data, const XML_Char*) {
    static_cast<ParseState*>(data)->open.pop_back();
}

void onText(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<ParseState*>(data);
    if (!state->open.empty()) {
        // expat may deliver one run of text in several calls, so the pieces are appended.
        state->document.elements[state->open.back()].text.append(
            text, static_cast<std::size_t>(length));
    }
}

void onComment(void* data, const XML_Char* text) {
    static_cast<ParseState*>(data)->document.comments.emplace_back(text);
}

} // namespace

ParsedDocument parseXml(const std::string& bytes) {
    ParseState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetCommentHandler(parser, onComment);
    // XML_TRUE marks the input as complete, so an element left open is an error.
    const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()),
                              XML_TRUE) == XML_STATUS_OK;
    state.document.wellFormed = ok;
    if (!ok) {
        // The error code and line are read from the parser, so this comes before it is freed.
        state.document.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) +
                               " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return std::move(state.document);
}
