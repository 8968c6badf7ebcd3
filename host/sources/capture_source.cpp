/*
 * Records one sound server source as stereo floats, driving libpulse from the calling thread. The
 * constructor looks the source up, opens a stream at its rate and waits until that is ready.
 * Afterwards read() first takes what has already arrived, and runs the loop only while it lacks
 * one whole frame; Stream keeps the half-used fragment and any split frame between calls. Listing
 * the sources uses a connection of its own and needs no CaptureSource.
 */
#include "capture_source.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "pulse_connection.h"
#include "stop_signal.h"

namespace vishost {

namespace {

using namespace std::chrono_literals;

// Several error messages spell this out as "5 s" in their text, so they change together with it.
constexpr auto answerWithin = 5s;
constexpr auto soundWithin = 5s;
constexpr std::size_t frameBytes = 2 * sizeof(float);
// A fragment of 5 ms: well inside a 25 ms frame, yet not so small that the server wakes us
// for every few samples.
constexpr double fragmentSeconds = 0.005;
// What the server may hold for a reader that fell behind; beyond it the oldest sound is
// dropped, so a stalled picture catches up instead of lagging for good.
constexpr double maxHeldSeconds = 0.25;

std::string describeSource(const std::string& asked, const std::string& resolved) {
    return asked.empty() ? resolved + " (the monitor of the default output)" : resolved;
}

// Filled by the lookup callback. The name is copied because libpulse's info is valid only during
// the callback; `found` stays false when the server knows no such source.
struct FoundSource {
    bool found = false;
    std::string name;
    int rate = 0;
};

} // namespace

// The destructor's body runs before `connection` is destroyed, so the stream is released while its
// context still exists.
struct CaptureSource::Stream {
    PulseConnection connection{"--capture", answerWithin};
    pa_stream* record = nullptr;
    std::string asked;
    std::string resolved;
    int rate = 0;
    // Set by read() and not cleared again, so later reads return 0 at once.
    bool stopped = false;
    // The fragment peeked from the server and how much of it was handed out.
    const char* held = nullptr;
    std::size_t heldBytes = 0;
    std::size_t heldOffset = 0;
    // Separate from `held`, which is null for a hole: a hole must be dropped as well before the
    // next peek.
    bool holding = false;
    // The start of a frame that straddled the end of the last read.
    char carry[frameBytes] = {};
    // Stays below frameBytes, so the carried bytes fit in any block that has room for a frame.
    std::size_t carryBytes = 0;

    ~Stream() {
        // Null when the constructor threw before it made the stream.
        if (!record) return;
        if (holding) pa_stream_drop(record);
        pa_stream_disconnect(record);
        pa_stream_unref(record);
    }

    bool streamEnded() const {
        const pa_stream_state_t state = pa_stream_get_state(record);
        return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    }

    [[noreturn]] void failWhileRunning() {
        // A lost connection ends the stream too, so it is asked about first; otherwise the source
        // would be blamed for it.
        if (connection.failed())
            throw SoundLost("the sound server went away: " + connection.failure());
        throw SoundLost("the capture source " + resolved +
                        " went away: " + pa_strerror(pa_context_errno(connection.context())));
    }

    // Copies what has arrived into `out` (up to `capacity` bytes), without waiting.
    std::size_t take(char* out, std::size_t capacity) {
        std::size_t got = 0;
        while (got < capacity) {
            if (!holding) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(record, &data, &bytes) < 0) failWhileRunning();
                // Nothing is waiting. A hole differs from this: its data is null but its size is
                // not 0.
                if (bytes == 0) break;
                holding = true;
                held = static_cast<const char*>(data);
                heldBytes = bytes;
                heldOffset = 0;
            }
            if (held) { // null: a hole (sound the server lost), skipped
                const std::size_t n = std::min(capacity - got, heldBytes - heldOffset);
                std::memcpy(out + got, held + heldOffset, n);
                got += n;
                heldOffset += n;
            }
            // A fragment larger than the room left stays held for the next call. With 1920 bytes
            // and a capacity of 1024, this call gives 1024 and the next one the other 896 before
            // the drop.
            if (!held || heldOffset == heldBytes) {
                pa_stream_drop(record);
                holding = false;
            }
        }
        return got;
    }
};

