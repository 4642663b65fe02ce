// Deflate decoder (RFC 1951).
//
// Read top to bottom in the order of the format: the byte source and the bit
// input, the window and its flush, the stream and block headers, stored
// blocks, the Huffman decoding tables, code decoding and fixed blocks, and
// dynamic blocks.
//
// Shape of the code.  All decoder state is global (one stream at a time).
// The block routines keep the bit input (BitBuffer, BitCount), the source
// (SourcePointer, SourceCount) and the window position in local working
// copies while they run and store them back when they return or hand control
// to code outside the decoder (a refill or a flush), so that the inner loop
// works in registers.  Bytes are fetched one at a time and only as many as a
// lookup needs: bits fetched past the end of a stream are never given back,
// so fetching ahead would eat into whatever follows the stream.
//
// Results of blocks and streams: 0 (InflateDone) the block or stream ended
// normally; 1 (InflateBadData) bad data: a stored length check, an invalid
// code, a bad dynamic block header, an incomplete code, or a source that ran
// out too far; 2 (InflateOversubscribed) block type 3 or an over-subscribed
// code.
#include "inflate.h"

#include "../startup/startup.h"

// ---------------------------------------------------------------------------
// Byte source, bit input and the byte sink's state.

const uint8_t* SourcePointer;
uint32_t SourceCount;
uint16_t FetchedByte;
uint16_t SourceOverrun;

uint32_t BitBuffer;
uint16_t BitCount;

uint8_t* DecoderWindow;
uint16_t WindowPosition;
uint8_t* OutputPointer;
uint32_t OutputCount;
uint8_t* OutputBuffer;
uint8_t* InputBuffer;
int ResourceMode;
uint8_t* ResourceEnd;

