// Decoder speed against zlib's inflate and libdeflate on the same streams in
// the same run.
//
// Corpus: regular files (each at most 8 MiB) from two groups of folders,
// binaries (/usr/bin, /usr/lib) and text (/usr/include, /usr/share/perl,
// /usr/share/doc), two thirds and one third of the megabytes asked, picked
// by a hash of their paths so that any size is spread over the folders.
// Each file is deflated separately by zlib (raw, level 6), as a ZIP entry
// would be.  Speeds are uncompressed megabytes (10^6 bytes) per second of
// processor time, the best of several rounds.
//
// Four ways are timed:
//   zlib           inflate() with the whole output block at once;
//   libdeflate     libdeflate_deflate_decompress() into the whole block;
//   ours, memory   ResourceMode straight into one output block;
//   ours, chunked  through the 2048-byte OutputBuffer, each chunk copied on
//                  to the output block, as the output pipe does with a file.
//
// Options: --mb=N (megabytes of files, default 60), --save=FILE and
// --load=FILE (the deflated corpus, so that another build decodes the same
// streams), --rounds=N, and --only=ours|zlib|libdeflate|none, which decodes
// the corpus once with one decoder (or none) and prints nothing else: run
// under an instruction counter, the difference from `none` is the
// decoder's own count.
#include <dirent.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "inflate/inflate.h"
#include "startup/startup.h"

// ---- what the decoder needs from the rest of the program -----------------

const char NotEnoughMemoryText[] = "not enough memory";

static uint8_t* ChunkDestination;

uint32_t RefillByteSource() {
    SourceCount = 0;
    return 0;
}

int FlushOutputChunk() {
    if (!ResourceMode) {
        std::memcpy(ChunkDestination, OutputBuffer, OutputCount);
        ChunkDestination += OutputCount;
        OutputPointer = OutputBuffer;
    }
    OutputCount = 0;
    return 0;
}

void* LocalBlockAlloc(uint32_t size) { return std::calloc(1, size ? size : 1); }
void LocalBlockFree(void* block) { std::free(block); }
void FatalError(const char* text) {
    std::fprintf(stderr, "fatal: %s\n", text);
    std::exit(2);
}

// ---- corpus --------------------------------------------------------------

struct Entry {
    std::vector<uint8_t> stream;
    size_t size;   // uncompressed
};

static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

static void Walk(const std::string& folder, std::vector<std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(path, files);
        else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (8 << 20)) files->push_back(path);
    }
}

static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

static uint32_t PathHash(const std::string& path) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
    return hash;
}

// Files from the folders, in the order of their hashes, up to `want` bytes.
static size_t Gather(const std::vector<std::string>& folders, size_t want,
                     std::vector<std::vector<uint8_t>>* datas) {
    std::vector<std::string> files;
    for (const std::string& folder : folders) Walk(folder, &files);
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return PathHash(a) < PathHash(b); });
    size_t total = 0;
    for (const std::string& path : files) {
        if (total >= want) break;
        std::vector<uint8_t> data = ReadFile(path);
        if (data.empty()) continue;
        total += data.size();
        datas->push_back(std::move(data));
    }
    return total;
}

static void Save(const std::string& path, const std::vector<Entry>& entries) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(5);
    for (const Entry& e : entries) {
        uint32_t header[2] = {static_cast<uint32_t>(e.size), static_cast<uint32_t>(e.stream.size())};
        std::fwrite(header, sizeof header, 1, f);
        std::fwrite(e.stream.data(), 1, e.stream.size(), f);
    }
    std::fclose(f);
}

static std::vector<Entry> Load(const std::string& path) {
    std::vector<uint8_t> all = ReadFile(path);
    if (all.empty()) std::exit(5);
    std::vector<Entry> entries;
    for (size_t at = 0; at + 8 <= all.size();) {
        uint32_t header[2];
        std::memcpy(header, &all[at], sizeof header);
        at += sizeof header;
        entries.push_back({std::vector<uint8_t>(all.begin() + static_cast<long>(at),
                                                all.begin() + static_cast<long>(at + header[1])),
                           header[0]});
        at += header[1];
    }
    return entries;
}

// ---- the decoders ----------------------------------------------------------

static uint8_t Window[DecoderWindowSize];
static uint8_t Buffer[IoBufferSize];

static void OursIntoMemory(const Entry& entry, uint8_t* out) {
    SourcePointer = entry.stream.data();
    SourceCount = static_cast<uint32_t>(entry.stream.size());
    OutputPointer = out;
    OutputCount = 0;
    ResourceMode = 1;
    ResourceEnd = out + entry.size;
    if (InflateStream() != InflateDone) std::exit(3);
    ResourceMode = 0;
}

static void OursChunked(const Entry& entry, uint8_t* out) {
    SourcePointer = entry.stream.data();
    SourceCount = static_cast<uint32_t>(entry.stream.size());
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    ChunkDestination = out;
    if (InflateStream() != InflateDone) std::exit(3);
    std::memcpy(ChunkDestination, OutputBuffer, OutputCount);
}

