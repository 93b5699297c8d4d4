#include "tools/floppyio/device_cache.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string prepare_image_path(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": " + strerror(errno);
    if (S_ISDIR(info.st_mode)) return path + ": is a directory";
    if (S_ISBLK(info.st_mode)) {
        // Flushing the floppy drive needs write access.
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            fdatasync(fd);
            // The floppy driver also keeps the last track it read in a
            // buffer of its own, which outlives the page cache; flushing
            // the drive empties both.
            if (major(info.st_rdev) == FLOPPY_MAJOR) ioctl(fd, FDFLUSH);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    return "";
}
