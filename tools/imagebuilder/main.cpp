// imagebuilder: makes a self-extractor from the stub and a ZIP archive.
//
//   imagebuilder --stub PATH --zip PATH --out PATH [options]
//
// Usage below lists the options.  Exit code 0 on success, 2 when the
// input is refused (the message names the reason), 1 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "span.h"

using namespace imagebuilder;

namespace {

const char Usage[] =
    "usage: imagebuilder --stub PATH --zip PATH --out PATH [options]\n"
    "  text block:  --folder S --unused S --intro S --title S --info S | --no-text-block\n"
    "  settings:    --flags N (decimal or 0x hex)  --no-crc  --raw (archive as is)\n"
    "  spanned set: --span N --span-dir DIR --span-naming exe|zip\n"
    "               (files DIR/disk1..diskN, named after --out, which must end in .exe)\n"
    "  damage (in this order, after the image is complete):\n"
    "               --set FIELD=VALUE (repeatable; before the CRC unless --set-after-crc)\n"
    "               --flip OFFSET (repeatable; N, 0xN, or record|text|archive|section|dos|pe+N)\n"
    "               --recompute-crc (CRC again after --flip)  --truncate N (negative: from the end)\n"
    "  --print      KEY=VALUE lines describing the image\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string stub, zip, out;
    ImageOptions image;
    std::vector<std::string> flips;
    bool recomputeCrc = false;
    bool truncate = false;
    int64_t truncateTo = 0;
    bool print = false;
    SpanOptions span;
};

int64_t ParseSigned(const std::string& text, const std::string& what) {
    if (!text.empty() && text[0] == '-') return -int64_t(ParseNumber(text.substr(1), what));
    return ParseNumber(text, what);
}

CommandLine Parse(int argc, char** argv) {
    CommandLine c;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--stub") c.stub = value();
        else if (option == "--zip") c.zip = value();
        else if (option == "--out") c.out = value();
        else if (option == "--folder") c.image.text.folder = value();
        else if (option == "--unused") c.image.text.unused = value();
        else if (option == "--intro") c.image.text.intro = value();
        else if (option == "--title") c.image.text.title = value();
        else if (option == "--info") c.image.text.info = value();
        else if (option == "--no-text-block") c.image.textBlock = false;
        else if (option == "--flags") c.image.flags = ParseNumber(value(), "--flags");
        else if (option == "--no-crc") c.image.crc = false;
        else if (option == "--raw") c.image.raw = true;
        else if (option == "--set") {
            const std::string assignment = value();
            size_t eq = assignment.find('=');
            if (eq == std::string::npos) throw UsageError("--set needs FIELD=VALUE");
            const std::string field = assignment.substr(0, eq);
            FindRecordField(field);
            c.image.sets.emplace_back(field, ParseNumber(assignment.substr(eq + 1), "--set " + field));
        } else if (option == "--set-after-crc") c.image.setAfterCrc = true;
        else if (option == "--recompute-crc") c.recomputeCrc = true;
        else if (option == "--flip") c.flips.push_back(value());
        else if (option == "--truncate") {
            c.truncate = true;
            c.truncateTo = ParseSigned(value(), "--truncate");
        } else if (option == "--print") c.print = true;
        else if (option == "--span") {
            c.span.disks = ParseNumber(value(), "--span");
            if (c.span.disks < 1 || c.span.disks > 0xFFFF) throw UsageError("--span takes 1 to 65535 disks");
        } else if (option == "--span-dir") c.span.directory = value();
        else if (option == "--span-naming") {
            const std::string naming = value();
            if (naming == "exe") c.span.usesExe = true;
            else if (naming == "zip") c.span.usesExe = false;
            else throw UsageError("--span-naming is exe or zip");
        } else if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else throw UsageError("unknown option " + option);
    }
    if (c.stub.empty() || c.zip.empty() || c.out.empty())
        throw UsageError("--stub, --zip and --out are required");
    if (c.span.disks != 0 && c.span.directory.empty()) throw UsageError("--span needs --span-dir");
    return c;
}

// The damage options, in their fixed order, on one finished file.
void Damage(Image& image, const CommandLine& c) {
    Bytes& b = image.bytes;
    for (const std::string& spec : c.flips) {
        uint64_t at = ResolveImageOffset(spec, image);
        if (at >= b.size())
            throw BuildError("--flip " + spec + ": offset " + std::to_string(at) +
                             " lies beyond the file's " + std::to_string(b.size()) + " bytes");
        b[at] ^= 0xFF;
    }
    if (c.recomputeCrc)
        WriteRecordField(b, image.recordOffset, FindRecordField("StoredPrefixCrc"), ComputePrefixCrc(b));
}

void Truncate(Bytes& b, const CommandLine& c) {
    if (!c.truncate) return;
    int64_t size = c.truncateTo < 0 ? int64_t(b.size()) + c.truncateTo : c.truncateTo;
    if (size < 0 || uint64_t(size) > b.size())
        throw BuildError("--truncate " + std::to_string(c.truncateTo) + " does not fit the file's " +
                         std::to_string(b.size()) + " bytes");
    b.resize(uint64_t(size));
}

void PrintImage(const Image& image, uint64_t fileSize) {
    const Bytes& b = image.bytes;
    std::printf("RecordOffset=%u\n", image.recordOffset);
    for (const RecordField& f : RecordFields)
        std::printf("%s=%u\n", f.name, ReadRecordField(b, image.recordOffset, f));
    std::printf("SectionTableOffset=%u\n", image.stub.ntHeadersOffset + NtHeadersSize);
    std::printf("NtHeadersOffset=%u\n", image.stub.ntHeadersOffset);
    std::printf("FirstSectionOffset=%u\n", image.stub.firstSectionRawOffset);
    std::printf("PayloadSectionOffset=%u\n", image.sectionOffset);
    std::printf("TextBlockSize=%u\n", image.textBlockSize);
    std::printf("ArchiveSize=%u\n", image.archiveSize);
    std::printf("FileSize=%llu\n", static_cast<unsigned long long>(fileSize));
    std::printf("Normalised=%d\n", image.normalised ? 1 : 0);
    std::printf("Entries=%u\n", image.summary.entries);
    std::printf("DataDescriptors=%u\n", image.summary.dataDescriptors);
    std::printf("LocalHeadersFilled=%u\n", image.summary.localHeadersFilled);
    std::printf("DescriptorSignaturesAdded=%u\n", image.summary.signaturesAdded);
}

int Run(const CommandLine& c) {
    const Bytes stub = ReadFile(c.stub);
    const Bytes zip = ReadFile(c.zip);
    if (c.span.disks != 0) {
        SpannedSet set = BuildSpannedSet(stub, zip, c.image, c.span, c.out);
        Damage(set.image, c);
        Image shown = set.image;
        Truncate(set.image.bytes, c);
        WriteSpannedSet(set);
        if (c.print) {
            PrintImage(shown, set.image.bytes.size());
            PrintSpannedSet(set);
        }
        return 0;
    }
    Image image = BuildImage(stub, zip, c.image);
    Damage(image, c);
    Image shown = image;
    Truncate(image.bytes, c);
    WriteFile(c.out, image.bytes);
    if (c.print) PrintImage(shown, image.bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(Parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "imagebuilder: %s\n%s", e.what(), Usage);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imagebuilder: %s\n", e.what());
        return 2;
    }
}
