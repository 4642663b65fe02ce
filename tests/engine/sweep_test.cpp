// Every name made of up to three pieces from a small alphabet of the bytes
// that matter to Windows' path rules, as a file entry and as a folder entry,
// under every unzip folder of the table and on every modelled code page:
// no path the engine touches may lead outside the unzip folder, whatever
// the name.  The judge is the stand-in's model of Windows, not the
// engine's own rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin.h"
#include "windows_paths.h"
#include "zip_maker.h"

namespace {

std::vector<std::string> Names() {
    const std::vector<std::string> alphabet = {
        "a", ".", " ", "/", "\\", ":", "?", "..", "nul",
        "\x95\x5C",   // 表 on 932; no character on 949
        "\x95",        // a lead byte on the double-byte code pages
        "COM\xA9\xF6", // COM¹ on 949
        "\xB9",        // ¹ on 1252, a letter on 1250 and 1251
    };
    std::vector<std::string> names = {""};
    size_t start = 0;
    for (int length = 1; length <= 3; ++length) {
        size_t end = names.size();
        for (size_t i = start; i < end; ++i)
            for (const std::string& symbol : alphabet) names.push_back(names[i] + symbol);
        start = end;
    }
    return names;
}

TEST(Sweep, NoNameLeadsOutsideAnyFolder) {
    std::vector<std::string> names = Names();
    size_t runs = 0, failures = 0;
    for (int codePage : winpath::ModelledCodePages()) {
        for (const std::string& folder : standin::FolderTable()) {
            for (const std::string& name : names) {
                for (const std::string& entry : {name, name + "/"}) {
                    standin::Setup setup;
                    setup.folder = folder;
                    setup.codePage = codePage;
                    setup.overwrite = true;
                    setup.disks = {zipmaker::Zip({{entry, entry.back() == '/' ? "" : "data"}})};
                    standin::Outcome outcome = standin::Run(setup);
                    ++runs;
                    if (!outcome.violations.empty() && ++failures <= 20)
                        ADD_FAILURE() << codePage << ": " << folder << " + " << entry << ": "
                                      << outcome.violations.front();
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << runs << " runs";
}

}  // namespace
