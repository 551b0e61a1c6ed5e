// Random access to bytes that come from users' machines: a dump, a program file. A file is read
// piece by piece, never whole; every read says whether it lay inside the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vlogs {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // False when [offset, offset + size) is not inside the source.
    virtual bool Read(uint64_t offset, void* destination, size_t size) = 0;
};

class MemoryBytes : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* destination, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A regular file only. A pipe or a device of that name would make the reader wait for a writer
// that never comes (a FIFO), or read without end: it is opened without waiting and refused by
// what the opened file is, so it cannot be swapped in after a look at the name.
class FileBytes : public ByteSource {
public:
    explicit FileBytes(const std::filesystem::path& path);
    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    bool Open() const { return fd_ >= 0; }
    // It opened, but is no regular file (and was closed).
    bool NotAFile() const { return notAFile_; }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* destination, size_t size) override;

private:
    int fd_ = -1;  // the C runtime's descriptor, on Windows as elsewhere
    bool notAFile_ = false;
    uint64_t size_ = 0;
};

// Little-endian fields, as both formats store them.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

}  // namespace vlogs
