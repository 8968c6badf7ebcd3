/*
 * Runs a command through the shell helper and turns what it prints into values a test can check.
 * The arguments are quoted and joined into one command line, and its standard output is split into
 * lines that can be filtered by prefix or parsed as window descriptions. A run under wine differs
 * only in the two words put in front of its arguments.
 */
#include "wine_run.h"

#include "shell_command.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

std::vector<std::string> CommandResult::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

std::string CommandResult::transcript() const {
    std::string text = "$ " + command + "\n";
    for (const std::string& line : lines) text += line + "\n";
    if (!errors.empty()) text += "(stderr)\n" + errors;
    return text + "(exit " + std::to_string(exitCode) + ")\n";
}

CommandResult runCommand(const std::vector<std::string>& arguments) {
    CommandResult result;
    for (const std::string& argument : arguments) {
        if (!result.command.empty()) result.command += ' ';
        result.command += vis::test::shellQuoted(argument);
    }
    const vis::test::CommandResult ran =
        vis::test::runCommand(result.command, vis::test::ErrorStream::apart);
    result.exitCode = ran.exitCode;
    result.errors = ran.errors;
    std::string line;
    for (const char c : ran.output) {
        if (c == '\n') {
            // Windows programs end lines with CR LF, so "ok\r\n" is stored as "ok".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            result.lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no newline; output ending in one adds no empty entry, while blank
    // lines in between stay.
    if (!line.empty()) result.lines.push_back(line);
    return result;
}

CommandResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"wine", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command);
}

std::string windowsPath(const std::string& path) {
    // Made absolute and normalised before the prefix: "/tmp/a/../b" becomes "Z:\tmp\b".
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : absolute)
        if (c == '/') c = '\\';
    return "Z:" + absolute;
}

void freshFolder(const std::string& path) {
    // A missing folder is no error here, and missing parents are created below.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

bool parseProbeWindow(const std::string& line, ProbeWindow& window) {
    // The title may be empty or hold spaces, since it runs up to the last " outer=" that lets the
    // rest match; the class may not.
    static const std::regex pattern(
        R"(window: class=(\S+) title=(.*) outer=(-?\d+),(-?\d+),(-?\d+),(-?\d+) )"
        R"(client=(\d+)x(\d+) visible=([01]) owned=([01]))");
    std::smatch match;
    // The whole line has to match; otherwise window keeps its old values.
    if (!std::regex_match(line, match, pattern)) return false;
    window.className = match[1];
    window.title = match[2];
    window.left = std::stoi(match[3]);
    window.top = std::stoi(match[4]);
    window.right = std::stoi(match[5]);
    window.bottom = std::stoi(match[6]);
    window.clientWidth = std::stoi(match[7]);
    window.clientHeight = std::stoi(match[8]);
    window.visible = match[9] == "1";
    window.owned = match[10] == "1";
    return true;
}
