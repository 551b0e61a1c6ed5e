#include "Stack.h"

#include <array>
#include <cstring>

namespace vlogs {

namespace {

// CONTEXT on x64: Rax..R15 lie in the order of the unwind codes' register numbers from 0x78,
// Rip after them.
constexpr size_t kContextRegisters = 0x78;
constexpr size_t kContextRip = 0xF8;
constexpr size_t kContextNeeded = kContextRip + 8;
constexpr int kRsp = 4;

// Unwind operation codes (UNWIND_CODE.UnwindOp).
enum : uint8_t {
    kPushNonvolatile = 0,
    kAllocLarge = 1,
    kAllocSmall = 2,
    kSetFramePointer = 3,
    kSaveNonvolatile = 4,
    kSaveNonvolatileFar = 5,
    kEpilogOrSpare = 6,
    kSpareFar = 7,
    kSaveXmm128 = 8,
    kSaveXmm128Far = 9,
    kPushMachineFrame = 10,
};
constexpr uint8_t kChainedInfo = 0x4;
// A chain is a function split into parts; deeper than this is a loop in a damaged table.
constexpr int kMaxChain = 32;

struct Registers {
    std::array<uint64_t, 16> r{};
    uint64_t rip = 0;
};

class Walker {
public:
    Walker(ByteSource& dump, const DumpInfo& info, const ImageFor& images) : dump_(dump), info_(info), images_(images) {}

    bool Read64(uint64_t address, uint64_t& value) {
        uint8_t bytes[8];
        if (!ReadDumpMemory(dump_, info_, address, bytes, 8)) return false;
        value = U64(bytes);
        return true;
    }

    // One frame up through the unwind data of the function at pc. False with why when the data or
    // the stack memory it needs is not there.
    bool Unwind(PeImage& image, uint64_t base, Registers& regs, bool faulting, std::string& why) {
        uint64_t lookup = faulting ? regs.rip : regs.rip - 1;  // a call may be a function's last instruction
        uint32_t rva = static_cast<uint32_t>(lookup - base);
        std::optional<RuntimeFunction> function = image.FunctionAt(rva);
        if (!function) {
            // A leaf function has no entry: it moved nothing, the return address is on top.
            return PopReturn(regs, why);
        }
        // Inside a prolog (only the faulting frame can be) only the codes already run are undone.
        uint32_t inFunction = rva - function->begin;
        bool machineFrame = false;
        for (int depth = 0; depth < kMaxChain; ++depth) {
            uint8_t head[4];
            if (!image.ReadRva(function->unwindInfo, head, 4)) return Fail(why, "its unwind information is not in the image");
            uint8_t version = head[0] & 7, flags = head[0] >> 3, prolog = head[1], codes = head[2];
            int frameRegister = head[3] & 0xF;
            uint64_t frameOffset = static_cast<uint64_t>(head[3] >> 4) * 16;
            if (version != 1 && version != 2) return Fail(why, "unwind information of an unknown version");
            std::vector<uint8_t> slots(static_cast<size_t>(codes) * 2 + 12);
            if (!image.ReadRva(static_cast<uint64_t>(function->unwindInfo) + 4, slots.data(), slots.size()))
                return Fail(why, "its unwind codes are not in the image");
            uint32_t done = depth == 0 && faulting && inFunction < prolog ? inFunction : UINT32_MAX;
            // Saved registers lie at offsets from the frame the prolog set up: from the frame
            // register when it has been set, else from the stack pointer.
            uint64_t frame = regs.r[kRsp];
            if (frameRegister != 0) {
                for (size_t i = 0; i < codes;) {
                    uint8_t offset = slots[2 * i], op = slots[2 * i + 1] & 0xF;
                    if (op == kSetFramePointer && offset <= done) frame = regs.r[frameRegister] - frameOffset;
                    i += Slots(op, slots[2 * i + 1] >> 4, version);
                }
            }
            for (size_t i = 0; i < codes;) {
                uint8_t offset = slots[2 * i], op = slots[2 * i + 1] & 0xF, info = slots[2 * i + 1] >> 4;
                size_t size = Slots(op, info, version);
                if (i + size > codes) return Fail(why, "its unwind codes are damaged");
                auto slot16 = [&](size_t k) { return U16(&slots[2 * (i + k)]); };
                auto slot32 = [&](size_t k) { return U32(&slots[2 * (i + k)]); };
                if (offset <= done) {
                    switch (op) {
                    case kPushNonvolatile:
                        if (!Read64(regs.r[kRsp], regs.r[info])) return Fail(why, "the stack is not in the dump");
                        if (info != kRsp) regs.r[kRsp] += 8;
                        break;
                    case kAllocLarge: regs.r[kRsp] += info == 0 ? slot16(1) * 8ull : slot32(1); break;
                    case kAllocSmall: regs.r[kRsp] += info * 8ull + 8; break;
                    case kSetFramePointer: regs.r[kRsp] = frame; break;
                    case kSaveNonvolatile:
                        if (!Read64(frame + slot16(1) * 8ull, regs.r[info])) return Fail(why, "the stack is not in the dump");
                        break;
                    case kSaveNonvolatileFar:
                        if (!Read64(frame + slot32(1), regs.r[info])) return Fail(why, "the stack is not in the dump");
                        break;
                    case kPushMachineFrame: {
                        // An interrupt's frame: the return address and the stack pointer the
                        // processor pushed (after an error code when info says so).
                        uint64_t at = regs.r[kRsp] + (info ? 8 : 0);
                        if (!Read64(at, regs.rip) || !Read64(at + 24, regs.r[kRsp]))
                            return Fail(why, "the stack is not in the dump");
                        machineFrame = true;
                        break;
                    }
                    default: break;  // XMM registers and epilog markers move no stack
                    }
                }
                i += size;
            }
            if (!(flags & kChainedInfo)) break;
            // The chained entry follows the codes, kept at an even count.
            size_t chained = (static_cast<size_t>(codes) + 1) & ~size_t{1};
            uint8_t entry[12];
            if (!image.ReadRva(static_cast<uint64_t>(function->unwindInfo) + 4 + 2 * chained, entry, 12))
                return Fail(why, "its chained unwind information is not in the image");
            function = RuntimeFunction{U32(entry), U32(entry + 4), U32(entry + 8)};
            done = UINT32_MAX;
            if (depth + 1 == kMaxChain) return Fail(why, "its chained unwind information loops");
        }
        return machineFrame || PopReturn(regs, why);
    }

