/*
 * Runs shell commands through popen and collects their output and exit code; the search-path
 * reader builds on this, quoting the file name and picking entries out of readelf's text.
 */
#include "shell_command.h"

#include <cstdio>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace vis::test {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    // The redirection is added to the end of the text, so in a sequence such as "a; b" it applies
    // to b.
    if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) result.output += line;
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> searchPaths(const std::string& file) {
    const CommandResult readelf = runCommand("readelf -d " + shellQuoted(file));
    EXPECT_EQ(readelf.exitCode, 0) << readelf.output;
    std::vector<std::string> paths;
    std::size_t at = 0;
    // "(R" also finds tags such as (RELA), so the tag is compared in full before its bracketed
    // value is taken.
    while ((at = readelf.output.find("(R", at)) != std::string::npos) {
        const std::size_t tagEnd = readelf.output.find(')', at);
        const std::string tag = readelf.output.substr(at + 1, tagEnd - at - 1);
        const std::size_t open = readelf.output.find('[', tagEnd);
        const std::size_t close = readelf.output.find(']', open);
        if (tag == "RUNPATH" || tag == "RPATH")
            paths.push_back(tag + ":" + readelf.output.substr(open + 1, close - open - 1));
        // Going on from the closing parenthesis keeps the same tag from being found again.
        at = tagEnd;
    }
    return paths;
}

} // namespace vis::test
