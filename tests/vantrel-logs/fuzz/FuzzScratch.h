// The scratch folder a fuzz target writes its files to: one per target and process, made once,
// so that targets running side by side never share a file.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path FuzzScratch(const char* target) {
    static const std::filesystem::path folder = [target] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / (std::string(target) + "." + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}
