// Hand-made streams: every failure of the decoder with its exact result, the
// edge cases of the format, the bounds on output and on running past the end
// of the source, the decoding tables, and the release of every table block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes.h"
#include "inflate/inflate.h"
#include "startup/startup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// A small deflate writer: fields least significant bit first, Huffman codes
// most significant bit first (RFC 1951 section 3.1.1).

struct BitWriter {
    Bytes bytes;
    unsigned used = 0;   // bits used in the last byte
    size_t bitLength = 0;

    void Put(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
            used = (used + 1) & 7;
            ++bitLength;
        }
    }
    void Code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) Put((code >> i) & 1, 1);
    }
    void AlignToByte() {
        while (used) Put(0, 1);
    }
};

// Canonical codes from code lengths (RFC 1951 section 3.2.2).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int counts[16] = {};
    for (int length : lengths) counts[length]++;
    counts[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + counts[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol]) codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// Fixed codes (RFC 1951 section 3.2.6).
void FixedSymbol(BitWriter& w, unsigned symbol) {
    if (symbol < 144) w.Code(0x30 + symbol, 8);
    else if (symbol < 256) w.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.Code(symbol - 256, 7);
    else w.Code(0xC0 + symbol - 280, 8);
}

void FixedText(BitWriter& w, const std::string& text) {
    for (unsigned char c : text) FixedSymbol(w, c);
}

// A length and distance with the fixed codes.
void FixedMatch(BitWriter& w, unsigned length, unsigned distance) {
    unsigned symbol = 0;
    while (symbol + 1 < 29 && LengthBase[symbol + 1] <= length) ++symbol;
    FixedSymbol(w, 257 + symbol);
    w.Put(length - LengthBase[symbol], LengthExtraBits[symbol]);
    unsigned code = 0;
    while (code + 1 < 30 && DistanceBase[code + 1] <= distance) ++code;
    w.Code(code, 5);
    w.Put(distance - DistanceBase[code], DistanceExtraBits[code]);
}

void StoredBlock(BitWriter& w, bool last, const std::string& data, int nlen = -1) {
    w.Put(last, 1);
    w.Put(0, 2);
    w.AlignToByte();
    w.Put(static_cast<uint32_t>(data.size()), 16);
    w.Put(nlen >= 0 ? static_cast<uint32_t>(nlen) : ~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
    for (unsigned char c : data) w.Put(c, 8);
}

// A dynamic block described by its raw header fields, the code-length code,
// the code-length symbols (with their extra bits) and, for the data, the
// literal/length and distance lengths that those symbols give.
struct Token {
    int symbol;
    uint32_t extra = 0;
};

struct DynamicBlock {
    unsigned hlit = 0, hdist = 0, hclen = 15;
    std::vector<int> codeLengthLengths;   // by symbol, 19
    std::vector<Token> lengthSymbols;
    std::vector<int> literalLengths, distanceLengths;
};

const int CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void WriteDynamicHeader(BitWriter& w, bool last, const DynamicBlock& block) {
    w.Put(last, 1);
    w.Put(2, 2);
    w.Put(block.hlit, 5);
    w.Put(block.hdist, 5);
    w.Put(block.hclen, 4);
    for (unsigned place = 0; place < block.hclen + 4; ++place)
        w.Put(static_cast<uint32_t>(block.codeLengthLengths[CodeLengthOrder[place]]), 3);
    std::vector<uint32_t> codes = CanonicalCodes(block.codeLengthLengths);
    for (const Token& token : block.lengthSymbols) {
        w.Code(codes[token.symbol], block.codeLengthLengths[token.symbol]);
        if (token.symbol == 16) w.Put(token.extra, 2);
        if (token.symbol == 17) w.Put(token.extra, 3);
        if (token.symbol == 18) w.Put(token.extra, 7);
    }
}

// The usual code-length code: symbols 0-12 and 16-18, four bits each.
std::vector<int> PlainCodeLengthCode() {
    std::vector<int> lengths(19, 4);
    lengths[13] = lengths[14] = lengths[15] = 0;
    return lengths;
}

// Code-length symbols for a list of lengths: zero runs with 18 and 17,
// everything else one symbol per length.
std::vector<Token> PlainLengthSymbols(const std::vector<int>& lengths) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            tokens.push_back({18, static_cast<uint32_t>(run - 11)});
            i += run;
        } else if (run >= 3) {
            tokens.push_back({17, static_cast<uint32_t>(run - 3)});
            i += run;
        } else {
            tokens.push_back({lengths[i]});
            ++i;
        }
    }
    return tokens;
}

