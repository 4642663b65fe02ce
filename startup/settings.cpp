// The settings record and the splitting of the settings text block.
#include "startup.h"

// Initialised data that the image builder patches in the file.  Everything
// but the marker stays zero until then: BuildComplete 0 makes an unbuilt stub
// refuse to run.
__attribute__((used)) volatile SettingsRecordLayout SettingsRecord = {
    {'X', 'K', 'T', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0};

// Longest text of each string; the second string is bounded only by the block.
static const uint32_t TextLimits[5] = {UnzipFolderSize - 1, TextBlockLimit, IntroMessageSize - 1,
                                       TitleTextSize - 1, BuildInfoTextSize - 1};

// A block that breaks its limits is refused as a whole rather than cut: it
// can only come from a damaged or hand-made file, and a cut folder name
// would name another folder.
int SplitSettingsTextBlock(const char* block, uint32_t length, const char* strings[5]) {
    if (length == 0 || length > TextBlockLimit) return 0;
    uint32_t at = 0;
    for (int i = 0; i < 5; ++i) {
        uint32_t start = at;
        while (at < length && block[at] != 0) ++at;
        if (at == length) return 0;   // no NUL within the block
        if (at - start > TextLimits[i]) return 0;
        strings[i] = block + start;
        ++at;
    }
    return 1;
}
