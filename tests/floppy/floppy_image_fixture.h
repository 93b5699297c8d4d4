// Test fixture for the floppy channel: a fresh temporary directory per
// test holding the image, and helpers to look at the image's raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

class FloppyImageTest : public testing::Test {
protected:
    static constexpr int IMAGE_SIZE = 28672;
    static constexpr int AREA_SIZE = 14335;
    static constexpr int HOST_TO_GUEST = 0;
    static constexpr int GUEST_TO_HOST = 14335;
    static constexpr int HOST_TO_GUEST_CONTROL = 28670;
    static constexpr int GUEST_TO_HOST_CONTROL = 28671;

    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string image_bytes() const { return read_file(image_); }
    void write_image(const std::string& bytes) const { write_file(image_, bytes); }

    // True if bytes [from, to) of `bytes` are all zero.
    static bool zero_range(const std::string& bytes, size_t from, size_t to) {
        return bytes.find_first_not_of('\0', from) >= to;
    }

    const char* image() const { return image_.c_str(); }
    // A file of the test directory, beside the image.
    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_{"floppy_test"};
    std::string image_ = dir_.file("vm_floppy.img");
};
