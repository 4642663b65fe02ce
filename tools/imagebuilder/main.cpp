// imagebuilder: makes a self-extractor from the stub and a ZIP archive.
//
//   imagebuilder --stub PATH --zip PATH --out PATH [options]
//
// Exit status: 0 when the image is written, 1 when an input is refused or a
// write fails (one line on stderr names the reason, and no output is left
// behind), 2 for a usage error (also when --help's or --version's text
// cannot be written), 3 when the files are written but --print's lines
// could not be (a line on stderr says so: a full disk, a closed standard
// output or a pipe whose reader has gone).  Ended by SIGINT, SIGTERM,
// SIGHUP or SIGXFSZ, it leaves nothing behind either and ends with that
// signal's status; once every file is in place a signal no longer ends it,
// and it ends with 0.  A signal ignored when it starts stays ignored.

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "io.h"
#include "leftovers.h"
#include "span.h"
#include "text.h"

using namespace imagebuilder;

namespace {

const char Version[] = "imagebuilder 1.0";

enum ExitStatus { Built = 0, Refused = 1, UsageProblem = 2, PrintLost = 3 };

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string stub, zip, out;
    // What the user sets.
    std::string folder, intro, title, info, unused;
    std::string introButtons;   // empty: not given, OK alone
    unsigned codePage = DefaultCodePage;
    bool autoMode = false, overwrite = false, askPassword = false;
    std::string flags;
    bool print = false;
    SpanOptions span;
    std::string spanNaming = "exe";
    // What the tests set.
    ImageOptions image;
    bool noTextBlock = false, noCrc = false;
    std::vector<std::string> sets, flips;
    bool recomputeCrc = false;
    std::string truncate;
};

const char TestGroup[] = "Test options (broken or unchecked images for the tests; not for making self-extractors)";

void Define(CLI::App& app, CommandLine& c) {
    app.set_version_flag("--version", Version);
    app.get_formatter()->column_width(30);

    app.add_option("--stub", c.stub, "the bare stub, stub.exe of the build")->required()->type_name("PATH");
    app.add_option("--zip", c.zip, "the ZIP archive to carry; every entry must be stored or deflated, "
                                   "names of at most 200 bytes, no Zip64, no AES")
        ->required()->type_name("PATH");
    app.add_option("--out", c.out, "the self-extractor to write (replaced only once it is complete)")
        ->required()->type_name("PATH");
    app.add_option("--folder", c.folder, "the folder proposed for unzipping; '.' is the self-extractor's own "
                                         "folder; none: a temporary folder (at most 260 bytes)")
        ->type_name("TEXT");
    app.add_option("--intro", c.intro, "a message shown before the dialog opens (at most 513 bytes)")->type_name("TEXT");
    app.add_option("--intro-buttons", c.introButtons, "the buttons of the intro message (with --intro): ok "
                                                      "(default), yes-no or ok-cancel; No or Cancel ends the "
                                                      "program")
        ->check(CLI::IsMember({"ok", "yes-no", "ok-cancel"}))->type_name("BUTTONS");
    app.add_option("--title", c.title, "the title of the dialog and of the intro message (at most 64 bytes)")
        ->type_name("TEXT");
    app.add_option("--info", c.info, "the text that '-info' on the self-extractor's command line shows "
                                     "(at most 511 bytes)")
        ->type_name("TEXT");
    app.add_option("--codepage", c.codePage, "the Windows ANSI code page the texts are stored in (default "
                                             "1252); the texts are given in UTF-8")
        ->type_name("N");
    app.add_flag("--auto", c.autoMode, "start in auto mode: unzip at once into the proposed folder and close "
                                       "(the self-extractor's '-noauto' turns it off)");
    app.add_flag("--overwrite", c.overwrite, "overwrite existing files without asking, by default (the user "
                                             "can still change it)");
    app.add_flag("--ask-password", c.askPassword, "ask for a password before unzipping (set by itself when "
                                                  "an entry is encrypted)");
    app.add_option("--flags", c.flags, "further settings flags, decimal or 0x hex, added to those above")
        ->type_name("N");
    app.add_option("--span", c.span.disks, "make a set spanned over N removable disks, written to "
                                           "DIR/disk1..diskN; the disks need the volume labels "
                                           "'PKBACK# 001', 'PKBACK# 002', ...")
        ->check(CLI::Range(1, 65535))->type_name("N");
    app.add_option("--span-dir", c.span.directory, "the folder for the disks of a spanned set")->type_name("DIR");
    app.add_option("--span-naming", c.spanNaming, "a spanned set's files: exe (each named as --out, the first "
                                                  "is the self-extractor itself) or zip (name.ZIP on every disk)")
        ->check(CLI::IsMember({"exe", "zip"}))->type_name("exe|zip");
    app.add_flag("--print", c.print, "describe the image as KEY=VALUE lines on stdout");

    app.add_option("--unused", c.unused, "the text block's second string, which the stub does not use")
        ->group(TestGroup)->type_name("TEXT");
    app.add_flag("--no-text-block", c.noTextBlock, "write no text block")->group(TestGroup);
    app.add_flag("--no-crc", c.noCrc, "record no prefix CRC (0)")->group(TestGroup);
    app.add_flag("--raw", c.image.raw, "carry the archive byte for byte, unchecked, with no flags derived "
                                       "from it")
        ->group(TestGroup);
    app.add_option("--set", c.sets, "set a field of the settings record (repeatable), before the CRC is taken")
        ->group(TestGroup)->type_name("FIELD=VALUE");
    app.add_flag("--set-after-crc", c.image.setAfterCrc, "apply --set after the CRC is taken")->group(TestGroup);
    app.add_option("--flip", c.flips, "invert a byte of the finished image (repeatable): N, 0xN, or "
                                      "record|text|archive|section|dos|pe+N or -N")
        ->group(TestGroup)->type_name("OFFSET");
    app.add_flag("--recompute-crc", c.recomputeCrc, "take the prefix CRC again after --flip")->group(TestGroup);
    app.add_option("--truncate", c.truncate, "cut the finished image to N bytes (negative: N bytes off its end)")
        ->group(TestGroup)->type_name("N");
}

