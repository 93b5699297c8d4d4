// The shared-memory segment exchanged with the client: eight one-way
// message channels of 1024 bytes, back to back, at any address in each
// process (so it holds no pointers). This layout is a wire format shared
// with the client and must not change.
//
// Each channel has exactly one writer and one reader; the full flag is the
// only synchronisation. A sender writes the text before it sets the flag, a
// receiver copies the text out before it clears the flag. No operation
// blocks or takes a lock.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t SHM_CHANNEL_SIZE = 1024;
constexpr size_t SHM_TEXT_SIZE = SHM_CHANNEL_SIZE - 1;  // text field, NUL included
constexpr size_t SHM_MAX_TEXT = SHM_TEXT_SIZE - 1;      // characters a message keeps

struct SHM_CHANNEL {
    unsigned char full;  // 0: empty; anything else: an unread message
    char text[SHM_TEXT_SIZE];

    // False (and nothing changed) if the channel holds an unread message;
    // else puts `message` (cut to 1022 characters) and returns true.
    bool send(const char* message);
    // Puts `message` whatever the flag was; an unread message is lost.
    void force(const char* message);
    // False (buffer untouched) if empty; else copies the message into
    // `buffer`, which must hold SHM_TEXT_SIZE bytes, and empties the channel.
    bool receive(char* buffer);
    bool has_message() const;
};

// Directions as seen from the application.
struct SHM_AREA {
    SHM_CHANNEL control_in;       // client -> app: process control
    SHM_CHANNEL spare_channel_1;  // never used by the runtime
    SHM_CHANNEL spare_channel_2;  // never used by the runtime
    SHM_CHANNEL graphics_out;     // app -> client: graphics URL, desktop address
    SHM_CHANNEL heartbeat_in;     // client -> app: heartbeat, wss, network
    SHM_CHANNEL status_out;       // app -> client: CPU time, fraction done
    SHM_CHANNEL trickle_out;      // app -> client: new trickle-up / upload file
    SHM_CHANNEL trickle_in;       // client -> app: trickle-down / upload status

    // Zeroes all 8192 bytes; for the segment's owner only.
    void reset();
};

static_assert(sizeof(SHM_CHANNEL) == 1024, "channel layout is a wire format");
static_assert(sizeof(SHM_AREA) == 8192, "segment layout is a wire format");

// Segment utilities. Each returns 0 or a negative error code; where it
// fails, the out pointer is left null.

// Maps an existing, non-empty file shared and writable (never creates
// it). E_SHM_GET on any failure; prints nothing.
int attach_file_shmem(const char* path, void*& address);
// Opens or creates the file (mode 0660 less the umask), grows it to `size`
// bytes if it is shorter, and maps `size` bytes. E_SHM_GET on failure.
int create_file_shmem(const char* path, size_t size, void*& address);
int detach_file_shmem(void* address, size_t size);  // the munmap result

// System V segments. These print the system error text on failure.
int attach_shmem(key_t key, void*& address);  // E_SHM_GET or E_SHM_ATTACH
// Gets or creates the segment (0660, else 0600), gives it to `group` when
// that is not 0, and attaches it.
int create_sysv_shmem(key_t key, size_t size, gid_t group, void*& address);
int detach_sysv_shmem(void* address);  // the shmdt result
int remove_sysv_shmem(key_t key);      // 0 also when absent; E_SHM_CTL
int show_sysv_shmem(key_t key);        // prints key, id, size, attaches; E_SHM_GET
