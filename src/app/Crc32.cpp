/*
 * Computes a CRC-32 byte by byte from a 256-entry table that is built on the first call.
 */
#include "Crc32.h"

namespace {

struct Crc32Table
{
    std::uint32_t entries[256];
    Crc32Table()
    {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
    static const Crc32Table table;
    // Undoes the inversion that ended the previous call, so chained pieces give the value of one
    // pass.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table.entries[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
