#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Decodes one raw DEFLATE stream (no zlib or gzip wrapper) as it is read:
// input is pulled from `read` in whatever pieces it gives, output is handed to
// `write` in pieces of at most 32 KiB, and nothing but the 32 KiB window is
// kept. Free of Qt so that it can be fuzzed and reused on its own.
class RawInflater
{
public:
    // Fills `buffer` with up to `capacity` bytes; 0 means the input has ended.
    using Source = std::function<std::size_t(std::uint8_t *buffer, std::size_t capacity)>;
    // Takes the next piece of output; false stops decoding at once.
    using Sink = std::function<bool(const std::uint8_t *data, std::size_t size)>;

    enum class Result { Done, TruncatedInput, BadData, Stopped };

    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater &) = delete;
    RawInflater &operator=(const RawInflater &) = delete;

    Result run(const Source &read, const Sink &write);

    static const char *describe(Result result);

private:
    struct State;
    State *state;
};