// A dynamic block whose code lengths are given in full and coded plainly.
DynamicBlock PlainDynamic(const std::vector<int>& literalLengths,
                          const std::vector<int>& distanceLengths) {
    DynamicBlock block;
    block.hlit = static_cast<unsigned>(literalLengths.size() - 257);
    block.hdist = static_cast<unsigned>(distanceLengths.size() - 1);
    block.codeLengthLengths = PlainCodeLengthCode();
    std::vector<int> all = literalLengths;
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    block.lengthSymbols = PlainLengthSymbols(all);
    block.literalLengths = literalLengths;
    block.distanceLengths = distanceLengths;
    return block;
}

void DynamicSymbol(BitWriter& w, const std::vector<int>& lengths, unsigned symbol) {
    w.Code(CanonicalCodes(lengths)[symbol], static_cast<unsigned>(lengths[symbol]));
}

// Literal/length lengths with the given (symbol, length) pairs, others 0.
std::vector<int> Lengths(size_t count, std::initializer_list<std::pair<int, int>> codes) {
    std::vector<int> lengths(count, 0);
    for (auto& code : codes) lengths[code.first] = code.second;
    return lengths;
}

// ---------------------------------------------------------------------------
// Running the decoder.

struct Decoder {
    Bytes window = Bytes(DecoderWindowSize, 0);
    Bytes outputBuffer = Bytes(IoBufferSize, 0);
    Decoder() {
        DecoderWindow = window.data();
        OutputBuffer = outputBuffer.data();
        fakes::ResetHeap();
    }
    ~Decoder() {
        fakes::refill = nullptr;
        fakes::flush = nullptr;
        ResourceMode = 0;
    }

    // Into a block of `room` bytes followed by `canary` bytes of 0xA5.
    int IntoMemory(const Bytes& stream, size_t room, Bytes* output, size_t canary = 0) {
        output->assign(room + canary, 0);
        std::memset(output->data() + room, 0xA5, canary);
        SourcePointer = stream.data();
        SourceCount = static_cast<uint32_t>(stream.size());
        OutputPointer = output->data();
        OutputCount = 0;
        ResourceMode = 1;
        ResourceEnd = output->data() + room;
        int result = InflateStream();
        ResourceMode = 0;
        return result;
    }

    // Through the chunked sink, the source handed over by one refill.
    int Chunked(const Bytes& stream, Bytes* output) {
        output->clear();
        bool given = false;
        fakes::refill = [&]() -> uint32_t {
            if (given || stream.empty()) {
                SourceCount = 0;
                return 0;
            }
            given = true;
            SourcePointer = stream.data();
            SourceCount = static_cast<uint32_t>(stream.size() - 1);
            return static_cast<uint32_t>(stream.size());
        };
        fakes::flush = [&]() {
            output->insert(output->end(), OutputBuffer, OutputBuffer + OutputCount);
            OutputPointer = OutputBuffer;
            OutputCount = 0;
            return 0;
        };
        SourcePointer = nullptr;
        SourceCount = 0;
        OutputPointer = OutputBuffer;
        OutputCount = 0;
        int result = InflateStream();
        if (result == InflateDone)
            output->insert(output->end(), OutputBuffer, OutputBuffer + OutputCount);
        fakes::refill = nullptr;
        fakes::flush = nullptr;
        return result;
    }
};

// ---------------------------------------------------------------------------
// The table of streams.

