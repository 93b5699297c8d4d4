// Creating, attaching and removing the shared segments the channels live
// in: a file mapped shared (the slot's velix_mmap_file, the graphics
// segments) or a System V segment named by a key. The runtime attaches the
// channels' segment and creates graphics segments; the client's stand-in
// creates the channels' segment with the same calls.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/shm_channel.h"
#include "support/error_codes.h"

// Segments this process creates are writable by the task's user and group
// only: whoever can write a segment can send the task control messages.
namespace {

const mode_t created_file_mode = 0660;
const int created_segment_mode = 0660;

void* map_shared(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

int attach_file_shmem(const char* path, void*& address) {
    address = nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return E_SHM_GET;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        close(fd);
        return E_SHM_GET;
    }
    void* p = map_shared(fd, static_cast<size_t>(info.st_size));
    close(fd);
    if (!p) return E_SHM_GET;
    address = p;
    return 0;
}

int create_file_shmem(const char* path, size_t size, void*& address) {
    address = nullptr;
    if (size == 0) return E_SHM_GET;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, created_file_mode);
    if (fd < 0) return E_SHM_GET;
    struct stat info;
    if (fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_size) < size) {
        const char zero = 0;
        if (lseek(fd, static_cast<off_t>(size - 1), SEEK_SET) < 0 || write(fd, &zero, 1) != 1) {
            close(fd);
            return E_SHM_GET;
        }
    }
    void* p = map_shared(fd, size);
    close(fd);
    if (!p) return E_SHM_GET;
    address = p;
    return 0;
}

int detach_file_shmem(void* address, size_t size) {
    return munmap(address, size);
}

int attach_shmem(key_t key, void*& address) {
    address = nullptr;
    int id = shmget(key, 0, 0);
    if (id < 0) {
        perror("shmget in attach_shmem");
        return E_SHM_GET;
    }
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        perror("shmat");
        return E_SHM_ATTACH;
    }
    address = p;
    return 0;
}

int create_sysv_shmem(key_t key, size_t size, gid_t group, void*& address) {
    address = nullptr;
    int id = shmget(key, size, IPC_CREAT | created_segment_mode);
    if (id < 0) id = shmget(key, size, IPC_CREAT | 0600);
    if (id < 0) {
        perror("shmget");
        fprintf(stderr, "shmem size: %d\n", static_cast<int>(size));
        return E_SHM_GET;
    }
    if (group != 0) {
        struct shmid_ds settings;
        if (shmctl(id, IPC_STAT, &settings) != 0) {
            perror("shmget: shmctl STAT");
            return E_SHM_GET;
        }
        settings.shm_perm.gid = group;
        if (shmctl(id, IPC_SET, &settings) != 0) {
            perror("shmget: shmctl IPC_SET");
            return E_SHM_GET;
        }
    }
    return attach_shmem(key, address);
}

int detach_sysv_shmem(void* address) {
    return shmdt(address);
}

int remove_sysv_shmem(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return 0;
    struct shmid_ds settings;
    if (shmctl(id, IPC_STAT, &settings) != 0) {
        perror("shmctl STAT");
        return E_SHM_CTL;
    }
    if (shmctl(id, IPC_RMID, &settings) != 0) {
        perror("shmctl RMID");
        return E_SHM_CTL;
    }
    return 0;
}

int show_sysv_shmem(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return E_SHM_GET;
    struct shmid_ds settings;
    if (shmctl(id, IPC_STAT, &settings) != 0) return E_SHM_GET;
    fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n", static_cast<unsigned>(key), id,
            static_cast<int>(settings.shm_segsz), static_cast<int>(settings.shm_nattch));
    return 0;
}
