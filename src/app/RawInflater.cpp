/*
 * Decodes a raw DEFLATE stream, pulling input from one callback and pushing output to another.
 * run() resets the state and handles block after block until the one marked last; a compressed
 * block first builds its two Huffman codes, then codes() turns symbols into literals and matches.
 * Input passes through a bit buffer, output through a 32 KiB window that is both the history for
 * matches and the write buffer. Decoding failures are thrown as Failure and become the Result that
 * run() returns.
 */
#include "RawInflater.h"

#include <cstring>

namespace {

constexpr int maxCodeBits = 15;
constexpr std::size_t windowSize = 32768;
constexpr std::size_t inputSize = 16384;

// Canonical Huffman code: a table for codes of up to fastBits bits, and the
// counts and sorted symbols for the longer ones, decoded bit by bit.
struct Huffman
{
    static constexpr int fastBits = 9;
    // An entry holds the symbol in its low 9 bits and the code length above them; 0 means no short
    // code. Symbol 0 stays distinct because its length is at least 1: with length 3 the entry is
    // 1536.
    std::uint16_t fast[1 << fastBits];
    std::uint16_t count[maxCodeBits + 1];
    std::uint16_t symbol[288];

    // False for an over-subscribed code, and for an incomplete one unless
    // that is allowed: the fixed distance code is incomplete by design, and
    // a dynamic code may be a single one-bit code.
    enum Completeness { Complete, SingleCodeMayBeIncomplete, MayBeIncomplete };
    // lengths[s] is the code length of symbol s, 0 when unused. Callers must keep lengths within
    // maxCodeBits and symbols within the 288 places of the symbol array.
    bool build(const std::uint8_t *lengths, int symbols, Completeness completeness)
    {
        std::memset(count, 0, sizeof count);
        std::memset(fast, 0, sizeof fast);
        for (int s = 0; s < symbols; ++s)
            ++count[lengths[s]];
        // Counts the codes still free at each length. Lengths 1, 2, 2 give 2-1=1, then 2-2=0, a
        // complete code; lengths 1, 1, 1 give 2-3=-1 and are refused.
        int left = 1;
        for (int len = 1; len <= maxCodeBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                return false;
        }
        const int used = symbols - count[0];
        if (left > 0 && completeness != MayBeIncomplete &&
            !(completeness == SingleCodeMayBeIncomplete && (used == 0 || (used == 1 && count[1] == 1))))
            return false;

        std::uint16_t offset[maxCodeBits + 2] = {};
        for (int len = 1; len <= maxCodeBits; ++len)
            offset[len + 1] = std::uint16_t(offset[len] + count[len]);
        // The first code of each length. For symbols 0, 1, 2 with lengths 2, 1, 2, length 1 starts
        // at 0 and length 2 at (0+1)<<1=2, so symbol 1 gets 0, symbol 0 gets 10 and symbol 2 gets
        // 11.
        std::uint16_t nextCode[maxCodeBits + 1] = {};
        int code = 0;
        for (int len = 1; len <= maxCodeBits; ++len) {
            nextCode[len] = std::uint16_t(code);
            code = (code + count[len]) << 1;
        }
        for (int s = 0; s < symbols; ++s) {
            const int len = lengths[s];
            if (len == 0)
                continue;
            symbol[offset[len]++] = std::uint16_t(s);
            if (len > fastBits)
                continue;
            // Codes arrive highest bit first but the bit buffer is read from its low end, so the
            // index is the reversed code. Each index ending in those bits gets the entry: reversed
            // 01 of length 2 fills 1, 5, 9 and on to 509.
            int reversed = 0;
            for (int bit = 0, c = nextCode[len]; bit < len; ++bit, c >>= 1)
                reversed = (reversed << 1) | (c & 1);
            ++nextCode[len];
            for (int i = reversed; i < (1 << fastBits); i += 1 << len)
                fast[i] = std::uint16_t(s | (len << 9));
        }
        return true;
    }
};

const std::uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Failure
{
    RawInflater::Result result;
};

} // namespace

struct RawInflater::State
{
    const Source *read = nullptr;
    const Sink *write = nullptr;

    std::uint8_t input[inputSize];
    std::size_t inputAt = 0;
    std::size_t inputEnd = 0;
    // Bits read but not yet used, the next one lowest; places above bitCount are 0.
    std::uint64_t bits = 0;
    int bitCount = 0;

