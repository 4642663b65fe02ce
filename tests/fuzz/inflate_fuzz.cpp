// libFuzzer target for the decoder.  Each input is a raw deflate stream,
// inflated three ways:
//   - into memory (ResourceMode) into a heap block of exactly its room, so
//     that any write past ResourceEnd is an AddressSanitizer finding;
//   - through the 2048-byte chunked sink with the source arriving in small
//     refills; it must give the same result and the same bytes;
//   - by zlib.  Whatever zlib inflates completely, the decoder must inflate
//     to the same bytes with result 0 (the decoder accepts a few streams
//     that zlib refuses, never the other way round).
// Every table block must be released, whatever the stream.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_fakes.h"
#include "inflate/inflate.h"

namespace {

const size_t OutputLimit = 1 << 22;

uint8_t Window[DecoderWindowSize];
uint8_t Input[IoBufferSize];
uint8_t Output[IoBufferSize];

const uint8_t* Stream;
size_t StreamSize;
size_t StreamOffset;
size_t RefillSize;
std::vector<uint8_t> Chunks;

uint32_t RefillFromStream() {
    size_t n = StreamSize - StreamOffset;
    if (n > RefillSize) n = RefillSize;
    if (n == 0) {
        SourceCount = 0;
        return 0;
    }
    std::memcpy(Input, Stream + StreamOffset, n);
    StreamOffset += n;
    SourcePointer = Input;
    SourceCount = static_cast<uint32_t>(n - 1);
    return static_cast<uint32_t>(n);
}

int CollectChunk() {
    if (OutputCount != OutputChunkSize || OutputPointer != Output + OutputChunkSize) std::abort();
    if (Chunks.size() < OutputLimit) Chunks.insert(Chunks.end(), Output, Output + OutputCount);
    OutputPointer = Output;
    OutputCount = 0;
    return 0;
}

// zlib's raw inflate; true when the stream ended within the data.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    static uint8_t* buffer = static_cast<uint8_t*>(std::malloc(OutputLimit));
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = buffer;
    z.avail_out = static_cast<uInt>(OutputLimit);
    int status = inflate(&z, Z_FINISH);
    out->assign(buffer, buffer + z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// Each run starts from the same state: a stream may reach back before its
// first byte, into whatever the window holds.
void ResetDecoder() {
    std::memset(Window, 0, sizeof Window);
    FetchedByte = 0;
}

int IntoMemory(const uint8_t* data, size_t size, size_t room, std::vector<uint8_t>* out) {
    ResetDecoder();
    uint8_t* block = static_cast<uint8_t*>(std::malloc(room ? room : 1));
    std::memset(block, 0, room);
    SourcePointer = data;
    SourceCount = static_cast<uint32_t>(size);
    OutputPointer = block;
    OutputCount = static_cast<uint32_t>(size % OutputChunkSize);
    ResourceMode = 1;
    ResourceEnd = block + room;
    int result = InflateStream();
    ResourceMode = 0;
    if (OutputPointer < block || OutputPointer > block + room) std::abort();
    out->assign(block, OutputPointer);
    std::free(block);
    return result;
}

// The shorter of the two is the start of the longer.
bool SamePrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t common = std::min(a.size(), b.size());
    return common == 0 || std::memcmp(a.data(), b.data(), common) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecoderWindow = Window;
    OutputBuffer = Output;
    InputBuffer = Input;

    static std::vector<uint8_t> expected;
    bool zlibDone = ZlibInflate(data, size, &expected);

    // Into memory, with room for what zlib made (or an arbitrary room), and
    // with too little room.
    // Mostly small rooms (large blocks make the sanitizers' allocator the
    // bottleneck); now and then one past a whole window.
    size_t room = zlibDone ? expected.size() : size % 16 == 0 ? 40000 : 1 + (size * 37) % 3000;
    static std::vector<uint8_t> memory;
    int memoryResult = IntoMemory(data, size, room, &memory);
    if (FuzzLiveBlocks != 0) std::abort();
    if (zlibDone && (memoryResult != InflateDone || memory != expected)) std::abort();
    static std::vector<uint8_t> shortOutput;
    int shortResult = IntoMemory(data, size, room / 3, &shortOutput);
    if (shortResult != memoryResult) std::abort();
    if (memoryResult == InflateDone &&
        (shortOutput.size() != room / 3 && shortOutput.size() != memory.size()))
        std::abort();
    if (!SamePrefix(shortOutput, memory)) std::abort();

    // Through the chunked sink, refilled a few bytes at a time.
    Stream = data;
    StreamSize = size;
    StreamOffset = 0;
    RefillSize = 1 + (size > 0 ? data[size / 2] % 97 : 0);
    Chunks.clear();
    ResetDecoder();
    FuzzRefill = RefillFromStream;
    FuzzFlush = CollectChunk;
    SourcePointer = nullptr;
    SourceCount = 0;
    OutputPointer = Output;
    OutputCount = 0;
    int chunkedResult = InflateStream();
    Chunks.insert(Chunks.end(), Output, Output + OutputCount);
    FuzzRefill = nullptr;
    FuzzFlush = nullptr;
    if (FuzzLiveBlocks != 0) std::abort();
    if (chunkedResult != memoryResult) std::abort();
    if (chunkedResult == InflateDone && Chunks.size() < OutputLimit) {
        if (!SamePrefix(Chunks, memory)) std::abort();
        if (memory.size() < room && memory.size() != Chunks.size()) std::abort();
    }
    return 0;
}
