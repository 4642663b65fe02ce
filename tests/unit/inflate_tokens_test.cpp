// The decoder against streams whose content the test chooses token by token
// (deflate_writer.h): the expected output comes from the tokens alone, not
// from another decoder, and the tokens reach places no common encoder does:
// distances up to 32768 at every window position, matches that run across
// the window's end, block boundaries and stored blocks at every phase of
// the window.  Each stream is inflated through 2048-byte refills into the
// 2048-byte sink, and into memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate_writer.h"
#include "fakes.h"
#include "inflate/inflate.h"

namespace {

using deflate_writer::Bytes;
using deflate_writer::Literal;
using deflate_writer::Match;
using deflate_writer::Model;
using deflate_writer::StreamWriter;
using deflate_writer::Token;

const unsigned Window = 32768;

// The window's content when a stream starts: random bytes, so that a match
// that reaches back before the stream copies something recognisable.
Bytes StartingWindow(uint32_t seed) {
    std::mt19937 random(seed);
    Bytes window(Window);
    for (auto& byte : window) byte = static_cast<uint8_t>(random());
    return window;
}

// First offset at which `actual` differs from the first `size` bytes
// expected, or -1.
long FirstDifference(const uint8_t* actual, size_t actualSize, const uint8_t* expected, size_t size) {
    size_t common = std::min(actualSize, size);
    for (size_t i = 0; i < common; ++i)
        if (actual[i] != expected[i]) return static_cast<long>(i);
    return actualSize == size ? -1 : static_cast<long>(common);
}

// Inflates `stream` with the window holding `window` at the start, through
// 2048-byte refills and the chunked sink, then into memory; both must give
// exactly the model's output.
void ExpectInflates(const Bytes& stream, const Bytes& window, const Model& model) {
    Bytes windowBlock(DecoderWindowSize, 0), outputBuffer(IoBufferSize, 0), inputBuffer(IoBufferSize, 0);
    DecoderWindow = windowBlock.data();
    OutputBuffer = outputBuffer.data();
    InputBuffer = inputBuffer.data();
    fakes::ResetHeap();
    const uint8_t* expected = model.Output();
    const size_t size = model.Size();

    // Chunked: every chunk is compared where it lands.
    std::memcpy(DecoderWindow, window.data(), Window);
    size_t offset = 0, produced = 0;
    long difference = -1;
    bool partialChunk = false;
    fakes::refill = [&]() -> uint32_t {
        size_t n = std::min<size_t>(OutputChunkSize, stream.size() - offset);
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
    auto take = [&](uint32_t count) {
        if (difference < 0) {
            size_t room = produced < size ? size - produced : 0;
            long d = FirstDifference(OutputBuffer, count, expected + produced, std::min<size_t>(room, count));
            if (d >= 0) difference = static_cast<long>(produced) + d;
        }
        produced += count;
    };
    fakes::flush = [&]() {
        if (OutputCount != OutputChunkSize) partialChunk = true;
        take(OutputCount);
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
    take(OutputCount);
    fakes::refill = nullptr;
    fakes::flush = nullptr;
    EXPECT_EQ(result, InflateDone) << "chunked";
    EXPECT_FALSE(partialChunk);
    EXPECT_EQ(produced, size) << "chunked";
    EXPECT_EQ(difference, -1) << "chunked: first wrong byte";
    EXPECT_EQ(fakes::liveBlocks, 0);

    // Into memory.
    std::memcpy(DecoderWindow, window.data(), Window);
    Bytes output(size + 1);
    SourcePointer = stream.data();
    SourceCount = static_cast<uint32_t>(stream.size());
    OutputPointer = output.data();
    OutputCount = 0;
    ResourceMode = 1;
    ResourceEnd = output.data() + output.size();
    result = InflateStream();
    ResourceMode = 0;
    size_t written = static_cast<size_t>(OutputPointer - output.data());
    EXPECT_EQ(result, InflateDone) << "into memory";
    EXPECT_EQ(FirstDifference(output.data(), written, expected, size), -1) << "into memory: first wrong byte";
    EXPECT_EQ(fakes::liveBlocks, 0);
}

// Collects tokens into blocks of alternating kinds and keeps the model and
// the window position in step with them.
class Stream {
  public:
    explicit Stream(uint32_t seed) : window(StartingWindow(seed)), model(window), random(seed) {}

    void Add(const Token& t) {
        tokens_.push_back(t);
        model.Add(t);
        position_ = (position_ + (t.length ? t.length : 1)) % Window;
        if (tokens_.size() >= 4000) EndBlock();
    }
    void Stored(const Bytes& data) {
        EndBlock();
        writer_.Stored(data.data(), data.size(), false);
        model.Add(data.data(), data.size());
        position_ = (position_ + data.size()) % Window;
    }
    // Ends the current block of tokens here: the next token or stored block
    // starts a block of its own.
    void EndBlock() {
        if (tokens_.empty()) return;
        switch (blocks_++ % 3) {
            case 0: writer_.Fixed(tokens_, false); break;
            case 1: writer_.Dynamic(tokens_, false); break;
            default: writer_.Dynamic(tokens_, false, true); break;
        }
        tokens_.clear();
    }
    // Random content up to window position `target`: literals and matches
    // that copy from about one window back, so the bytes stay random.
    void FillTo(unsigned target) {
        unsigned remaining = (target - position_) % Window;
        while (remaining >= 8) {
            unsigned most = std::min(258u, remaining - 5);
            unsigned length = 3 + static_cast<unsigned>(random() % (most - 2));
            Add(Literal(static_cast<uint8_t>(random())));
            Add(Match(length, Window - static_cast<unsigned>(random() % 600)));
            remaining -= length + 1;
        }
        while (remaining--) Add(Literal(static_cast<uint8_t>(random())));
    }
    unsigned Position() const { return position_; }
    Bytes Finish() {
        EndBlock();
        writer_.Fixed({}, true);
        return writer_.Finish();
    }

    Bytes window;
    Model model;
    std::mt19937 random;

  private:
    StreamWriter writer_;
    std::vector<Token> tokens_;
    unsigned position_ = 0;
    unsigned blocks_ = 0;
};

// Every length 3-258 at one distance: in the window's middle (the fast
// section), then two windows' worth per length near the end: a match that
// fills the window exactly, followed by one at position 0; and a match that
// crosses the end halfway, followed by one just after the wrap.
void EveryLengthAt(unsigned distance) {
    SCOPED_TRACE("distance " + std::to_string(distance));
    Stream s(distance);
    s.FillTo(300);
    for (unsigned length = 3; length <= 258; ++length) {
        if (s.Position() + 1 + length > Window - 300) s.FillTo(300);
        s.Add(Literal(static_cast<uint8_t>(s.random())));
        s.Add(Match(length, distance));
    }
    for (unsigned length = 3; length <= 258; ++length) {
        s.FillTo(Window - length);
        s.Add(Match(length, distance));
        s.Add(Match(length, distance));
        s.FillTo(Window - (length + 1) / 2);
        s.Add(Match(length, distance));
        s.Add(Match(length, distance));
    }
    ExpectInflates(s.Finish(), s.window, s.model);
}

// The source lies 0 to 8 bytes ahead of the write position in the ring.
TEST(InflateTokens, FarDistancesAgainstEveryLength) {
    for (unsigned distance = Window - 8; distance <= Window; ++distance) EveryLengthAt(distance);
}

// Matches that overlap themselves.
TEST(InflateTokens, ShortDistancesAgainstEveryLength) {
    for (unsigned distance = 1; distance <= 8; ++distance) EveryLengthAt(distance);
}

// Block boundaries and stored blocks at every position around the window's
// end and at every phase of an 8-byte word, each followed by a block that
// copies across them; stored blocks up to 65535 bytes long.
TEST(InflateTokens, BlockBoundariesAndStoredBlocksAtEveryPhase) {
    Stream s(11);
    std::vector<unsigned> starts;
    for (unsigned at = Window - 24; at < Window + 24; ++at) starts.push_back(at % Window);
    for (unsigned phase = 0; phase < 8; ++phase) starts.push_back(4096 + phase);
    unsigned round = 0;
    for (unsigned start : starts) {
        for (unsigned storedLength : {0u, 1u, 7u, 30u, 300u}) {
            s.FillTo(start);
            s.EndBlock();
            Bytes data(storedLength + round % 5);
            for (auto& byte : data) byte = static_cast<uint8_t>(s.random());
            s.Stored(data);
            s.Add(Match(258, 1 + round % 64));
            s.Add(Match(40, 300 + round % 3));
            s.EndBlock();
            ++round;
        }
    }
    for (size_t length : {32768u, 40000u, 65535u}) {
        s.FillTo(Window - 100);
        Bytes data(length);
        for (auto& byte : data) byte = static_cast<uint8_t>(s.random());
        s.Stored(data);
        s.Add(Match(258, Window));
        s.Stored(Bytes());
    }
    ExpectInflates(s.Finish(), s.window, s.model);
}

// Streams of exactly one and two windows, ending with a literal, a match or
// a stored block, so that the last flush at the wrap moves everything.
TEST(InflateTokens, WindowThatFillsExactly) {
    for (unsigned windows : {1u, 2u}) {
        for (int ending = 0; ending < 3; ++ending) {
            SCOPED_TRACE(std::to_string(windows) + " windows, ending " + std::to_string(ending));
            Stream s(100 + ending);
            unsigned total = windows * Window;
            unsigned last = ending == 0 ? 1 : ending == 1 ? 258 : 1000;
            while (s.model.Size() + last < total) {
                unsigned step = std::min<unsigned>(Window - 1, total - last - static_cast<unsigned>(s.model.Size()));
                s.FillTo(s.Position() + step);
            }
            if (ending == 0) s.Add(Literal('!'));
            if (ending == 1) s.Add(Match(258, Window - 3));
            if (ending == 2) s.Stored(Bytes(1000, 's'));
            ASSERT_EQ(s.model.Size(), total);
            ExpectInflates(s.Finish(), s.window, s.model);
        }
    }
}

// Random streams, reproducible by their seed: blocks of every kind with
// literals and matches of every distance, weighted towards both ends of the
// ranges where copies go wrong.
TEST(InflateTokens, RandomTokenSequences) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Stream s(seed);
        std::mt19937& random = s.random;
        auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
        unsigned blocks = 1 + below(12);
        for (unsigned block = 0; block < blocks; ++block) {
            if (below(6) == 0) {
                Bytes data(below(4) == 0 ? below(65536) : below(600));
                uint8_t alphabet = static_cast<uint8_t>(1 + below(255));
                for (auto& byte : data) byte = static_cast<uint8_t>(random() % alphabet);
                s.Stored(data);
                continue;
            }
            unsigned tokens = 1 + below(below(4) == 0 ? 20000 : 500);
            unsigned alphabet = 1 + below(256);
            for (unsigned t = 0; t < tokens; ++t) {
                if (below(2) == 0) {
                    s.Add(Literal(static_cast<uint8_t>(random() % alphabet)));
                    continue;
                }
                unsigned length;
                switch (below(5)) {
                    case 0: length = 3 + below(256); break;
                    case 1: length = 258 - below(9); break;
                    default: length = 3 + below(16); break;
                }
                unsigned distance;
                switch (below(6)) {
                    case 0: distance = 1 + below(Window); break;
                    case 1: distance = Window - below(300); break;
                    case 2: distance = 1 + below(8); break;
                    case 3: distance = 1 + below(300); break;
                    default: distance = 1 + below(4096); break;
                }
                s.Add(Match(length, distance));
            }
            s.EndBlock();
        }
        ExpectInflates(s.Finish(), s.window, s.model);
    }
}

}  // namespace
