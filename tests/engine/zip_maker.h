// Archives byte by byte, for names and fields that ZIP tools will not write
// (a NUL in a name, a folder entry with data, sizes that lie).  Local
// headers carry the real sizes and CRC unless an entry overrides them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zipmaker {

// Each field feeds both the local and the central header; only the local header and descriptor
// honour the crc override, while Central always writes the real CRC-32 of data.
struct Entry {
    std::string name;
    std::string data;          // uncompressed
    int method = 0;            // 0 stored, 8 deflated
    uint16_t flags = 0;
    uint16_t time = 0x3A2B, date = 0x30C5;
    bool descriptor = false;   // bit 3 and a 16-byte data descriptor
    long long crc = -1;        // stored CRC-32 when >= 0
};

// Little-endian: 0x1234 is written as 0x34 then 0x12; bits above 16 are dropped.
inline void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, the form ZIP method 8
    // holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets the single Z_FINISH call finish the stream; no return value is
    // checked.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A local header, the name, and the entry's data (and descriptor).
inline std::string Local(const Entry& e) {
    // Only method 8 compresses; any other method number stores the data as given.
    std::string packed = e.method == 8 ? RawDeflate(e.data) : e.data;
    uint32_t crc = e.crc >= 0 ? static_cast<uint32_t>(e.crc) : Crc(e.data);
    std::string out = "PK\x03\x04";
    Put16(out, 20);
    // Bit 3 is added for a descriptor, yet the header still carries the CRC and sizes.
    Put16(out, e.flags | (e.descriptor ? 8 : 0));
    Put16(out, static_cast<uint32_t>(e.method));
    Put16(out, e.time);
    Put16(out, e.date);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name + packed;
    if (e.descriptor) {
        out += "PK\x07\x08";
        Put32(out, crc);
        Put32(out, static_cast<uint32_t>(packed.size()));
        Put32(out, static_cast<uint32_t>(e.data.size()));
    }
    return out;
}

// Flags go in without the descriptor bit, and the CRC always comes from the data.
inline std::string Central(const Entry& e, uint32_t offset) {
    std::string out = "PK\x01\x02";
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, static_cast<uint32_t>(e.method));
    Put16(out, e.time);
    Put16(out, e.date);
    Put32(out, Crc(e.data));
    // The compressed size here is always 0, whatever Local wrote.
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, offset);
    return out + e.name;
}

// Disk numbers and comment length are 0; the entry count is written twice, for this disk and in
// total.
inline std::string EndRecord(uint32_t entries, uint32_t centralSize, uint32_t centralOffset) {
    std::string out = "PK\x05\x06";
    Put16(out, 0);
    Put16(out, 0);
    // Only the low 16 bits survive, so 65536 entries would be recorded as 0.
    Put16(out, entries);
    Put16(out, entries);
    Put32(out, centralSize);
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

inline std::string Zip(const std::vector<Entry>& entries) {
    std::string locals, central;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
        // Each local header's offset is the length of all earlier local records: the first is at
        // 0, the second at the first record's size.
        offsets.push_back(static_cast<uint32_t>(locals.size()));
        locals += Local(e);
    }
    for (size_t i = 0; i < entries.size(); ++i) central += Central(entries[i], offsets[i]);
    // The central directory directly follows the local records, so its offset is locals.size().
    return locals + central +
           EndRecord(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(central.size()),
                     static_cast<uint32_t>(locals.size()));
}

}  // namespace zipmaker
