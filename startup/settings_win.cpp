// Reading the settings text block from our own file.
#include "../unzip/unzip.h"
#include "startup.h"

// Reads the text block that sits just before the archive in our own file and copies its strings
// into the process-wide buffers. CopyText copies each string with its NUL and relies on
// SplitSettingsTextBlock's limits to keep it within its destination. The second string is not
// copied.
static void CopyText(char* destination, const char* source) {
    uint32_t length = 0;
    while (source[length]) ++length;
    BlockCopy(destination, source, length + 1);
}

int ReadSettingsTextBlock() {
    uint32_t offset = SettingsRecord.TextBlockOffset;
    if (offset == 0) return 0;
    uint32_t archive = SettingsRecord.ArchiveOffset;
    // The block ends where the archive starts: offset 1000 and archive 1300 give a 300-byte block,
    // which must fit the stack buffer of TextBlockLimit bytes.
    if (offset >= archive || archive - offset > TextBlockLimit) FatalHeaderCorrupt();
    uint32_t length = archive - offset;

    if (SpannedSet) SwitchToDisk(1, 1);

    char block[TextBlockLimit];
    if (static_cast<uint32_t>(_llseek(ArchiveFileHandle, static_cast<LONG>(offset), FILE_BEGIN)) !=
        offset)
        FatalHeaderCorrupt();
    if (_lread(ArchiveFileHandle, block, length) != length) FatalHeaderCorrupt();

    const char* strings[5];
    if (!SplitSettingsTextBlock(block, length, strings)) FatalHeaderCorrupt();
    CopyText(UnzipFolder, strings[0]);
    if (strings[2][0]) {
        IntroMessage = static_cast<char*>(LocalBlockAlloc(IntroMessageSize));
        if (!IntroMessage) FatalHeaderCorrupt();
        CopyText(IntroMessage, strings[2]);
    }
    if (SettingsRecord.SettingsFlags & FlagKeepTitleText) CopyText(TitleText, strings[3]);
    CopyText(BuildInfoText, strings[4]);
    return 0;
}