static void Zlib(const Entry& entry, uint8_t* out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(entry.stream.data());
    z.avail_in = static_cast<uInt>(entry.stream.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(entry.size);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(4);
    inflateEnd(&z);
}

static libdeflate_decompressor* Libdeflate;

static void LibdeflateDecode(const Entry& entry, uint8_t* out) {
    size_t actual;
    if (libdeflate_deflate_decompress(Libdeflate, entry.stream.data(), entry.stream.size(), out,
                                      entry.size, &actual) != LIBDEFLATE_SUCCESS ||
        actual != entry.size)
        std::exit(4);
}

// The processor time of this process, not the time on the clock: on a
// shared machine the clock also counts the time the process waited for a
// processor.  Under qemu-user it is the emulator's own processor time.
static double ProcessSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One round: every stream decoded once.
template <typename F>
static double RoundSeconds(const std::vector<Entry>& entries, std::vector<uint8_t>& out, F decode) {
    double start = ProcessSeconds();
    for (const Entry& entry : entries) decode(entry, out.data());
    return ProcessSeconds() - start;
}

int main(int argc, char** argv) {
    size_t want = 60u << 20;
    int rounds = 5;
    std::string save, load, only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 5, "--mb=") == 0) want = std::strtoul(arg.c_str() + 5, nullptr, 10) << 20;
        else if (arg.compare(0, 9, "--rounds=") == 0) rounds = std::atoi(arg.c_str() + 9);
        else if (arg.compare(0, 7, "--save=") == 0) save = arg.substr(7);
        else if (arg.compare(0, 7, "--load=") == 0) load = arg.substr(7);
        else if (arg.compare(0, 7, "--only=") == 0) only = arg.substr(7);
    }

    DecoderWindow = Window;
    OutputBuffer = Buffer;
    Libdeflate = libdeflate_alloc_decompressor();

    std::vector<Entry> entries;
    if (!load.empty()) {
        entries = Load(load);
    } else {
        std::vector<std::vector<uint8_t>> datas;
        size_t binaries = Gather({"/usr/bin", "/usr/lib"}, want * 2 / 3, &datas);
        size_t text = Gather({"/usr/include", "/usr/share/perl", "/usr/share/doc"}, want - want * 2 / 3, &datas);
        std::printf("corpus: %.1f MB of binaries, %.1f MB of text, %zu files\n", binaries / 1e6, text / 1e6,
                    datas.size());
        for (auto& data : datas) entries.push_back({Deflate(data), data.size()});
    }
    if (!save.empty()) Save(save, entries);
    size_t total = 0, compressed = 0, largest = 0;
    for (const Entry& entry : entries) {
        total += entry.size;
        compressed += entry.stream.size();
        largest = std::max(largest, entry.size);
    }
    std::vector<uint8_t> a(largest + 1), b(largest + 1), c(largest + 1), d(largest + 1);

    if (!only.empty()) {
        std::fprintf(stderr, "%zu\n", total);
        for (const Entry& entry : entries) {
            if (only == "ours") OursIntoMemory(entry, a.data());
            else if (only == "zlib") Zlib(entry, a.data());
            else if (only == "libdeflate") LibdeflateDecode(entry, a.data());
        }
        return 0;
    }
    std::printf("%.1f MB in %zu streams, deflated to %.1f MB (%zu-bit build)\n", total / 1e6, entries.size(),
                compressed / 1e6, sizeof(void*) * 8);

    // Same bytes from all four first.
    for (const Entry& entry : entries) {
        OursIntoMemory(entry, a.data());
        OursChunked(entry, b.data());
        Zlib(entry, c.data());
        LibdeflateDecode(entry, d.data());
        if (std::memcmp(a.data(), c.data(), entry.size) || std::memcmp(b.data(), c.data(), entry.size) ||
            std::memcmp(d.data(), c.data(), entry.size)) {
            std::printf("MISMATCH\n");
            return 1;
        }
    }

    // The rounds of the four alternate, so that a change in the machine's
    // load falls on all of them alike; the best round of each counts.
    double zlib = 1e30, libdeflate = 1e30, memory = 1e30, chunked = 1e30;
    for (int round = 0; round < rounds; ++round) {
        zlib = std::min(zlib, RoundSeconds(entries, c, Zlib));
        libdeflate = std::min(libdeflate, RoundSeconds(entries, d, LibdeflateDecode));
        memory = std::min(memory, RoundSeconds(entries, a, OursIntoMemory));
        chunked = std::min(chunked, RoundSeconds(entries, b, OursChunked));
    }
    auto mbs = [&](double seconds) { return total / 1e6 / seconds; };
    std::printf("zlib %s inflate:   %8.1f MB/s\n", zlibVersion(), mbs(zlib));
    std::printf("libdeflate:          %8.1f MB/s  %.2fx zlib\n", mbs(libdeflate), zlib / libdeflate);
    std::printf("ours, memory:        %8.1f MB/s  %.2fx zlib  %.2fx libdeflate\n", mbs(memory), zlib / memory,
                libdeflate / memory);
    std::printf("ours, chunked sink:  %8.1f MB/s  %.2fx zlib  %.2fx libdeflate\n", mbs(chunked), zlib / chunked,
                libdeflate / chunked);
    return 0;
}
