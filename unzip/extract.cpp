// Entry extraction and the output pipe.
//
// Input: RefillByteSource fills the ByteSource from the archive in blocks of
// up to 2048 bytes, never beyond the entry's compressed size, which counts
// down as the data is read; an encrypted entry is decrypted in place.
// Output: FlushOutputChunk takes every full 2048-byte chunk, advances the
// Meter, runs the CRC-32, writes the chunk and lets the user abort.
#include "unzip.h"

#include "../inflate/inflate.h"
#include "../startup/startup.h"

namespace {
// The Meter moves at most once per 64 KiB of output.
const uint32_t MeterStep = 65536;
// Each refill reads at most this many bytes into the InputBuffer.
const uint32_t InputBlockSize = 2048;
enum { MethodStored = 0, MethodDeflated = 8 };

void WriteOutputChunk() {
    UpdateCrc32(OutputBuffer, OutputCount);
    CheckWriteAndPoll(WriteOutputFile(OutputFileHandle, OutputBuffer, OutputCount));
}
}  // namespace

// Called with the archive file at the entry's data (behind an encrypted
// entry's header, which VerifyEntryPassword has read).
void ExtractCurrentEntry() {
    OutputPointer = OutputBuffer;
    RunningCrc32 = 0xFFFFFFFFu;
    SourceCount = 0;
    OutputCount = 0;
    CreateOutputFile();
    if (CurrentEntry.Header.CompressedSize != 0) {
        if (CurrentEntry.Header.Method == MethodStored) {
            ShowUnzippingStatus();
            uint16_t byte;
            while (NextSourceByte(&byte)) {
                *OutputPointer++ = static_cast<uint8_t>(byte);
                if (++OutputCount == OutputChunkSize) FlushOutputChunk();
            }
        } else if (CurrentEntry.Header.Method == MethodDeflated) {
            ShowUnzippingStatus();
            InflateStream();   // damage shows up as a CRC-32 mismatch
        } else {
            FatalError(MessageTableEntry(MsgUnsupportedMethod));
        }
    }
    ++FilesUnzipped;
    // The entry's last part is written here and, unlike full chunks, moves
    // neither BytesDone nor the Meter.
    if (OutputCount > 0) WriteOutputChunk();
    StampEntryTime();
    CloseFileHandle(OutputFileHandle);
    OutputFileHandle = 0;

    uint32_t computed = ~RunningCrc32;
    if (computed != CurrentEntry.Header.Crc32) {
        // The two values of eight digits each stand in for their "%08lx".
        const char* format = MessageTableEntry(MsgBadCrc);
        char cut[EntryPathSize];
        FormatText(MessageBuffer, format,
                   FitMessageArgument(cut, CurrentEntry.EntryDisplayPath, MessageBufferSize, format, 16),
                   computed, CurrentEntry.Header.Crc32);
        FatalError(MessageBuffer);
    }
}

// Outside a run no entry is current, and a resource being inflated into
// memory never reads the archive: the decoder may fetch past a resource's
// end, and the last entry's count may still cover data that was passed over.
uint32_t RefillByteSource() {
    uint32_t left = CurrentEntry.Header.CompressedSize;
    if (ResourceMode || !ExtractionRunning || left == 0) {
        SourceCount = 0;
        return 0;
    }
    uint32_t wanted = left < InputBlockSize ? left : InputBlockSize;
    uint32_t got = ReadArchive(InputBuffer, wanted);
    if (got != wanted) {
        if (!SpannedSet || got == static_cast<uint32_t>(FileError)) FatalReadError(ReadErrorData);
        // The part read before the change of disk is used; the rest of the
        // data comes from the next disk at the next refill.
        SwitchToDisk(static_cast<uint16_t>(CurrentDiskNumber + 1), SpannedUsesExe);
        if (got == 0) {
            got = ReadArchive(InputBuffer, wanted);
            if (got == static_cast<uint32_t>(FileError)) FatalReadError(ReadErrorData);
        }
    }
    CurrentEntry.Header.CompressedSize = left - got;
    SourcePointer = InputBuffer;
    if (EncryptedFlag) DecryptBlock(InputBuffer, got);
    // The fetch that asked takes the first byte itself.
    SourceCount = got ? got - 1 : 0;
    return got;
}

int FlushOutputChunk() {
    if (ResourceMode) {
        // The output runs on in the caller's memory without a gap.
        OutputCount = 0;
        return 0;
    }
    BytesDone += OutputCount;
    if (BytesDone >= BytesDoneAtMeterUpdate + MeterStep) {
        BytesDoneAtMeterUpdate = BytesDone;
        RefreshMeter();
    }
    WriteOutputChunk();
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    return 0;
}

// Returns only when the write was whole and the user did not abort.
void CheckWriteAndPoll(int written) {
    if (written == FileError || static_cast<uint32_t>(written) != OutputCount) {
        FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgWriteError,
                              CurrentEntry.EntryDisplayPath);
        FatalError(MessageBuffer);
    }
    if (PollForAbort()) JumpToRecoveryPoint(RecoveryFailed);
}

// buffer needs count + 1 bytes.
void ReadArchiveString(uint16_t count, char* buffer) {
    if (ReadArchive(buffer, count) != count) FatalReadError(ReadErrorName);
    buffer[count] = 0;
}

// The text names the program's own path, in a spanned set too, followed by
// the code of the place where the read came up short.
void FatalReadError(int code) {
    char place[32];
    FormatText(place, " <%d>", code);
    const char* format = MessageTableEntry(MsgReadError);
    char cut[EntryPathSize];
    FormatText(MessageBuffer, format,
               FitMessageArgument(cut, OwnPath, MessageBufferSize, format, sizeof place));
    uint32_t length = TextLength(MessageBuffer);
    BlockCopy(MessageBuffer + length, place, TextLength(place) + 1);
    FatalError(MessageBuffer);
}
