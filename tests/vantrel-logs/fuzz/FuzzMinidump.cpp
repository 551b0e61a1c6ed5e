// libFuzzer target: a minidump file, read stream by stream as dump reads it, and the faulting
// thread's stack walked through the images the dump holds in its own memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include <map>
#include <memory>

#include "Minidump.h"
#include "Stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlogs::MemoryBytes source(data, size);
    std::string problem;
    if (auto info = vlogs::ReadMinidump(source, problem)) {
        if (info->exception) (void)vlogs::ModuleAt(*info, info->exception->address);
        for (const auto& module : info->modules) (void)vlogs::VersionText(module.fileVersion);
        std::map<const vlogs::DumpModule*, std::unique_ptr<vlogs::PeImage>> images;
        auto imageFor = [&](const vlogs::DumpModule& module) -> vlogs::PeImage* {
            auto& image = images[&module];
            if (!image)
                image = vlogs::PeImage::InMemory(
                    [&](uint64_t address, void* to, size_t count) {
                        return vlogs::ReadDumpMemory(source, *info, address, to, count);
                    },
                    module.base);
            return image.get();
        };
        vlogs::StackWalk walk = vlogs::WalkFaultingStack(source, *info, imageFor);
        if (walk.frames.size() > vlogs::kMaxFrames) __builtin_trap();
    }
    return 0;
}