// The low n bits of the bit buffer, n = 0 to 16.
static const uint32_t BitMasks[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

int NextSourceByte(uint16_t* word) {
    if (SourceCount-- == 0) {
        if (RefillByteSource() == 0) {
            SourceCount = 0;
            return 0;
        }
    }
    *word = *SourcePointer++;
    return 8;
}

// Fetch for the bit input once the bytes at hand are used up: asks
// NextSourceByte (and through it RefillByteSource).  When the source has
// nothing more, FetchedByte keeps the last byte fetched and is merged once
// more: a well-formed stream looks its last codes up with the table's full
// lookup width, and those bits may lie past the end of the stream.
//
// They lie at most two bytes past it.  A lookup needs at most 16 bits and is
// made only while at least one bit of the stream is still unread, so the
// bits it asks for end at most 15 bits after the stream's last bit, which is
// inside the second byte after the stream's last byte.  A stream that needs
// a third byte past the end of its source was cut short or is damaged; it
// ends with InflateBadData instead of decoding on from a repeated byte.
static int FetchPastBufferEnd() {
    if (NextSourceByte(&FetchedByte)) return 1;
    return ++SourceOverrun <= MaxSourceOverrun;
}

// Working copies.  A routine that reads bits declares the locals `bits`,
// `count`, `next` and `left` with LOAD_BITS, stores them back with
// SAVE_BITS, and has a label `overrun` to which NEED_BITS goes when the
// source has run out too far.
//
// The global SourcePointer keeps the value loaded until SAVE_SOURCE, so when
// bytes were taken from the buffer since then, the last of them is the byte
// to repeat at the end of the source.
#define LOAD_BITS()                        \
    uint32_t bits = BitBuffer;             \
    unsigned count = BitCount;             \
    const uint8_t* next = SourcePointer;   \
    uint32_t left = SourceCount

#define SAVE_SOURCE()                      \
    do {                                   \
        if (next != SourcePointer) {       \
            FetchedByte = next[-1];        \
            SourcePointer = next;          \
        }                                  \
        SourceCount = left;                \
    } while (0)

#define SAVE_BITS()                                 \
    do {                                            \
        SAVE_SOURCE();                              \
        BitBuffer = bits;                           \
        BitCount = static_cast<uint16_t>(count);    \
    } while (0)

// Ensure n bits (n <= 16): whole bytes enter above the bits held, only as
// many as needed.  BitCount thus never exceeds 15 + 8 = 23.
#define NEED_BITS(n)                                              \
    do {                                                          \
        while (count < static_cast<unsigned>(n)) {                \
            if (left) {                                           \
                --left;                                           \
                bits |= static_cast<uint32_t>(*next++) << count;  \
            } else {                                              \
                SAVE_SOURCE();                                    \
                int fetched = FetchPastBufferEnd();               \
                next = SourcePointer;                             \
                left = SourceCount;                               \
                if (!fetched) goto overrun;                       \
                bits |= static_cast<uint32_t>(FetchedByte) << count; \
            }                                                     \
            count += 8;                                           \
        }                                                         \
    } while (0)

#define LOW_BITS(n) (bits & BitMasks[n])

#define DROP_BITS(n)        \
    do {                    \
        bits >>= (n);       \
        count -= (n);       \
    } while (0)

// ---------------------------------------------------------------------------
// Window flush.
//
// The window goes out through the 2048-byte OutputBuffer, never across its
// end; FlushOutputChunk sends each full buffer on.  In ResourceMode the
// flush writes straight on into the caller's block at OutputPointer and
// FlushOutputChunk only resets OutputCount.  There every byte that would
// land at or past ResourceEnd is dropped, so that no stream, however
// damaged, writes beyond the caller's block; OutputPointer stops at
// ResourceEnd.  The window and the output never overlap, so the pieces go
// by memcpy (the stub's runtime supplies it), which native builds turn into
// the library's block copy.

void FlushWindow(uint16_t count) {
    const uint8_t* from = DecoderWindow;
    uint32_t remaining = count;
    while (remaining > 0) {
        uint32_t piece = OutputChunkSize - OutputCount;
        if (piece > remaining) piece = remaining;
        uint32_t copied = piece;
        if (ResourceMode) {
            uintptr_t end = reinterpret_cast<uintptr_t>(ResourceEnd);
            uintptr_t at = reinterpret_cast<uintptr_t>(OutputPointer);
            uintptr_t room = end > at ? end - at : 0;
            if (copied > room) copied = static_cast<uint32_t>(room);
        }
        __builtin_memcpy(OutputPointer, from, copied);
        OutputPointer += copied;
        OutputCount += piece;
        if (OutputCount == OutputChunkSize) FlushOutputChunk();
        from += piece;
        remaining -= piece;
    }
}

// ---------------------------------------------------------------------------
// Stream and block headers (RFC 1951 section 3.2.3).
//
// Each block starts with BFINAL (1 bit) and BTYPE (2 bits): 0 stored,
// 1 fixed Huffman codes, 2 dynamic Huffman codes, 3 reserved.

int InflateStream() {
    WindowPosition = 0;
    BitCount = 0;
    BitBuffer = 0;
    SourceOverrun = 0;
    int last;
    do {
        int result = DecodeBlock(&last);
        // An error leaves the window's unflushed tail where it is.
        if (result != InflateDone) return result;
    } while (!last);
    FlushWindow(WindowPosition);
    return InflateDone;
}

int DecodeBlock(int* last) {
    LOAD_BITS();
    NEED_BITS(1);
    *last = static_cast<int>(LOW_BITS(1));
    DROP_BITS(1);
    NEED_BITS(2);
    {
        unsigned type = LOW_BITS(2);
        DROP_BITS(2);
        SAVE_BITS();
        if (type == 0) return DecodeStoredBlock();
        if (type == 1) return DecodeFixedBlock();
        if (type == 2) return DecodeDynamicBlock();
        return InflateOversubscribed;
    }
overrun:
    SAVE_SOURCE();
    return InflateBadData;
}

// ---------------------------------------------------------------------------
// Stored blocks (RFC 1951 section 3.2.4).
//
// The rest of the current byte is skipped; then LEN and NLEN, its one's
// complement, each two bytes, least significant first, and LEN bytes of
// data.  The bytes pass through the bit input, so those already fetched
// ahead of the header are used first.

int DecodeStoredBlock() {
    LOAD_BITS();
    unsigned position = WindowPosition;
    uint8_t* window = DecoderWindow;
    DROP_BITS(count & 7);
    NEED_BITS(16);
    {
        unsigned length = LOW_BITS(16);
        DROP_BITS(16);
        NEED_BITS(16);
        if (length != (~LOW_BITS(16) & 0xFFFF)) goto bad;
        DROP_BITS(16);
        while (length) {
            // With no bits held, each byte would come straight from the
            // source: copy the run the source, the block and the window
            // allow at once.
            if (count == 0 && left) {
                unsigned run = WindowBytes - position;
                if (run > length) run = length;
                if (run > left) run = static_cast<unsigned>(left);
                __builtin_memcpy(window + position, next, run);
                next += run;
                left -= run;
                length -= run;
                position += run;
                if (position == WindowBytes) {
                    SAVE_SOURCE();
                    FlushWindow(WindowBytes);
                    position = 0;
                }
                continue;
            }
            --length;
            NEED_BITS(8);
            window[position++] = static_cast<uint8_t>(bits);
            if (position == WindowBytes) {
                SAVE_SOURCE();
                FlushWindow(WindowBytes);
                position = 0;
            }
            DROP_BITS(8);
        }
    }
    SAVE_BITS();
    WindowPosition = static_cast<uint16_t>(position);
    return InflateDone;
overrun:
bad:
    SAVE_SOURCE();
    return InflateBadData;
}

// ---------------------------------------------------------------------------
// Huffman decoding tables (RFC 1951 section 3.2.2).
//
// A code is given by one length per symbol; RFC 1951 assigns the codes in
// canonical order: shorter codes first, and within a length by symbol
// number.  A table is indexed by the next bits of the stream, first bit in
// bit 0 of the index.  Codes no longer than the root width L are found in
// the root, where a code of length k fills every 2^k-th entry; longer codes
// go through links into sub-tables.  Each table lies in a zero-filled block
// of its own from the local heap, behind a header entry whose Link field
// chains the blocks of one code, in the order they were made; the root table
// is the start of the chain.
//
// Answers: 0 for a complete code, and for a single code of one bit (RFC 1951
// allows one distance code); 1 for any other incomplete code, whose spare
// codes are invalid entries (kind 99); 2 for an over-subscribed code, with
// nothing allocated.

enum {
    MaxCodeBits = 15,      // longest code RFC 1951 allows
    MaxCodeSymbols = 288,  // literal/length symbols 0 to 287
    KindEndOfBlock = 15,
    KindLiteral = 16,
    KindInvalid = 99,
};

int FreeHuffmanTables(HuffmanEntry* root) {
    HuffmanEntry* table = root;
    while (table) {
        HuffmanEntry* header = table - 1;
        table = header->Link;
        LocalBlockFree(header);
    }
    return 0;
}

int BuildHuffmanTable(const uint16_t* lengths, unsigned count, unsigned simple,
                      const uint16_t* base, const uint16_t* extra, HuffmanEntry** root,
                      int* lookupBits) {
    // Codes of each length.
    unsigned counts[MaxCodeBits + 1];
    BlockFill(counts, 0, sizeof counts);
    for (unsigned symbol = 0; symbol < count; ++symbol) counts[lengths[symbol]]++;
    if (counts[0] == count) {
        *root = nullptr;
        *lookupBits = 0;
        return 0;
    }

    // Root width: the width asked, at least the shortest code, at most the
    // longest.
    unsigned shortest = 1;
    while (counts[shortest] == 0) ++shortest;
    unsigned longest = MaxCodeBits;
    while (counts[longest] == 0) --longest;
    int rootBits = *lookupBits;
    if (rootBits < static_cast<int>(shortest)) rootBits = static_cast<int>(shortest);
    if (rootBits > static_cast<int>(longest)) rootBits = static_cast<int>(longest);
    *lookupBits = rootBits;

    // Over-subscription: room counts the codes of the current length still
    // free.  What is left at the longest length are spare codes; they are
    // placed as invalid entries, last of all.
    int room = 1 << shortest;
    for (unsigned length = shortest; length < longest; ++length) {
        room -= static_cast<int>(counts[length]);
        if (room < 0) return InflateOversubscribed;
        room <<= 1;
    }
    room -= static_cast<int>(counts[longest]);
    if (room < 0) return InflateOversubscribed;
    counts[longest] += static_cast<unsigned>(room);

    // Symbols in canonical order; the spare codes follow the last of them.
    unsigned offsets[MaxCodeBits + 2];
    offsets[1] = 0;
    for (unsigned length = 1; length <= MaxCodeBits; ++length)
        offsets[length + 1] = offsets[length] + counts[length];
    uint16_t sorted[MaxCodeSymbols];
    for (unsigned symbol = 0; symbol < count; ++symbol)
        if (lengths[symbol] != 0) sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    unsigned codes = offsets[longest];   // symbols with a code; the rest are spare

    // Walk the codes.  `code` is the current code, bit-reversed (first bit in
    // bit 0); `level` the current table level; `taken` the bits taken by the
    // levels above it.
    HuffmanEntry* tables[MaxCodeBits + 1];   // table of each open level
    unsigned tableSizes[MaxCodeBits + 1];
    unsigned openedAt[MaxCodeBits + 1];      // code when the level was opened
    HuffmanEntry* lastBlock = nullptr;
    HuffmanEntry entry;
    entry.Kind = 0;
    entry.BitCount = 0;
    entry.Link = nullptr;
    unsigned code = 0;
    int level = -1;
    int taken = -rootBits;
    unsigned placed = 0;
    *root = nullptr;
    openedAt[0] = 0;

    for (unsigned length = shortest; length <= longest; ++length) {
        for (unsigned toPlace = counts[length]; toPlace > 0; --toPlace) {
            // Open tables until this code ends within the current level.
            while (static_cast<int>(length) > taken + rootBits) {
                ++level;
                taken += rootBits;
                // Smallest sub-table width (at most L) that the codes of this
                // length and the following lengths fill.
                unsigned limit = longest - static_cast<unsigned>(taken);
                if (limit > static_cast<unsigned>(rootBits)) limit = static_cast<unsigned>(rootBits);
                unsigned width = length - static_cast<unsigned>(taken);
                unsigned patterns = 1u << width;
                if (patterns > toPlace && width < limit) {
                    patterns -= toPlace;
                    unsigned nextLength = length;
                    while (++width < limit) {
                        patterns <<= 1;
                        if (patterns <= counts[++nextLength]) break;
                        patterns -= counts[nextLength];
                    }
                }
                unsigned size = 1u << width;
                HuffmanEntry* block =
                    static_cast<HuffmanEntry*>(LocalBlockAlloc((size + 1) * sizeof(HuffmanEntry)));
                if (!block) {
                    FreeHuffmanTables(*root);
                    *root = nullptr;
                    FatalError(NotEnoughMemoryText);
                }
                HuffmanEntry* table = block + 1;
                if (lastBlock)
                    lastBlock->Link = table;
                else
                    *root = table;
                lastBlock = block;
                tables[level] = table;
                tableSizes[level] = size;
                if (level > 0) {
                    openedAt[level] = code;
                    entry.Kind = static_cast<uint8_t>(16 + width);
                    entry.BitCount = static_cast<uint8_t>(rootBits);
                    entry.Link = table;
                    tables[level - 1][code >> (taken - rootBits)] = entry;
                }
            }

            // The entry; a spare code keeps the value or link of the entry
            // made before it.
            entry.BitCount = static_cast<uint8_t>(length - static_cast<unsigned>(taken));
            if (placed >= codes) {
                entry.Kind = KindInvalid;
            } else {
                unsigned symbol = sorted[placed++];
                if (symbol < simple) {
                    entry.Kind = symbol < 256 ? KindLiteral : KindEndOfBlock;
                    entry.Link = nullptr;
                    entry.Value = static_cast<uint16_t>(symbol);
                } else {
                    entry.Kind = static_cast<uint8_t>(extra[symbol - simple]);
                    entry.Link = nullptr;
                    entry.Value = base[symbol - simple];
                }
            }

            // Every entry whose low bits are this code.
            {
                HuffmanEntry* at = tables[level] + (code >> taken);
                HuffmanEntry* const end = tables[level] + tableSizes[level];
                const unsigned step = 1u << (length - static_cast<unsigned>(taken));
                const HuffmanEntry fill = entry;
                do {
                    *at = fill;
                    at += step;
                } while (at < end);
            }

            // Next code of this length, counted in reversed bit order.
            unsigned bit = 1u << (length - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // Close the levels whose codes are all placed.
            while ((code & ((1u << taken) - 1)) != openedAt[level]) {
                --level;
                taken -= rootBits;
            }
        }
    }
    return (room != 0 && longest != 1) ? InflateBadData : InflateDone;
}

// ---------------------------------------------------------------------------
// Code decoding (RFC 1951 section 3.2.5).
//
// Literal/length symbols 0-255 are literals, 256 ends the block, 257-285 are
// lengths 3-258 with 0-5 extra bits; each length is followed by a distance
// code 0-29, distances 1-32768 with 0-13 extra bits.  Symbols 286 and 287
// carry 99 extra bits so that their entries are invalid.

const uint16_t LengthBase[31] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t LengthExtraBits[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t DistanceExtraBits[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Copies a match whose source lies `distance` bytes before `to` in memory
// and which does not reach the end of the window, with the effect of a copy
// one byte at a time in increasing order: with a distance of 8 or more each
// 8-byte piece is read whole before it is written, and its bytes were
// written before it is read (or precede the match), so they hold their
// final values; the last piece may overlap the one before it, rewriting
// bytes with the values they hold.
//
// With a distance under 8 the match repeats its first `distance` bytes, so
// every byte also equals the one `stride` bytes back, stride being the
// smallest multiple of the distance from 8 on: once the first `stride` bytes
// are copied one at a time the rest goes as a copy of that distance.
static inline void CopyMatch(uint8_t* to, const uint8_t* from, unsigned length, unsigned distance) {
    if (distance < 8 && length >= 16) {
        static const uint8_t Strides[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        unsigned stride = Strides[distance];
        for (unsigned index = 0; index < stride; ++index) to[index] = from[index];
        from = to;
        to += stride;
        length -= stride;
        distance = stride;
    }
    if (distance >= 8 && length >= 8) {
        uint64_t piece;
        unsigned done = 0;
        for (; done + 8 <= length; done += 8) {
            __builtin_memcpy(&piece, from + done, 8);
            __builtin_memcpy(to + done, &piece, 8);
        }
        if (done < length) {
            __builtin_memcpy(&piece, from + length - 8, 8);
            __builtin_memcpy(to + length - 8, &piece, 8);
        }
        return;
    }
    if (distance >= 8 && length >= 4) {
        // 4 to 7 bytes, all read before any is written: two 4-byte pieces
        // that may overlap.
        uint32_t first, last;
        __builtin_memcpy(&first, from, 4);
        __builtin_memcpy(&last, from + length - 4, 4);
        __builtin_memcpy(to, &first, 4);
        __builtin_memcpy(to + length - 4, &last, 4);
        return;
    }
    for (; length >= 3; length -= 3, to += 3, from += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
    while (length--) *to++ = *from++;
}

// Copies the part of a match whose source lies in the older part of the
// ring, ahead of `to` in memory (a distance beyond the write position), up
// to the end of the window at most.  Going up, a byte-at-a-time copy reads
// every source byte before it writes over it, so each piece here is read
// before anything at or after its place is written: the 8-byte pieces in
// increasing order, and the overlapping last piece, which would read bytes
// the earlier pieces have already written when the source is 1-7 bytes
// ahead, before any of them.
static inline void CopyAhead(uint8_t* to, const uint8_t* from, unsigned length) {
    if (length >= 8) {
        uint64_t last, piece;
        __builtin_memcpy(&last, from + length - 8, 8);
        for (unsigned done = 0; done + 8 <= length; done += 8) {
            __builtin_memcpy(&piece, from + done, 8);
            __builtin_memcpy(to + done, &piece, 8);
        }
        __builtin_memcpy(to + length - 8, &last, 8);
        return;
    }
    while (length--) *to++ = *from++;
}

// The fast section of DecodeBlockCodes returns one of these, and works on
// the working copies in a FastState.
enum { FastMore = 0, FastEndOfBlock = 1, FastBadData = 2 };
struct FastState {
    uint32_t bits;
    unsigned count;
    const uint8_t* next;
    uint8_t* out;
};

// The fast section of DecodeBlockCodes comes in two forms, by the width of
// the machine's word.  With 8 bytes (the native builds) the bit input reads
// whole words ahead and counts what the one-byte fetch would hold; with 4
// bytes (the stub) there are too few registers for that, and the bit input
// fetches one byte at a time with its count kept in the word itself.
// Building with INFLATE_FAST_WORD=4 picks the 4-byte form on any machine, so
// that the native fuzzer runs it too.
#ifndef INFLATE_FAST_WORD
#if UINTPTR_MAX > 0xFFFFFFFFu
#define INFLATE_FAST_WORD 8
#else
#define INFLATE_FAST_WORD 4
#endif
#endif
#if INFLATE_FAST_WORD == 8
// The 8-byte form.  FAST_REFILL tops `wide` up to at least 56 bits from the
// next bytes of the source (x86 is little-endian), reading the FastWord at
// `next`; FastSourceBytes leaves room for the refills of one turn of the
// loop.  The bits of `wide` above `held` are zero or already the stream's
// bits at those places, so merging a word over them changes nothing there.
// FAST_NEED(n) counts into `count` the bytes the one-byte fetch would take
// for n bits, without a branch (as a conditional add it compiled to a
// branch and was slower); FAST_LEAVE gives the bytes taken beyond those back
// to the source and leaves `bits` and `count` as the one-byte fetch would.
typedef uintptr_t FastWord;
enum { FastSourceBytes = 16, FastWindowBytes = 2 + 258 };

#define FAST_REFILL()                                                  \
    do {                                                               \
        FastWord word_;                                                \
        __builtin_memcpy(&word_, next, sizeof word_);                  \
        wide |= word_ << held;                                         \
        unsigned taken_ = (sizeof(FastWord) * 8 - 1 - held) >> 3;      \
        next += taken_;                                                \
        held += taken_ << 3;                                           \
    } while (0)

#define FAST_NEED(n)                                                   \
    do {                                                               \
        unsigned need_ = (n);                                          \
        int short_ = static_cast<int>(need_ - count);                  \
        short_ &= ~(short_ >> 31);                                     \
        count += static_cast<unsigned>(short_ + 7) & ~7u;              \
    } while (0)

#define FAST_DROP(n)        \
    do {                    \
        unsigned drop_ = (n); \
        wide >>= drop_;     \
        held -= drop_;      \
        count -= drop_;     \
    } while (0)

#define FAST_LEAVE()                                                   \
    do {                                                               \
        next -= (held - count) >> 3;                                   \
        bits = static_cast<uint32_t>(wide) & ((1u << count) - 1);      \
    } while (0)

// The 8-byte fast section, in a routine of its own (the compiler inlines it;
// kept out of line it was slower).  It runs while the source holds at least
// FastSourceBytes and the window has room for a literal and a longest match
// without filling: the bit input then takes whole bytes eagerly into a wide
// buffer (`wide`, `held` bits), and `count` goes on counting the bits that
// byte-at-a-time fetching would hold, so that on leaving the bytes fetched
// beyond those go back to the source unread and the working copies end
// exactly as the one-byte fetch leaves them.
static int DecodeFastSection(FastState* state, const HuffmanEntry* literals,
                             const HuffmanEntry* distances, uint32_t literalMask,
                             uint32_t distanceMask, unsigned literalBits, unsigned distanceBits,
                             uint8_t* window, const uint8_t* sourceEnd) {
    uint32_t bits = state->bits;
    unsigned count = state->count;
    const uint8_t* next = state->next;
    uint8_t* out = state->out;
    uint8_t* const fastEnd = window + WindowBytes - 2 - 258;
    int result = FastMore;
    FastWord wide = bits;
    const uint8_t* const fastSourceEnd = sourceEnd - FastSourceBytes;
    unsigned held = count;
    // Tried and slower: a third literal per turn; reading a literal's entry
    // as one 32-bit word.
    do {
        const HuffmanEntry* fast;
        unsigned fastKind;
        FAST_REFILL();
        FAST_NEED(literalBits);
        fast = literals + (wide & literalMask);
        fastKind = fast->Kind;
        if (fastKind == KindLiteral) {
            FAST_DROP(fast->BitCount);
            *out++ = static_cast<uint8_t>(fast->Value);
            FAST_NEED(literalBits);
            fast = literals + (wide & literalMask);
            fastKind = fast->Kind;
            if (fastKind == KindLiteral) {
                FAST_DROP(fast->BitCount);
                *out++ = static_cast<uint8_t>(fast->Value);
                continue;
            }
        }
        while (fastKind > KindLiteral) {
            if (fastKind == KindInvalid) {
                FAST_LEAVE();
                result = FastBadData;
                goto leave;
            }
            FAST_DROP(fast->BitCount);
            fastKind -= 16;
            FAST_NEED(fastKind);
            fast = fast->Link + (wide & BitMasks[fastKind]);
            fastKind = fast->Kind;
        }
        FAST_DROP(fast->BitCount);
        if (fastKind == KindLiteral) {
            *out++ = static_cast<uint8_t>(fast->Value);
            continue;
        }
        if (fastKind == KindEndOfBlock) {
            FAST_LEAVE();
            result = FastEndOfBlock;
            goto leave;
        }
        {
            unsigned length = fast->Value;
            FAST_NEED(fastKind);
            length += static_cast<unsigned>(wide) & BitMasks[fastKind];
            FAST_DROP(fastKind);
            FAST_REFILL();
            FAST_NEED(distanceBits);
            fast = distances + (wide & distanceMask);
            fastKind = fast->Kind;
            while (fastKind > KindLiteral) {
                if (fastKind == KindInvalid) {
                    FAST_LEAVE();
                    result = FastBadData;
                    goto leave;
                }
                FAST_DROP(fast->BitCount);
                fastKind -= 16;
                FAST_NEED(fastKind);
                fast = fast->Link + (wide & BitMasks[fastKind]);
                fastKind = fast->Kind;
            }
            FAST_DROP(fast->BitCount);
            FAST_NEED(fastKind);
            unsigned distance = fast->Value + (static_cast<unsigned>(wide) & BitMasks[fastKind]);
            FAST_DROP(fastKind);

            // The match ends before the end of the window.  A source
            // that starts in the older part of the ring lies ahead of
            // `out`, and may reach the window's end and go on at its
            // start, `distance` bytes before `out` again.
            const uint8_t* from = out - distance;
            if (distance > static_cast<unsigned>(out - window)) {
                from += WindowBytes;
                unsigned piece = static_cast<unsigned>(window + WindowBytes - from);
                if (piece > length) piece = length;
                CopyAhead(out, from, piece);
                out += piece;
                length -= piece;
                from = window;
            }
            CopyMatch(out, from, length, distance);
            out += length;
        }
    } while (next <= fastSourceEnd && out < fastEnd);
    FAST_LEAVE();
leave:
    state->bits = bits;
    state->count = count;
    state->next = next;
    state->out = out;
    return result;
}

#else
// The 4-byte form.  It decodes as the slow path does, without the checks for
// the end of the source and for the end of the window, for as many turns
// (one literal or one match each) as the source and the window allow at
// once: a turn takes at most 8 bytes from the source (a literal/length code
// with its extra bits and a distance code with its extra bits are at most
// 15 + 5 + 15 + 13 bits, and at most 23 bits are held) and writes at most
// 258 bytes, so that the window never fills inside it.
//
// Its bit input is one word, `hold`: the bits held with a marker bit just
// above them, so that the number of bits held is the marker's position and
// needs no register of its own.  Fewer than n bits are held exactly when
// hold is at most 2^n - 1; a fetched byte enters at the marker's place and
// the marker moves up 8 bits; dropping bits shifts the marker down with
// them.  The bytes are fetched one at a time and only when a lookup needs
// them, as in the slow path, so the bit input leaves the fast section
// exactly as the one-byte fetch would leave it.
enum { FastTurnSourceBytes = 8, FastTurnWindowBytes = 258 };
enum { FastSourceBytes = FastTurnSourceBytes, FastWindowBytes = FastTurnWindowBytes + 1 };

// The marker's position; x86 finds it in one instruction (bsr is 31 ^ clz).
static inline unsigned MarkerBit(uint32_t hold) { return static_cast<unsigned>(__builtin_clz(hold)) ^ 31; }

#define HOLD_FETCH() (hold += (static_cast<uint32_t>(*next++) + 255u) << MarkerBit(hold))

// Ensure the bits of `mask` (2^n - 1, n <= 16): two bytes at most.
#define HOLD_NEED(mask)                       \
    do {                                      \
        if (hold <= (mask)) {                 \
            HOLD_FETCH();                     \
            if (hold <= (mask)) HOLD_FETCH(); \
        }                                     \
    } while (0)

// The same before a literal/length code, where the first byte is nearly
// always needed (a literal takes about as many bits as the root table's
// index): that byte is taken without a branch, by a mask that is all ones
// when it is needed and zero when not.  Each branch ends one of qemu's
// translation blocks, and under qemu-i386 a block costs as much as several
// instructions.  The byte at `next` is read even when it is not taken; it
// lies within the source, as this is the first need of a turn.
#define HOLD_NEED_CODE(mask)                                                        \
    do {                                                                            \
        uint32_t take_ = 0u - static_cast<uint32_t>(hold <= (mask));                \
        hold += ((static_cast<uint32_t>(*next) + 255u) << MarkerBit(hold)) & take_; \
        next += take_ & 1;                                                          \
        if (hold <= (mask)) HOLD_FETCH();                                           \
    } while (0)

// Match copies of the 4-byte form, as CopyMatch and CopyAhead above but in
// 4-byte pieces, which fit in one register here (an 8-byte piece went
// through the stack).  With a distance of 4 or more each piece is read whole
// before it is written, and its bytes hold their final values; the last
// piece may overlap the one before it.  A distance under 4 first copies
// `stride` bytes one at a time, the smallest multiple of the distance from 4
// on, and the rest goes as a copy of that distance.  The loops test at their
// end, so that a turn of a loop is one translation block under qemu.
static inline void CopyWord(uint8_t* to, const uint8_t* from) {
    uint32_t piece;
    __builtin_memcpy(&piece, from, 4);
    __builtin_memcpy(to, &piece, 4);
}

static inline void CopyMatchWords(uint8_t* to, const uint8_t* from, unsigned length,
                                  unsigned distance) {
    if (distance < 4 && length >= 8) {
        static const uint8_t Strides[4] = {0, 4, 4, 6};
        unsigned stride = Strides[distance];
        for (unsigned index = 0; index < stride; ++index) to[index] = from[index];
        from = to;
        to += stride;
        length -= stride;
        distance = stride;
    }
    if (distance >= 4 && length >= 4) {
        uint8_t* const last = to + length - 4;
        const uint8_t* const lastFrom = from + length - 4;
        do {
            CopyWord(to, from);
            to += 4;
            from += 4;
        } while (to < last);
        CopyWord(last, lastFrom);
        return;
    }
    while (length--) *to++ = *from++;
}

// The part of a match whose source lies ahead of `to` in memory (see
// CopyAhead): the last piece is read before anything is written.
static inline void CopyAheadWords(uint8_t* to, const uint8_t* from, unsigned length) {
    if (length >= 4) {
        uint32_t last;
        __builtin_memcpy(&last, from + length - 4, 4);
        uint8_t* const lastTo = to + length - 4;
        do {
            CopyWord(to, from);
            to += 4;
            from += 4;
        } while (to < lastTo);
        __builtin_memcpy(lastTo, &last, 4);
        return;
    }
    while (length--) *to++ = *from++;
}

// The 4-byte fast section, in a routine of its own: out of line the compiler
// keeps more of its variables in registers.  The stub is built for size,
// which lays the loop out with jumps into shared tails; the block layout for
// speed and no shared tails make the literal path straight (as measured
// under qemu-i386: 5% fewer instruction blocks run, about 0.75x zlib's
// speed rising to about 0.9x).  Tried and slower there: literals in a row in
// a loop of their own (more instructions and more blocks).
#ifdef __clang__
#define LAID_OUT_FOR_SPEED   // the fuzzer's compiler has no such option
#else
#define LAID_OUT_FOR_SPEED __attribute__((optimize("no-crossjumping", "reorder-blocks-algorithm=stc")))
#endif
__attribute__((noinline)) LAID_OUT_FOR_SPEED
static int DecodeFastSection(FastState* state, const HuffmanEntry* literals,
                             const HuffmanEntry* distances, uint32_t literalMask,
                             uint32_t distanceMask, unsigned, unsigned, uint8_t* window,
                             const uint8_t* sourceEnd) {
    uint32_t hold = state->bits | (1u << state->count);
    const uint8_t* next = state->next;
    uint8_t* out = state->out;
    int result = FastMore;
    for (;;) {
        unsigned turns = static_cast<unsigned>(sourceEnd - next) / FastTurnSourceBytes;
        unsigned room = static_cast<unsigned>(window + WindowBytes - 1 - out) / FastTurnWindowBytes;
        if (room < turns) turns = room;
        if (turns == 0) goto leave;
        // Counted down in twos: a count down by one compiles to `dec`, which
        // keeps the carry of the variable shift before it, and qemu works
        // that carry out in a call of its own.
        turns *= 2;
        do {
            HOLD_NEED_CODE(literalMask);
            const HuffmanEntry* entry = literals + (hold & literalMask);
            unsigned kind = entry->Kind;
            if (kind == KindLiteral) {
                *out++ = static_cast<uint8_t>(entry->Value);
                hold >>= entry->BitCount;
                continue;
            }
            while (kind > KindLiteral) {
                if (kind == KindInvalid) {
                    result = FastBadData;
                    goto leave;
                }
                hold >>= entry->BitCount;
                kind -= 16;
                HOLD_NEED(BitMasks[kind]);
                entry = entry->Link + (hold & BitMasks[kind]);
                kind = entry->Kind;
            }
            hold >>= entry->BitCount;
            if (kind == KindLiteral) {
                *out++ = static_cast<uint8_t>(entry->Value);
                continue;
            }
            if (kind == KindEndOfBlock) {
                result = FastEndOfBlock;
                goto leave;
            }
            {
                unsigned length = entry->Value;
                HOLD_NEED(BitMasks[kind]);
                length += hold & BitMasks[kind];
                hold >>= kind;
                HOLD_NEED(distanceMask);
                entry = distances + (hold & distanceMask);
                kind = entry->Kind;
                while (kind > KindLiteral) {
                    if (kind == KindInvalid) {
                        result = FastBadData;
                        goto leave;
                    }
                    hold >>= entry->BitCount;
                    kind -= 16;
                    HOLD_NEED(BitMasks[kind]);
                    entry = entry->Link + (hold & BitMasks[kind]);
                    kind = entry->Kind;
                }
                hold >>= entry->BitCount;
                HOLD_NEED(BitMasks[kind]);
                unsigned distance = entry->Value + (hold & BitMasks[kind]);
                hold >>= kind;

                // The match ends before the end of the window.  A source
                // that starts in the older part of the ring lies ahead of
                // `out`, and may reach the window's end and go on at its
                // start, `distance` bytes before `out` again.
                const uint8_t* from = out - distance;
                if (distance > static_cast<unsigned>(out - window)) {
                    from += WindowBytes;
                    unsigned piece = static_cast<unsigned>(window + WindowBytes - from);
                    if (piece > length) piece = length;
                    CopyAheadWords(out, from, piece);
                    out += piece;
                    length -= piece;
                    from = window;
                }
                CopyMatchWords(out, from, length, distance);
                out += length;
            }
        } while (turns -= 2);
    }
leave:
    state->count = MarkerBit(hold);
    state->bits = hold ^ (1u << state->count);
    state->next = next;
    state->out = out;
    return result;
}

#endif

// Decodes the data of one block up to its end-of-block code.  A full window
// is flushed as soon as it fills.  A match is copied one byte at a time in
// increasing order, so a distance shorter than the length repeats the last
// `distance` bytes; it is copied in pieces that end where either the source
// or the destination reaches the end of the window.  The distance is not
// compared with the output so far: reaching back before the stream's first
// byte copies what the window holds there.
int DecodeBlockCodes(HuffmanEntry* literals, HuffmanEntry* distances, int literalBits,
                     int distanceBits) {
    LOAD_BITS();
    // The write position as a pointer: one register fewer on x86.
    uint8_t* const window = DecoderWindow;
    uint8_t* out = window + WindowPosition;
    const uint32_t literalMask = BitMasks[literalBits];
    const uint32_t distanceMask = BitMasks[distanceBits];

    for (;;) {
        if (left >= FastSourceBytes && out < window + WindowBytes - FastWindowBytes) {
            FastState state = {bits, count, next, out};
            const uint8_t* sourceEnd = next + left;
            // A block without distance codes (distance width 0) looks its
            // distances up in a table of one invalid entry: its first length
            // code then ends it as an invalid code, as the slow path does.
            static const HuffmanEntry NoDistanceCodes[1] = {{KindInvalid, 0, {0}}};
            int fast = DecodeFastSection(&state, literals, distances ? distances : NoDistanceCodes,
                                         literalMask, distanceMask,
                                         static_cast<unsigned>(literalBits),
                                         static_cast<unsigned>(distanceBits), window, sourceEnd);
            bits = state.bits;
            count = state.count;
            next = state.next;
            left = static_cast<uint32_t>(sourceEnd - next);
            out = state.out;
            if (fast == FastEndOfBlock) goto done;
            if (fast == FastBadData) goto bad;
        }

        NEED_BITS(literalBits);
        const HuffmanEntry* entry = literals + (bits & literalMask);
        unsigned kind = entry->Kind;
        if (kind == KindLiteral) {   // the most frequent case first
            DROP_BITS(entry->BitCount);
            *out++ = static_cast<uint8_t>(entry->Value);
            if (out == window + WindowBytes) {
                SAVE_SOURCE();
                FlushWindow(WindowBytes);
                out = window;
            }
            continue;
        }
        while (kind > KindLiteral) {
            if (kind == KindInvalid) goto bad;
            DROP_BITS(entry->BitCount);
            kind -= 16;
            NEED_BITS(kind);
            entry = entry->Link + LOW_BITS(kind);
            kind = entry->Kind;
        }
        DROP_BITS(entry->BitCount);

        if (kind == KindLiteral) {
            *out++ = static_cast<uint8_t>(entry->Value);
            if (out == window + WindowBytes) {
                SAVE_SOURCE();
                FlushWindow(WindowBytes);
                out = window;
            }
            continue;
        }
        if (kind == KindEndOfBlock) break;

        // Length: base and `kind` extra bits.
        unsigned length = entry->Value;
        NEED_BITS(kind);
        length += LOW_BITS(kind);
        DROP_BITS(kind);

        // Distance: a block without distance codes has no table, and any
        // length code in it is an invalid code.
        if (!distances) goto bad;
        NEED_BITS(distanceBits);
        entry = distances + (bits & distanceMask);
        kind = entry->Kind;
        while (kind > KindLiteral) {
            if (kind == KindInvalid) goto bad;
            DROP_BITS(entry->BitCount);
            kind -= 16;
            NEED_BITS(kind);
            entry = entry->Link + LOW_BITS(kind);
            kind = entry->Kind;
        }
        DROP_BITS(entry->BitCount);
        NEED_BITS(kind);
        unsigned distance = entry->Value + LOW_BITS(kind);
        DROP_BITS(kind);

        // Copy; distance 32768 makes the source index the position itself.
        unsigned position = static_cast<unsigned>(out - window);
        unsigned source = (position - distance) & (WindowBytes - 1);
        do {
            unsigned piece = WindowBytes - (source > position ? source : position);
            if (piece > length) piece = length;
            length -= piece;
            uint8_t* to = window + position;
            const uint8_t* from = window + source;
            position += piece;
            source += piece;
            // Still one byte at a time in increasing order, three to a turn.
            for (; piece >= 3; piece -= 3, to += 3, from += 3) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
            while (piece--) *to++ = *from++;
            if (position == WindowBytes) {
                SAVE_SOURCE();
                FlushWindow(WindowBytes);
                position = 0;
            }
            source &= WindowBytes - 1;
        } while (length);
        out = window + position;
    }

done:
    SAVE_BITS();
    WindowPosition = static_cast<uint16_t>(out - window);
    return InflateDone;
overrun:
bad:
    SAVE_SOURCE();
    return InflateBadData;
}

// ---------------------------------------------------------------------------
// Fixed blocks (RFC 1951 section 3.2.6).
//
// Literal/length code lengths: 8 for 0-143, 9 for 144-255, 7 for 256-279,
// 8 for 280-287; distance codes 0-29: 5 bits each.  The distance code uses
// 30 of the 32 five-bit codes, so the builder reports it incomplete; the two
// spare codes, 30 and 31, become invalid entries and the answer is accepted.

int DecodeFixedBlock() {
    uint16_t lengths[288];
    unsigned symbol = 0;
    for (; symbol < 144; ++symbol) lengths[symbol] = 8;
    for (; symbol < 256; ++symbol) lengths[symbol] = 9;
    for (; symbol < 280; ++symbol) lengths[symbol] = 7;
    for (; symbol < 288; ++symbol) lengths[symbol] = 8;

    HuffmanEntry* literals = nullptr;
    int literalBits = 7;
    BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtraBits, &literals, &literalBits);

    for (symbol = 0; symbol < 30; ++symbol) lengths[symbol] = 5;
    HuffmanEntry* distances = nullptr;
    int distanceBits = 5;
    BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtraBits, &distances, &distanceBits);

    int result = DecodeBlockCodes(literals, distances, literalBits, distanceBits);
    FreeHuffmanTables(literals);
    FreeHuffmanTables(distances);
    return result;
}

// ---------------------------------------------------------------------------
// Dynamic blocks (RFC 1951 section 3.2.7).
//
// Header: HLIT (5 bits) + 257 literal/length codes, at most 286; HDIST
// (5 bits) + 1 distance codes, at most 30; HCLEN (4 bits) + 4 code-length
// code lengths of 3 bits each, in CodeLengthOrder.  Then the literal/length
// and distance code lengths, as one sequence coded with the code-length
// code: symbols 0-15 are lengths, 16 repeats the previous length 3-6 times
// (2 extra bits), 17 gives 3-10 zeros (3 extra bits), 18 gives 11-138 zeros
// (7 extra bits).  A run may pass from the literal/length lengths into the
// distance lengths.

enum {
    LiteralLookupBits = 9,
    DistanceLookupBits = 6,
    CodeLengthLookupBits = 7,   // code-length codes are at most 7 bits: one level
    MaxLiteralCodes = 286,
    MaxDistanceCodes = 30,
};

static const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                            11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the block's header and its literal/length and distance code
// lengths into `lengths`; on success the bit input stands at the block's
// data.  The code-length table lives only while the lengths are read.
static int ReadCodeLengths(uint16_t* lengths, unsigned* literalCount, unsigned* distanceCount) {
    HuffmanEntry* codeLengths = nullptr;
    int codeLengthBits = CodeLengthLookupBits;
    uint32_t codeLengthMask;
    unsigned lengthCount, total, stored, previous, place, symbol, run, value;
    int result;
    LOAD_BITS();

    NEED_BITS(5);
    *literalCount = 257 + LOW_BITS(5);
    DROP_BITS(5);
    NEED_BITS(5);
    *distanceCount = 1 + LOW_BITS(5);
    DROP_BITS(5);
    NEED_BITS(4);
    lengthCount = 4 + LOW_BITS(4);
    DROP_BITS(4);
    if (*literalCount > MaxLiteralCodes || *distanceCount > MaxDistanceCodes) goto bad;
    total = *literalCount + *distanceCount;

    // The code-length code; symbols beyond HCLEN + 4 places have length 0.
    for (place = 0; place < 19; ++place) {
        value = 0;
        if (place < lengthCount) {
            NEED_BITS(3);
            value = LOW_BITS(3);
            DROP_BITS(3);
        }
        lengths[CodeLengthOrder[place]] = static_cast<uint16_t>(value);
    }
    result = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &codeLengths, &codeLengthBits);
    if (result == InflateOversubscribed) {
        SAVE_SOURCE();
        return InflateOversubscribed;
    }
    if (result != InflateDone || !codeLengths) goto bad;

    // The lengths.  Only the value of an entry counts: the spare entry of a
    // single one-bit code repeats the one symbol.
    codeLengthMask = BitMasks[codeLengthBits];
    stored = 0;
    previous = 0;
    while (stored < total) {
        NEED_BITS(codeLengthBits);
        {
            const HuffmanEntry* entry = codeLengths + (bits & codeLengthMask);
            DROP_BITS(entry->BitCount);
            symbol = entry->Value;
        }
        if (symbol < 16) {
            lengths[stored++] = static_cast<uint16_t>(symbol);
            previous = symbol;
            continue;
        }
        if (symbol == 16) {
            NEED_BITS(2);
            run = 3 + LOW_BITS(2);
            DROP_BITS(2);
            value = previous;
        } else if (symbol == 17) {
            NEED_BITS(3);
            run = 3 + LOW_BITS(3);
            DROP_BITS(3);
            value = 0;
        } else {
            NEED_BITS(7);
            run = 11 + LOW_BITS(7);
            DROP_BITS(7);
            value = 0;
        }
        if (stored + run > total) goto bad;
        while (run--) lengths[stored++] = static_cast<uint16_t>(value);
        previous = value;
    }
    FreeHuffmanTables(codeLengths);
    SAVE_BITS();
    return InflateDone;

overrun:
bad:
    SAVE_SOURCE();
    FreeHuffmanTables(codeLengths);
    return InflateBadData;
}

int DecodeDynamicBlock() {
    uint16_t lengths[MaxLiteralCodes + MaxDistanceCodes];
    unsigned literalCount;
    unsigned distanceCount;
    int result = ReadCodeLengths(lengths, &literalCount, &distanceCount);
    if (result != InflateDone) return result;

    // Literal/length code: a code without any codes, or an incomplete one,
    // is bad data.
    HuffmanEntry* literals = nullptr;
    int literalBits = LiteralLookupBits;
    result = BuildHuffmanTable(lengths, literalCount, 257, LengthBase, LengthExtraBits, &literals,
                               &literalBits);
    if (result == InflateOversubscribed) return InflateOversubscribed;
    if (result != InflateDone || !literals) {
        FreeHuffmanTables(literals);
        return InflateBadData;
    }

    // Distance code: without any codes the block simply has no distance
    // table.
    HuffmanEntry* distances = nullptr;
    int distanceBits = DistanceLookupBits;
    result = BuildHuffmanTable(lengths + literalCount, distanceCount, 0, DistanceBase,
                               DistanceExtraBits, &distances, &distanceBits);
    if (result == InflateOversubscribed) {
        FreeHuffmanTables(literals);
        return InflateOversubscribed;
    }
    if (result != InflateDone) {
        FreeHuffmanTables(distances);
        FreeHuffmanTables(literals);
        return InflateBadData;
    }

    result = DecodeBlockCodes(literals, distances, literalBits, distanceBits);
    FreeHuffmanTables(literals);
    FreeHuffmanTables(distances);
    return result;
}