CaptureSource::CaptureSource(const std::string& source) : stream(std::make_unique<Stream>()) {
    Stream& s = *stream;
    s.asked = source;
    pa_context* context = s.connection.context();
    // One deadline covers both the lookup and the start of the stream, so a slow answer to the
    // first leaves less time for the second.
    const auto deadline = std::chrono::steady_clock::now() + answerWithin;

    FoundSource found;
    const std::string lookFor = source.empty() ? defaultMonitorName : source;
    pa_operation* lookup = pa_context_get_source_info_by_name(
        context, lookFor.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* data) {
            if (!info) return; // the end of the answer, or no such source
            auto& found = *static_cast<FoundSource*>(data);
            found.found = true;
            found.name = info->name;
            found.rate = static_cast<int>(info->sample_spec.rate);
        },
        &found);
    const auto wait = s.connection.finish(lookup, deadline);
    if (wait == PulseConnection::Wait::stopped)
        throw InputError("--capture: stopped while asking the sound server for its sources");
    if (wait == PulseConnection::Wait::timedOut)
        throw InputError("--capture: the sound server did not say what its sources are within 5 s");
    if (wait == PulseConnection::Wait::failed)
        throw InputError("--capture: the sound server went away: " + s.connection.failure());
    if (!found.found) {
        if (source.empty())
            throw InputError("--capture: the sound server has no default output to capture; name "
                             "a source (vishost --list-sources shows them)");
        throw InputError("--capture " + source +
                         ": the sound server has no such source; vishost --list-sources shows "
                         "those it has");
    }
    // The server's answer carries the real name, even when the question used the default monitor's
    // alias.
    s.resolved = found.name;
    // Checked before the stream is made, since the buffer sizes below are computed from this rate.
    if (found.rate < minPlayableRate || found.rate > maxPlayableRate)
        throw InputError("--capture " + describeSource(source, s.resolved) + ": its rate, " +
                         std::to_string(found.rate) + " Hz, is outside the 4 to 768 kHz analysed");
    s.rate = found.rate;

    // Asking for the source's own rate avoids resampling; the server converts the sample format
    // and channels where they differ.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(s.rate), 2};
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    s.record = pa_stream_new(context, "vishost capture", &spec, &stereo);
    if (!s.record)
        throw InputError("--capture " + describeSource(source, s.resolved) + ": " +
                         pa_strerror(pa_context_errno(context)));
    // Whole frames, and at least one, so a size is never 0. At 48000 Hz, 0.005 s gives 240 frames
    // or 1920 bytes, and 0.25 s gives 12000 frames or 96000 bytes.
    const auto bytesFor = [&](double seconds) {
        return static_cast<std::uint32_t>(std::max(1.0, seconds * s.rate)) *
               static_cast<std::uint32_t>(frameBytes);
    };
    pa_buffer_attr attributes{};
    attributes.maxlength = bytesFor(maxHeldSeconds);
    attributes.fragsize = bytesFor(fragmentSeconds);
    // These three matter only for playback; -1 leaves them to the server.
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // Adjusting the latency makes the source itself deliver fragments that small; timing
    // updates keep latencyFrames() current between reads.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    // Connects to the looked-up name, not the alias, and PA_STREAM_DONT_MOVE keeps the server from
    // shifting the stream elsewhere, so sampleRate() and name() stay true.
    if (pa_stream_connect_record(s.record, s.resolved.c_str(), &attributes, flags) < 0)
        throw InputError("--capture " + describeSource(source, s.resolved) + ": " +
                         pa_strerror(pa_context_errno(context)));
    // The condition also holds when the stream ended, so a refusal is reported at once instead of
    // running into the deadline.
    const auto ready = s.connection.runUntil(
        [&s] { return pa_stream_get_state(s.record) == PA_STREAM_READY || s.streamEnded(); },
        deadline);
    if (ready == PulseConnection::Wait::stopped)
        throw InputError("--capture: stopped while starting the capture");
    if (ready == PulseConnection::Wait::timedOut)
        throw InputError("--capture " + describeSource(source, s.resolved) +
                         ": the sound server did not start the capture within 5 s");
    if (ready == PulseConnection::Wait::failed || s.streamEnded())
        throw InputError("--capture " + describeSource(source, s.resolved) + ": " +
                         (s.connection.failed() ? s.connection.failure()
                                                : pa_strerror(pa_context_errno(context))));
}

// Defaulted here because unique_ptr needs the complete Stream to delete it.
CaptureSource::~CaptureSource() = default;

int CaptureSource::sampleRate() const {
    return stream->rate;
}

std::size_t CaptureSource::read(std::span<float> block) {
    Stream& s = *stream;
    // Rounds down to whole frames: a block of 1025 floats has room for 512 frames, or 4096 bytes,
    // and its last float is left alone.
    const std::size_t capacity = block.size() / 2 * frameBytes;
    if (capacity == 0 || s.stopped) return 0;
    // Sound keeps coming: the wait below may never see the stop.
    if (stopRequested() || s.connection.interrupted()) {
        s.stopped = true;
        return 0;
    }
    char* out = reinterpret_cast<char*>(block.data());
    // Bytes left from the last read come first, or left and right would slip out of step.
    std::memcpy(out, s.carry, s.carryBytes);
    std::size_t got = s.carryBytes;
    s.carryBytes = 0;
    got += s.take(out + got, capacity - got);
    // Waits only while there is less than one frame, because returning 0 would look like a stop.
    // It loops since a fragment may be a hole that adds no bytes, and each wait gets a fresh time
    // limit.
    while (got < frameBytes) {
        // A running source sends a fragment every few milliseconds, silence too: a server
        // that sends nothing for this long is frozen or stuck, and the run ends with what it
        // has.
        const auto wait = s.connection.runUntil(
            [&s] { return pa_stream_readable_size(s.record) > 0 || s.streamEnded(); },
            std::chrono::steady_clock::now() + soundWithin);
        if (wait == PulseConnection::Wait::stopped) {
            s.stopped = true;
            return 0;
        }
        if (wait == PulseConnection::Wait::timedOut)
            throw SoundLost("the sound server sent no sound for " +
                            std::to_string(soundWithin.count()) + " s");
        if (wait == PulseConnection::Wait::failed || s.streamEnded()) s.failWhileRunning();
        got += s.take(out + got, capacity - got);
    }
    // Sets aside the incomplete frame at the end. With 1925 bytes, 240 frames are returned and 5
    // bytes are carried over.
    s.carryBytes = got % frameBytes;
    std::memcpy(s.carry, out + got - s.carryBytes, s.carryBytes);
    return got / frameBytes;
}

