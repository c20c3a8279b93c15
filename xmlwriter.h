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

// xmlwriter writes one XML document to one file, or to a stream of the
// caller's, in a single forward pass. Every call hands its markup to the
// stream at once, one construct per line, indented with one tab per open
// element, below an XML declaration written by the constructor; the stream
// passes it on as its buffer fills, and at Flush() or destruction. Nothing
// is kept of what was written but the queued attributes and the names of
// the open elements, so memory does not grow with the document.
//
//     xmlwriter xml("person.xml");
//     xml.AddAtributes("age", "25");
//     xml.Createtag("Person");             // <Person age="25">
//     xml.CreateChild("Name", "Ann & Bo"); // \t<Name>Ann &amp; Bo</Name>
//     xml.CloseAlltags();                  // </Person>
//
// Escaping: texts, attribute values and comments are the caller's data and
// cannot change the markup. In texts "&", "<", ">" and carriage return become
// references; in attribute values "\"", tab and line feed do too; in comments
// a space goes after each hyphen that another hyphen follows or that ends the
// comment, and in front of a comment that starts with ">" or "->". A comment
// has no references, so a carriage return in one is written as it is and read
// back by a parser as a line feed. Strings are read as UTF-8, the encoding
// the declaration names: well-formed UTF-8 goes out unchanged, and each
// ill-formed sequence becomes U+FFFD, one for each maximal subpart (as a
// UTF-8 decoder replaces them: a Latin-1 "\xE9" gives one, a cut "\xE2\x82"
// one, the surrogate "\xED\xA0\x80" three), and so do control bytes, U+FFFE
// and U+FFFF, which no XML document can hold. So every text, attribute value
// and comment is well-formed XML whatever its bytes. Every string ends at its
// first NUL byte.
//
// Markup: names are the program's own markup and are written as given,
// never escaped. What would make the document ill-formed, or leave out what
// a call passed, still goes out as given but fails the writer (see Errors):
// an element or attribute name that is not an XML 1.0 (fifth edition) Name
// read as UTF-8; a start tag that names one attribute twice, compared up to
// the NULs; an element at the top level after the root; a name, text, value
// or comment with bytes other than NUL after its first NUL, which the
// document lacks (NUL padding loses nothing). No self-closing tag is
// written; the destructor closes no element.
//
// Errors: no operation returns an error, and none throws but for a failed
// allocation (std::bad_alloc), or for std::cout's own exception when the
// program has turned those on and a message cannot be printed. A file that
// cannot be opened is reported by the constructor as "Unable to open output
// file" on standard output, and every later call then writes and queues
// nothing. Flush() true means that every byte so far reached the file and
// that they are a well-formed document or the start of one; the document is
// complete once its root is written and CloseAlltags() has run, and Flush()
// is to be asked then, as it cannot tell an unfinished document from one
// left so. It is false for good once any write failed, even once (each
// write is checked by its result, and the stream's error flag too, so a
// flag already set before the writer began makes it false), or once the
// calls failed the writer, and a failed close in the destructor cannot be
// reported. An operation cut short by an exception leaves the
// writer sound (an attribute is queued whole or not at all, later calls
// write as usual) but failed: the file no longer holds what the calls
// described, so Flush() is false from then on. Giving memory back (a stored
// string cut at its NUL, a stack of names trimmed) needs a smaller block;
// when that cannot be had the memory stays as it was, and nothing is lost or
// reported.
//
// Built without exceptions, a failed allocation ends the program, as the
// standard library does then. A writer built without them in a program
// built with them lets the exception pass, with the same outcome, but for
// three things: a long string's buffer is given back only at the writer's
// next call, whichever it is; a failed allocation in the constructor leaks
// what the constructor had made; and a give-back that cannot have its
// smaller block fails the writer, though the file is whole. Such a writer
// must stay out of a link-time optimisation with the program, which may take
// its code for code that cannot throw and drop the program's handler.
//
// Limit: one formatted write cannot pass INT_MAX bytes, so a piece of a line
// that would be longer, its own few bytes counted with its strings, is not
// written, and Flush() reports the failure: a name, or a text, value or
// comment, once escaped, of about 2 GiB (a text shares its piece with the
// element's name). What comes before it on the line stays (a start tag
// refused for its text leaves "<" and the name). Such a string is
// measured, never escaped in full.
//
// Memory: between calls a writer holds its file's 64 KiB stream buffer (a
// writer on a caller's stream holds none of its own), an escape
// buffer of up to twice what the strings escaped so far needed and at most
// 64 KiB,
// the file name, the queued attributes and the names of the open elements,
// each string holding no more than the bytes it writes, up to its first
// NUL, and 64 more. A string too long for the escape buffer takes a buffer
// of its own while it is written, sized by its bytes up to its first NUL:
// at the peak its escaped size and, for a string of up to twice the escape
// buffer, one of about its own size beside it. Each is given back once
// written, or once its string failed. A start tag with more than eight
// queued attributes sorts a pointer for each to find a name given twice;
// room for 64 of them stays.
//
// Files: the file is created, or emptied, as fopen's "w" does. A document
// holds only itself: on POSIX systems a file that would get descriptor 0,
// 1 or 2 (a standard stream was closed) is moved above them, and emptied
// only once it is held there, so a file that cannot be held so is left as
// it was.
//
// Streams: a writer on a stream of the caller's writes the same bytes as one
// on a file (on a stream in binary mode), after whatever the caller wrote
// to it and before whatever the caller writes after. It never closes the
// stream and leaves its buffering alone, and it prints no message, which
// could land in the document: Flush() alone tells what reached the stream.
// A file writer's messages do go to standard output, so beside a writer on
// stdout they land in its document, unseen by its Flush(). The stream must
// stay open until the writer's last call. A child made by fork() that ends
// through exit() writes what the stream buffers a second time, as stdio
// does: call Flush() before fork(). A null stream makes a writer without
// file. All else here holds for both.
//
// Threads: a writer owns its file, cannot be copied but can be moved, and is
// used by one thread at a time. Other threads may use the C library's streams
// meanwhile, flushing every stream (fflush(NULL)) included; the writer
// holds no lock between its writes.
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