struct StreamCase {
    std::string name;
    Bytes stream;
    int result;
    std::string output;   // checked when the result is 0
};

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    auto add = [&](const std::string& name, const BitWriter& w, int result,
                   const std::string& output = "") {
        cases.push_back({name, w.bytes, result, output});
    };

    // ---- block headers and stored blocks
    {
        BitWriter w;
        StoredBlock(w, true, "");
        add("stored LEN 0", w, InflateDone, "");
    }
    {
        BitWriter w;
        StoredBlock(w, true, "hello");
        add("stored LEN 5", w, InflateDone, "hello");
    }
    {
        BitWriter w;
        StoredBlock(w, true, "hello", 0xFFFA ^ 1);
        add("stored NLEN not the complement of LEN", w, InflateBadData);
    }
    {
        BitWriter w;
        StoredBlock(w, false, "abc");
        StoredBlock(w, true, "def");
        add("stored then last stored", w, InflateDone, "abcdef");
    }
    {
        BitWriter w;
        w.Put(0, 1);
        w.Put(1, 2);
        FixedText(w, "ab");
        FixedSymbol(w, 256);
        StoredBlock(w, true, "cd");
        add("stored after fixed: aligned, bytes fetched ahead used", w, InflateDone, "abcd");
    }
    for (int last : {0, 1}) {
        BitWriter w;
        w.Put(static_cast<uint32_t>(last), 1);
        w.Put(3, 2);
        w.Put(0, 13);
        add("block type 3, last " + std::to_string(last), w, InflateOversubscribed);
    }

    // ---- fixed blocks
    {
        BitWriter w;
        w.Put(0, 1);
        w.Put(1, 2);
        FixedSymbol(w, 256);
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "z");
        FixedSymbol(w, 256);
        add("fixed block of only its end code, then the next header", w, InflateDone, "z");
    }
    for (unsigned symbol : {286u, 287u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "a");
        FixedSymbol(w, symbol);
        w.Put(0, 16);
        add("fixed literal/length symbol " + std::to_string(symbol), w, InflateBadData);
    }
    for (unsigned code : {30u, 31u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "a");
        FixedSymbol(w, 257);
        w.Code(code, 5);
        w.Put(0, 16);
        add("fixed distance code " + std::to_string(code), w, InflateBadData);
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "a");
        FixedSymbol(w, 284);
        w.Put(31, 5);   // 227 + 31 = 258
        w.Code(0, 5);
        FixedSymbol(w, 285);
        w.Code(0, 5);
        FixedSymbol(w, 256);
        add("length symbol 284 with 31 extra and 285 both give 258", w, InflateDone,
            std::string(1 + 258 + 258, 'a'));
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "xy");
        FixedMatch(w, 10, 2);
        FixedSymbol(w, 256);
        add("overlapping match repeats the last distance bytes", w, InflateDone, "xyxyxyxyxyxy");
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedMatch(w, 5, 100);
        FixedSymbol(w, 256);
        add("distance before the stream's start reads the zeroed window", w, InflateDone,
            std::string(5, '\0'));
    }

    // ---- dynamic blocks
    // A complete code over all 286 literal/length and all 30 distance
    // symbols: 226 of 8 bits and 60 of 9; 2 of 4 bits and 28 of 5.
    std::vector<int> fullLiterals(286, 9), fullDistances(30, 5);
    for (int i = 0; i < 226; ++i) fullLiterals[i] = 8;
    fullDistances[0] = fullDistances[1] = 4;
    {
        BitWriter w;
        DynamicBlock block = PlainDynamic(fullLiterals, fullDistances);
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, fullLiterals, 'o');
        DynamicSymbol(w, fullLiterals, 'k');
        DynamicSymbol(w, fullLiterals, 257);   // length 3
        DynamicSymbol(w, fullDistances, 1);    // distance 2
        DynamicSymbol(w, fullLiterals, 256);
        add("HLIT 29 and HDIST 29", w, InflateDone, "okoko");
    }
    for (auto fields : {std::pair<unsigned, unsigned>{30, 0}, {31, 0}, {0, 30}, {0, 31}}) {
        // Lengths and data that would make a good block without the limits.
        BitWriter w;
        std::vector<int> literals = Lengths(257, {{'a', 1}, {256, 1}});
        DynamicBlock block = PlainDynamic(literals, {0});
        block.hlit = fields.first;
        block.hdist = fields.second;
        uint32_t tail = fields.first + fields.second + 1;
        block.lengthSymbols = {{18, 86}, {1}, {18, 127}, {18, 9}, {1}, {18, tail - 11}};
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, literals, 256);
        add("HLIT " + std::to_string(fields.first) + " HDIST " + std::to_string(fields.second), w,
            InflateBadData);
    }
    {
        // Literal code 'a' 1 bit, end of block 1 bit; no distance codes.
        // 16 first repeats length 0; runs of 18 end exactly at the total.
        BitWriter w;
        DynamicBlock block = PlainDynamic(Lengths(257, {{'a', 1}, {256, 1}}), {0});
        block.lengthSymbols = {{16, 0}, {18, 83}, {1}, {18, 127}, {18, 9}, {1}, {18, 0}};
        block.hdist = 10;   // 11 distance lengths: the last run of 18 covers them all
        std::vector<int> literals = block.literalLengths;
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, literals, 'a');
        DynamicSymbol(w, literals, 'a');
        DynamicSymbol(w, literals, 256);
        add("16 first stores zeros; run of 18 ends at the total; no distance codes", w,
            InflateDone, "aa");
    }
    {
        BitWriter w;
        DynamicBlock block = PlainDynamic(Lengths(257, {{'a', 1}, {256, 1}}), {0});
        block.lengthSymbols = {{18, 86}, {1}, {18, 127}, {18, 9}, {1}, {18, 1}};
        block.hdist = 10;
        std::vector<int> literals = block.literalLengths;
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, literals, 256);
        add("run of 18 one past the total", w, InflateBadData);
    }
    {
        // 'a' 1 bit, end 2, length symbol 257 2; one distance code of one bit.
        // The 17 run passes from the literal/length into the distance lengths.
        std::vector<int> literals = Lengths(260, {{'a', 1}, {256, 2}, {257, 2}});
        std::vector<int> distances = {0, 1};
        DynamicBlock block = PlainDynamic(literals, distances);
        block.lengthSymbols = {{18, 86}, {1}, {18, 127}, {18, 9}, {2}, {2}, {17, 0}, {1}};
        for (int spare : {0, 1}) {
            BitWriter w;
            WriteDynamicHeader(w, true, block);
            DynamicSymbol(w, literals, 'a');
            DynamicSymbol(w, literals, 'a');
            DynamicSymbol(w, literals, 257);
            w.Code(static_cast<uint32_t>(spare), 1);
            DynamicSymbol(w, literals, 256);
            if (spare)
                add("the spare pattern of a single one-bit distance code", w, InflateBadData);
            else
                add("single one-bit distance code; run across the boundary", w, InflateDone,
                    "aaaaa");
        }
    }
    {
        BitWriter w;
        std::vector<int> literals = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
        DynamicBlock block = PlainDynamic(literals, {0});
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, literals, 'a');
        DynamicSymbol(w, literals, 257);
        w.Put(0, 16);
        add("length code in a block without distance codes", w, InflateBadData);
    }
    {
        // Code-length code: 16, 17, 18 and 0 only (HCLEN 0); all lengths 0.
        BitWriter w;
        DynamicBlock block;
        block.hclen = 0;
        block.codeLengthLengths = std::vector<int>(19, 0);
        block.codeLengthLengths[16] = block.codeLengthLengths[17] = 2;
        block.codeLengthLengths[18] = block.codeLengthLengths[0] = 2;
        block.lengthSymbols = {{18, 127}, {18, 108}, {0}};
        WriteDynamicHeader(w, true, block);
        w.Put(0, 16);
        add("HCLEN 0 reads four lengths; no literal/length codes", w, InflateBadData);
    }
    {
        BitWriter w;
        DynamicBlock block = PlainDynamic(Lengths(257, {{'a', 1}, {256, 1}}), {0});
        block.codeLengthLengths = std::vector<int>(19, 0);
        block.codeLengthLengths[0] = block.codeLengthLengths[1] = block.codeLengthLengths[18] = 1;
        WriteDynamicHeader(w, true, block);
        w.Put(0, 32);
        add("code-length code over-subscribed", w, InflateOversubscribed);
    }
    {
        BitWriter w;
        DynamicBlock block = PlainDynamic(Lengths(257, {{'a', 1}, {256, 1}}), {0});
        block.codeLengthLengths = std::vector<int>(19, 0);
        block.codeLengthLengths[1] = block.codeLengthLengths[18] = 2;
        block.lengthSymbols = {{18, 86}, {1}, {18, 127}, {18, 9}, {1}, {18, 0}};
        block.hdist = 10;
        std::vector<int> literals = block.literalLengths;
        WriteDynamicHeader(w, true, block);
        DynamicSymbol(w, literals, 256);
        add("code-length code incomplete", w, InflateBadData);
    }
    {
        BitWriter w;
        DynamicBlock block = PlainDynamic(Lengths(257, {{'a', 1}, {256, 1}}), {0});
        block.codeLengthLengths = std::vector<int>(19, 0);
        block.lengthSymbols = {};
        WriteDynamicHeader(w, true, block);
        w.Put(0, 32);
        add("code-length code without codes", w, InflateBadData);
    }
    {
        // A single one-bit code-length code for symbol 8: both one-bit
        // patterns give 8, so all 258 lengths are 8, and 257 codes of 8 bits
        // are over-subscribed.  Were the spare pattern invalid or another
        // symbol, the answer would be 1.
        BitWriter w;
        DynamicBlock block;
        block.codeLengthLengths = std::vector<int>(19, 0);
        block.codeLengthLengths[8] = 1;
        WriteDynamicHeader(w, true, block);
        for (int i = 0; i < 258; ++i) w.Put(static_cast<uint32_t>(i & 1), 1);
        w.Put(0, 16);
        add("single one-bit code-length code: both patterns are its symbol", w,
            InflateOversubscribed);
    }
    struct CodeCase {
        const char* name;
        std::vector<int> literals, distances;
        int result;
    };
    const CodeCase codeCases[] = {
        {"literal/length code incomplete", Lengths(257, {{'a', 2}, {256, 2}}), {0}, InflateBadData},
        {"literal/length code over-subscribed", Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {0},
         InflateOversubscribed},
        {"literal/length code without codes", Lengths(257, {}), {1, 1}, InflateBadData},
        {"distance code incomplete", Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), {2, 2},
         InflateBadData},
        {"distance code over-subscribed", Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), {1, 1, 1},
         InflateOversubscribed},
    };
    for (const CodeCase& c : codeCases) {
        BitWriter w;
        // Followed by data that such a code would decode.
        WriteDynamicHeader(w, true, PlainDynamic(c.literals, c.distances));
        if (c.literals[256]) DynamicSymbol(w, c.literals, 256);
        w.Put(0, 32);
        add(c.name, w, c.result);
    }

    // ---- the end of the source
    {
        // End of block 2 bits under a 3-bit lookup: the stream is padded
        // with literals so that it ends on a byte boundary, and its last
        // lookup takes bits from a repeat of the last byte.
        std::vector<int> literals = Lengths(259, {{'a', 1}, {256, 2}, {257, 3}, {258, 3}});
        BitWriter w;
        WriteDynamicHeader(w, true, PlainDynamic(literals, {1, 1}));
        std::string text;
        while ((w.bitLength + 2) % 8 != 0) {
            DynamicSymbol(w, literals, 'a');
            text += 'a';
        }
        DynamicSymbol(w, literals, 256);
        add("last code looked up with bits past the end", w, InflateDone, text);
    }
    {
        BitWriter w;
        StoredBlock(w, true, "abcde");
        w.bytes.resize(w.bytes.size() - 2);
        add("stored block two bytes short: the last byte repeats", w, InflateDone, "abccc");
    }
    {
        BitWriter w;
        StoredBlock(w, true, "abcdef");
        w.bytes.resize(w.bytes.size() - 3);
        add("stored block three bytes short", w, InflateBadData);
    }
    {
        BitWriter w;
        StoredBlock(w, true, std::string(60000, 'q'));
        w.bytes.resize(w.bytes.size() - 59990);
        add("stored block far too short", w, InflateBadData);
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedText(w, "abc");
        add("fixed block cut before its end code", w, InflateBadData);
    }
    // Nothing to fetch: the earlier stream's last byte, 0xFF, is repeated,
    // which reads as a last block of type 3.
    add("empty source repeats the last byte fetched", BitWriter(), InflateOversubscribed);
    return cases;
}

