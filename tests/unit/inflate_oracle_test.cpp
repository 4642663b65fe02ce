// The decoder against zlib: raw deflate streams that zlib makes from real
// and generated data, at every level and strategy, must inflate
// byte-identical into memory, through the 2048-byte chunked sink, and with
// the source arriving in small refills.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fakes.h"
#include "inflate/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes& input, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    Bytes out(deflateBound(&z, input.size()) + 16);
    z.next_in = const_cast<Bytes::value_type*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Decoder {
    Bytes window = Bytes(DecoderWindowSize, 0);
    Bytes outputBuffer = Bytes(IoBufferSize, 0);
    Bytes inputBuffer = Bytes(IoBufferSize, 0);
    Decoder() {
        DecoderWindow = window.data();
        OutputBuffer = outputBuffer.data();
        InputBuffer = inputBuffer.data();
        fakes::ResetHeap();
    }
    ~Decoder() {
        fakes::refill = nullptr;
        fakes::flush = nullptr;
        ResourceMode = 0;
    }

    // ResourceMode into a block of `room` bytes, the whole stream in memory;
    // `startCount` is the OutputCount the caller leaves at the start.
    int IntoMemory(const Bytes& stream, size_t room, Bytes* output, uint32_t startCount = 0) {
        output->assign(room, 0);
        SourcePointer = stream.data();
        SourceCount = static_cast<uint32_t>(stream.size());
        OutputPointer = output->data();
        OutputCount = startCount;
        ResourceMode = 1;
        ResourceEnd = output->data() + room;
        int result = InflateStream();
        ResourceMode = 0;
        output->resize(static_cast<size_t>(OutputPointer - output->data()));
        return result;
    }

    // Through the OutputBuffer, chunk by chunk, with the source refilled
    // `refillSize` bytes at a time through the InputBuffer.
    int Chunked(const Bytes& stream, size_t refillSize, Bytes* output) {
        output->clear();
        size_t offset = 0;
        bool badChunk = false;
        fakes::refill = [&]() -> uint32_t {
            size_t n = std::min(refillSize, stream.size() - offset);
            if (n == 0) {
                SourceCount = 0;
                return 0;
            }
            std::memcpy(InputBuffer, stream.data() + offset, n);
            offset += n;
            SourcePointer = InputBuffer;
            SourceCount = static_cast<uint32_t>(n - 1);
            return static_cast<uint32_t>(n);
        };
        fakes::flush = [&]() {
            if (OutputCount != OutputChunkSize || OutputPointer != OutputBuffer + OutputChunkSize)
                badChunk = true;
            output->insert(output->end(), OutputBuffer, OutputBuffer + OutputCount);
            OutputPointer = OutputBuffer;
            OutputCount = 0;
            return 0;
        };
        SourcePointer = nullptr;
        SourceCount = 0;
        OutputPointer = OutputBuffer;
        OutputCount = 0;
        ResourceMode = 0;
        int result = InflateStream();
        // The engine sends what the final flush left in the buffer.
        output->insert(output->end(), OutputBuffer, OutputBuffer + OutputCount);
        EXPECT_FALSE(badChunk) << "FlushOutputChunk called with a partial chunk";
        fakes::refill = nullptr;
        fakes::flush = nullptr;
        return result;
    }
};

Bytes ReadFile(const char* path, size_t limit) {
    std::ifstream file(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() > limit) data.resize(limit);
    return data;
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> Samples() {
    std::mt19937 random(1951);
    std::vector<Sample> samples;
    samples.push_back({"empty", {}});
    samples.push_back({"one byte", {'x'}});
    samples.push_back({"text", ReadFile("/usr/share/common-licenses/GPL-3", 200000)});
    samples.push_back({"binary", ReadFile("/bin/ls", 200000)});

    Bytes noise(150000);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    samples.push_back({"random", noise});

    Bytes all;
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value) all.push_back(static_cast<uint8_t>(value));
    samples.push_back({"all byte values", all});

    // Runs of one byte: matches of 258 at distance 1.
    Bytes runs;
    for (int value : {0, 0xFF, 0x61, 0x80}) runs.insert(runs.end(), 70000, static_cast<uint8_t>(value));
    samples.push_back({"long runs", runs});

    // Short repeated phrases and a small alphabet: many short matches.
    Bytes phrases;
    const char* words[] = {"deflate ", "window ", "code ", "length ", "distance ", "\n"};
    while (phrases.size() < 120000) {
        const char* word = words[random() % 6];
        phrases.insert(phrases.end(), word, word + std::strlen(word));
    }
    samples.push_back({"repetitive text", phrases});

    // A random block repeated: matches far back, across the window's wrap.
    Bytes far(30000);
    for (auto& byte : far) byte = static_cast<uint8_t>(random() % 16);
    Bytes repeated;
    for (int round = 0; round < 5; ++round) repeated.insert(repeated.end(), far.begin(), far.end());
    samples.push_back({"far matches", repeated});
    return samples;
}

TEST(InflateOracle, ZlibStreamsInflateIdentically) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    Decoder decoder;
    for (const Sample& sample : Samples()) {
        ASSERT_FALSE(sample.name != "empty" && sample.data.empty()) << sample.name << " missing";
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                SCOPED_TRACE(sample.name + ", level " + std::to_string(level) + ", strategy " +
                             std::to_string(strategy));
                Bytes stream = Deflate(sample.data, level, strategy);
                Bytes output;
                EXPECT_EQ(decoder.IntoMemory(stream, sample.data.size(), &output), InflateDone);
                EXPECT_TRUE(output == sample.data);
                EXPECT_EQ(decoder.Chunked(stream, 2048, &output), InflateDone);
                EXPECT_TRUE(output == sample.data);
                EXPECT_EQ(fakes::liveBlocks, 0);
            }
        }
    }
}

TEST(InflateOracle, SmallRefillsAndOddOutputStart) {
    Decoder decoder;
    for (const Sample& sample : Samples()) {
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE(sample.name + ", level " + std::to_string(level));
            Bytes stream = Deflate(sample.data, level, Z_DEFAULT_STRATEGY);
            Bytes output;
            for (size_t refill : {1, 2, 3, 7, 100}) {
                EXPECT_EQ(decoder.Chunked(stream, refill, &output), InflateDone);
                EXPECT_TRUE(output == sample.data) << "refills of " << refill;
            }
            // The chunks only decide when OutputCount returns to 0: the
            // resource still lands contiguously at the caller's address.
            EXPECT_EQ(decoder.IntoMemory(stream, sample.data.size(), &output, 199), InflateDone);
            EXPECT_TRUE(output == sample.data);
        }
    }
}

// Several streams one after another: each starts afresh, and the window's
// old bytes do not disturb the next one.
TEST(InflateOracle, ConsecutiveStreams) {
    Decoder decoder;
    std::vector<Sample> samples = Samples();
    for (int round = 0; round < 2; ++round) {
        for (const Sample& sample : samples) {
            SCOPED_TRACE(sample.name);
            Bytes stream = Deflate(sample.data, 6, Z_DEFAULT_STRATEGY);
            Bytes output;
            EXPECT_EQ(decoder.IntoMemory(stream, sample.data.size(), &output), InflateDone);
            EXPECT_TRUE(output == sample.data);
        }
    }
}

}  // namespace
