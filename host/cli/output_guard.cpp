#include "output_guard.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "errors.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// The file a path names, links followed; "-" is the descriptor `standardFd`.
std::optional<FileId> idOf(const std::string& path, int standardFd) {
    struct stat info {};
    if (path == "-" ? fstat(standardFd, &info) != 0 : stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // A terminal or pipe shared by both ends is no file to lose.
    if (path == "-" && !S_ISREG(info.st_mode)) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

// The folders holding a path, its own first and the root last, with links resolved.
std::vector<FileId> foldersHolding(const std::string& path) {
    std::vector<FileId> folders;
    std::error_code error;
    fs::path where = fs::canonical(path, error);
    if (error) return folders;
    while (where.has_relative_path()) {
        where = where.parent_path();
        if (const auto id = idOf(where.string(), -1)) folders.push_back(*id);
    }
    return folders;
}

std::string shown(const std::string& path, const char* standardName) {
    return path == "-" ? standardName : path;
}

} // namespace

void refuseOutputsOverInputs(const std::vector<RunOutput>& outputs,
                             const std::vector<RunInput>& inputs) {
    for (const RunOutput& output : outputs) {
        const std::optional<FileId> written = idOf(output.path, STDOUT_FILENO);
        if (!written) continue; // nothing there yet: it can be nothing the run reads
        const std::string where = output.option + " " + shown(output.path, "(standard output)");
        for (const RunInput& input : inputs) {
            const std::string name = shown(input.path, "standard input");
            const std::optional<FileId> read = idOf(input.path, STDIN_FILENO);
            if (!read) continue;
            if (*read == *written)
                throw InputError(where + ": would replace " + input.role + " " + name +
                                 " (the same file); give another name");
            if (!output.folder || input.path == "-") continue;
            for (const FileId& folder : foldersHolding(input.path))
                if (folder == *written)
                    throw InputError(where + ": would replace the folder holding " + input.role +
                                     " " + name + "; give another folder");
        }
    }
}

std::vector<RunInput> loadedCode() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    std::vector<RunInput> code;
    if (!error) code.push_back({"the program", program.string()});
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            // The program itself has no name here; the kernel's vDSO has no file.
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                static_cast<std::vector<RunInput>*>(data)->push_back(
                    {"the library", info->dlpi_name});
            return 0;
        },
        &code);
    return code;
}

} // namespace vishost
