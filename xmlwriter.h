#ifndef XMLWRITER_H
#define XMLWRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stack>
#include <string>
#include <vector>

// xmlwriter writes one XML document to one file in a single forward pass.
// Every call writes its markup at once, one construct per line, indented with
// one tab per open element, below an XML declaration written by the
// constructor. Nothing is kept of what was written but the queued attributes
// and the names of the open elements.
//
//     xmlwriter xml("person.xml");
//     xml.AddAtributes("age", "25");
//     xml.Createtag("Person");             // <Person age="25">
//     xml.CreateChild("Name", "Ann & Bo"); // \t<Name>Ann &amp; Bo</Name>
//     xml.CloseAlltags();                  // </Person>
//
// Element and attribute names are the program's own markup: they are written
// as given and never checked or escaped. Texts, attribute values and comments
// are the caller's data and are escaped so that they cannot change the markup.
// Every string ends at its first NUL byte; other bytes go out unchanged, in
// whatever encoding the caller uses. A self-closing tag is never written.
//
// Errors: no operation throws. A file that cannot be opened is reported once,
// as "Unable to open output file" on standard output; the writer then has no
// file and every operation writes nothing. Write errors are reported by
// Flush(), which a caller asks once the document is complete.
class xmlwriter {
public:
    // Creates or empties the file and writes the XML declaration, with no line
    // break after it.
    explicit xmlwriter(std::string sFileName);
    // Closes the file; elements still open stay unclosed, queued attributes are
    // dropped.
    ~xmlwriter();

    xmlwriter(const xmlwriter&) = delete;
    xmlwriter& operator=(const xmlwriter&) = delete;

    // Writes a start tag carrying the queued attributes on a new line; the
    // element stays open and later constructs are indented one tab deeper.
    void Createtag(std::string sTag);
    // Writes the end tag of the innermost open element on a new line; does
    // nothing when no element is open.
    void CloseLasttag();
    // Writes end tags for every open element, innermost first, each on its own
    // line.
    void CloseAlltags();
    // Writes a whole element with the queued attributes and the escaped text on
    // one new line; an empty text gives a start tag followed by its end tag.
    void CreateChild(std::string sTag, std::string sValue);
    // Queues an attribute for the next Createtag or CreateChild; writes
    // nothing. Attributes come out in the reverse of their queued order, the
    // value escaped.
    void AddAtributes(std::string sAttrName, std::string sAttrValue);
    // Writes a comment on a new line; a space goes after each hyphen that
    // another hyphen follows or that ends the text, so the comment cannot end
    // early.
    void AddComment(std::string sComment);
    // Pushes buffered output to the file and returns true when the file is open
    // and every write so far reached it. On an open file whose writes failed it
    // also prints "Unable to write output file" on standard output.
    bool Flush();

private:
    void OpenStartTag(const std::string& sTag);
    void WriteAttributes();

    std::string fileName;
    // Two strings per attribute: the value, then the name.
    std::vector<std::string> pendingAttributes;
    FILE* outputFile;
    std::int32_t indentLevel;
    std::stack<std::string, std::vector<std::string>> openTags;

    static constexpr std::size_t kStreamBufferSize = std::size_t{64} * 1024;
    std::unique_ptr<char[]> streamBuffer; // outputFile's buffer
    std::string scratch;                  // escaped strings on their way to the file
};

#endif