    bool PopReturn(Registers& regs, std::string& why) {
        if (!Read64(regs.r[kRsp], regs.rip)) return Fail(why, "the stack is not in the dump");
        regs.r[kRsp] += 8;
        return true;
    }

    // The next word up the stack that points into a module's code, as a return address would.
    bool Scan(Registers& regs) {
        for (uint64_t at = regs.r[kRsp]; scanned_ < kMaxScannedWords; at += 8, ++scanned_) {
            uint64_t value = 0;
            if (!Read64(at, value)) return false;
            const DumpModule* module = ModuleAt(info_, value);
            if (!module) continue;
            PeImage* image = images_(*module);
            if (image && !image->IsCode(value - module->base)) continue;
            regs.rip = value;
            regs.r[kRsp] = at + 8;
            ++scanned_;
            return true;
        }
        return false;
    }

    static size_t Slots(uint8_t op, uint8_t info, uint8_t version) {
        switch (op) {
        case kAllocLarge: return info == 0 ? 2 : 3;
        case kSaveNonvolatile: case kSaveXmm128: return 2;
        case kSaveNonvolatileFar: case kSaveXmm128Far: return 3;
        case kEpilogOrSpare: return version == 2 ? 1 : 2;
        case kSpareFar: return 3;
        default: return 1;
        }
    }

    static bool Fail(std::string& why, const char* what) {
        why = what;
        return false;
    }

private:
    ByteSource& dump_;
    const DumpInfo& info_;
    const ImageFor& images_;
    size_t scanned_ = 0;
};

}  // namespace

StackWalk WalkFaultingStack(ByteSource& dump, const DumpInfo& info, const ImageFor& images) {
    StackWalk walk;
    if (!info.exception) {
        walk.end = "no exception stream";
        return walk;
    }
    const DumpLocation& where = info.exception->context;
    uint8_t context[kContextNeeded];
    if (where.size < kContextNeeded || !dump.Read(where.rva, context, sizeof context)) {
        walk.end = "the registers at the fault are not in the dump";
        return walk;
    }
    Registers regs;
    for (size_t i = 0; i < regs.r.size(); ++i) regs.r[i] = U64(context + kContextRegisters + 8 * i);
    regs.rip = U64(context + kContextRip);
    Walker walker(dump, info, images);
    bool guessing = false;
    for (size_t depth = 0;; ++depth) {
        StackFrame frame;
        frame.pc = regs.rip;
        frame.module = ModuleAt(info, depth == 0 ? regs.rip : regs.rip - 1);
        frame.guess = guessing;
        walk.frames.push_back(frame);
        if (walk.frames.size() == kMaxFrames) {
            walk.end = "cut at " + std::to_string(kMaxFrames) + " frames";
            return walk;
        }
        uint64_t stack = regs.r[kRsp];
        if (!frame.module && depth > 0 && !guessing) {
            walk.end = "the return address is in no module";
            return walk;
        }
        PeImage* image = frame.module ? images(*frame.module) : nullptr;
        bool moved = false;
        if (image && image->HasUnwindTable()) {
            std::string why;
            Registers next = regs;
            moved = walker.Unwind(*image, frame.module->base, next, depth == 0, why);
            // From a guessed frame, a return address into no module says the guess was wrong.
            if (moved && guessing && !ModuleAt(info, next.rip)) moved = false;
            if (moved) regs = next;
            if (!moved && !guessing) {
                walk.end = "frame " + std::to_string(depth) + ": " + why;
                return walk;
            }
        }
        if (!moved) {
            // No unwind data for this module: the rest of the stack is searched for what looks
            // like return addresses, and every frame from here on is a guess.
            if (!walker.Scan(regs)) {
                walk.end = "no further return address on the stack in the dump";
                return walk;
            }
            guessing = true;
        }
        if (regs.rip == 0) {
            walk.end = "the stack's first frame";
            return walk;
        }
        if (regs.r[kRsp] <= stack) {
            walk.end = "the stack pointer does not move up: the stack is damaged";
            return walk;
        }
    }
}

}  // namespace vlogs
