// The fuzz programs' common main loop:
//   <program> [iterations] [seed]   mutations of the seed inputs, one run each
//   <program> --input <file>        one saved input
// A run fails when the target reports a broken invariant (Check), when any
// exception leaves the target, or when the program crashes; the input is then
// saved as <name>-<seed>-<iteration>.input in the current folder, and the exit
// code is 1. A target that gives hangSeconds also fails when one input takes
// longer than that: the input is saved as <...>.hang.input and the program
// ends with exit code 3. Mutated inputs now and then join the pool that later mutations
// start from, so changes pile up.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FuzzMutation.h"

namespace qzfuzz {

// A broken invariant.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline void Check(bool condition, const std::string& what)
{
    if (!condition) {
        throw Failure(what);
    }
}

struct Target
{
    const char* name;
    std::vector<std::string> seeds;
    std::function<void(const std::string& input)> run;
    std::vector<std::string> dictionary = JsonTokens();
    // One input taking longer than this is a hang; 0: no such check.
    unsigned hangSeconds = 0;
};

namespace detail {

inline const std::string*& CurrentInput()
{
    static const std::string* input = nullptr;
    return input;
}
inline std::string& CrashPath()
{
    static std::string path;
    return path;
}

inline bool Save(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Saves the input that was running when the program crashed, then lets the
// crash go on as it would.
inline LONG WINAPI SaveOnCrash(EXCEPTION_POINTERS* info)
{
    const std::string* input = CurrentInput();
    if (input != nullptr && !CrashPath().empty()) {
        Save(CrashPath(), *input);
        std::fprintf(stderr, "crash 0x%08lx; input saved as %s\n", info->ExceptionRecord->ExceptionCode,
                     CrashPath().c_str());
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Ends the program when one input runs longer than the target allows,
// saving it first. Each input is watched from Started to Done.
class HangWatch
{
public:
    explicit HangWatch(unsigned seconds) : seconds_(seconds)
    {
        if (seconds_ != 0) {
            thread_ = std::thread([this] { Watch(); });
        }
    }
    ~HangWatch()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // Called before each input, with where it is saved should it hang.
    void Started(const std::string& input, const std::string& hangPath)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            input_ = &input;
            hangPath_ = hangPath;
            ++started_;
        }
        changed_.notify_all();
    }
    void Done()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        input_ = nullptr;
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_) {
            const unsigned long long seen = started_;
            const bool moved = changed_.wait_for(lock, std::chrono::seconds(seconds_),
                                                 [&] { return finished_ || started_ != seen; });
            if (!moved && input_ != nullptr) {
                Save(hangPath_, *input_);
                std::printf("hang: one input ran over %u s; saved as %s\n", seconds_, hangPath_.c_str());
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }

    const unsigned seconds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    unsigned long long started_ = 0;
    const std::string* input_ = nullptr;
    std::string hangPath_;
    std::thread thread_;
};

// Empty when the input got through.
inline std::string RunOne(const Target& target, const std::string& input)
{
    CurrentInput() = &input;
    try {
        target.run(input);
        CurrentInput() = nullptr;
        return {};
    } catch (const Failure& failure) {
        CurrentInput() = nullptr;
        return std::string("invariant broken: ") + failure.what();
    } catch (const std::exception& e) {
        CurrentInput() = nullptr;
        return std::string("exception out of the target: ") + e.what();
    } catch (...) {
        CurrentInput() = nullptr;
        return "exception of another kind out of the target";
    }
}

} // namespace detail

inline int Run(int argc, char** argv, const Target& target)
{
    SetUnhandledExceptionFilter(&detail::SaveOnCrash);
    if (argc == 3 && std::string(argv[1]) == "--input") {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", target.name, argv[2]);
            return 2;
        }
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        detail::CrashPath() = std::string(argv[2]) + ".crash";
        detail::HangWatch watch(target.hangSeconds);
        watch.Started(input, std::string(argv[2]) + ".hang");
        const std::string failure = detail::RunOne(target, input);
        watch.Done();
        std::printf("%s: %s\n", target.name, failure.empty() ? "input got through" : failure.c_str());
        return failure.empty() ? 0 : 1;
    }
    const unsigned long long iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : static_cast<std::uint64_t>(std::time(nullptr));
    std::printf("%s: %llu inputs from seed %llu\n", target.name, iterations, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    Random random(seed);
    Mutator mutator(random, target.dictionary);
    std::vector<std::string> pool = target.seeds;
    constexpr std::size_t kPoolLimit = 256;
    detail::HangWatch watch(target.hangSeconds);
    for (unsigned long long i = 0; i < iterations; ++i) {
        const std::string input = i < target.seeds.size() ? target.seeds[i]
                                                          : mutator.Mutate(pool[random.Below(pool.size())], pool);
        const std::string prefix = std::string(target.name) + "-" + std::to_string(seed) + "-" + std::to_string(i);
        detail::CrashPath() = prefix + ".crash.input";
        watch.Started(input, prefix + ".hang.input");
        const std::string failure = detail::RunOne(target, input);
        watch.Done();
        if (!failure.empty()) {
            const std::string path = prefix + ".input";
            detail::Save(path, input);
            std::printf("%s: input %llu: %s\n  saved as %s\n", target.name, i, failure.c_str(), path.c_str());
            return 1;
        }
        if (input.size() < (1u << 16) && random.OneIn(8)) {
            if (pool.size() < kPoolLimit) {
                pool.push_back(input);
            } else if (target.seeds.size() < kPoolLimit) {
                pool[target.seeds.size() + random.Below(kPoolLimit - target.seeds.size())] = input;
            }
        }
        if ((i + 1) % 5000 == 0) {
            std::printf("%s: %llu inputs\n", target.name, i + 1);
            std::fflush(stdout);
        }
    }
    std::printf("%s: %llu inputs, no failure\n", target.name, iterations);
    return 0;
}

} // namespace qzfuzz
