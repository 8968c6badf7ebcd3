#include "spectrum_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "errors.h"
#include "sinks/staged_output.h"

namespace vishost {

namespace {

// The folder a path's file goes into, "." for a bare name.
std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A new hidden file in `folder`, ".vishost-PID-XXXXXX" (the name the other outputs use for
// their temporaries), created with the mode the umask gives. Sets `name`; -1 and errno on
// failure.
int createHidden(const std::string& folder, std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'a');
        for (char& c : suffix) c = letters[random() % (sizeof letters - 1)];
        name = folder + "/.vishost-" + std::to_string(getpid()) + "-" + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

SpectrumRecorder::SpectrumRecorder(std::string p) : path(std::move(p)) {
    if (path.empty()) throw InputError("--spectrum-out: needs a file name");
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw InputError(path + ": is a folder; --spectrum-out needs a file name");
    if (const std::string problem = nameProblem(path); !problem.empty()) throw InputError(problem);
    finalPath = finalPathOf(path);
    refuseReplacingOthers(finalPath);
    const int fd = createHidden(folderOf(finalPath), hiddenPath);
    if (fd < 0) throw InputError(path + ": cannot write a file there: " + std::strerror(errno));
    // An older file keeps its mode.
    struct stat old;
    if (::stat(finalPath.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    file = ::fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        ::close(fd);
        ::unlink(hiddenPath.c_str());
        throw InputError(path + ": " + std::strerror(saved));
    }
}

SpectrumRecorder::~SpectrumRecorder() {
    if (file) std::fclose(file);
    if (!hiddenPath.empty()) ::unlink(hiddenPath.c_str());
}

void SpectrumRecorder::fail(const std::string& what) {
    throw RuntimeFailure(path + ": " + what + ": " + std::strerror(errno));
}

void SpectrumRecorder::write(const SpectrumFrame& frame) {
    if (std::fwrite(frame, sizeof frame, 1, file) != 1) fail("writing spectra");
    ++written;
}

void SpectrumRecorder::commit() {
    if (!file) return;
    std::FILE* closing = file;
    file = nullptr;
    if (std::fclose(closing) != 0) fail("writing spectra");
    if (written == 0) return; // the destructor removes the empty file
    // A name free when looked at is taken only while still free (see StagedFile::commit).
    for (int tries = 0;; ++tries) {
        refuseOthersAtCommit(finalPath);
        struct stat entry;
        if (renamed(hiddenPath, finalPath, ::lstat(finalPath.c_str(), &entry) == 0)) break;
        if (tries == 9) {
            errno = EEXIST;
            fail("renaming the spectra into place");
        }
    }
    hiddenPath.clear();
}

} // namespace vishost