bool CaptureSource::stopped() const {
    return stream->stopped;
}

void CaptureSource::interrupt() {
    // A read() that is not waiting sees this at its next start through interrupted(), even while
    // sound keeps arriving.
    stream->connection.interrupt();
}

std::string CaptureSource::name() const {
    return describeSource(stream->asked, stream->resolved);
}

std::optional<std::int64_t> CaptureSource::latencyFrames() const {
    pa_usec_t usec = 0;
    int negative = 0;
    // Fails while the server has sent no timing yet, which is no error for the caller.
    if (pa_stream_get_latency(stream->record, &usec, &negative) < 0) return std::nullopt;
    // The server counts from the start of the held fragment; what was handed out of it is newer.
    const std::int64_t frames =
        negative ? 0
                 : static_cast<std::int64_t>(usec * stream->rate / 1000000) -
                       static_cast<std::int64_t>(stream->heldOffset / frameBytes);
    return std::max<std::int64_t>(0, frames);
}

std::int64_t CaptureSource::fragmentFrames() const {
    // The server may grant another size than the constructor asked for, so the granted one is read
    // back.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream->record);
    return granted ? static_cast<std::int64_t>(granted->fragsize / frameBytes) : 0;
}

std::vector<SoundSourceInfo> listSoundSources() {
    PulseConnection connection("--list-sources", answerWithin);
    const auto deadline = std::chrono::steady_clock::now() + answerWithin;
    // `monitorOf` runs parallel to `sources`: entry i names the output that source i monitors, or
    // is empty. Both grow in the same callback, which keeps the indexes matched.
    struct Listing {
        std::string defaultSource;
        std::string defaultSink;
        std::vector<SoundSourceInfo> sources;
        std::vector<std::string> monitorOf;
    } listing;
    pa_operation* server = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto& listing = *static_cast<Listing*>(data);
            if (!info) return;
            // The server may have no default, and building a std::string from null is undefined.
            listing.defaultSource = info->default_source_name ? info->default_source_name : "";
            listing.defaultSink = info->default_sink_name ? info->default_sink_name : "";
        },
        &listing);
    auto wait = connection.finish(server, deadline);
    // The second question is asked only after the first was answered, and shares its deadline.
    if (wait == PulseConnection::Wait::done) {
        pa_operation* sources = pa_context_get_source_info_list(
            connection.context(),
            [](pa_context*, const pa_source_info* info, int, void* data) {
                if (!info) return;
                auto& listing = *static_cast<Listing*>(data);
                listing.sources.push_back({info->name, info->description ? info->description : "",
                                           static_cast<int>(info->sample_spec.rate)});
                listing.monitorOf.emplace_back(
                    info->monitor_of_sink_name ? info->monitor_of_sink_name : "");
            },
            &listing);
        wait = connection.finish(sources, deadline);
    }
    if (wait == PulseConnection::Wait::stopped)
        throw InputError("--list-sources: stopped while asking the sound server");
    if (wait != PulseConnection::Wait::done)
        throw InputError("--list-sources: the sound server did not list its sources: " +
                         (connection.failed() ? connection.failure() : std::string("no answer")));
    for (std::size_t i = 0; i < listing.sources.size(); ++i) {
        SoundSourceInfo& source = listing.sources[i];
        source.isDefault = source.name == listing.defaultSource;
        // Sources that monitor nothing have an empty entry, so without the first test they would
        // all match when the server has no default output.
        source.isDefaultMonitor =
            !listing.defaultSink.empty() && listing.monitorOf[i] == listing.defaultSink;
    }
    return listing.sources;
}

std::string soundSourceLine(const SoundSourceInfo& source) {
    std::string roles;
    if (source.isDefaultMonitor) roles = "the monitor of the default output, --capture's default";
    // One source can have both roles; the separator appears only when the first is there already.
    if (source.isDefault)
        roles += std::string(roles.empty() ? "" : "; ") + "the default capture source";
    return std::string(source.isDefaultMonitor ? "* " : "  ") + source.name + ": " +
           source.description + ", " + std::to_string(source.sampleRate) + " Hz" +
           (roles.empty() ? "" : " (" + roles + ")");
}

} // namespace vishost
