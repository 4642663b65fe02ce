// Deflate decoder: raw DEFLATE streams (RFC 1951) from the ByteSource into the
// ByteSink through a 32 KiB ring window.  One decoder, one stream at a time;
// all state is global.
#pragma once

#include "../startup/platform.h"

// ByteSource.
extern const uint8_t* SourcePointer;
extern uint32_t SourceCount;
extern uint16_t FetchedByte;
// Bytes the bit input has taken past the end of the source in this stream
// (each one a repeat of FetchedByte).  A well-formed stream needs at most
// MaxSourceOverrun of them; the decoder ends a stream that needs more with
// InflateBadData.
extern uint16_t SourceOverrun;
enum { MaxSourceOverrun = 2 };

// Bit input.
extern uint32_t BitBuffer;
extern uint16_t BitCount;

// ByteSink: the window and the output side.
enum {
    DecoderWindowSize = 32776,   // allocated size; 32768 used
    WindowBytes = 32768,
    OutputChunkSize = 2048,
    IoBufferSize = 2068,         // allocated size of InputBuffer / OutputBuffer
};
extern uint8_t* DecoderWindow;
extern uint16_t WindowPosition;
extern uint8_t* OutputPointer;
extern uint32_t OutputCount;
extern uint8_t* OutputBuffer;
extern uint8_t* InputBuffer;
extern int ResourceMode;
// In ResourceMode the caller also sets ResourceEnd to one past the last byte
// of its block: the decoder never writes at or beyond it.
extern uint8_t* ResourceEnd;

// Results of blocks and streams.
enum { InflateDone = 0, InflateBadData = 1, InflateOversubscribed = 2 };

#pragma pack(push, 1)
struct HuffmanEntry {
    uint8_t Kind;      // 0-13 extra bits, 15 end of block, 16 literal, 17-31 link, 99 invalid
    uint8_t BitCount;
    union {
        uint16_t Value;
        HuffmanEntry* Link;
    };
};
#pragma pack(pop)

extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtraBits[31];
extern const uint16_t DistanceBase[30];
extern const uint16_t DistanceExtraBits[30];

int InflateStream();
int DecodeBlock(int* last);
int DecodeStoredBlock();
int NextSourceByte(uint16_t* word);
void FlushWindow(uint16_t count);
int BuildHuffmanTable(const uint16_t* lengths, unsigned count, unsigned simple,
                      const uint16_t* base, const uint16_t* extra, HuffmanEntry** root,
                      int* lookupBits);
int FreeHuffmanTables(HuffmanEntry* root);
int DecodeBlockCodes(HuffmanEntry* literals, HuffmanEntry* distances, int literalBits,
                     int distanceBits);
int DecodeFixedBlock();
int DecodeDynamicBlock();

// Supplied by the extraction engine (test versions in the unit tests).
uint32_t RefillByteSource();
int FlushOutputChunk();
