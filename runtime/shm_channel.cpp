// The channel operations on the segment shared with the client, which runs
// in another process: a sender stores the text, then sets the full flag; a
// receiver copies the text out, then clears it. The flag, read with acquire
// and written with release ordering, is the only synchronisation, so no
// operation blocks.
#include "runtime/shm_channel.h"

#include <cstring>

namespace {

// The flag is the only synchronisation with the peer: the text is stored
// before the flag (release), and read after it (acquire).
bool flag_set(const SHM_CHANNEL& channel) {
    return __atomic_load_n(&channel.full, __ATOMIC_ACQUIRE) != 0;
}

void put_text(SHM_CHANNEL& channel, const char* message) {
    size_t length = strnlen(message, SHM_MAX_TEXT);
    memcpy(channel.text, message, length);
    channel.text[length] = 0;
    __atomic_store_n(&channel.full, 1, __ATOMIC_RELEASE);
}

}  // namespace

bool SHM_CHANNEL::send(const char* message) {
    if (flag_set(*this)) return false;
    put_text(*this, message);
    return true;
}

void SHM_CHANNEL::force(const char* message) {
    put_text(*this, message);
}

bool SHM_CHANNEL::receive(char* buffer) {
    if (!flag_set(*this)) return false;
    size_t length = strnlen(text, SHM_MAX_TEXT);
    memcpy(buffer, text, length);
    buffer[length] = 0;
    __atomic_store_n(&full, 0, __ATOMIC_RELEASE);
    return true;
}

bool SHM_CHANNEL::has_message() const {
    return flag_set(*this);
}

void SHM_AREA::reset() {
    memset(static_cast<void*>(this), 0, sizeof(*this));
}