uint32_t Number(const std::string& text, const std::string& option) {
    try {
        return ParseNumber(text, option);
    } catch (const BuildError& e) {
        throw UsageError(e.what());
    }
}

// Turns what the user gave into the image's options; texts into the code page.
void Prepare(CommandLine& c) {
    ImageOptions& o = c.image;
    try {
        CheckCodePage(c.codePage);
    } catch (const BuildError& e) {
        throw UsageError(std::string("--codepage: ") + e.what());
    }
    o.textBlock = !c.noTextBlock;
    o.crc = !c.noCrc;
    o.text.folder = ToCodePage(c.folder, c.codePage, "folder");
    o.text.unused = ToCodePage(c.unused, c.codePage, "unused");
    o.text.intro = ToCodePage(c.intro, c.codePage, "intro");
    o.text.title = ToCodePage(c.title, c.codePage, "title");
    o.text.info = ToCodePage(c.info, c.codePage, "info");

    o.flags = c.flags.empty() ? 0 : Number(c.flags, "--flags");
    if (c.overwrite) o.flags |= FlagOverwrite;
    if (c.autoMode) o.flags |= FlagAuto;
    if (c.askPassword) o.flags |= FlagAskPassword;
    if (!c.title.empty()) o.flags |= FlagKeepTitle | FlagTitleDialog;
    // Without an intro message there is nothing to put the buttons on.
    if (!c.introButtons.empty() && c.intro.empty()) throw UsageError("--intro-buttons needs --intro");
    if (c.introButtons == "yes-no") o.flags |= FlagIntroYesNo;
    if (c.introButtons == "ok-cancel") o.flags |= FlagIntroYesNo | FlagIntroOkCancel;

    for (const std::string& assignment : c.sets) {
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos) throw UsageError("--set needs FIELD=VALUE, not '" + assignment + "'");
        const std::string field = assignment.substr(0, eq);
        try {
            FindRecordField(field);
        } catch (const BuildError& e) {
            throw UsageError(std::string("--set: ") + e.what());
        }
        o.sets.emplace_back(field, Number(assignment.substr(eq + 1), "--set " + field));
    }
    c.span.usesExe = c.spanNaming == "exe";
    if (c.span.disks != 0 && c.span.directory.empty()) throw UsageError("--span needs --span-dir");
    if (c.span.disks == 0 && !c.span.directory.empty()) throw UsageError("--span-dir needs --span");
}

