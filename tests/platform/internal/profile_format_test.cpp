// The profile editor, text in and text out: each edit changes only its own lines.
#include "profile_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace layer::profile {
namespace {

// One row of the table: a whole profile text before and after a single edit. Which pointers are
// null selects the operation, so an empty value and a null one mean different things: "" writes
// the key with nothing after the equals sign, null takes the key's line out.
struct Edit {
    const char* what;
    std::string before;
    const char* section;
    const char* key;   // null: remove the section
    const char* value; // null: remove the key
    std::string after;
};

// The key is tested before the value because a row that removes a section leaves both null; with
// the tests swapped, such a row would pass a null key on to removeKey.
std::string apply(const Edit& e) {
    if (!e.key) return removeSection(e.before, e.section);
    if (!e.value) return removeKey(e.before, e.section, e.key);
    return setValue(e.before, e.section, e.key, e.value);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Edit's namespace.
// Without it a failure would print the struct's raw bytes as the parameter.
void PrintTo(const Edit& e, std::ostream* out) {
    *out << e.what;
}

class ProfileEdit : public ::testing::TestWithParam<Edit> {};

// Whole texts are compared, so a lost blank line, a changed line break or a touched neighbouring
// section fails the row just as a wrong value does.
TEST_P(ProfileEdit, ChangesOnlyItsLines) {
    EXPECT_EQ(apply(GetParam()), GetParam().after);
}

// An added line takes the line break the text already uses: "; top\r\n" gains a CRLF blank line,
// header and key, while an empty text gets plain \n. A replaced value keeps the blanks before it
// and loses those after it, so "key = old value " becomes "key = new". Names match without regard
// to case, but the spelling in the file stays.
const Edit edits[] = {
    {"new file", "", "Orlavo", "Screen_x", "50", "[Orlavo]\nScreen_x=50\n"},
    {"replaced in place, CRLF kept", "[Orlavo]\r\nScreen_x=300\r\nScreen_y=200\r\n", "Orlavo",
     "Screen_x", "50", "[Orlavo]\r\nScreen_x=50\r\nScreen_y=200\r\n"},
    {"spacing around = kept", "[a]\nkey = old value \n", "a", "key", "new", "[a]\nkey = new\n"},
    {"names in another case", "[ORLAVO]\nscreen_X=1\n", "Orlavo", "Screen_x", "2",
     "[ORLAVO]\nscreen_X=2\n"},
    {"header with blanks", "[ a ]\n x =1\n", "a", "x", "2", "[ a ]\n x =2\n"},
    {"key added before the blank line", "[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "3",
     "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
    {"key added to an empty section", "[a]\n[b]\n", "a", "x", "1", "[a]\nx=1\n[b]\n"},
    {"key added to a last line without break", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
    {"key added with CRLF", "[a]\r\nx=1\r\n", "a", "y", "2", "[a]\r\nx=1\r\ny=2\r\n"},
    {"section added after a blank line", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
    {"section added, blank line already there", "[a]\nx=1\n\n", "b", "k", "v",
     "[a]\nx=1\n\n[b]\nk=v\n"},
    {"section added with CRLF", "; top\r\n", "b", "k", "v", "; top\r\n\r\n[b]\r\nk=v\r\n"},
    {"comments and unknown lines kept", "; c1\n[a]\n; c2\nno equals sign\nx=1\n", "a", "x", "2",
     "; c1\n[a]\n; c2\nno equals sign\nx=2\n"},
    {"other sections kept byte for byte", "[a]\nx=1\n\n[Orlavo]\nScreen_x=9\n\n[c]\n y = 3 \n",
     "Orlavo", "Screen_y", "50", "[a]\nx=1\n\n[Orlavo]\nScreen_x=9\nScreen_y=50\n\n[c]\n y = 3 \n"},
    {"first of two sections wins", "[a]\nx=1\n[A]\nx=2\n", "a", "x", "9", "[a]\nx=9\n[A]\nx=2\n"},
    {"first of two keys wins", "[a]\nx=1\nX=2\n", "a", "x", "9", "[a]\nx=9\nX=2\n"},
    {"key before any section is not in one", "x=1\n[a]\n", "a", "x", "2", "x=1\n[a]\nx=2\n"},
    {"key of the same name elsewhere", "[b]\nx=1\n", "a", "x", "2", "[b]\nx=1\n\n[a]\nx=2\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[a]\nx=1\n", "a", "x", "2", "\xEF\xBB\xBF[a]\nx=2\n"},
    {"header without ] is no header", "[a\nx=1\n", "a", "x", "2", "[a\nx=1\n\n[a]\nx=2\n"},
    {"empty value", "[a]\nx=1\n", "a", "x", "", "[a]\nx=\n"},
    {"key removed", "[a]\nx=1\ny=2\n", "a", "x", nullptr, "[a]\ny=2\n"},
    {"missing key removed: no change", "[a]\ny=2\n", "a", "x", nullptr, "[a]\ny=2\n"},
    {"section removed up to the next", "; top\n[a]\nx=1\n\n[b]\ny=2\n", "A", nullptr, nullptr,
     "; top\n[b]\ny=2\n"},
    {"last section removed", "[a]\nx=1\n[b]\ny=2", "b", nullptr, nullptr, "[a]\nx=1\n"},
};

// GoogleTest accepts only letters, digits and underscores here and wants each name once. Two
// descriptions that differ only in punctuation would therefore collide: "a-b" and "a b" both
// become "a_b".
INSTANTIATE_TEST_SUITE_P(Edits, ProfileEdit, ::testing::ValuesIn(edits), [](const auto& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// Blanks outside the quotes go and those inside stay, so "  x " keeps its three. Quotes are
// dropped only as a matching pair, which leaves the lone one in half. The first equals sign splits
// the line: equals=a=b reads as a=b.
TEST(ProfileRead, ValuesTrimmedAndUnquoted) {
    const std::string text = "[a]\r\n"
                             "plain=  50  \r\n"
                             "quoted=\"  x \"\r\n"
                             "single='y'\r\n"
                             "half=\"z\r\n"
                             "equals=a=b\r\n"
                             "bare\r\n"
                             "[b]\nplain=other\n";
    const struct {
        const char* section;
        const char* key;
        // Holds nullopt when there is no such key, which a plain string could not tell from an
        // empty value. The line "bare" has no equals sign and so counts as no key.
        std::optional<std::string> value;
    } cases[] = {
        {"a", "plain", "50"},        {"A", "PLAIN", "50"},    {"a", "quoted", "  x "},
        {"a", "single", "y"},        {"a", "half", "\"z"},    {"a", "equals", "a=b"},
        {"a", "bare", std::nullopt}, {"b", "plain", "other"}, {"c", "plain", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(findValue(text, c.section, c.key), c.value);
    }
}

// Sections that differ only in case are both listed, but a lookup reads the first alone: asking
// for "ONE" gives b and a, and not the c under [One].
TEST(ProfileRead, NamesInFileOrder) {
    const std::string text = "[one]\nb=1\na=2\n; note\n[two]\n[One]\nc=3\n";
    EXPECT_EQ(sectionNames(text), (std::vector<std::string>{"one", "two", "One"}));
    EXPECT_EQ(keyNames(text, "ONE"), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(keyNames(text, "three").empty());
}

// A line break is refused in all three, since it would start a new line in the file. The rest
// depends on position: a section ends at its ], a key ends at = and may not begin like a header or
// a comment, even after a blank. A value runs to the end of its line, so =, ; and brackets are
// plain text there.
TEST(ProfileWrite, NamesThatWouldChangeTheStructureAreRefused) {
    EXPECT_TRUE(isWritableSection("Orlavo"));
    EXPECT_TRUE(isWritableKey("Screen_x"));
    EXPECT_TRUE(isWritableValue("a = b ; [c]"));
    for (const char* section : {"a\nb", "a\r", "a]b"}) EXPECT_FALSE(isWritableSection(section));
    for (const char* key : {"a\nb", "a=b", "[a", " ;a", "a\r"}) EXPECT_FALSE(isWritableKey(key));
    for (const char* value : {"a\nb", "a\r\n", "\r"}) EXPECT_FALSE(isWritableValue(value));
}

} // namespace
} // namespace layer::profile
