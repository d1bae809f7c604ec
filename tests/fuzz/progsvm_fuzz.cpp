// libFuzzer target of the tests' progs reader and interpreter: reads any
// input as an image and runs its first few named functions and some frames
// under small bounds. The input is an exact-size copy, so that any read past
// its end is caught.
#include <cstdint>
#include <set>
#include <string>

#include "progsreader.h"
#include "progsvm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string bytes((const char *)data, size);
    progstest::Image image = progstest::ReadProgs(bytes);
    if (!image.error.empty()) return 0;
    progstest::VmOptions options;
    options.maxstatements = 20000;
    options.maxdepth = 64;
    options.maxentities = 64;
    options.maxoutput = 1 << 16;
    options.maxstrings = 1 << 20;
    std::set<std::string> names;
    for (const progstest::Function &f : image.functions) {
        if (names.size() >= 4) break;
        std::string name = image.String(f.s_name);
        if (name.empty() || !names.insert(name).second) continue;
        progstest::Vm vm(image, options);
        vm.Call(name, {1, 2});
        vm.RunFrames(3, 0.1f);
    }
    return 0;
}
