// The timer worker's side of trickles and uploads: the notice owed to the
// client on trickle_out, and the client's notices on trickle_in.
#include <cstring>

#include "runtime/runtime_state.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"

void trickle_poll_each_tick() {
    if (!trickle_in_wanted || client_channels == nullptr) return;
    char message[SHM_TEXT_SIZE];
    if (!client_channels->trickle_in.receive(message)) return;
    if (strstr(message, "<have_trickle_down/>")) trickle_down_waiting = true;
    if (strstr(message, "<upload_file_status/>")) handle_upload_file_status();
}

void trickle_poll_each_second() {
    if (standalone_mode || client_channels == nullptr) return;
    // Read each flag once, so that a request made while the notice is
    // being sent stays owed.
    bool trickle = trickle_up_pending;
    bool upload = upload_request_pending;
    if (!trickle && !upload) return;
    char message[64] = "";
    if (trickle) strcat(message, "<have_new_trickle_up/>\n");
    if (upload) strcat(message, "<have_new_upload_file/>\n");
    if (!client_channels->trickle_out.send(message)) return;
    if (trickle) trickle_up_pending = false;
    if (upload) upload_request_pending = false;
}