TEST(InflateStreams, TableOfStreams) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        for (bool chunked : {false, true}) {
            Decoder decoder;
            FetchedByte = 0xFF;   // an earlier stream's last byte
            Bytes output;
            int result;
            if (chunked) {
                result = decoder.Chunked(c.stream, &output);
            } else {
                result = decoder.IntoMemory(c.stream, 1024, &output);
                output.resize(static_cast<size_t>(OutputPointer - output.data()));
            }
            EXPECT_EQ(result, c.result) << (chunked ? "chunked" : "into memory");
            if (c.result == InflateDone)
                EXPECT_EQ(std::string(output.begin(), output.end()), c.output);
            EXPECT_EQ(fakes::liveBlocks, 0) << "table blocks left";
            EXPECT_LE(SourceOverrun, MaxSourceOverrun + 1);
        }
    }
}

// Distance 32768 with length 258 right after the window wrapped: the source
// index is the position itself; then a match whose source crosses the end.
TEST(InflateStreams, MatchAtDistance32768AcrossTheWrap) {
    std::string first;
    for (int i = 0; i < 32768; ++i) first += static_cast<char>((i * 7 + i / 251) & 0xFF);
    BitWriter w;
    StoredBlock(w, false, first.substr(0, 30000));
    StoredBlock(w, false, first.substr(30000));
    w.Put(1, 1);
    w.Put(1, 2);
    FixedMatch(w, 258, 32768);
    FixedText(w, "!");
    FixedMatch(w, 258, 32768);
    FixedMatch(w, 258, 400);   // the source runs across the window's end
    FixedSymbol(w, 256);
    std::string expected = first + first.substr(0, 258) + "!";
    expected += expected.substr(expected.size() - 32768, 258);
    expected += expected.substr(expected.size() - 400, 258);

    Decoder decoder;
    Bytes output;
    ASSERT_EQ(decoder.Chunked(w.bytes, &output), InflateDone);
    EXPECT_TRUE(std::string(output.begin(), output.end()) == expected);
    ASSERT_EQ(decoder.IntoMemory(w.bytes, expected.size(), &output), InflateDone);
    EXPECT_TRUE(std::string(output.begin(), output.end()) == expected);
}