// The damage options, in their fixed order, on the finished image.
void Damage(Sink& out, const Image& image, const CommandLine& c) {
    for (const std::string& spec : c.flips) {
        const uint64_t at = ResolveImageOffset(spec, image);
        if (at >= out.Size())
            throw BuildError("--flip " + spec + ": offset " + std::to_string(at) + " lies beyond the file's " +
                             std::to_string(out.Size()) + " bytes");
        uint8_t byte;
        out.ReadAt(at, &byte, 1);
        byte ^= 0xFF;
        out.WriteAt(at, &byte, 1);
    }
    if (c.recomputeCrc) {
        Bytes field(4);
        Put32(field, 0, ComputePrefixCrc(out));
        out.WriteAt(image.recordOffset + 8, field.data(), 4);
    }
}

void Truncate(Sink& out, const CommandLine& c) {
    if (c.truncate.empty()) return;
    const bool fromEnd = c.truncate[0] == '-';
    const int64_t n = Number(fromEnd ? c.truncate.substr(1) : c.truncate, "--truncate");
    const int64_t size = fromEnd ? int64_t(out.Size()) - n : n;
    if (size < 0 || uint64_t(size) > out.Size())
        throw BuildError("--truncate " + c.truncate + " does not fit the file's " + std::to_string(out.Size()) +
                         " bytes");
    out.Resize(uint64_t(size));
}

void PrintImage(const Image& image, const Bytes& head, uint64_t fileSize) {
    std::printf("RecordOffset=%u\n", image.recordOffset);
    for (const RecordField& f : RecordFields)
        std::printf("%s=%u\n", f.name, ReadRecordField(head, image.recordOffset, f));
    std::printf("SectionTableOffset=%u\n", image.stub.ntHeadersOffset + NtHeadersSize);
    std::printf("NtHeadersOffset=%u\n", image.stub.ntHeadersOffset);
    std::printf("FirstSectionOffset=%u\n", image.stub.firstSectionRawOffset);
    std::printf("PayloadSectionOffset=%u\n", image.sectionOffset);
    std::printf("PayloadSectionRawSize=%u\n", image.section.rawSize);
    std::printf("PayloadSectionVirtualSize=%u\n", image.section.virtualSize);
    std::printf("TextBlockSize=%u\n", image.textBlockSize);
    std::printf("ArchiveSize=%u\n", image.archiveSize);
    std::printf("FileSize=%llu\n", static_cast<unsigned long long>(fileSize));
    std::printf("Normalised=%d\n", image.normalised ? 1 : 0);
    std::printf("Entries=%u\n", image.summary.entries);
    std::printf("Encrypted=%u\n", image.summary.encrypted);
    std::printf("DataDescriptors=%u\n", image.summary.dataDescriptors);
    std::printf("LocalHeadersFilled=%u\n", image.summary.localHeadersFilled);
    std::printf("DescriptorSignaturesAdded=%u\n", image.summary.signaturesAdded);
    std::printf("DroppedInFront=%llu\n", static_cast<unsigned long long>(image.summary.droppedInFront));
}

void Warn(const Image& image) {
    for (const std::string& warning : image.summary.warnings)
        std::fprintf(stderr, "imagebuilder: warning: %s\n", warning.c_str());
}

// Refuses to write over an input: the same file under any name.
void CheckNotAnInput(const std::string& out, const CommandLine& c) {
    if (SameFile(out, c.stub)) throw BuildError(out + " is the stub itself; choose another output");
    if (SameFile(out, c.zip)) throw BuildError(out + " is the archive itself; choose another output");
}

int Run(const CommandLine& c) {
    const Bytes stub = ReadSmallFile(c.stub, StubLimit);
    CheckBareStub(stub);
    const FileSource zip(c.zip);
    CheckNotAnInput(c.out, c);

    Bytes head;         // of the damaged image, for --print
    uint64_t size = 0;  // of the image as written
    auto amend = [&](Sink& out, const Image& image) {
        Damage(out, image, c);
        head.resize(std::min<uint64_t>(out.Size(), image.recordOffset + SettingsRecordSize));
        out.ReadAt(0, head.data(), head.size());
        Truncate(out, c);
        size = out.Size();
    };

    if (c.span.disks != 0) {
        const SpannedSet set = PlanSpannedSet(stub, zip, c.image, c.span, c.out);
        for (const SpanFile& f : set.files) CheckNotAnInput(f.file.Path(), c);
        const Image image = WriteSpannedSet(stub, zip, set, amend);
        Warn(image);
        if (c.print) {
            PrintImage(image, head, size);
            PrintSpannedSet(set);
        }
        return Built;
    }

    const ImagePlan plan = PlanImage(stub, zip, c.image);
    OutputFile out(PlannedFile(c.out, plan.head.image.fileSize));
    Image image = WriteImage(zip, plan, out);
    amend(out, image);
    for (std::string& warning : PlaceFiles({&out})) image.summary.warnings.push_back(std::move(warning));
    Warn(image);
    if (c.print) PrintImage(image, head, size);
    return Built;
}

