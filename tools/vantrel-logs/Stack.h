// The faulting thread's stack, walked from the registers the dump holds for the fault and the
// stack memory it holds, frame by frame: x64 unwind data where a module's image is at hand (the
// program file or the dump's own copy), otherwise a scan of the stack for return addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Minidump.h"

namespace vlogs {

struct StackFrame {
    uint64_t pc = 0;                      // frame 0: the faulting instruction; then return addresses
    const DumpModule* module = nullptr;   // null when the address is in no module
    bool guess = false;                   // found by a scan of the stack, or unwound from such a frame
    std::optional<SymbolHit> function;    // resolved later from a symbol table
};

struct StackWalk {
    std::vector<StackFrame> frames;
    std::string end;  // why the walk stopped
};

// A module's image, or null when none is at hand.
using ImageFor = std::function<PeImage*(const DumpModule&)>;

// Bounds against a hostile dump: a real stack of ours is a few dozen frames deep.
constexpr size_t kMaxFrames = 256;
constexpr size_t kMaxScannedWords = 16384;  // 128 KiB of stack searched for return addresses in all

StackWalk WalkFaultingStack(ByteSource& dump, const DumpInfo& info, const ImageFor& images);

}  // namespace vlogs
