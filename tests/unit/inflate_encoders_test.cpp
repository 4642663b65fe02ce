// The decoder against real second encoders: ZIP archives that 7-Zip (7zz, at
// levels 1, 5 and 9, and with the longest match search) and Info-ZIP zip
// write of real binaries and text from this machine.  Every deflated entry
// must inflate to the size and CRC-32 that the archive records, and to the
// same bytes as zlib's inflate.  7-Zip's encoder, unlike zlib's, uses
// distances up to 32768, and so reaches copies that zlib's streams never
// ask for.
//
// The sample is chosen by a hash of each path, spread over the folders,
// INFLATE_CORPUS_MB megabytes in all (24 by default).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fakes.h"
#include "inflate/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects regular files of 4096 bytes to 2 MiB, recursing into subfolders. The names are sorted,
// so the order does not depend on readdir. Because lstat does not follow symbolic links, links are
// neither directories nor regular files here and are skipped.
void Walk(const std::string& folder, std::vector<std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(path, files);
        else if (S_ISREG(st.st_mode) && st.st_size >= 4096 && st.st_size <= (2 << 20)) files->push_back(path);
    }
}

// FNV-1a over the path's bytes. It only orders the candidates, so the sample is spread across
// folders instead of being taken from the alphabetically first ones.
uint32_t PathHash(const std::string& path) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
    return hash;
}

// Copies about `megabytes` of files from the folders, spread by their hash,
// into `into` under flat names.
size_t CopySample(const std::vector<std::string>& folders, size_t megabytes, const std::string& into) {
    std::vector<std::string> files;
    for (const std::string& folder : folders) Walk(folder, &files);
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return PathHash(a) < PathHash(b); });
    size_t total = 0, index = 0;
    for (const std::string& path : files) {
        // The limit is checked before each file, so the total can pass it by up to one file, at
        // most 2 MiB.
        if (total >= megabytes << 20) break;
        FILE* in = std::fopen(path.c_str(), "rb");
        if (!in) continue;
        // The running index prefix keeps files with the same base name from different folders
        // apart in the flat folder.
        std::string name = into + "/" + std::to_string(index++) + "_" + path.substr(path.rfind('/') + 1);
        FILE* out = std::fopen(name.c_str(), "wb");
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            std::fwrite(buffer, 1, n, out);
            total += n;
        }
        std::fclose(in);
        std::fclose(out);
    }
    return total;
}