// A literal in the window's last slot flushes all 32768 bytes at once; a
// stream of exactly 32768 bytes leaves nothing for the final flush.
TEST(InflateStreams, FullWindowFlushesAtOnce) {
    Decoder decoder;
    std::vector<uint32_t> flushes;
    fakes::flush = [&]() {
        flushes.push_back(OutputCount);
        OutputPointer = OutputBuffer;
        OutputCount = 0;
        return 0;
    };
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedText(w, "a");
    for (int i = 0; i < 127; ++i) FixedMatch(w, 258, 1);
    FixedText(w, "b");   // position 32767
    FixedSymbol(w, 256);
    ASSERT_EQ(w.bytes.size() < 2000, true);

    SourcePointer = w.bytes.data();
    SourceCount = static_cast<uint32_t>(w.bytes.size());
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    ASSERT_EQ(InflateStream(), InflateDone);
    EXPECT_EQ(flushes.size(), 16u);
    EXPECT_EQ(OutputCount, 0u);
    EXPECT_EQ(WindowPosition, 0);
    EXPECT_EQ(DecoderWindow[32767], 'b');
}

// In ResourceMode nothing lands at or past ResourceEnd, whatever the stream
// holds; a message-table-like block with guard bytes inside its end still
// sees an overlong stream change its guards.
TEST(InflateStreams, ResourceOutputStopsAtTheEndOfTheBlock) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 >> 3);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes stream(deflateBound(&z, data.size()));
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);

    for (size_t room : {0, 1, 600, 5619, 32768, 40000, 99999}) {
        SCOPED_TRACE(room);
        Decoder decoder;
        Bytes output;
        EXPECT_EQ(decoder.IntoMemory(stream, room, &output, 64), InflateDone);
        EXPECT_EQ(OutputPointer, output.data() + room);
        EXPECT_TRUE(std::equal(output.begin(), output.begin() + static_cast<long>(room), data.begin()));
        EXPECT_EQ(Bytes(output.begin() + static_cast<long>(room), output.end()), Bytes(64, 0xA5));
    }

    // Guard bytes: a 5619-byte block, 5617 bytes of room.
    for (int length : {int(MessageTableRoom), int(MessageTableRoom) + 1, 6000}) {
        SCOPED_TRACE(length);
        BitWriter w;
        StoredBlock(w, true, std::string(static_cast<size_t>(length), 'm'));
        Decoder decoder;
        Bytes output;
        EXPECT_EQ(decoder.IntoMemory(w.bytes, MessageTableBlockSize, &output, 64), InflateDone);
        bool guardsIntact = output[MessageTableRoom] == 0 && output[MessageTableRoom + 1] == 0;
        EXPECT_EQ(guardsIntact, length == MessageTableRoom);
        EXPECT_EQ(Bytes(output.begin() + MessageTableBlockSize, output.end()), Bytes(64, 0xA5));
    }
}

