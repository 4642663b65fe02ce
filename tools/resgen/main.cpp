// resgen <resources folder> <output file>: writes resources_gen.cpp, the
// compressed message table and password dialog template of the stub.
#include <cstdio>
#include <exception>
#include <fstream>

#include "resgen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resgen <resources folder> <output file>\n");
        return 2;
    }
    const char* output = argv[2];
    try {
        resgen::Resources resources = resgen::BuildResources(argv[1]);
        std::string source = resgen::RenderSource(resources);
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << source;
        out.close();
        if (!out) throw resgen::ResourceError(std::string(output) + ": cannot write");
        std::printf("resgen: message table %zu bytes (template at %u) -> %zu; "
                    "password template %zu bytes -> %zu\n",
                    resources.table.data.size(), resources.table.offsets[resgen::TextCount],
                    resources.messageStream.size(), resources.passwordTemplate.size(),
                    resources.passwordStream.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "resgen: error: %s\n", error.what());
        std::remove(output);  // never leave a stale table behind a failed run
        return 1;
    }
}
