// SPDX-License-Identifier: MIT

#include "support.h"

#ifdef XMLWRITER_TEST_PARSER_LIBXML2
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#else
#include <expat.h>
#endif

#include <utility>

namespace {

// What either reader reports, gathered into the document the same way.
struct ParseState {
    ParsedDocument document;
    std::vector<std::size_t> open; // indexes into document.elements

    // `attributes` holds names and values by turns up to a null, or is null
    // itself where libxml2 reads an element without attributes.
    void start(const char* name, const char* const* attributes) {
        ParsedElement element{name, {}, {}};
        for (const char* const* a = attributes; a != nullptr && *a != nullptr; a += 2) {
            element.attributes.emplace_back(a[0], a[1]);
        }
        open.push_back(document.elements.size());
        document.elements.push_back(std::move(element));
    }

    void end() { open.pop_back(); }

    void text(const char* bytes, std::size_t length) {
        if (!open.empty()) {
            document.elements[open.back()].text.append(bytes, length);
        }
    }

    void comment(const char* text) { document.comments.emplace_back(text); }
};

ParseState& stateOf(void* data) { return *static_cast<ParseState*>(data); }

#ifdef XMLWRITER_TEST_PARSER_LIBXML2

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void onStart(void* data, const xmlChar* name, const xmlChar** attributes) {
    stateOf(data).start(chars(name), reinterpret_cast<const char* const*>(attributes));
}

void onEnd(void* data, const xmlChar*) { stateOf(data).end(); }

void onText(void* data, const xmlChar* text, int length) {
    stateOf(data).text(chars(text), static_cast<std::size_t>(length));
}

void onComment(void* data, const xmlChar* text) { stateOf(data).comment(chars(text)); }

// xmlParseChunk takes its size as an int.
constexpr std::size_t kLargestChunk = INT_MAX;

#else

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    stateOf(data).start(name, attributes);
}

void onEnd(void* data, const XML_Char*) { stateOf(data).end(); }

void onText(void* data, const XML_Char* text, int length) {
    stateOf(data).text(text, static_cast<std::size_t>(length));
}

void onComment(void* data, const XML_Char* text) { stateOf(data).comment(text); }

#endif

} // namespace

#ifdef XMLWRITER_TEST_PARSER_LIBXML2

const char* parserName() { return "libxml2"; }

ParsedDocument parseXml(const std::string& bytes) {
    // Once, before any context, as libxml2 asks of a program that may read
    // documents from more than one thread.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    static_cast<void>(initialised);

    // A SAX1 handler (not XML_SAX2_MAGIC): the parser then reads names as
    // written, with no namespaces, so that "ns:q" and "a:b:c" are names as
    // they are to expat. Whitespace reported as ignorable is text too.
    xmlSAXHandler sax{};
    sax.initialized = 1;
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onText;
    sax.ignorableWhitespace = onText;
    sax.comment = onComment;

    ParseState state;
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
    if (context == nullptr) {
        state.document.error = "libxml2 made no parser";
        return std::move(state.document);
    }
    // NOENT, as in SAX1 an attribute's "&amp;" or "&#38;" otherwise comes as
    // "&#38;", left for a tree to read again; the writer writes no other
    // entity. HUGE, as the tests write texts of 100 MiB and names of tens of
    // kilobytes. NOERROR and NOWARNING keep libxml2's messages off the
    // standard error; the context still holds the error it stopped at.
    xmlCtxtUseOptions(context, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_HUGE |
                                   XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::size_t done = 0;
    do {
        const std::size_t chunk = std::min(bytes.size() - done, kLargestChunk);
        const bool last = done + chunk == bytes.size();
        xmlParseChunk(context, bytes.data() + done, static_cast<int>(chunk),
                      last ? 1 : 0);
        done += chunk;
    } while (done < bytes.size());

    state.document.wellFormed = context->wellFormed != 0;
    if (!state.document.wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(context);
        std::string message =
            error != nullptr && error->message != nullptr ? error->message : "no message";
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        state.document.error =
            message + " at line " + std::to_string(error != nullptr ? error->line : 0);
    }
    xmlFreeParserCtxt(context);
    // libxml2 keeps a copy of the last error of any parse once it is over,
    // so that a parse whose error has more parts than the one before ends
    // with more memory held: a fuzzing run takes that for a leak, and runs
    // its input again to find it.
    xmlResetLastError();
    return std::move(state.document);
}

#else

const char* parserName() { return "expat"; }

ParsedDocument parseXml(const std::string& bytes) {
    ParseState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetCommentHandler(parser, onComment);
    const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()),
                              XML_TRUE) == XML_STATUS_OK;
    state.document.wellFormed = ok;
    if (!ok) {
        state.document.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) +
                               " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return std::move(state.document);
}

#endif
