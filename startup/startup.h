// Image, settings and start-up: the settings record and text block, the
// command line, CRC-32, the message table, fatal errors and the recovery
// point, the memory helpers, and the process-wide state that start-up sets.
#pragma once

#include "platform.h"

// ---------------------------------------------------------------------------
// Settings record: 58 bytes in our initialised data, filled in by the image
// builder.  The first occurrence of the marker in the file is the record, so
// nothing else in the image may hold those eight bytes.

#pragma pack(push, 1)
struct SettingsRecordLayout {
    uint8_t SettingsMarker[8];       // "XKT" 01 "sfx" 02
    uint32_t StoredPrefixCrc;        // 0 = no prefix check
    uint32_t ArchiveOffset;          // first archive byte = end of the prefix
    uint32_t TextBlockOffset;        // 0 = no text block
    uint32_t EndRecordOffset;        // 0 = no end-record check
    uint32_t TotalUncompressedSize;  // 100 % of the Meter
    uint32_t SettingsFlags;
    uint8_t Reserved1[10];
    uint16_t BuildComplete;          // nonzero once the builder is done
    uint8_t Reserved2[10];
    uint32_t ExpectedEntryPoint;     // AddressOfEntryPoint of our PE header
};
#pragma pack(pop)
static_assert(sizeof(SettingsRecordLayout) == 58, "settings record is 58 bytes");

// volatile: every field must be read from the image at run time, never folded
// into code by the compiler.
extern volatile SettingsRecordLayout SettingsRecord;

enum SettingsFlagBits : uint32_t {
    FlagOverwriteDefault = 0x2,
    FlagKeepTitleText = 0x10,
    FlagAskPassword = 0x100,
    FlagAutoMode = 0x200,
    FlagCrcFromSectionTable = 0x800,
    FlagSpannedSet = 0x1000,
    FlagSpannedUsesExe = 0x8000,
    FlagTitleDialog = 0x40000,
    FlagIntroYesNo = 0x80000,
    FlagIntroOkCancel = 0x100000,
};

// Text block limits.
enum {
    TextBlockLimit = 1256,
    UnzipFolderSize = 261,     // 260 characters and the NUL
    IntroMessageSize = 514,    // 513 characters and the NUL
    TitleTextSize = 65,        // 64 characters and the NUL
    BuildInfoTextSize = 512,   // 511 characters and the NUL
    MessageBufferSize = 500,
    OwnPathSize = 261,
};

// Splits a text block of `length` bytes into its five NUL-terminated strings
// (pointers into the block).  Answers 1 when the block is well formed: 1 to
// TextBlockLimit bytes, five NULs within it, every string within its limit;
// otherwise 0 and `strings` is undefined.
int SplitSettingsTextBlock(const char* block, uint32_t length, const char* strings[5]);

// Reads the text block from the archive file and places its strings
// (UnzipFolder, IntroMessage, TitleText, BuildInfoText).  Win32 only.
int ReadSettingsTextBlock();

// ---------------------------------------------------------------------------
// Process-wide state set at start-up (portable part).

extern char UnzipFolder[UnzipFolderSize];
extern char OwnPath[OwnPathSize];
extern char* TitleText;        // 65-byte global block
extern char* BuildInfoText;    // 512-byte global block
extern char* MessageBuffer;    // 500-byte global block
extern char* IntroMessage;     // 514-byte local block, or null when none
extern int AutoMode;
extern int OverwriteWithoutPrompt;
extern int Windows4OrLater;
extern int DbcsFontInUse;
extern int SpannedSet;
extern int SpannedUsesExe;

extern const char ProductCaption[];        // "Vorpax Self-Extractor"
extern const char HeaderCorruptText[];
extern const char NotEnoughMemoryText[];   // decoder's table allocation
extern const char NoMemoryForResourcesText[];  // password dialog
extern const char UnsupportedFolderText[];

// ---------------------------------------------------------------------------
// Command line.

// Cuts the program name off a process command line and answers the argument
// text (a pointer into `line`).
char* SplitCommandLine(char* line);
// AUTO / NOAUTO switch; may upper-case the option word in place.
void ParseAutoSwitch(char* arguments);
// Answers 1 when the five bytes "-info" stand anywhere in the text.
int HasInfoSwitch(const char* arguments);

// ---------------------------------------------------------------------------
// CRC-32 (ZIP, reflected 0xEDB88320).

extern uint32_t Crc32Table[256];
extern uint32_t RunningCrc32;
uint32_t Crc32TableEntry(unsigned value);
void BuildCrc32Table();
void UpdateCrc32(const uint8_t* block, uint32_t length);

// ---------------------------------------------------------------------------
// Memory helpers and heap blocks.

void* BlockCopy(void* destination, const void* source, uint32_t count);
int BlocksDiffer(const void* first, const void* second, uint32_t count);
void* BlockFill(void* block, int value, uint32_t count);

// Zero-filled block from the local heap (LocalAlloc(LPTR) in the stub); null
// when there is no memory.  The native build supplies its own versions.
void* LocalBlockAlloc(uint32_t size);
void LocalBlockFree(void* block);

