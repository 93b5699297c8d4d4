// A fresh temporary directory for one test, and a scoped change of the
// current directory into it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A directory made under /tmp when the object is made and removed, with
// everything in it, when it goes away. path() is empty if it could not be
// made; fixtures assert on that in SetUp.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kelp_test") {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0])) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes `dir` the current directory until the object goes away, then goes
// back to the directory that was current before. A directory that cannot
// be entered leaves the current one as it is (entered() is false).
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir) {
        std::error_code failed;
        std::filesystem::path saved = std::filesystem::current_path(failed);
        if (!failed) std::filesystem::current_path(dir, failed);
        if (!failed) saved_ = saved;
    }
    ~ScopedChdir() {
        std::error_code ignored;
        if (!saved_.empty()) std::filesystem::current_path(saved_, ignored);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

    bool entered() const { return !saved_.empty(); }

private:
    std::filesystem::path saved_;
};
