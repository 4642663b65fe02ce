// libFuzzer target for the extraction engine: the real walk, extraction,
// paths, folders, files and decryption run over the in-memory stand-in of
// tests/engine, which resolves every path as Windows would.  The first four
// bytes of an input choose the run:
//   0  the unzip folder, from the stand-in's table
//   1  bit 0 overwrite without asking, bit 1 with byte 2 the code page,
//      bit 2 a spanned set, bit 3 its files named .EXE, bit 4 a password,
//      bits 5-6 the answer to overwrite questions (Yes, No, Cancel, Yes),
//      bit 7 files and a folder already in the unzip folder
//   2  low 4 bits: the drives' room for output, 4 to 64 KiB in 4 KiB steps
//      (so that a write comes up short and a deflate bomb ends early); high
//      4 bits with bit 1 of byte 1: the ANSI code page (0 and 0: 1252, 0
//      and 1: 932, then the others that the stand-in models)
//   3  the size of each disk of a spanned set, in 8-byte steps
// and the rest is the archive.  Any path outside the unzip folder, any
// wildcard handed to FindFirstFile, any handle closed twice or left open
// is a finding, as is anything the sanitizers see.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin.h"

namespace {
const int AnswerFor[4] = {6, 7, 2, 6};   // IDYES, IDNO, IDCANCEL, IDYES
const size_t MaxDisks = 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const std::vector<std::string>& folders = standin::FolderTable();
    standin::Setup setup;
    setup.folder = folders[data[0] % folders.size()];
    uint8_t flags = data[1];
    setup.overwrite = flags & 1;
    // 1252 and 932 keep the places they had before the other code pages.
    static const int codePages[] = {1252, 932, 1250, 949, 1251, 936, 950};
    setup.codePage = codePages[((data[2] >> 4) * 2 + ((flags >> 1) & 1)) % 7];
    setup.spanned = (flags & 4) != 0;
    setup.spannedUsesExe = (flags & 8) != 0;
    if (flags & 16) setup.password = "secret";
    setup.defaultAnswer = AnswerFor[(flags >> 5) & 3];
    if ((flags & 128) && data[0] % folders.size() == 0) {
        setup.existing = {{"C:\\out\\ab", "old"}, {"C:\\out\\a.txt", "old text"},
                          {"C:\\out\\d", "a file"}, {"C:\\out\\x\\", ""}};
        setup.readOnly = {"C:\\out\\a.txt"};
    }
    setup.capacity = (uint64_t(data[2] % 16) + 1) * 4096;
    std::string archive(reinterpret_cast<const char*>(data + 4), size - 4);
    if (setup.spanned) {
        size_t disk = (size_t(data[3]) + 1) * 8;
        while (archive.size() > disk && setup.disks.size() + 1 < MaxDisks) {
            setup.disks.push_back(archive.substr(0, disk));
            archive.erase(0, disk);
        }
    }
    setup.disks.push_back(archive);
    setup.totalSize = static_cast<uint32_t>(size);
    setup.meterShown = (data[3] & 1) != 0;

    standin::Outcome outcome = standin::Run(setup);
    bool bad = !outcome.violations.empty() || outcome.code < 0 || outcome.code > 2 ||
               (outcome.code == 0 && !outcome.messages.empty());
    if (bad) {
        std::fprintf(stderr, "folder %s, code page %d, code %d\n", setup.folder.c_str(), setup.codePage,
                     outcome.code);
        for (const std::string& violation : outcome.violations)
            std::fprintf(stderr, "violation: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
