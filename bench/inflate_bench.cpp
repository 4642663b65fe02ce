// Decoder speed against zlib's inflate on the same streams in the same run.
//
// Corpus: regular files found under the folders named on the command line
// (in sorted order, each at most 8 MiB, until the total reaches the size
// asked), plus generated data: text made of words, random bytes, and long
// runs.  Each file is deflated separately by zlib (raw, level 6), as a ZIP
// entry would be.  Speeds are uncompressed megabytes (10^6 bytes) per
// second, the best of several rounds.
//
// Three ways are timed:
//   ours, memory   ResourceMode straight into one output block;
//   ours, chunked  through the 2048-byte OutputBuffer, each chunk copied on
//                  to the output block, as the output pipe does with a file;
//   zlib           inflate() with the whole output block at once.
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

static std::vector<std::vector<uint8_t>> GeneratedData() {
    std::mt19937 random(1951);
    std::vector<std::vector<uint8_t>> sets;
    const char* words[] = {"the ",  "window ", "code ",   "length ", "of ",   "a ",
                           "block ", "stream ", "bits ",  "and ",    "to ",   "\n",
                           "table ", "symbol ", "match ", "distance ", "byte ", ", "};
    std::vector<uint8_t> text;
    while (text.size() < (4 << 20)) {
        const char* word = words[random() % 18];
        text.insert(text.end(), word, word + std::strlen(word));
    }
    sets.push_back(text);
    std::vector<uint8_t> noise(1 << 20);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    sets.push_back(noise);
    std::vector<uint8_t> runs;
    while (runs.size() < (2 << 20)) runs.insert(runs.end(), 1 + random() % 2000, static_cast<uint8_t>(random()));
    sets.push_back(runs);
    return sets;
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

template <typename F>
static double BestSeconds(const std::vector<Entry>& entries, std::vector<uint8_t>& out, F decode,
                          int rounds) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (const Entry& entry : entries) decode(entry, out.data());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    return best;
}

int main(int argc, char** argv) {
    size_t want = 60u << 20;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mb=", 5) == 0) want = std::strtoul(argv[i] + 5, nullptr, 10) << 20;
        else folders.push_back(argv[i]);
    }
    if (folders.empty()) folders = {"/usr/lib", "/usr/share"};

    DecoderWindow = Window;
    OutputBuffer = Buffer;

    std::vector<std::vector<uint8_t>> datas = GeneratedData();
    size_t generated = 0;
    for (auto& d : datas) generated += d.size();
    std::vector<std::string> files;
    for (const std::string& folder : folders) Walk(folder, &files);
    size_t real = 0;
    size_t fileCount = 0;
    for (const std::string& path : files) {
        if (real >= want) break;
        std::vector<uint8_t> data = ReadFile(path);
        if (data.empty()) continue;
        real += data.size();
        ++fileCount;
        datas.push_back(std::move(data));
    }

    std::vector<Entry> entries;
    size_t total = 0, compressed = 0, largest = 0;
    for (auto& data : datas) {
        entries.push_back({Deflate(data), data.size()});
        total += data.size();
        compressed += entries.back().stream.size();
        largest = std::max(largest, data.size());
    }
    std::printf("corpus: %zu files from", fileCount);
    for (auto& f : folders) std::printf(" %s", f.c_str());
    std::printf(" (%.1f MB) + %.1f MB generated = %.1f MB, deflated to %.1f MB (%zu-bit build)\n",
                real / 1e6, generated / 1e6, total / 1e6, compressed / 1e6, sizeof(void*) * 8);

    // Same bytes from all three first.
    std::vector<uint8_t> a(largest + 1), b(largest + 1), c(largest + 1);
    for (const Entry& entry : entries) {
        OursIntoMemory(entry, a.data());
        OursChunked(entry, b.data());
        Zlib(entry, c.data());
        if (std::memcmp(a.data(), c.data(), entry.size) || std::memcmp(b.data(), c.data(), entry.size)) {
            std::printf("MISMATCH\n");
            return 1;
        }
    }

    const int rounds = 5;
    double zlib = BestSeconds(entries, c, Zlib, rounds);
    double memory = BestSeconds(entries, a, OursIntoMemory, rounds);
    double chunked = BestSeconds(entries, b, OursChunked, rounds);
    auto mbs = [&](double seconds) { return total / 1e6 / seconds; };
    std::printf("zlib %s inflate:   %8.1f MB/s\n", zlibVersion(), mbs(zlib));
    std::printf("ours, memory:        %8.1f MB/s  ratio %.2fx\n", mbs(memory), zlib / memory);
    std::printf("ours, chunked sink:  %8.1f MB/s  ratio %.2fx\n", mbs(chunked), zlib / chunked);
    return 0;
}
