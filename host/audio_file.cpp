/*
 * Decodes an audio file through libsndfile into interleaved stereo floats, and writes such samples
 * out as a float WAV. Loading checks the path, opens the file, decodes it in blocks and then looks
 * for signs that the sound was cut short, so that a truncated file is refused rather than returned
 * as a shorter sound. Problems on loading throw InputError, those on writing RuntimeFailure. The
 * open file and the silenced standard error belong to local objects, so both are put right on a
 * throw as well.
 */
#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace vishost {

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed sf_open never reaches
// sf_close.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw InputError(path + ": " + reason);
}

// A WAV or AIFF whose data chunk claims more bytes than the file holds was cut short;
// libsndfile reads what is there and notes "data : N (should be M)" in its log. Streams
// written to a pipe declare 0 or 0xFFFFFFFF and are not truncated.
bool logShowsTruncatedData(SNDFILE* file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* p = std::strstr(log, "data : "); p; p = std::strstr(p + 1, "data : ")) {
        unsigned long long declared = 0, actual = 0;
        // Both numbers are found only when the note has its "should be" part. "data : 5000 (should
        // be 3000)" gives declared 5000 and actual 3000, hence truncated. A declared 0 can never
        // exceed actual.
        if (std::sscanf(p, "data : %llu (should be %llu)", &declared, &actual) == 2 &&
            declared > actual && declared != 0xFFFFFFFFull)
            return true;
    }
    return false;
}

// The MP3 decoder under libsndfile prints its own notes on standard error; the host gives one
// line per problem, so standard error is closed to it while a file is decoded.
class QuietStderr {
  public:
    // Descriptor 2 belongs to the whole process, so what other threads print to it during a decode
    // is lost too. The flush first lets out text already buffered.
    QuietStderr() {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Swapped only when a copy was saved, since otherwise the destructor could not bring
        // standard error back.
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved = -1;
};

} // namespace

StereoAudio loadAudioFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) fail(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, "is a folder, not an audio file");
    if (info.st_size == 0) fail(path, "the file is empty");

    // Declared before `file` and so destroyed after it: sf_close still runs with standard error
    // silenced.
    QuietStderr quiet;
    SF_INFO format{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &format));
    if (!file) {
        // With no handle to ask, a null one gives the error of the failed open.
        const int code = sf_error(nullptr);
        if (code == SF_ERR_UNRECOGNISED_FORMAT)
            fail(path, "not an audio format this program reads (WAV, FLAC, OGG/Vorbis, Opus, "
                       "MP3)");
        if (code == SF_ERR_MALFORMED_FILE) fail(path, "corrupt or truncated audio");
        fail(path, sf_strerror(nullptr));
    }
    if (format.samplerate <= 0 || format.samplerate > 1'000'000)
        fail(path, "unusable sample rate " + std::to_string(format.samplerate));
    if (format.channels <= 0) fail(path, "no audio channels");

    // Unknown or absurd lengths (some streams report INT64_MAX) are read until the end.
    const bool lengthKnown = format.frames > 0 && format.frames < (std::int64_t{1} << 40);
    StereoAudio audio;
    audio.sampleRate = format.samplerate;
    if (lengthKnown) audio.samples.reserve(static_cast<std::size_t>(format.frames) * 2);

    const int channels = format.channels;
    // Room for 4096 frames of all channels: 24576 floats for six channels.
    std::vector<float> block(static_cast<std::size_t>(4096) * channels);
    std::int64_t decoded = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            float left = block[static_cast<std::size_t>(i) * channels];
            // Mono goes to both sides, and channels past the second are dropped: frame 2 of a
            // six-channel file takes values 12 and 13 of the block.
            float right = channels > 1 ? block[static_cast<std::size_t>(i) * channels + 1] : left;
            // NaN and infinities become silence, so the samples returned are always finite.
            audio.samples.push_back(std::isfinite(left) ? left : 0.0f);
            audio.samples.push_back(std::isfinite(right) ? right : 0.0f);
        }
        decoded += got;
    }
    // The loop stops alike at the end and on an error; only the error code tells them apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        fail(path, std::string("corrupt or truncated audio (") + sf_strerror(file.get()) + ")");
    if (decoded == 0) fail(path, "holds no audio (corrupt, truncated or empty)");
    if (lengthKnown && decoded < format.frames)
        fail(path, "truncated: decoding stopped after " + std::to_string(decoded) + " of " +
                       std::to_string(format.frames) + " frames");
    // Needed besides the frame comparison, because libsndfile may have cut its frame count down to
    // the data present, and the two then agree.
    if (logShowsTruncatedData(file.get())) fail(path, "truncated: its data ends early");
    return audio;
}

void writeWavFile(const std::string& path, const StereoAudio& audio, std::int64_t frames) {
    SF_INFO format{};
    format.samplerate = audio.sampleRate;
    format.channels = 2;
    format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SndfilePtr file(sf_open(path.c_str(), SFM_WRITE, &format));
    if (!file) throw RuntimeFailure(path + ": " + sf_strerror(nullptr));
    // Exactly `frames` frames are written, cutting the sound or padding it: 5000 frames of sound
    // with `frames` at 10000 are followed by silent chunks of 4096 and 904. At zero or below, no
    // samples are written.
    const std::int64_t present = std::min(frames, audio.frames());
    if (present > 0 && sf_writef_float(file.get(), audio.samples.data(), present) != present)
        throw RuntimeFailure(path + ": " + sf_strerror(file.get()));
    // 8192 floats are 4096 stereo frames, the most a chunk below may ask for.
    const std::vector<float> silence(8192, 0.0f);
    for (std::int64_t left = frames - std::max<std::int64_t>(present, 0); left > 0;) {
        const std::int64_t chunk = std::min<std::int64_t>(left, 4096);
        if (sf_writef_float(file.get(), silence.data(), chunk) != chunk)
            throw RuntimeFailure(path + ": " + sf_strerror(file.get()));
        left -= chunk;
    }
}

} // namespace vishost
