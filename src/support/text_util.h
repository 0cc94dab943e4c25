#pragma once
// Escapers for text the system writes for others to parse (XML element content, URL query
// values) and splitters of delimited lists. Pure functions on multibyte text; thread-safe.

#include <string>
#include <vector>

// Escapes s in place for XML element content: & < > " and ' become entities.
void XmlEscape(std::string& s);

// An escaped copy of s for a URL query value: a space becomes '+', ASCII letters and digits
// stay, every other byte becomes "%XX" in upper case. A byte of 0x80 or above leads a
// double-byte character: it and the byte after it both become "%XX". Stops at the
// terminating NUL; a null s gives an empty text.
std::string UrlEscape(const char* s);

// Replaces out by the pieces of text between the separators. Empty pieces are kept only
// when keepEmpty is non-zero, and an empty last piece never is.
void SplitString(const std::string& text, std::vector<std::string>& out, char sep, int keepEmpty);

// Replaces out by the non-empty pieces of text, each read as atoi reads it (leading
// digits after blanks and a sign; 0 when there are none).
void SplitIntList(const std::string& text, std::vector<unsigned>& out, char sep);
