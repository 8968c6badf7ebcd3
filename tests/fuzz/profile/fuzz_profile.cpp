// Feeds arbitrary profile texts and edits to the profile reader and writer. The first bytes
// choose an edit (set, remove a key, remove a section) and its section, key and value, and the
// size of a caller's buffer; the rest is the file's text. Every edit must read back as asked and
// leave everything else alone, the text must survive a round trip through the file replacement
// with no temporary left over, and the API's reads must stay inside buffers of exactly the size
// they are given.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_file.h"
#include "profile_format.h"

namespace {

namespace profile = layer::profile;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Names and values reach the layer as C strings: nothing after a zero byte.
std::string cString(std::string text) {
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    auto trim = [&](std::string_view s) {
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && blank(s.back())) s.remove_suffix(1);
        return s;
    };
    a = trim(a);
    b = trim(b);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// What reading a written value gives back: blanks trimmed, then one pair of quotes removed.
std::string readBack(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// `after` is `before` with one run of whole lines taken out (possibly none).
void requireLinesRemoved(std::string_view before, std::string_view after) {
    require(after.size() <= before.size());
    std::size_t prefix = 0;
    while (prefix < after.size() && after[prefix] == before[prefix]) ++prefix;
    require(before.ends_with(after.substr(prefix)));
    if (after.size() < before.size()) {
        // Where the cut starts may slide over equal bytes; some start on a line must exist.
        std::size_t cut = before.size() - after.size();
        bool found = false;
        for (std::size_t start = prefix + 1; start-- > 0 && !found;) {
            if (before.substr(0, start) != after.substr(0, start)) continue;
            if (before.substr(start + cut) != after.substr(start)) continue;
            found = start == 0 || before[start - 1] == '\n';
        }
        require(found);
    }
}

// Sections other than `edited` read the same before and after an edit.
void requireOthersKept(std::string_view before, std::string_view after, std::string_view edited) {
    for (const std::string& name : profile::sectionNames(before)) {
        if (sameName(name, edited)) continue;
        for (const std::string& key : profile::keyNames(before, name))
            require(profile::findValue(before, name, key) == profile::findValue(after, name, key));
    }
}

void checkSet(const std::string& text, const std::string& section, const std::string& key,
              const std::string& value) {
    if (!profile::isWritableSection(section) || !profile::isWritableKey(key) ||
        !profile::isWritableValue(value))
        return;
    const std::string edited = profile::setValue(text, section, key, value);
    require(profile::findValue(edited, section, key) == readBack(value));
    std::vector<std::string> namesBefore = profile::sectionNames(text);
    std::vector<std::string> namesAfter = profile::sectionNames(edited);
    if (namesAfter.size() == namesBefore.size() + 1) {
        require(sameName(namesAfter.back(), section));
        namesAfter.pop_back();
    }
    require(namesAfter == namesBefore);
    requireOthersKept(text, edited, section);
}

void checkRemoveKey(const std::string& text, const std::string& section, const std::string& key) {
    const std::string edited = profile::removeKey(text, section, key);
    requireLinesRemoved(text, edited);
    std::vector<std::string> keys = profile::keyNames(text, section);
    auto first = std::find_if(keys.begin(), keys.end(),
                              [&](const std::string& k) { return sameName(k, key); });
    if (first != keys.end()) keys.erase(first);
    require(profile::keyNames(edited, section) == keys);
    require(profile::sectionNames(edited) == profile::sectionNames(text));
    requireOthersKept(text, edited, section);
}

void checkRemoveSection(const std::string& text, const std::string& section) {
    const std::string edited = profile::removeSection(text, section);
    requireLinesRemoved(text, edited);
    std::vector<std::string> names = profile::sectionNames(text);
    auto first = std::find_if(names.begin(), names.end(),
                              [&](const std::string& n) { return sameName(n, section); });
    if (first != names.end()) names.erase(first);
    require(profile::sectionNames(edited) == names);
}

// A private folder for the round trips, in memory where the system offers it.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fuzz-profile-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

int entriesIn(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.')) ++count;
        closedir(dir);
    }
    return count;
}

void checkRoundTrip(const std::string& text) {
    const std::string path = scratchFolder() + "/plugin.ini";
    require(profile::replaceProfile(path, text) == ERROR_SUCCESS);
    profile::ProfileText read = profile::readProfile(path);
    require(read.error == ERROR_SUCCESS && read.exists && read.text == text);
    require(entriesIn(scratchFolder()) == 1);
}

// A zero-terminated result of `count` characters, no more than fit, and nothing written beyond
// the buffer (which the address sanitizer sees, since the buffer has exactly `size` bytes).
void requireString(const char* buffer, DWORD size, DWORD count) {
    if (size == 0) return require(count == 0);
    require(count < size && buffer[count] == '\0');
}

// A list of zero-terminated names ended by one more zero; one that does not fit is cut and
// ends in two zeros at the end of the buffer, with the count two less than the size.
void requireList(const char* buffer, DWORD size, DWORD count) {
    if (size == 0) return require(count == 0);
    require(count + 1 <= size && buffer[count] == '\0');
    const bool whole = count == 0 || buffer[count - 1] == '\0';
    const bool cut = count + 2 == size && buffer[count + 1] == '\0';
    require(whole || cut);
}

// The API over the file that checkRoundTrip left: reads into buffers of every size, then a
// write that must read back (or be refused, leaving the file alone).
void checkApi(const std::string& section, const std::string& key, const std::string& value,
              DWORD size) {
    const std::string path = scratchFolder() + "/plugin.ini";
    std::vector<char> buffer(size);
    char* out = size ? buffer.data() : nullptr;
    requireString(out, size,
                  GetPrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), out, size,
                                           path.c_str()));
    requireList(out, size,
                GetPrivateProfileStringA(section.c_str(), nullptr, "", out, size, path.c_str()));
    requireList(out, size, GetPrivateProfileStringA(nullptr, nullptr, "", out, size, path.c_str()));
    GetPrivateProfileIntA(section.c_str(), key.c_str(), 7, path.c_str());

    const profile::ProfileText before = profile::readProfile(path);
    if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str())) {
        require(profile::findValue(profile::readProfile(path).text, section, key) ==
                readBack(value));
    } else {
        require(profile::readProfile(path).text == before.text);
    }
    require(entriesIn(scratchFolder()) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int edit = input.ConsumeIntegralInRange(0, 2);
    const std::string section = cString(input.ConsumeRandomLengthString(40));
    const std::string key = cString(input.ConsumeRandomLengthString(40));
    const std::string value = cString(input.ConsumeRandomLengthString(80));
    const DWORD bufferSize = input.ConsumeIntegralInRange<DWORD>(0, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();

    // Reading any text is safe, whatever it holds.
    for (const std::string& name : profile::sectionNames(text))
        for (const std::string& k : profile::keyNames(text, name))
            require(profile::findValue(text, name, k).has_value());

    switch (edit) {
    case 0:
        checkSet(text, section, key, value);
        break;
    case 1:
        checkRemoveKey(text, section, key);
        break;
    default:
        checkRemoveSection(text, section);
        break;
    }
    checkRoundTrip(text);
    checkApi(section, key, value, bufferSize);
    return 0;
}