    std::uint8_t window[windowSize];
    std::size_t windowAt = 0;
    // Bytes put out in this run, which limits how far back a match may reach.
    std::uint64_t produced = 0;

    Huffman lengthCode;
    Huffman distanceCode;

    // Failures leave the decoder by exception inside this file only; run()
    // turns them into its result.
    [[noreturn]] static void fail(Result result) { throw Failure{result}; }

    // A source that returns 0 has ended. It is asked again at the next attempt, so it must
    // tolerate calls after its end.
    bool nextByte(std::uint8_t &byte)
    {
        if (inputAt == inputEnd) {
            inputAt = 0;
            inputEnd = (*read)(input, inputSize);
            if (inputEnd == 0)
                return false;
        }
        byte = input[inputAt++];
        return true;
    }

    // Tops the bit buffer up to `wanted` bits if the input allows.
    void fill(int wanted)
    {
        std::uint8_t byte;
        while (bitCount < wanted && nextByte(byte)) {
            bits |= std::uint64_t(byte) << bitCount;
            bitCount += 8;
        }
    }

    unsigned take(int count)
    {
        if (count == 0)
            return 0;
        fill(count);
        if (bitCount < count)
            fail(Result::TruncatedInput);
        const unsigned value = unsigned(bits & ((std::uint64_t(1) << count) - 1));
        bits >>= count;
        bitCount -= count;
        return value;
    }

