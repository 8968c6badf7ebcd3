// Running the cross-built programs under Wine (and native ones) from the Linux side, and
// reading what the probe prints.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    int exitCode = -1;
    std::vector<std::string> lines; // standard output, one entry a line
    std::string errors;             // standard error
    std::string command;

    // The lines that start with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    // Everything printed, for failure messages.
    std::string transcript() const;
};

// Runs the command (arguments quoted for the shell) and waits for it.
CommandResult runCommand(const std::vector<std::string>& arguments);

// Runs a Windows program under wine; DISPLAY and WINEPREFIX come from the environment that
// wine_session.sh prepared.
CommandResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments);

// The Windows name of a Linux path, on Wine's drive Z:.
std::string windowsPath(const std::string& path);

// A folder emptied and created afresh.
void freshFolder(const std::string& path);

// One window line of the probe:
// "window: class=C title=T outer=L,T,R,B client=WxH visible=V owned=O".
struct ProbeWindow {
    std::string className, title;
    int left = 0, top = 0, right = 0, bottom = 0;
    int clientWidth = 0, clientHeight = 0;
    bool visible = false, owned = false;
};
bool parseProbeWindow(const std::string& line, ProbeWindow& window);
