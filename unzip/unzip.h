// Archive extraction engine: the record walk, entry extraction and the output
// pipe, traditional decryption, output paths and folders, file times and
// spanned sets.
#pragma once

#include "../startup/platform.h"

// The 26 fixed bytes after a local header's signature, as stored.
#pragma pack(push, 1)
struct LocalHeader {
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t Time;
    uint16_t Date;
    uint32_t Crc32;
    uint32_t CompressedSize;   // counts down as the entry's data is read
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "local header is 26 bytes");

enum {
    EntryPathSize = 264,
    EntryNameLimit = 200,
};

struct CurrentEntryRecord {
    LocalHeader Header;
    int DescriptorFlag;
    char EntryPath[EntryPathSize];         // name as read, then the output path
    char EntryDisplayPath[EntryPathSize];  // what messages and the Meter show
};
extern CurrentEntryRecord CurrentEntry;
// The ask-password flag: flag 0x100 at start-up, then bit 0 of each local header.
extern int EncryptedFlag;
// Where the entry's name starts inside the composed EntryPath.
extern uint32_t EntryNameOffset;

// Run state shared with the user interface.
extern int ExtractionRunning;
extern int MeterShown;
extern uint32_t BytesDone;
extern uint32_t BytesDoneAtMeterUpdate;
extern int FilesUnzipped;
extern uint16_t CurrentDiskNumber;
extern int ArchiveFileHandle;   // HFILE; 0 while closed
extern int OutputFileHandle;    // HFILE; 0 when no output file is open

// ZIP signatures, assembled at start-up from 'P' and a stored tail.
extern uint8_t LocalHeaderSignature[4];
extern uint8_t CentralHeaderSignature[4];
extern uint8_t EndRecordSignature[4];
extern uint8_t SpanningSignature[4];
extern uint8_t TemporarySpanningMarker[4];
void AssembleSignatures();

// Read-error codes.
enum {
    ReadErrorName = 1,
    ReadErrorData = 2,
    ReadErrorHeaderAfterSwitch = 3,
    ReadErrorHeader = 4,
    ReadErrorCentralHeader = 6,
    ReadErrorEndRecord = 7,
    ReadErrorSignatureAfterSwitch = 8,
    ReadErrorSignature = 9,
    ReadErrorEncryptionHeader = 14,
};

// ---- portable helpers (native unit tests) --------------------------------
const char* FileNamePart(const char* path);
void EnsureTrailingSeparator(char* path);
void StripTrailingBackslash(char* path);
int ComposeOutputPath();            // EntryPath, UnzipFolder -> EntryPath
int IsEntryExcluded(const char* composedPath);
int NameHasParentPiece(const char* name);   // the ".." rule on a raw name
// The whole exclusion rule on a raw name: a piece that may come out as "..",
// a colon or a device name; with startsPath (the name is the whole path),
// also a leading separator.
int NameIsUnsafe(const char* name, int startsPath);
void ClampDosDateTime(uint16_t* date, uint16_t* time);
uint16_t MeterPercentage(uint32_t done, uint32_t total);
uint16_t ParseDiskLabel(const char* label);  // 0xFFFF when unusable
enum : uint16_t { UnusableDiskLabel = 0xFFFF };
// Room for SetFileNameSize bytes: OwnPath with ".EXE" or ".ZIP" appended.
enum { SetFileNameSize = 261 + 4 };
void FormSetFileName(char* setPath, const char* ownPath, int useExe);

// Traditional PKWARE decryption.
extern uint32_t CipherKeys[3];
extern char* PasswordBuffer;   // null until the first OK
uint8_t NextKeystreamByte();
void AdvanceCipherKeys(uint8_t plain);
void SeedCipherKeys(const char* password);
int CheckEncryptionHeader(const uint8_t* header);   // 0 match, -1 otherwise
void DecryptBlock(uint8_t* block, uint32_t count);

// ---- Win32 side ----------------------------------------------------------
int RunExtraction();
void WalkArchiveRecords();
void ProcessLocalHeader();
void SkipCentralHeader();
int SkipEndRecord();
void ExtractCurrentEntry();
void CheckWriteAndPoll(int written);
void ReadArchiveString(uint16_t count, char* buffer);
NORETURN void FatalReadError(int code);
int VerifyEntryPassword();

int ProbePath(const char* path, uint32_t* folderWord);
char* GetCurrentFolder(char* buffer, uint32_t length);
int MakeFolder(const char* path);
int StampFileTime(int file, uint16_t date, uint16_t time);
void CreateOutputFile();
int StampEntryTime();
int IsDriveValid(const char* path);
int CreateOutputFolders();
int ConfirmOverwrite();

int OpenArchiveFile();
int SwitchToDisk(uint16_t wanted, int useExe);
uint16_t ReadDiskNumberFromLabel(const char* drive);
int AskOkCancel(const char* text);
NORETURN void AbortToRecoveryPoint();

#ifdef _WIN32
HCURSOR SwitchCursor(HCURSOR cursor);
#endif

// Copies text into cut (EntryPathSize bytes), shortened where the message
// formatted with it would not fit into size bytes; reserve: what the other
// placeholders may add.  FormatMessageWithText: message `index` with its one
// %s filled so.
const char* FitMessageArgument(char* cut, const char* text, uint32_t size, const char* format,
                               uint32_t reserve);
void FormatMessageWithText(char* buffer, uint32_t size, int index, const char* text);
