// The entry point of a fuzz target in the normal build, where there is no libFuzzer: runs the
// empty input and every file of the given folders through the target once, as a campaign starts
// with its corpus. A finding aborts (fuzz_support.h); the name printed last is the input at fault.
//
//   <target> <folder or file>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

void runOne(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder or file>...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(&none, 0);
    long replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        std::error_code error;
        if (fs::is_regular_file(given, error)) {
            runOne(given);
            ++replayed;
            continue;
        }
        if (!fs::is_directory(given, error)) {
            std::fprintf(stderr, "no such corpus: %s\n", given.c_str());
            return 2;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(given))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            runOne(file);
        replayed += long(files.size());
    }
    if (replayed == 0) {
        std::fprintf(stderr, "the corpus is empty\n");
        return 2;
    }
    std::printf("replayed %ld inputs\n", replayed);
    return 0;
}