// Puts /dev/null on each of the standard descriptors that the builder was
// started without, so that no file it opens gets the number: --print's
// lines would land in it.  False when one could not be put there.
bool FillClosedStandardDescriptors(bool* stdoutClosed) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) *stdoutClosed = true;
        // The lowest free number: those below it are open by now.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

// Flushes and closes standard output: why what was written to it is lost
// (a full disk, a reader that has gone, no standard output at all), or
// empty when it all went out.
std::string CloseStandardOutput(bool stdoutClosed) {
    std::string lost = stdoutClosed ? "standard output is closed" : "";
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if ((std::fclose(stdout) != 0 || failed) && lost.empty())
        lost = errno != 0 ? std::strerror(errno) : "a write failed";
    return lost;
}

// --print's lines, once the files are in place: written, flushed and
// closed, or their loss told with a status of its own.
int FinishPrint(bool stdoutClosed) {
    const std::string lost = CloseStandardOutput(stdoutClosed);
    if (lost.empty()) return Built;
    std::fprintf(stderr, "imagebuilder: the files are in place, but --print's lines could not be written: %s\n",
                 lost.c_str());
    return PrintLost;
}

// --help's or --version's text: a usage error when it cannot be written.
int FinishText(const char* option, bool stdoutClosed) {
    const std::string lost = CloseStandardOutput(stdoutClosed);
    if (lost.empty()) return Built;
    std::fprintf(stderr, "imagebuilder: %s's text could not be written: %s\n", option, lost.c_str());
    return UsageProblem;
}

}  // namespace

int main(int argc, char** argv) {
    bool stdoutClosed = false;
    if (!FillClosedStandardDescriptors(&stdoutClosed)) {
        std::fprintf(stderr, "imagebuilder: cannot open /dev/null for a closed standard descriptor: %s\n",
                     std::strerror(errno));
        return Refused;
    }
    // Output that cannot be written ends as a full disk does, with a
    // message and a status, never by SIGPIPE: a reader of --print's lines
    // that has gone must not make a finished build look like one that
    // left nothing behind.
    signal(SIGPIPE, SIG_IGN);
    RemoveLeftoversOnSignals();
    CLI::App app("Makes a self-extractor for 32-bit Windows from the stub and a ZIP archive.\n"
                 "Texts are given in UTF-8. Exit status: 0 written, 1 input refused or write failed, 2 usage\n"
                 "error (also --help's or --version's text lost), 3 written but --print's lines lost; ended\n"
                 "by SIGINT, SIGTERM, SIGHUP or SIGXFSZ, it leaves nothing behind.",
                 "imagebuilder");
    CommandLine c;
    Define(app, c);
    if (argc == 1) {
        std::fputs(app.help().c_str(), stderr);
        return UsageProblem;
    }
    try {
        app.parse(argc, argv);
        Prepare(c);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return FinishText("--help", stdoutClosed);
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", Version);
        return FinishText("--version", stdoutClosed);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "imagebuilder: %s\nRun with --help for the options.\n", e.what());
        return UsageProblem;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "imagebuilder: %s\nRun with --help for the options.\n", e.what());
        return UsageProblem;
    } catch (const BuildError& e) {   // a text the code page cannot hold
        std::fprintf(stderr, "imagebuilder: %s\n", e.what());
        return Refused;
    }
    try {
        const int status = Run(c);
        return c.print ? FinishPrint(stdoutClosed) : status;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "imagebuilder: %s\nRun with --help for the options.\n", e.what());
        return UsageProblem;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imagebuilder: %s\n", e.what());
        return Refused;
    }
}
