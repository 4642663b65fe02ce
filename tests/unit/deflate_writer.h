// A small deflate stream writer for the decoder's tests, independent of any
// encoder and of the decoder's own tables.  A test chooses what the stream
// holds, token by token (literals and matches, stored bytes), and the block
// kind (stored, fixed or dynamic Huffman codes); the writer encodes it as
// RFC 1951 prescribes, and the Model applies the same tokens one byte at a
// time to a copy of the window, so the expected output follows from the
// tokens alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

namespace deflate_writer {

using Bytes = std::vector<uint8_t>;

// A literal (length 0) or a match of `length` bytes `distance` back.
struct Token {
    uint16_t length;
    uint16_t distance;
    uint8_t literal;
};
inline Token Literal(uint8_t byte) { return Token{0, 0, byte}; }
inline Token Match(unsigned length, unsigned distance) {
    return Token{static_cast<uint16_t>(length), static_cast<uint16_t>(distance), 0};
}

// Fields go least significant bit first; Huffman codes most significant bit
// first (RFC 1951 section 3.1.1).
struct BitWriter {
    Bytes bytes;
    unsigned used = 0;   // bits used in the last byte

    void Put(uint32_t value, unsigned count) {
        while (count) {
            if (used == 0) bytes.push_back(0);
            unsigned take = std::min(count, 8 - used);
            bytes.back() |= static_cast<uint8_t>((value & ((1u << take) - 1)) << used);
            value >>= take;
            count -= take;
            used = (used + take) & 7;
        }
    }
    void Code(uint32_t code, unsigned length) {
        uint32_t reversed = 0;
        for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
        Put(reversed, length);
    }
    void AlignToByte() {
        while (used) Put(0, 1);
    }
};

// A length or distance as its symbol and extra bits (RFC 1951 section
// 3.2.5), derived from the RFC's rule rather than copied from its table:
// lengths 3-10 and distances 1-4 have a symbol each; after them every group
// of codes with n extra bits covers 2^n values each, four length symbols
// and two distance codes to a group; length 258 has symbol 285 of its own.
struct Coded {
    unsigned symbol;
    unsigned extraBits;
    unsigned extra;
};

inline Coded CodeLength(unsigned length) {
    if (length == 258) return {285, 0, 0};
    if (length <= 10) return {257 + length - 3, 0, 0};
    unsigned symbol = 265, base = 11;
    for (unsigned bits = 1;; ++bits)
        for (int i = 0; i < 4; ++i, ++symbol, base += 1u << bits)
            if (length < base + (1u << bits)) return {symbol, bits, length - base};
}

inline Coded CodeDistance(unsigned distance) {
    if (distance <= 4) return {distance - 1, 0, 0};
    unsigned code = 4, base = 5;
    for (unsigned bits = 1;; ++bits)
        for (int i = 0; i < 2; ++i, ++code, base += 1u << bits)
            if (distance < base + (1u << bits)) return {code, bits, distance - base};
}

// Canonical codes from code lengths (RFC 1951 section 3.2.2).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int counts[16] = {};
    for (int length : lengths) counts[length]++;
    counts[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + static_cast<uint32_t>(counts[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol]) codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// Huffman code lengths for the given frequencies, none longer than `limit`:
// while the plain Huffman code is too deep, the frequencies are flattened
// and the code built again.  One used symbol gets a single one-bit code.
inline std::vector<int> HuffmanLengths(std::vector<uint64_t> frequencies, int limit) {
    std::vector<int> lengths(frequencies.size(), 0);
    for (;;) {
        std::vector<int> parent;
        std::priority_queue<std::pair<uint64_t, int>, std::vector<std::pair<uint64_t, int>>,
                            std::greater<std::pair<uint64_t, int>>>
            queue;
        std::vector<int> leaf(frequencies.size(), -1);
        for (size_t s = 0; s < frequencies.size(); ++s)
            if (frequencies[s]) {
                leaf[s] = static_cast<int>(parent.size());
                parent.push_back(-1);
                queue.push({frequencies[s], leaf[s]});
            }
        if (queue.empty()) return lengths;
        if (queue.size() == 1) {
            for (size_t s = 0; s < frequencies.size(); ++s) lengths[s] = frequencies[s] ? 1 : 0;
            return lengths;
        }
        while (queue.size() > 1) {
            auto a = queue.top();
            queue.pop();
            auto b = queue.top();
            queue.pop();
            int node = static_cast<int>(parent.size());
            parent.push_back(-1);
            parent[a.second] = parent[b.second] = node;
            queue.push({a.first + b.first, node});
        }
        int deepest = 0;
        for (size_t s = 0; s < frequencies.size(); ++s) {
            if (leaf[s] < 0) continue;
            int depth = 0;
            for (int n = leaf[s]; parent[n] >= 0; n = parent[n]) ++depth;
            lengths[s] = depth;
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) return lengths;
        for (auto& f : frequencies)
            if (f) f = (f >> 1) | 1;
    }
}

// Fixed codes (RFC 1951 section 3.2.6) as lengths per symbol.
inline std::vector<int> FixedLiteralLengths() {
    std::vector<int> lengths(288, 8);
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    return lengths;
}

class StreamWriter {
  public:
    BitWriter bits;

    void Stored(const uint8_t* data, size_t size, bool last) {
        Header(last, 0);
        bits.AlignToByte();
        bits.Put(static_cast<uint32_t>(size), 16);
        bits.Put(~static_cast<uint32_t>(size) & 0xFFFF, 16);
        bits.bytes.insert(bits.bytes.end(), data, data + size);
    }

    void Fixed(const std::vector<Token>& tokens, bool last) {
        Header(last, 1);
        std::vector<int> distanceLengths(30, 5);
        Data(tokens, FixedLiteralLengths(), distanceLengths);
    }

    // Codes fitted to the tokens; `spare` gives every unused literal/length
    // and distance symbol a small weight, so that the codes are full and
    // the tables deep.
    void Dynamic(const std::vector<Token>& tokens, bool last, bool spare = false) {
        std::vector<uint64_t> literalCounts(286, spare ? 1 : 0), distanceCounts(30, spare ? 1 : 0);
        for (const Token& t : tokens) {
            if (t.length == 0) {
                literalCounts[t.literal] += 1000;
            } else {
                literalCounts[CodeLength(t.length).symbol] += 1000;
                distanceCounts[CodeDistance(t.distance).symbol] += 1000;
            }
        }
        literalCounts[256] += 1000;
        std::vector<int> literalLengths = HuffmanLengths(literalCounts, 15);
        std::vector<int> distanceLengths = HuffmanLengths(distanceCounts, 15);

        size_t literalCount = 286, distanceCount = 30;
        while (literalCount > 257 && literalLengths[literalCount - 1] == 0) --literalCount;
        while (distanceCount > 1 && distanceLengths[distanceCount - 1] == 0) --distanceCount;
        literalLengths.resize(literalCount);
        distanceLengths.resize(distanceCount);

        // The lengths as one sequence of code-length symbols: 16 repeats the
        // previous length 3-6 times, 17 and 18 give runs of zeros.
        std::vector<int> all = literalLengths;
        all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
        struct LengthSymbol {
            int symbol;
            unsigned extra;
        };
        std::vector<LengthSymbol> symbols;
        for (size_t i = 0; i < all.size();) {
            size_t run = 1;
            while (i + run < all.size() && all[i + run] == all[i]) ++run;
            if (all[i] == 0 && run >= 11) {
                run = std::min<size_t>(run, 138);
                symbols.push_back({18, static_cast<unsigned>(run - 11)});
            } else if (all[i] == 0 && run >= 3) {
                symbols.push_back({17, static_cast<unsigned>(run - 3)});
            } else if (i > 0 && all[i - 1] == all[i] && run >= 3) {
                run = std::min<size_t>(run, 6);
                symbols.push_back({16, static_cast<unsigned>(run - 3)});
            } else {
                run = 1;
                symbols.push_back({all[i], 0});
            }
            i += run;
        }
        std::vector<uint64_t> lengthCounts(19, 0);
        for (const LengthSymbol& s : symbols) lengthCounts[s.symbol]++;
        std::vector<int> codeLengthLengths = HuffmanLengths(lengthCounts, 7);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        unsigned places = 19;
        while (places > 4 && codeLengthLengths[order[places - 1]] == 0) --places;

        Header(last, 2);
        bits.Put(static_cast<uint32_t>(literalCount - 257), 5);
        bits.Put(static_cast<uint32_t>(distanceCount - 1), 5);
        bits.Put(places - 4, 4);
        for (unsigned p = 0; p < places; ++p) bits.Put(static_cast<uint32_t>(codeLengthLengths[order[p]]), 3);
        std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
        for (const LengthSymbol& s : symbols) {
            bits.Code(codes[s.symbol], static_cast<unsigned>(codeLengthLengths[s.symbol]));
            if (s.symbol == 16) bits.Put(s.extra, 2);
            if (s.symbol == 17) bits.Put(s.extra, 3);
            if (s.symbol == 18) bits.Put(s.extra, 7);
        }
        Data(tokens, literalLengths, distanceLengths);
    }

    // The stream, its last byte padded with zero bits.
    const Bytes& Finish() {
        bits.AlignToByte();
        return bits.bytes;
    }

  private:
    void Header(bool last, unsigned type) {
        bits.Put(last ? 1 : 0, 1);
        bits.Put(type, 2);
    }

    void Data(const std::vector<Token>& tokens, const std::vector<int>& literalLengths,
              const std::vector<int>& distanceLengths) {
        std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths);
        std::vector<uint32_t> distanceCodes = CanonicalCodes(distanceLengths);
        auto symbol = [&](unsigned s) { bits.Code(literalCodes[s], static_cast<unsigned>(literalLengths[s])); };
        for (const Token& t : tokens) {
            if (t.length == 0) {
                symbol(t.literal);
                continue;
            }
            Coded length = CodeLength(t.length);
            symbol(length.symbol);
            bits.Put(length.extra, length.extraBits);
            Coded distance = CodeDistance(t.distance);
            bits.Code(distanceCodes[distance.symbol], static_cast<unsigned>(distanceLengths[distance.symbol]));
            bits.Put(distance.extra, distance.extraBits);
        }
        symbol(256);
    }
};

// The expected output: the window as the stream finds it, then every byte
// the tokens make, a match copied one byte at a time in increasing order.
class Model {
  public:
    explicit Model(const Bytes& window) : all_(window) { all_.reserve(window.size() + (1u << 20)); }

    void Add(const Token& t) {
        if (t.length == 0) {
            all_.push_back(t.literal);
            return;
        }
        size_t at = all_.size();
        all_.resize(at + t.length);
        uint8_t* p = all_.data() + at;
        for (unsigned i = 0; i < t.length; ++i) p[i] = p[static_cast<ptrdiff_t>(i) - t.distance];
    }
    void Add(const std::vector<Token>& tokens) {
        for (const Token& t : tokens) Add(t);
    }
    void Add(const uint8_t* data, size_t size) { all_.insert(all_.end(), data, data + size); }

    size_t Size() const { return all_.size() - 32768; }
    const uint8_t* Output() const { return all_.data() + 32768; }
    // The byte the stream wrote `back` bytes before its current end.
    uint8_t Back(size_t back) const { return all_[all_.size() - back]; }

  private:
    Bytes all_;   // the window's 32768 bytes at the start, then the output
};

}  // namespace deflate_writer