Bytes ReadAll(const std::string& path) {
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

// ZIP stores its fields little-endian.
uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

struct ZipEntry {
    std::string name;
    unsigned method;
    uint32_t crc, compressedSize, size;
    const uint8_t* data;
};

// Entries from the central directory, their data found through the local
// headers.
std::vector<ZipEntry> ReadZip(const Bytes& zip) {
    std::vector<ZipEntry> entries;
    // The end-of-central-directory record is 22 bytes without its comment. Scanning backward from
    // there skips over any trailing archive comment.
    size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (end > 0 && Get32(&zip[end]) != 0x06054b50) --end;
    if (Get32(&zip[end]) != 0x06054b50) return entries;
    // Offset 10 of that record holds the total entry count, and offset 16 holds the central
    // directory's offset.
    unsigned count = Get16(&zip[end + 10]);
    size_t at = Get32(&zip[end + 16]);
    // Stops after the recorded count, or when a 46-byte central header would no longer fit in the
    // archive.
    for (unsigned i = 0; i < count && at + 46 <= zip.size(); ++i) {
        const uint8_t* h = &zip[at];
        if (Get32(h) != 0x02014b50) break;
        ZipEntry e;
        // Central header fields: method at 10, CRC-32 at 16, compressed size at 20, size at 24,
        // the name, extra and comment lengths at 28 to 32, and the local header offset at 42.
        e.method = Get16(h + 10);
        e.crc = Get32(h + 16);
        e.compressedSize = Get32(h + 20);
        e.size = Get32(h + 24);
        unsigned nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        e.name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
        const uint8_t* local = &zip[Get32(h + 42)];
        // The data starts after the local header's 30 fixed bytes plus its own name and extra
        // lengths, read at 26 and 28. The central directory's lengths are not reused, since the
        // two extra fields may differ.
        e.data = local + 30 + Get16(local + 26) + Get16(local + 28);
        entries.push_back(e);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

// windowBits -15 makes zlib read a raw deflate stream with no header, as ZIP stores it. The result
// is cut to what zlib wrote, so short output shows up as a mismatch in the caller.
Bytes ZlibInflate(const uint8_t* data, uint32_t size, uint32_t expected) {
    Bytes out(expected);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = size;
    z.next_out = out.data();
    z.avail_out = expected;
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Our decoder into memory, then through the 2048-byte sink with the source
// in 2048-byte refills, as the extraction runs it.  Answers what went wrong,
// or nothing.
std::string CheckEntry(const ZipEntry& e) {
    Bytes window(DecoderWindowSize, 0), outputBuffer(IoBufferSize, 0), inputBuffer(IoBufferSize, 0);
    DecoderWindow = window.data();
    OutputBuffer = outputBuffer.data();
    InputBuffer = inputBuffer.data();

    // One byte of room beyond the recorded size. A stream that decodes too much fills it and fails
    // the size check with size + 1 instead of being cut exactly at the recorded size.
    Bytes memory(e.size + 1);
    SourcePointer = e.data;
    SourceCount = e.compressedSize;
    OutputPointer = memory.data();
    OutputCount = 0;
    ResourceMode = 1;
    ResourceEnd = memory.data() + memory.size();
    int result = InflateStream();
    // ResourceMode goes back to 0 at once, so the chunked pass below uses the flush path.
    ResourceMode = 0;
    // The bytes written are the distance OutputPointer moved from the start of the block.
    memory.resize(static_cast<size_t>(OutputPointer - memory.data()));
    if (result != InflateDone) return "result " + std::to_string(result);
    if (memory.size() != e.size) return "size " + std::to_string(memory.size());
    if (crc32(0, memory.data(), static_cast<uInt>(memory.size())) != e.crc) return "bad CRC-32";
    if (memory != ZlibInflate(e.data, e.compressedSize, e.size)) return "not zlib's bytes";

    Bytes chunked;
    size_t offset = 0;
    // Hands out the entry's data at most 2048 bytes per call. A 5000-byte entry, for example,
    // comes as 2048, 2048 and 904, then 0 with SourceCount cleared. SourceCount is left at n - 1
    // while n is returned, the same split the other tests' refills use.
    fakes::refill = [&]() -> uint32_t {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, e.compressedSize - offset));
        if (n == 0) {
            SourceCount = 0;
            return 0;
        }
        std::memcpy(InputBuffer, e.data + offset, n);
        offset += n;
        SourcePointer = InputBuffer;
        SourceCount = n - 1;
        return n;
    };
    // Keeps each chunk the decoder flushes and rewinds the buffer for the next one.
    fakes::flush = [&]() {
        chunked.insert(chunked.end(), OutputBuffer, OutputBuffer + OutputCount);
        OutputPointer = OutputBuffer;
        OutputCount = 0;
        return 0;
    };
    // With no source and a count of 0, the first byte has to come from the refill hook.
    SourcePointer = nullptr;
    SourceCount = 0;
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    result = InflateStream();
    // Bytes still in the buffer when the stream ends were never flushed, so they are added here.
    chunked.insert(chunked.end(), OutputBuffer, OutputBuffer + OutputCount);
    // The hooks capture this function's locals by reference, so they are cleared before those
    // locals go out of scope.
    fakes::refill = nullptr;
    fakes::flush = nullptr;
    if (result != InflateDone) return "chunked: result " + std::to_string(result);
    if (chunked != memory) return "chunked output differs";
    return "";
}

TEST(InflateEncoders, SevenZipAndInfoZipArchivesOfRealFiles) {
    const char* asked = std::getenv("INFLATE_CORPUS_MB");
    // Parsed as a decimal count of megabytes, 24 when unset.
    size_t megabytes = asked ? std::strtoul(asked, nullptr, 10) : 24;
    char folderTemplate[] = "/tmp/inflate-encoders-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string work = folderTemplate;
    const std::string files = work + "/files";
    ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
    // Two thirds of the sample is binaries and the rest is text: with 24, that is 16 MB and 8 MB.
    size_t binaries = CopySample({"/usr/bin", "/usr/lib"}, megabytes * 2 / 3, files);
    size_t text = CopySample({"/usr/include", "/usr/share/perl"}, megabytes - megabytes * 2 / 3, files);
    // Shifting by 19 is half a MiB per megabyte, so at least half the asked share must be found,
    // for example 16 << 19 = 8 MiB.
    ASSERT_GT(binaries, (megabytes * 2 / 3) << 19) << "too few binaries found";
    ASSERT_GT(text, 1u << 19) << "too little text found";

    struct Encoder {
        const char* name;
        const char* command;   // run in the folder of files, writes ../a.zip
    };
    const Encoder encoders[] = {
        {"7zz -mx=1", "7zz a -tzip -mmt=2 -mx=1 ../a.zip . >/dev/null"},
        {"7zz -mx=5", "7zz a -tzip -mmt=2 -mx=5 ../a.zip . >/dev/null"},
        {"7zz -mx=9", "7zz a -tzip -mmt=2 -mx=9 ../a.zip . >/dev/null"},
        {"7zz -mx=9 -mfb=258", "7zz a -tzip -mmt=2 -mx=9 -mfb=258 ../a.zip . >/dev/null"},
        {"zip -6", "zip -q -r -6 ../a.zip ."},
        {"zip -9", "zip -q -r -9 ../a.zip ."},
    };
    for (const Encoder& encoder : encoders) {
        SCOPED_TRACE(encoder.name);
        std::string zip = work + "/a.zip";
        // Removing the previous archive makes each encoder write a fresh archive instead of
        // updating the last one.
        std::remove(zip.c_str());
        std::string command = "cd '" + files + "' && " + encoder.command;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Bytes archive = ReadAll(zip);
        std::vector<ZipEntry> entries = ReadZip(archive);
        ASSERT_GT(entries.size(), 10u);
        size_t checked = 0, deflated = 0;
        for (const ZipEntry& e : entries) {
            // Method 8 is deflate; stored entries are skipped.
            if (e.method != 8) continue;
            ++deflated;
            std::string fault = CheckEntry(e);
            if (!fault.empty()) {
                ADD_FAILURE() << e.name << ": " << fault;
                // Only the first faulty entry is reported for each encoder.
                break;
            }
            checked += e.size;
        }
        // Most entries must be deflated, or the run would test too little of the decoder.
        EXPECT_GT(deflated, entries.size() / 2);
        std::printf("%-20s %zu entries, %.1f MB inflated\n", encoder.name, deflated, checked / 1e6);
    }
    // Removes the whole work folder, copied files and archive alike.
    std::system(("rm -rf '" + work + "'").c_str());
}

}  // namespace
