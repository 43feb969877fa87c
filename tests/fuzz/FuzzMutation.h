// Seeded mutation of byte strings for the fuzz programs: bit flips, byte
// inserts and deletions, repeated and swapped ranges, splices of tokens from
// a dictionary (JSON's by default), crossover with another input, truncation.
// Everything is drawn from one generator, so a seed names a whole run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qzfuzz {

class Random
{
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // 0 to n - 1; 0 when n is 0.
    std::size_t Below(std::size_t n)
    {
        if (n == 0) {
            return 0;
        }
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_));
    }
    bool OneIn(std::size_t n) { return Below(n) == 0; }
    unsigned char Byte() { return static_cast<unsigned char>(Below(256)); }
    // Mostly small values, now and then a boundary one.
    unsigned char InterestingByte()
    {
        static const unsigned char kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xE0,
                                               0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFE, 0xFF, '\\'};
        return OneIn(2) ? kBytes[Below(sizeof kBytes)] : Byte();
    }

private:
    std::mt19937_64 engine_;
};

// Tokens of JSON text and its awkward corners, for splicing.
inline const std::vector<std::string>& JsonTokens()
{
    static const std::vector<std::string> tokens = {
        "{", "}", "[", "]", ":", ",", "\"", "\"\"", "null", "true", "false", "0", "-0", "1e400", "-1.5e-7",
        "18446744073709551616", "\\", "\\\"", "\\u0000", "\\ud800", "\\udc00\\ud800", "\\uZZZZ", "\\n", " ",
        "\t", "\r\n", "/*", "*/", "//", "\xEF\xBB\xBF", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC0\x80",
        "\xED\xA0\x80", "\xFF", std::string(1, '\0'), "{}", "[]", "[[[[[[[[", "]]]]]]]]", "{\"\":{\"\":{",
    };
    return tokens;
}

class Mutator
{
public:
    Mutator(Random& random, std::vector<std::string> dictionary) : random_(random), dictionary_(std::move(dictionary))
    {
    }

    // One to maxSteps mutations of input; others are the inputs crossover may
    // take from.
    std::string Mutate(std::string input, const std::vector<std::string>& others, int maxSteps = 6)
    {
        const int steps = 1 + static_cast<int>(random_.Below(static_cast<std::size_t>(maxSteps)));
        for (int i = 0; i < steps; ++i) {
            Step(input, others);
        }
        return input;
    }

private:
    void Step(std::string& s, const std::vector<std::string>& others)
    {
        switch (random_.Below(10)) {
        case 0: // flip one bit
            if (!s.empty()) {
                s[random_.Below(s.size())] ^= static_cast<char>(1u << random_.Below(8));
            }
            break;
        case 1: // insert a byte
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(random_.Below(s.size() + 1)),
                     static_cast<char>(random_.InterestingByte()));
            break;
        case 2: // delete a run of bytes
            if (!s.empty()) {
                const std::size_t at = random_.Below(s.size());
                s.erase(at, 1 + random_.Below(std::min<std::size_t>(8, s.size() - at)));
            }
            break;
        case 3: // overwrite a byte
            if (!s.empty()) {
                s[random_.Below(s.size())] = static_cast<char>(random_.InterestingByte());
            }
            break;
        case 4: // splice in a dictionary token
        case 5:
            if (!dictionary_.empty()) {
                s.insert(random_.Below(s.size() + 1), dictionary_[random_.Below(dictionary_.size())]);
            }
            break;
        case 6: // replace a range with a token
            if (!dictionary_.empty() && !s.empty()) {
                const std::size_t at = random_.Below(s.size());
                s.replace(at, random_.Below(std::min<std::size_t>(6, s.size() - at) + 1),
                          dictionary_[random_.Below(dictionary_.size())]);
            }
            break;
        case 7: // repeat a range, now and then many times
            if (!s.empty()) {
                const std::size_t at = random_.Below(s.size());
                const std::string piece = s.substr(at, 1 + random_.Below(std::min<std::size_t>(16, s.size() - at)));
                const std::size_t times = random_.OneIn(20) ? 1000 + random_.Below(20000) : 1 + random_.Below(4);
                std::string repeated;
                repeated.reserve(piece.size() * times);
                for (std::size_t i = 0; i < times; ++i) {
                    repeated += piece;
                }
                s.insert(at, repeated);
            }
            break;
        case 8: // crossover: a head of this input and a tail of another
            if (!others.empty()) {
                const std::string& other = others[random_.Below(others.size())];
                s = s.substr(0, random_.Below(s.size() + 1)) + other.substr(random_.Below(other.size() + 1));
            }
            break;
        default: // truncate
            s.resize(random_.Below(s.size() + 1));
            break;
        }
    }

    Random& random_;
    std::vector<std::string> dictionary_;
};

} // namespace qzfuzz
