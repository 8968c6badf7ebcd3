// Reading and editing the text of a private profile (INI) file, without any file access.
// Sections are "[name]" lines and keys "key=value" lines; names compare without regard to
// case and the first matching section, and in it the first matching key, wins. An edit
// changes only the line or lines it is about: every other byte of the text stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace layer::profile {

// The value of `key` in `section`, trimmed of blanks and of one pair of enclosing quotes.
std::optional<std::string> findValue(std::string_view text, std::string_view section,
                                     std::string_view key);

// Every section's name, in file order.
std::vector<std::string> sectionNames(std::string_view text);

// The key names of the first section named `section`, in file order.
std::vector<std::string> keyNames(std::string_view text, std::string_view section);

// Whether a name or value can be written without changing the file's structure: no line
// breaks anywhere, no ']' in a section name, no '=' in a key nor a key that would read back as
// a section header or a comment.
bool isWritableSection(std::string_view section);
bool isWritableKey(std::string_view key);
bool isWritableValue(std::string_view value);

// Sets `key` in `section` to `value`: the value of an existing key is replaced on its own line;
// a missing key is added after the section's last non-blank line; a missing section is added at
// the end of the text after a blank line. New lines end like the text's first line (CRLF or
// LF; LF for a text without line breaks). The arguments must be writable (see above).
std::string setValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value);

// Removes the first matching key's line from the first matching section.
std::string removeKey(std::string_view text, std::string_view section, std::string_view key);

// Removes the first matching section: its header and every line up to the next header.
std::string removeSection(std::string_view text, std::string_view section);

} // namespace layer::profile