// After a stream that ended with an error the next one starts afresh.
TEST(InflateStreams, NextStreamStartsAfresh) {
    Decoder decoder;
    BitWriter bad;
    bad.Put(1, 1);
    bad.Put(1, 2);
    FixedText(bad, "abc");
    FixedSymbol(bad, 287);
    bad.Put(0xFFFF, 16);
    BitWriter good;
    StoredBlock(good, true, "fresh");
    Bytes output;
    EXPECT_EQ(decoder.IntoMemory(bad.bytes, 100, &output), InflateBadData);
    EXPECT_EQ(decoder.IntoMemory(good.bytes, 100, &output), InflateDone);
    EXPECT_EQ(std::string(output.begin(), output.begin() + 5), "fresh");
    EXPECT_EQ(OutputPointer, output.data() + 5);
}

// ---------------------------------------------------------------------------
// Decoding tables.

struct Table {
    HuffmanEntry* root = nullptr;
    int bits;
    int result;
    Table(const std::vector<int>& lengths, unsigned simple, int asked, bool distances = true) {
        std::vector<uint16_t> l(lengths.begin(), lengths.end());
        bits = asked;
        result = BuildHuffmanTable(l.data(), static_cast<unsigned>(l.size()), simple,
                                   distances ? DistanceBase : LengthBase,
                                   distances ? DistanceExtraBits : LengthExtraBits, &root, &bits);
    }
    ~Table() {
        if (result != InflateOversubscribed) FreeHuffmanTables(root);
    }
};

