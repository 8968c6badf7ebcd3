// WritePrivateProfileStringA, GetPrivateProfileStringA and GetPrivateProfileIntA: the editing
// of profile_format over the atomic file replacement of profile_file.
//
// Where this differs from Windows, by choice: a file name without a folder is taken in the
// current directory (Windows takes its own folder); a new file gets LF line breaks (an existing
// file keeps its own); a section, key or value that would change the file's structure (a line
// break, ']' in a section, '=' in a key) is refused with ERROR_INVALID_PARAMETER instead of
// being written. Symbolic links lead to the file that is written, whose owner, group and mode
// stay; a file the caller may not write itself is refused (profile_file.h says how). A plug-in's
// file beside itself in a folder that is not the user's is kept in the user's configuration
// folder instead (profile_place.h says where).
#include "layer_state.h"
#include "profile_file.h"
#include "profile_format.h"
#include "profile_place.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace layer::profile {
namespace {

// One read-modify-write at a time, so that two threads writing keys lose neither.
std::mutex& fileMutex() {
    static std::mutex instance;
    return instance;
}

// The file name, or the reason it cannot name a profile.
DWORD checkFileName(LPCSTR fileName) {
    if (!fileName || !*fileName) return ERROR_INVALID_PARAMETER;
    if (std::strlen(fileName) >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

// Copies `text` with its terminator, cut to `size` - 1 characters; the count copied.
DWORD copyString(std::string_view text, LPSTR returned, DWORD size) {
    std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(returned, text.data(), count);
    returned[count] = '\0';
    return static_cast<DWORD>(count);
}

// Names one after another, each ended by a zero and the list by one more. When they do not
// fit, the list is cut, still ends in two zeros, and the result is size - 2.
DWORD copyList(const std::vector<std::string>& names, LPSTR returned, DWORD size) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(returned, list.data(), list.size());
        returned[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        returned[0] = '\0';
        return 0;
    }
    std::memcpy(returned, list.data(), size - 2);
    returned[size - 2] = '\0';
    returned[size - 1] = '\0';
    return size - 2;
}

// The text of the named profile, as read by code at `caller`; a file that cannot be read
// counts as empty.
std::string profileText(LPCSTR fileName, const void* caller) {
    DWORD error = checkFileName(fileName);
    if (error != ERROR_SUCCESS) {
        setLastError(error);
        return {};
    }
    std::lock_guard lock(fileMutex());
    ProfileText file = readProfile(placeOf(fileName, caller).path);
    if (file.error != ERROR_SUCCESS)
        setLastError(file.error);
    else if (!file.exists)
        setLastError(ERROR_FILE_NOT_FOUND);
    return file.text;
}

} // namespace
} // namespace layer::profile

using namespace layer::profile;

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (layer::enterFallibleCall("WritePrivateProfileStringA")) return FALSE;
    // All three null asks to flush a cache; nothing is cached here.
    if (!section && !key && !value) return TRUE;
    DWORD error = checkFileName(fileName);
    if (error == ERROR_SUCCESS &&
        (!section || !isWritableSection(section) || (key && !isWritableKey(key)) ||
         (value && !isWritableValue(value))))
        error = ERROR_INVALID_PARAMETER;
    if (error != ERROR_SUCCESS) {
        layer::setLastError(error);
        return FALSE;
    }

    std::lock_guard lock(fileMutex());
    const ProfilePlace place = placeOf(fileName, __builtin_return_address(0));
    const auto fail = [&place](DWORD reason) {
        if (!place.keptFor.empty()) reportUnsaved(place, reason);
        layer::setLastError(reason);
        return FALSE;
    };
    ProfileText file = readProfile(place.path);
    if (file.error == ERROR_PATH_NOT_FOUND && !place.keptFor.empty()) {
        // The first setting kept for this plug-in: its folder is made now.
        if (!makeFoldersFor(place.path)) return fail(fileError(errno));
        file = readProfile(place.path);
    }
    if (file.error != ERROR_SUCCESS) return fail(file.error);
    // A null key removes the section, a null value the key.
    std::string edited = !key     ? removeSection(file.text, section)
                         : !value ? removeKey(file.text, section, key)
                                  : setValue(file.text, section, key, value);
    if (edited == file.text) return TRUE; // nothing to change (or to remove)
    error = replaceProfile(place.path, edited);
    if (error != ERROR_SUCCESS) return fail(error);
    return TRUE;
}

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR returned, DWORD size, LPCSTR fileName) {
    layer::enterCall("GetPrivateProfileStringA");
    if (!returned || size == 0) return 0;
    std::string text = profileText(fileName, __builtin_return_address(0));
    if (!section) return copyList(sectionNames(text), returned, size);
    if (!key) return copyList(keyNames(text, section), returned, size);
    if (std::optional<std::string> value = findValue(text, section, key))
        return copyString(*value, returned, size);
    // The default loses its trailing blanks, as the system does.
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    return copyString(fallback, returned, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    layer::enterCall("GetPrivateProfileIntA");
    if (!section || !key) return static_cast<UINT>(defaultValue);
    std::optional<std::string> value =
        findValue(profileText(fileName, __builtin_return_address(0)), section, key);
    if (!value) return static_cast<UINT>(defaultValue);
    // The leading decimal number, signed; no digits read as 0. Arithmetic wraps as UINT does.
    const char* c = value->c_str();
    bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    UINT number = 0;
    for (; *c >= '0' && *c <= '9'; ++c) number = number * 10 + static_cast<UINT>(*c - '0');
    return negative ? 0u - number : number;
}