    int decode(const Huffman &code)
    {
        // Near the end of the input fewer than 9 bits may be left, so an entry counts only if its
        // length fits the bits really there. Otherwise nothing has been consumed and the loop
        // below starts at the code's first bit.
        fill(Huffman::fastBits);
        const std::uint16_t entry = code.fast[bits & ((1u << Huffman::fastBits) - 1)];
        const int length = entry >> 9;
        if (entry != 0 && length <= bitCount) {
            bits >>= length;
            bitCount -= length;
            return entry & 0x1ff;
        }
        int value = 0;
        int first = 0;
        int index = 0;
        // first is the lowest code of this length, index the number of symbols with shorter codes.
        // With the lengths 2, 1, 2 from above, code 11 misses at length 1, then has value 3, first
        // 2 and index 1, giving symbol[2], which is 2.
        for (int len = 1; len <= maxCodeBits; ++len) {
            value |= int(take(1));
            const int count = code.count[len];
            if (value - count < first)
                return code.symbol[index + (value - first)];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        fail(Result::BadData);
    }

    void flush()
    {
        if (windowAt > 0 && !(*write)(window, windowAt))
            fail(Result::Stopped);
        // The bytes stay in the window, since later matches may still refer to them.
        windowAt = 0;
    }

    void put(std::uint8_t byte)
    {
        window[windowAt++] = byte;
        ++produced;
        if (windowAt == windowSize)
            flush();
    }

    void copyMatch(unsigned distance, unsigned length)
    {
        // Beyond this point the window holds nothing from this run, perhaps bytes of an earlier
        // one.
        if (distance > produced)
            fail(Result::BadData);
        // Copied one byte at a time because a match may overlap its own output: distance 1 and
        // length 5 repeat the last byte five times. Adding windowSize first keeps the difference
        // from wrapping: position 2 and distance 5 read index 32765.
        for (unsigned i = 0; i < length; ++i)
            put(window[(windowAt + windowSize - distance) % windowSize]);
    }

    // Whole bytes enter the bit buffer, so bitCount % 8 is the rest of the current byte: with 13
    // bits held, 5 are skipped. The length is followed by its complement, 5 by 0xfffa; length 0 is
    // valid and puts out nothing.
    void storedBlock()
    {
        // The length fields start at the next byte boundary.
        take(bitCount % 8);
        const unsigned length = take(16);
        const unsigned complement = take(16);
        if (length != (~complement & 0xffffu))
            fail(Result::BadData);
        for (unsigned i = 0; i < length; ++i)
            put(std::uint8_t(take(8)));
    }

    void codes()
    {
        for (;;) {
            const int symbol = decode(lengthCode);
            if (symbol < 256) {
                put(std::uint8_t(symbol));
            } else if (symbol == 256) {
                return;
            } else {
                const int lengthIndex = symbol - 257;
                // The fixed code also contains symbols 286 and 287, which have no entry in the
                // length tables.
                if (lengthIndex >= 29)
                    fail(Result::BadData);
                // Symbol 266 gives index 9, base 13 and one extra bit, so a length of 13 or 14.
                const unsigned length = lengthBase[lengthIndex] + take(lengthExtra[lengthIndex]);
                const int distanceIndex = decode(distanceCode);
                if (distanceIndex >= 30)
                    fail(Result::BadData);
                // Index 4 gives 5 or 6. The largest distance is 24577+8191=32768, exactly the
                // window.
                const unsigned distance = distanceBase[distanceIndex] + take(distanceExtra[distanceIndex]);
                copyMatch(distance, length);
            }
        }
    }

    void fixedBlock()
    {
        std::uint8_t lengths[288];
        // These lengths form a complete code (24/128 + 152/256 + 112/512 = 1), so build() cannot
        // fail and its result is not tested.
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        lengthCode.build(lengths, 288, Huffman::Complete);
        std::memset(lengths, 5, 30);
        distanceCode.build(lengths, 30, Huffman::MayBeIncomplete);
        codes();
    }

    void dynamicBlock()
    {
        const int lengthCount = int(take(5)) + 257;
        const int distanceCount = int(take(5)) + 1;
        const int codeLengthCount = int(take(4)) + 4;
        // The fields can encode up to 288 and 32, more than the lengths array and the symbol
        // tables provide for.
        if (lengthCount > 286 || distanceCount > 30)
            fail(Result::BadData);

        std::uint8_t lengths[286 + 30] = {};
        for (int i = 0; i < codeLengthCount; ++i)
            lengths[codeLengthOrder[i]] = std::uint8_t(take(3));
        Huffman codeLengthCode;
        if (!codeLengthCode.build(lengths, 19, Huffman::Complete))
            fail(Result::BadData);

        std::memset(lengths, 0, sizeof lengths);
        const int total = lengthCount + distanceCount;
        // Both codes' lengths are read as one sequence, since a repeat may run from the first into
        // the second. Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros,
        // 18 gives 11 to 138.
        for (int at = 0; at < total;) {
            const int symbol = decode(codeLengthCode);
            if (symbol < 16) {
                lengths[at++] = std::uint8_t(symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (at == 0)
                    fail(Result::BadData);
                repeated = lengths[at - 1];
                times = 3 + int(take(2));
            } else if (symbol == 17) {
                times = 3 + int(take(3));
            } else {
                times = 11 + int(take(7));
            }
            if (at + times > total)
                fail(Result::BadData);
            while (times-- > 0)
                lengths[at++] = repeated;
        }
        // Without a code for the end of the block the block could never end.
        if (lengths[256] == 0)
            fail(Result::BadData);
        if (!lengthCode.build(lengths, lengthCount, Huffman::SingleCodeMayBeIncomplete) ||
            !distanceCode.build(lengths + lengthCount, distanceCount, Huffman::SingleCodeMayBeIncomplete))
            fail(Result::BadData);
        codes();
    }
};

RawInflater::RawInflater() : state(new State) {}

RawInflater::~RawInflater()
{
    delete state;
}

RawInflater::Result RawInflater::run(const Source &read, const Sink &write)
{
    State &s = *state;
    s.read = &read;
    s.write = &write;
    // Input buffered by an earlier run is discarded; the source may have been read past the end of
    // its stream. The window and codes need no reset: produced guards the one, and each compressed
    // block rebuilds the other.
    s.inputAt = s.inputEnd = 0;
    s.bits = 0;
    s.bitCount = 0;
    s.windowAt = 0;
    s.produced = 0;
    try {
        bool last = false;
        while (!last) {
            last = s.take(1) != 0;
            switch (s.take(2)) {
            case 0:
                s.storedBlock();
                break;
            case 1:
                s.fixedBlock();
                break;
            case 2:
                s.dynamicBlock();
                break;
            default:
                State::fail(Result::BadData);
            }
        }
        s.flush();
    } catch (const Failure &failure) {
        // Output still in the window is not handed to the sink after a failure.
        return failure.result;
    }
    return Result::Done;
}

const char *RawInflater::describe(Result result)
{
    switch (result) {
    case Result::Done:
        return "complete";
    case Result::TruncatedInput:
        return "compressed data ends early";
    case Result::BadData:
        return "compressed data is invalid";
    case Result::Stopped:
        return "stopped by its reader";
    }
    return "unknown";
}
