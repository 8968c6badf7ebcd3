// The first audio stream of anything FFmpeg reads (a file, a FIFO, a pipe, bytes in memory),
// decoded block by block into interleaved stereo floats at the stream's own rate. Memory stays
// the same whatever the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vishost {

class AudioDecoder {
  public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens a file, a FIFO or /dev/stdin and decodes up to its first sound, converted to
    // `outputRate` (0: the stream's own rate). Throws InputError "PATH: reason" when it cannot
    // be read or nothing of it decodes.
    void open(const std::string& path, int outputRate = 0);
    // The same for bytes in memory, which must outlive the decoder; `name` stands for the path.
    void openMemory(std::span<const std::uint8_t> bytes, const std::string& name);

    int sampleRate() const;

    // The length the container states, in frames, where the input's size makes it believable
    // (a file or buffer of known size); 0 when unknown. Only a hint for reserving memory.
    std::int64_t lengthHint() const;
    // Fills `block` with up to block.size() / 2 frames (left, right, left, …) and returns how
    // many it got; 0 at the end. Damage met on the way ends nothing: what decodes is kept.
    std::size_t read(std::span<float> block);

    // The first damage met so far ("" while none): a short reason for one warning line.
    const std::string& damage() const;
    // True when a stop (SIGINT, SIGTERM) ended the reading.
    bool stopped() const;
    // Ends a read that waits for a pipe's data, and every later one, from any thread; the
    // reading then ends as at a stop.
    void interrupt();

  private:
    struct Stream;
    std::unique_ptr<Stream> stream;
};

} // namespace vishost
