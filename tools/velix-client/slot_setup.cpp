#include "tools/velix-client/slot_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/error_codes.h"

namespace {

bool make_directory(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0775) == 0 || errno == EEXIST) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    error = "can't make directory " + path + ": " + strerror(errno);
    return false;
}

}  // namespace

bool make_client_dirs(const std::string& slot_dir, const std::string& keep_dir,
                      const std::string& project_dir, std::string& error) {
    for (const std::string& path :
         {slot_dir, keep_dir, keep_dir + "/uploads", keep_dir + "/trickles", project_dir}) {
        if (!path.empty() && !make_directory(path, error)) return false;
    }
    return true;
}

bool read_slot_init_data(const std::string& slot_dir, APP_INIT_DATA& init_data,
                         std::string& error) {
    std::string path = slot_dir + "/init_data.xml";
    FILE* file = fopen(path.c_str(), "r");
    if (!file) {
        error = "can't open " + path + ": " + strerror(errno);
        return false;
    }
    int result = parse_init_data_file(file, init_data);
    fclose(file);
    if (result != 0) {
        error = "can't parse " + path + ": " + error_message(result);
        return false;
    }
    return true;
}

bool write_slot_init_data(const std::string& slot_dir, const APP_INIT_DATA& init_data,
                          std::string& error) {
    std::string path = slot_dir + "/init_data.xml";
    FILE* file = fopen(path.c_str(), "w");
    if (!file) {
        error = "can't write " + path + ": " + strerror(errno);
        return false;
    }
    write_init_data_file(file, init_data);
    if (fclose(file) != 0) {
        error = "can't write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

void remove_markers(const std::string& slot_dir) {
    unlink((slot_dir + "/velix_finish_called").c_str());
    unlink((slot_dir + "/velix_temporary_exit").c_str());
}

CLIENT_SEGMENT::~CLIENT_SEGMENT() {
    if (!area_) return;
    if (sysv) {
        detach_sysv_shmem(area_);
        remove_sysv_shmem(key);
    } else {
        detach_file_shmem(area_, sizeof(SHM_AREA));
    }
}

bool CLIENT_SEGMENT::create_file(const std::string& slot_dir, std::string& error) {
    void* address = nullptr;
    std::string path = slot_dir + "/velix_mmap_file";
    if (create_file_shmem(path.c_str(), sizeof(SHM_AREA), address) != 0) {
        error = "can't create " + path;
        return false;
    }
    area_ = static_cast<SHM_AREA*>(address);
    return true;
}

bool CLIENT_SEGMENT::create_sysv(int segment_key, std::string& error) {
    void* address = nullptr;
    if (create_sysv_shmem(segment_key, sizeof(SHM_AREA), 0, address) != 0) {
        error = "can't create the System V segment " + std::to_string(segment_key);
        return false;
    }
    area_ = static_cast<SHM_AREA*>(address);
    sysv = true;
    key = segment_key;
    return true;
}
