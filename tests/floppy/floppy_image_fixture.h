// Test fixture for the floppy channel: a fresh temporary directory per
// test holding the image, and helpers to look at the image's raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class FloppyImageTest : public testing::Test {
protected:
    static constexpr int IMAGE_SIZE = 28672;
    static constexpr int AREA_SIZE = 14335;
    static constexpr int HOST_TO_GUEST = 0;
    static constexpr int GUEST_TO_HOST = 14335;
    static constexpr int HOST_TO_GUEST_CONTROL = 28670;
    static constexpr int GUEST_TO_HOST_CONTROL = 28671;

    void SetUp() override {
        char pattern[] = "/tmp/floppy_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = (dir_ / "vm_floppy.img").string();
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string image_bytes() const {
        std::ifstream in(image_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void write_image(const std::string& bytes) const {
        std::ofstream out(image_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // True if bytes [from, to) of `bytes` are all zero.
    static bool zero_range(const std::string& bytes, size_t from, size_t to) {
        return bytes.find_first_not_of('\0', from) >= to;
    }

    const char* image() const { return image_.c_str(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string image_;
};