TEST(InflateTables, BuilderAnswersAndEntries) {
    fakes::ResetHeap();
    {
        std::vector<int> lengths(30, 0);
        lengths[3] = 1;
        Table t(lengths, 0, 6);
        EXPECT_EQ(t.result, InflateDone);
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(t.root[0].Kind, 0);   // distance code 3: base 4, no extra bits
        EXPECT_EQ(t.root[0].Value, 4);
        EXPECT_EQ(t.root[1].Kind, 99);
        EXPECT_EQ(t.root[1].BitCount, 1);
        EXPECT_EQ(t.root[1].Value, 4);
    }
    {
        std::vector<int> lengths(30, 0);
        lengths[4] = lengths[9] = 2;
        Table t(lengths, 0, 6);
        EXPECT_EQ(t.result, InflateBadData);
        EXPECT_EQ(t.root[0].Value, 5);
        EXPECT_EQ(t.root[2].Value, 25);
        EXPECT_EQ(t.root[1].Kind, 99);
        EXPECT_EQ(t.root[3].Kind, 99);
    }
    {
        long before = fakes::allocations;
        Table t(std::vector<int>{1, 1, 1}, 0, 6);
        EXPECT_EQ(t.result, InflateOversubscribed);
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(fakes::allocations, before);
    }
    {
        Table t(std::vector<int>(30, 0), 0, 6);
        EXPECT_EQ(t.result, InflateDone);
        EXPECT_EQ(t.root, nullptr);
        EXPECT_EQ(t.bits, 0);
    }
    {
        Table t(std::vector<int>(30, 5), 0, 5);
        EXPECT_EQ(t.result, InflateBadData);   // 30 of 32 codes
        EXPECT_EQ(t.bits, 5);
        EXPECT_EQ(t.root[15].Kind, 99);   // code 30 reversed
        EXPECT_EQ(t.root[31].Kind, 99);
        EXPECT_EQ(t.root[0].Value, 1);
    }
    {
        Table narrow(std::vector<int>{3, 3, 2, 2, 2}, 0, 9);
        EXPECT_EQ(narrow.bits, 3);
        Table wide(std::vector<int>{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 0, 2);
        EXPECT_EQ(wide.bits, 4);
    }
    {
        std::vector<int> fixed(288, 8);
        for (int s = 144; s < 256; ++s) fixed[s] = 9;
        for (int s = 256; s < 280; ++s) fixed[s] = 7;
        Table t(fixed, 257, 7, false);
        EXPECT_EQ(t.result, InflateDone);
        EXPECT_EQ(t.bits, 7);
        EXPECT_EQ(t.root[0].Kind, 15);   // code 0000000: end of block
        // Symbol 265 is the 7-bit code 0001001: reversed index 0b1001000.
        EXPECT_EQ(t.root[0x48].Kind, 1);
        EXPECT_EQ(t.root[0x48].Value, 11);
        // 8-bit codes go through one-bit sub-tables, with 7 bits to drop.
        const HuffmanEntry& link = t.root[0x0C];   // 0011000x: literals 0 and 1
        EXPECT_EQ(link.Kind, 17);
        EXPECT_EQ(link.BitCount, 7);
        EXPECT_EQ(link.Link[0].Value, 0);
        EXPECT_EQ(link.Link[1].Value, 1);
    }
    EXPECT_EQ(fakes::liveBlocks, 0);
}

// The size of every table block: the root exactly as wide as the lookup
// bits handed back, each sub-table as wide as its codes need.  Sizes in
// entries, without the header entry, in the order the blocks are made.
TEST(InflateTables, TableSizes) {
    std::vector<int> fixed(288, 8);
    for (int s = 144; s < 256; ++s) fixed[s] = 9;
    for (int s = 256; s < 280; ++s) fixed[s] = 7;
    std::vector<unsigned> fixedSizes = {128};
    // 8-bit codes 00110000-10111111 and 11000000-11000111: 76 seven-bit
    // prefixes with one-bit sub-tables; 9-bit codes 110010000-111111111:
    // 28 prefixes with two-bit sub-tables.
    fixedSizes.insert(fixedSizes.end(), 76, 2);
    fixedSizes.insert(fixedSizes.end(), 28, 4);
    std::vector<int> dynamic(259, 8);   // 255 codes of 8 bits, 4 of 10
    for (int s = 255; s < 259; ++s) dynamic[s] = 10;
    std::vector<int> single(30, 0);
    single[7] = 1;
    struct Case {
        const char* name;
        std::vector<int> lengths;
        unsigned simple;
        int asked, bits;
        std::vector<unsigned> sizes;
    };
    const Case cases[] = {
        {"fixed literal/length code", fixed, 257, 7, 7, fixedSizes},
        {"fixed distance code", std::vector<int>(30, 5), 0, 5, 5, {32}},
        {"root already as wide as its shortest code", {2, 2, 2, 3, 3}, 0, 2, 2, {4, 2}},
        {"one bit per level", {1, 2, 3, 3}, 0, 1, 1, {2, 2, 2}},
        {"literal/length code of 8 and 10 bits, 9 asked", dynamic, 257, 9, 9, {512, 2, 2}},
        {"single one-bit code", single, 0, 6, 1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::ResetHeap();
        std::vector<uint16_t> lengths(c.lengths.begin(), c.lengths.end());
        HuffmanEntry* root = nullptr;
        int bits = c.asked;
        bool literals = c.simple != 0;
        int result = BuildHuffmanTable(lengths.data(), static_cast<unsigned>(lengths.size()), c.simple,
                                       literals ? LengthBase : DistanceBase,
                                       literals ? LengthExtraBits : DistanceExtraBits, &root, &bits);
        EXPECT_NE(result, InflateOversubscribed);
        EXPECT_EQ(bits, c.bits);
        std::vector<uint32_t> expected;
        for (unsigned entries : c.sizes)
            expected.push_back(static_cast<uint32_t>((entries + 1) * sizeof(HuffmanEntry)));
        EXPECT_EQ(fakes::allocationSizes, expected);
        FreeHuffmanTables(root);
        EXPECT_EQ(fakes::liveBlocks, 0);
    }
}

// Lack of memory: the failing call releases its own blocks, then the fatal
// error.  Tables of earlier calls belong to the block, which the fatal error
// abandons with the stream.
TEST(InflateTables, OutOfMemoryReleasesTheCallsOwnBlocks) {
    std::vector<uint16_t> fixed(288, 8);
    for (int s = 144; s < 256; ++s) fixed[s] = 9;
    for (int s = 256; s < 280; ++s) fixed[s] = 7;
    fakes::ResetHeap();
    HuffmanEntry* root;
    int bits = 7;
    BuildHuffmanTable(fixed.data(), 288, 257, LengthBase, LengthExtraBits, &root, &bits);
    const long literalBlocks = fakes::allocations;
    ASSERT_GE(literalBlocks, 3);
    FreeHuffmanTables(root);

    for (long failAt = 0; failAt < literalBlocks; ++failAt) {
        fakes::ResetHeap();
        fakes::failAllocationAt = failAt;
        bits = 7;
        EXPECT_THROW(BuildHuffmanTable(fixed.data(), 288, 257, LengthBase, LengthExtraBits, &root,
                                       &bits),
                     FatalErrorRaised);
        EXPECT_EQ(fakes::liveBlocks, 0) << "failing at block " << failAt;
    }

    // In a fixed block: failing in the distance build leaves the literal
    // table to the stream; failing in the literal build leaves nothing.
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedText(w, "a");
    FixedSymbol(w, 256);
    for (long failAt : {0L, literalBlocks - 1, literalBlocks}) {
        Decoder decoder;
        fakes::failAllocationAt = failAt;
        Bytes output;
        try {
            decoder.IntoMemory(w.bytes, 10, &output);
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalErrorRaised& error) {
            EXPECT_STREQ(error.what(), NotEnoughMemoryText);
        }
        EXPECT_EQ(fakes::liveBlocks, failAt < literalBlocks ? 0 : literalBlocks);
        ResourceMode = 0;
    }
    fakes::ResetHeap();
}

}  // namespace
