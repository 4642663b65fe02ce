// Writes the fuzzer's seed streams that reach back the whole window, made
// with the tests' stream writer: after a first window of varied bytes, every
// distance from 32760 to 32768 and from 1 to 8 against lengths 3-258, at
// positions all over the window and across its end, in fixed, dynamic and
// stored blocks.  Built and run by hand when the seeds change:
//   g++ -std=c++17 -I tests/unit tests/fuzz/make_seeds.cpp -o /tmp/make_seeds
//   /tmp/make_seeds tests/fuzz/corpus
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "deflate_writer.h"

using namespace deflate_writer;

namespace {

// A first window of bytes that do not repeat at any short period: random
// literals, then copies of them from varied distances with a literal between.
void FirstWindow(std::vector<Token>* tokens, std::mt19937& random, unsigned size) {
    unsigned made = 0;
    for (; made < 512; ++made) tokens->push_back(Literal(static_cast<uint8_t>(random())));
    while (made < size) {
        unsigned length = 3 + random() % 256;
        tokens->push_back(Match(length, 1 + random() % made));
        tokens->push_back(Literal(static_cast<uint8_t>(random())));
        made += length + 1;
    }
}

void Write(const std::string& path, const Bytes& stream) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    std::printf("%s: %zu bytes\n", path.c_str(), stream.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    for (int kind = 0; kind < 3; ++kind) {
        std::mt19937 random(1951 + kind);
        StreamWriter writer;
        std::vector<Token> tokens;
        FirstWindow(&tokens, random, 33000);
        for (unsigned distance = 32760; distance <= 32768; ++distance)
            for (unsigned length = 3 + distance % 7; length <= 258; length += 9) {
                tokens.push_back(Match(length, distance));
                tokens.push_back(Literal(static_cast<uint8_t>(random())));
            }
        for (unsigned distance = 1; distance <= 8; ++distance)
            for (unsigned length = 3 + distance; length <= 258; length += 23) {
                tokens.push_back(Match(length, distance));
                tokens.push_back(Match(40, 32768 - distance));
            }
        const char* names[] = {"far-fixed", "far-dynamic", "far-mixed"};
        if (kind == 0) writer.Fixed(tokens, true);
        if (kind == 1) writer.Dynamic(tokens, true);
        if (kind == 2) {
            // Blocks of every kind, a stored block across the window's end.
            size_t half = tokens.size() / 2;
            writer.Dynamic(std::vector<Token>(tokens.begin(), tokens.begin() + static_cast<long>(half)), false, true);
            Bytes stored(3000);
            for (auto& byte : stored) byte = static_cast<uint8_t>(random());
            writer.Stored(stored.data(), stored.size(), false);
            writer.Fixed(std::vector<Token>(tokens.begin() + static_cast<long>(half), tokens.end()), true);
        }
        Write(folder + "/" + names[kind], writer.Finish());
    }
    return 0;
}
