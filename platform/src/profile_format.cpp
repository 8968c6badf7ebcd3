/*
 * Reads and edits INI-style profile text held in memory, with no file access. Each query or edit
 * splits the text afresh into lines that hold offsets into it, then looks up the first section of
 * a name and the first key within that section. Queries copy their answers out of those offsets;
 * edits build a new string around them, so comments, spacing and line breaks elsewhere survive.
 * setValue inserts its arguments unchecked, and the isWritable functions tell beforehand which
 * ones would upset the line structure.
 */
#include "profile_format.h"

#include <algorithm>
#include <cctype>

namespace layer::profile {
namespace {

enum class LineKind { Other, Section, Key };

// One line of the text. Offsets index the text: [begin, contentEnd) is the line without its
// break, [contentEnd, end) the break itself ("\n", "\r\n", or nothing on a last line).
struct Line {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    LineKind kind = LineKind::Other;
    // A view into the caller's text, as the offsets are, so a Line must not outlive that text.
    std::string_view name;      // the section or key name, trimmed
    std::size_t valueBegin = 0; // key lines: after the '=' and the blanks that follow it
};

// '\r' counts as blank so that a stray one left inside a line, as in "a=1\r\r\n", is trimmed off
// with the spaces.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// are needed since std::tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Expects contentEnd to be set already. Blank lines, ';' comments and lines with neither a header
// nor an '=' keep the kind Other, and thus stay in the text without being found by name.
void classify(std::string_view text, Line& line, std::size_t contentBegin) {
    std::string_view content = text.substr(contentBegin, line.contentEnd - contentBegin);
    std::string_view trimmed = trim(content);
    if (trimmed.starts_with('[')) {
        // As the system reads it: the name runs to the last ']'; without one the line is no
        // header at all.
        std::size_t close = trimmed.rfind(']');
        if (close == std::string_view::npos) return;
        line.kind = LineKind::Section;
        // For "[a]b] x" the last ']' is at 4, so the name is the three characters "a]b" and the
        // rest is ignored.
        line.name = trim(trimmed.substr(1, close - 1));
    } else if (!trimmed.starts_with(';')) {
        // The first '=' splits the line, so a value may itself contain '='. In "a = 1" it is at 2,
        // the name is "a" and valueBegin becomes 4.
        std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) return;
        line.kind = LineKind::Key;
        line.name = trim(content.substr(0, equals));
        std::size_t value = contentBegin + equals + 1;
        while (value < line.contentEnd && (text[value] == ' ' || text[value] == '\t')) ++value;
        line.valueBegin = value;
    }
}

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        Line line;
        line.begin = begin;
        std::size_t newline = text.find('\n', begin);
        line.end = newline == std::string_view::npos ? text.size() : newline + 1;
        // With "a=1\r\nb" the first line gets contentEnd 3 and end 5, the second 6 for both. The
        // test against begin also keeps the look-back from indexing before the text when it starts
        // with a newline.
        line.contentEnd = newline == std::string_view::npos              ? text.size()
                          : newline > begin && text[newline - 1] == '\r' ? newline - 1
                                                                         : newline;
        // A UTF-8 byte order mark belongs to the file, not to its first name.
        std::size_t contentBegin = begin;
        if (begin == 0 && text.starts_with("\xEF\xBB\xBF"))
            contentBegin = std::min<std::size_t>(3, line.contentEnd);
        classify(text, line, contentBegin);
        lines.push_back(line);
        begin = line.end;
    }
    return lines;
}

// The lines of the first section named `section`: [header, end), or header == npos.
struct SectionRange {
    std::size_t header = std::string_view::npos;
    std::size_t end = 0; // index of the next header, or of one past the last line
};

// Any following header ends the range, even one of the same name, so keys under a repeated section
// are not seen. Callers must test header, since end is set even when nothing matched.
SectionRange findSection(const std::vector<Line>& lines, std::string_view section) {
    section = trim(section);
    SectionRange range;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section) continue;
        if (range.header != std::string_view::npos) {
            range.end = i;
            return range;
        }
        if (sameName(lines[i].name, section)) range.header = i;
    }
    range.end = lines.size();
    return range;
}

// The index of the first line of `key` inside the section, or npos.
std::size_t findKey(const std::vector<Line>& lines, const SectionRange& range,
                    std::string_view key) {
    // A missing section comes out as npos too, which lets callers pass findSection's result
    // straight in.
    key = trim(key);
    if (range.header == std::string_view::npos) return std::string_view::npos;
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (lines[i].kind == LineKind::Key && sameName(lines[i].name, key)) return i;
    return std::string_view::npos;
}

// The first break decides the style for inserted lines; text without one gets "\n".
std::string_view lineBreakOf(std::string_view text) {
    std::size_t newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n"
                                                                                         : "\n";
}