// ---------------------------------------------------------------------------
// Fatal errors and the recovery point.
//
// A recovery point is a __builtin_setjmp frame; the code travels in
// RecoveryCode because __builtin_longjmp only ever delivers 1.  Start-up's
// recovery point ends the process with exit code 0 (it may be left from deep
// inside a modal loop, where unwinding through system frames is not ours to
// do); while RunExtraction runs, CurrentRecoveryPoint points at its frame.

struct RecoveryFrame {
    void* Registers[5];
};
extern RecoveryFrame* CurrentRecoveryPoint;  // null: start-up's (ends the process)
extern int RecoveryCode;

enum { RecoveryOverwriteCancelled = 1, RecoveryFailed = 2 };

NORETURN void JumpToRecoveryPoint(int code);
NORETURN void FatalError(const char* text);
NORETURN void FatalHeaderCorrupt();

// ---------------------------------------------------------------------------
// Message table.

enum MessageIndex {
    MsgIncompleteImage = 0,
    MsgInsertDisk = 1,
    MsgInsertLastDisk = 2,
    MsgBadDiskLabel = 4,
    MsgNoPassword = 5,
    MsgWrongPassword = 6,
    MsgNoAutoKeyword = 7,
    MsgSetupTitle = 8,
    MsgAutoKeyword = 9,
    MsgNeedsWindows95 = 10,
    MsgAbortQuestion = 11,
    MsgUnzipAborted = 13,
    MsgOverwriteQuestion = 16,
    MsgNoFolder = 17,
    MsgFilesUnzipped = 21,
    MsgIntroLine = 22,
    MsgArchiverNotFound = 27,
    MsgCannotCreateFile = 28,
    MsgUnsupportedMethod = 29,
    MsgBadCrc = 30,
    MsgInvalidHeader = 31,
    MsgCannotCreateFolder = 32,
    MsgUnzipping = 34,
    MsgWriteError = 35,
    MsgReadError = 36,
    MsgSeekError = 37,
    MsgHelpText = 38,
    MsgDamagedImage = 39,
    MsgAboutText = 43,
    MsgInvalidDrive = 45,
    MsgBrowseTitle = 48,
    MsgTempFolderName = 49,
    MsgNameTooLong = 50,
    MsgThisFile = 51,
    MsgMainDialogTemplate = 52,
    MessageEntryCount = 53,
};

enum {
    MessageTableRoom = 5617,   // inflated table, guard bytes follow
    MessageTableBlockSize = 5619,
    PasswordTemplateBlockSize = 600,
    DialogTemplateBlockSize = 1024,
};

// Generated at build time from resources/ (see resources/README).
// Offsets into the inflated table, which is smaller than 64 KiB.
extern const uint16_t MessageOffsets[MessageEntryCount];
extern const uint8_t MessageStream[];
extern const uint32_t MessageStreamLength;
extern const uint8_t PasswordDialogTemplate[];
extern const uint32_t PasswordDialogTemplateLength;

extern uint8_t* MessageTableBase;
const char* MessageTableEntry(int index);
// Inflates a table stream into a 5619-byte block; 0 when the guard bytes
// behind its 5617 bytes of room were overrun.
int InflateMessageTable(const uint8_t* stream, uint32_t length, uint8_t* table);
void LoadMessageTable();   // Win32 only (OEM to ANSI conversion)

// ---------------------------------------------------------------------------
// Start-up (Win32 only).

#ifdef _WIN32
extern HINSTANCE ModuleInstance;
extern HFONT DbcsFont;
extern HCURSOR WaitCursor;
extern HCURSOR ArrowCursor;
extern HMODULE ShellLibrary;
extern FARPROC BrowseForFolderEntry;
extern FARPROC GetMallocEntry;
extern FARPROC GetPathFromIdListEntry;
extern HWND MainDialogHandle;

extern "C" void ProgramEntry();
int ExtractorMain(HINSTANCE instance, char* arguments);
void ResolveLongFileName(char* path);
// Unlocks and frees a locked block of global memory; null is passed over.
void ReleaseGlobalBlock(void* block);
INT_PTR RunDialogFromCopy(const void* dialogTemplate, uint32_t size, HWND parent, DLGPROC procedure);

void InitializeExtractor();
void AllocateIoBuffers();
void VerifyPrefixCrc(uint32_t prefixLength, uint32_t storedCrc, const uint8_t* marker);
int CheckImageEntryPoint();
void ReleaseIoResources();
#endif

// Portable core of the prefix check: zeroes the stored-CRC field behind the
// first marker in `copy` (n bytes), chooses the start (0, or the section
// table when fromSectionTable) and computes the CRC over the rest.  Answers
// 1 and the CRC in *crc, or 0 when the marker is missing or the start lies
// outside the prefix.
// e_lfanew + 248: the file offset of the first section header.
uint32_t SectionTableOffset(const uint8_t* fileStart);
int ComputePrefixCrc(uint8_t* copy, uint32_t n, const uint8_t* marker, int fromSectionTable,
                     uint32_t* crc);
