// libFuzzer target: a minidump file, read stream by stream as dump reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Minidump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlogs::MemoryBytes source(data, size);
    std::string problem;
    if (auto info = vlogs::ReadMinidump(source, problem)) {
        if (info->exception) (void)vlogs::ModuleAt(*info, info->exception->address);
        for (const auto& module : info->modules) (void)vlogs::VersionText(module.fileVersion);
    }
    return 0;
}
