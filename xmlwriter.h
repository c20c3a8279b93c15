// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_H
#define XMLWRITER_H

// The library's version, the same as the build's project version.
#define XMLWRITER_VERSION_MAJOR 1
#define XMLWRITER_VERSION_MINOR 3
#define XMLWRITER_VERSION_PATCH 0

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stack>
#include <string>
#include <type_traits>
#include <vector>

namespace xmlwriter_escape {
class EscapeBuffer;
}

// xmlwriter writes one XML document to a file, or to a stream of the
// caller's, in one forward pass: each call hands its construct to the stream
// at once, one per line, a tab deeper per open element, below the declaration.
//
//     xmlwriter xml("person.xml");
//     xml.AddAtributes("age", "25");
//     xml.Createtag("Person");             // <Person age="25">
//     xml.CreateChild("Name", "Ann & Bo"); // \t<Name>Ann &amp; Bo</Name>
//     xml.CloseAlltags();                  // </Person>
//     bool whole = xml.Flush();            // every byte there, well-formed
//
// Data: texts, attribute values and comments cannot change the markup: "&",
// "<", ">" and carriage return become references in texts, and "\"", tab
// and line feed too in values; a comment gets a space after each hyphen that
// a hyphen or its end follows, and before a leading ">" or "->". Read as
// UTF-8, ill-formed sequences (one U+FFFD per maximal subpart), control
// bytes, U+FFFE and U+FFFF become U+FFFD. Every string ends at its first NUL.
//
// Markup: names and the order of calls go out as given; where they make the
// document ill-formed or short of what was passed, they fail the writer: a
// name that is no XML 1.0 (fifth edition) Name, an attribute named twice on
// a tag, an element after the root at the top, a string with bytes other
// than NUL after its first NUL. Only CloseLasttag() and CloseAlltags() close
// elements; no tag is self-closing.
//
// Errors: no call returns one; only a failed allocation throws, leaving the
// writer sound but failed. Flush() is true while every byte so far reached
// the stream and they make a well-formed document or its start; ask it once
// CloseAlltags() has closed the root. It is false for good once the writer
// failed, or any write did (each write's result is checked, and the error
// flag, even one set before the writer began). A file writer prints "Unable
// to open output file" and, at a false Flush(), "Unable to write output
// file" on standard output.
//
// Streams and threads: a writer on a caller's stream writes the same bytes
// between the caller's own, never closes the stream, which must stay open
// until its last call, and prints nothing, while a file writer's message
// lands in a document on standard output. Call Flush() before fork(): a
// child that leaves through exit() writes the buffered bytes again. A writer
// is used by one thread at a time, moves, and does not copy; other threads
// may use stdio meanwhile, fflush(NULL) included.
//
// Memory, files, the limit of one write and builds without exceptions: the
// README's Guarantees.
class xmlwriter {
    // Chosen where one of the arguments is a null pointer literal, which
    // std::string would take for a null pointer.
    template <typename... T>
    using IfNullLiteral =
        std::enable_if_t<(... || (std::is_integral_v<T> || std::is_null_pointer_v<T>))>;

public:
    // Creates or empties the file and writes the XML declaration, with no line
    // break after it.
    explicit xmlwriter(std::string sFileName);
    // Writes the XML declaration to a stream that the caller opened and still
    // owns; a null stream makes a writer without file.
    explicit xmlwriter(std::FILE* stream);
    // Closes the file, but never a caller's stream. Elements still open stay
    // unclosed; queued attributes are dropped.
    ~xmlwriter();

    xmlwriter(const xmlwriter&) = delete;
    xmlwriter& operator=(const xmlwriter&) = delete;
    // Hands the document over; the writer moved from is left without file.
    xmlwriter(xmlwriter&& other) noexcept;
    // Closes this writer's own file, as its destructor would, and takes over
    // the other's document; the other is left without file.
    xmlwriter& operator=(xmlwriter&& other) noexcept;

    // Writes a start tag with the queued attributes on a new line; the element
    // stays open, and what follows is indented one tab deeper.
    void Createtag(std::string sTag);
    // Writes the end tag of the innermost open element on a new line, lined
    // up with its start tag; does nothing when no element is open.
    void CloseLasttag();
    // Writes the end tags of all open elements, innermost first, each on its
    // own line; does nothing when none is open.
    void CloseAlltags();
    // Writes a whole element on one new line: start tag with the queued
    // attributes, escaped text, end tag (also for an empty text).
    void CreateChild(std::string sTag, std::string sValue);
    // Queues an attribute for the next Createtag or CreateChild and writes
    // nothing; attributes come out in the reverse of their queued order. A
    // writer without file queues nothing.
    void AddAtributes(std::string sAttrName, std::string sAttrValue);
    // Writes a comment on a new line; queued attributes stay queued.
    void AddComment(std::string sComment);

    // A null pointer literal (0, NULL, nullptr) where a string goes does not
    // compile. A null const char* variable is the caller's fault, as it is
    // for any std::string.
    template <typename T, typename = IfNullLiteral<T>> void Createtag(T) = delete;
    template <typename T, typename U, typename = IfNullLiteral<T, U>>
    void CreateChild(T, U) = delete;
    template <typename T, typename U, typename = IfNullLiteral<T, U>>
    void AddAtributes(T, U) = delete;
    template <typename T, typename = IfNullLiteral<T>> void AddComment(T) = delete;
    // Pushes buffered output to the file or stream and returns true when it is
    // open, every write so far reached it and the document is well-formed so
    // far. Otherwise a writer on its own file prints "Unable to write output
    // file" on standard output; a writer on a caller's stream prints nothing.
    bool Flush();

private:
    template <typename Operation> void Run(Operation operation);
    void FailIfCutShort() noexcept;
    void CloseOwnFile() noexcept;
    void CloseInnermost();
    void OpenStartTag(const std::string& sTag, std::size_t nameBytes, bool isName);
    void WriteAttributes();
    void TrimOpenTags();

    std::string fileName;
    // Two strings per attribute: the value, then the name.
    std::vector<std::string> pendingAttributes;
    FILE* outputFile;
    std::int32_t indentLevel;
    std::stack<std::string, std::vector<std::string>> openTags;

    std::unique_ptr<char[]> streamBuffer; // outputFile's buffer
    // Escaped strings on their way to the file.
    std::unique_ptr<xmlwriter_escape::EscapeBuffer> escapeBuffer;
    // The names of a long run of queued attributes, sorted to find one
    // given twice.
    std::vector<const char*> sortedNames;
    std::size_t deepestOpen = 0; // the most open elements since openTags was last trimmed
    // Some write or allocation failed, or the calls asked for markup that
    // leaves the document ill-formed or lacks what they passed.
    bool failed = false;
    bool rootWritten = false; // an element was written: one at the top is a second root
    bool queuedLost = false;  // a queued string lost bytes after a NUL
    bool unfinished = false;  // an operation began and did not end
    bool ownsFile = false;    // outputFile was opened by the writer, which closes it
};

#endif
