#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of zip and gzip (reflected polynomial 0xEDB88320), updated piece
// by piece: start from 0 and pass the previous value back in.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t *data, std::size_t size);
