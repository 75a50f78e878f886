// WritePNG: an 8-bit RGB image as a PNG file, for people to look at decoded pages.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// rows hold at least width x 3 bytes each. False when the file cannot be written.
inline bool WritePNG(const std::string& path, std::size_t width, const std::vector<std::vector<std::uint8_t>>& rows) {
    // PNG stores its integers most significant byte first, so 300 becomes 00 00 01 2C whatever the
    // byte order of the host.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // A chunk's checksum covers its type and data but not its length, so the first result seeds
    // the second call.
    auto crc = [](const std::string& type, const std::string& data) {
        uLong c = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
        return crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    };
    std::string raw;
    raw.reserve(rows.size() * (width * 3 + 1));
    for (const auto& row : rows) {
        raw.push_back(0);  // filter type: none
        // A long row is cut and a short one filled with white, so each scanline is exactly width x
        // 3 bytes after its filter byte: at width 4, a 9-byte row gains 3 bytes.
        raw.append(reinterpret_cast<const char*>(row.data()), std::min(row.size(), width * 3));
        if (row.size() < width * 3) raw.append(width * 3 - row.size(), '\xff');
    }
    // size goes in as the worst-case capacity, and compress2 lowers it to the bytes really used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(size);
    // The length 5 is explicit because the literal holds zero bytes, which would otherwise end it
    // early.
    const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(rows.size())) +
                               std::string("\x08\x02\x00\x00\x00", 5);
    std::ofstream out(path, std::ios::binary);
    out << "\x89PNG\r\n\x1a\n";
    for (const auto& [type, data] :
         {std::pair<std::string, std::string>{"IHDR", header}, {"IDAT", packed}, {"IEND", ""}}) {
        out << be32(static_cast<std::uint32_t>(data.size())) << type << data
            << be32(static_cast<std::uint32_t>(crc(type, data)));
    }
    return static_cast<bool>(out);
}