// Strips one matching pair only; the size test keeps a lone quote from counting as both ends.
// findValue trims before this, so blanks inside the quotes survive.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string without(std::string_view text, std::size_t begin, std::size_t end) {
    std::string result(text.substr(0, begin));
    result.append(text.substr(end));
    return result;
}

} // namespace

std::optional<std::string> findValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
    std::vector<Line> lines = splitLines(text);
    std::size_t index = findKey(lines, findSection(lines, section), key);
    if (index == std::string_view::npos) return std::nullopt;
    const Line& line = lines[index];
    return std::string(
        unquote(trim(text.substr(line.valueBegin, line.contentEnd - line.valueBegin))));
}

// Names come in file order, with repeats kept.
std::vector<std::string> sectionNames(std::string_view text) {
    std::vector<std::string> names;
    for (const Line& line : splitLines(text))
        if (line.kind == LineKind::Section) names.emplace_back(line.name);
    return names;
}

std::vector<std::string> keyNames(std::string_view text, std::string_view section) {
    std::vector<Line> lines = splitLines(text);
    SectionRange range = findSection(lines, section);
    std::vector<std::string> names;
    if (range.header == std::string_view::npos) return names;
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (lines[i].kind == LineKind::Key) names.emplace_back(lines[i].name);
    return names;
}

bool isWritableSection(std::string_view section) {
    return !hasLineBreak(section) && section.find(']') == std::string_view::npos;
}

// The first-character tests use the trimmed name because setValue writes it trimmed, and a leading
// '[' or ';' would be read as a header or comment. Breaks are sought in the untrimmed key, as trim
// would hide a '\r' at its edge.
bool isWritableKey(std::string_view key) {
    std::string_view name = trim(key);
    return !hasLineBreak(key) && key.find('=') == std::string_view::npos &&
           !name.starts_with('[') && !name.starts_with(';');
}

bool isWritableValue(std::string_view value) {
    return !hasLineBreak(value);
}

std::string setValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
    std::vector<Line> lines = splitLines(text);
    SectionRange range = findSection(lines, section);
    const std::string_view lineBreak = lineBreakOf(text);
    std::string keyLine(trim(key));
    keyLine += '=';
    keyLine += value;

    if (range.header == std::string_view::npos) {
        std::string result(text);
        if (!result.empty() && result.back() != '\n') result += lineBreak;
        // Empty text has no last line, so a default Line with zero offsets stands in and yields an
        // empty view.
        const Line& last = lines.empty() ? Line{} : lines.back();
        // Sets the new section off by one blank line unless the text already ends in one: adding
        // y=2 under b to "[a]\nx=1" gives "[a]\nx=1\n\n[b]\ny=2\n".
        if (!result.empty() && !trim(text.substr(last.begin, last.contentEnd - last.begin)).empty())
            result += lineBreak;
        result += '[';
        result += trim(section);
        result += ']';
        result += lineBreak;
        result += keyLine;
        result += lineBreak;
        return result;
    }

    std::size_t index = findKey(lines, range, key);
    if (index != std::string_view::npos) {
        const Line& line = lines[index];
        // Only the value is swapped, so the key's spelling, the blanks around '=' and the line's
        // own break stay: "Key = 1\r\n" set to 2 becomes "Key = 2\r\n".
        std::string result(text.substr(0, line.valueBegin));
        result += value;
        result += text.substr(line.contentEnd);
        return result;
    }

    // After the section's last non-blank line, so that a blank line before the next section
    // stays where it is.
    std::size_t after = range.header;
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (!trim(text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin)).empty())
            after = i;
    const Line& line = lines[after];
    // A last line without a break needs one first, or the new key would join it: "[a]\nx=1" gets
    // "\ny=2\n" inserted at 7.
    std::string insert = line.end == line.contentEnd ? std::string(lineBreak) : std::string();
    insert += keyLine;
    insert += lineBreak;
    std::string result(text);
    result.insert(line.end, insert);
    return result;
}

// Takes out the first match together with its line break; without a match the text comes back
// unchanged.
std::string removeKey(std::string_view text, std::string_view section, std::string_view key) {
    std::vector<Line> lines = splitLines(text);
    std::size_t index = findKey(lines, findSection(lines, section), key);
    if (index == std::string_view::npos) return std::string(text);
    return without(text, lines[index].begin, lines[index].end);
}

std::string removeSection(std::string_view text, std::string_view section) {
    std::vector<Line> lines = splitLines(text);
    SectionRange range = findSection(lines, section);
    if (range.header == std::string_view::npos) return std::string(text);
    // The cut runs up to the next header, so comments and blank lines before that header go too;
    // the last section is cut to the end of the text.
    std::size_t end = range.end < lines.size() ? lines[range.end].begin : text.size();
    return without(text, lines[range.header].begin, end);
}

} // namespace layer::profile
