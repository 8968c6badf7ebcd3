/*
 * Runs shell commands through popen() and collects their output and exit code. Standard error
 * joins the pipe or goes to a temporary file that is read and removed afterwards; searchPaths()
 * builds on this to parse what readelf prints.
 */
#include "shell_command.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

#include <gtest/gtest.h>

namespace vis::test {

CommandResult runCommand(const std::string& command, ErrorStream errors) {
    CommandResult result;
    std::string errorPath;
    if (errors == ErrorStream::apart) {
        char pattern[] = "/tmp/vis-command-errors-XXXXXX";
        const int file = mkstemp(pattern);
        if (file < 0) return result;
        close(file);
        errorPath = pattern;
    }
    // The command as a group, so that the capture covers all of it (a pipeline, a list) and
    // its own redirections come after, and so win.
    const std::string grouped = "{ " + command + "\n} 2>" +
                                (errorPath.empty() ? std::string("&1") : shellQuoted(errorPath));
    if (std::FILE* pipe = popen(grouped.c_str(), "r")) {
        char block[4096];
        while (const std::size_t got = std::fread(block, 1, sizeof block, pipe))
            result.output.append(block, got);
        // The pipe has been read to its end by now, so the command cannot block on a full pipe
        // while pclose() waits. `exit 3` gives 3, a shell ended by a signal -1.
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (!errorPath.empty()) {
        result.errors = readFile(errorPath);
        std::remove(errorPath.c_str());
    }
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> searchPaths(const std::string& file) {
    const CommandResult readelf = runCommand("readelf -d " + shellQuoted(file));
    EXPECT_EQ(readelf.exitCode, 0) << readelf.output;
    std::vector<std::string> paths;
    std::size_t at = 0;
    // "(R" also finds tags such as (RELA), which have no bracketed value; the comparison with the
    // full tag drops them. A line with (RUNPATH) and [/opt/lib] gives "RUNPATH:/opt/lib".
    while ((at = readelf.output.find("(R", at)) != std::string::npos) {
        const std::size_t tagEnd = readelf.output.find(')', at);
        const std::string tag = readelf.output.substr(at + 1, tagEnd - at - 1);
        const std::size_t open = readelf.output.find('[', tagEnd);
        const std::size_t close = readelf.output.find(']', open);
        if (tag == "RUNPATH" || tag == "RPATH")
            paths.push_back(tag + ":" + readelf.output.substr(open + 1, close - open - 1));
        at = tagEnd;
    }
    return paths;
}

} // namespace vis::test
