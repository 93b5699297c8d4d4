// floppyio: sends and receives messages at the guest's end of the floppy
// channel, on the image file or on the guest's floppy device.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "floppy/floppy_io.h"
#include "tools/floppyio/device_cache.h"
#include "tools/floppyio/floppyio_options.h"

namespace {

using FloppyIONS::FloppyIO;

int channel_failure(const FloppyIO& channel, int code) {
    fprintf(stderr, "floppyio: %s\n", channel.error_text.c_str());
    return code == -2 ? FLOPPYIO_TIMED_OUT : FLOPPYIO_CHANNEL_ERROR;
}

int run(const FLOPPYIO_OPTIONS& options) {
    const std::string problem = prepare_image_path(options.image);
    if (!problem.empty()) {
        fprintf(stderr, "floppyio: %s\n", problem.c_str());
        return FLOPPYIO_CHANNEL_ERROR;
    }

    std::string text = options.text;
    if (options.action == FLOPPYIO_OPTIONS::ACTION::SEND && !options.text_given) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }

    // The image belongs to the host: the guest neither truncates nor
    // clears it.
    int flags = FloppyIONS::F_GUEST | FloppyIONS::F_NOCREATE | FloppyIONS::F_NORESET;
    if (options.sync) flags |= FloppyIONS::F_SYNC;
    FloppyIO channel(options.image.c_str(), flags);
    if (!channel.ready()) return channel_failure(channel, channel.error_code);
    channel.sync_timeout = options.timeout;

    if (options.action == FLOPPYIO_OPTIONS::ACTION::RECEIVE) {
        std::string message;
        const int rc = channel.receive(message);
        if (rc < 0) return channel_failure(channel, rc);
        fwrite(message.data(), 1, message.size(), stdout);
        return fflush(stdout) == 0 ? FLOPPYIO_OK : FLOPPYIO_CHANNEL_ERROR;
    }

    const int rc = channel.send(text);
    if (rc < 0) return channel_failure(channel, rc);
    if (static_cast<size_t>(rc) < text.size()) {
        fprintf(stderr, "floppyio: message cut from %zu to %d bytes\n", text.size(), rc);
        return FLOPPYIO_MESSAGE_CUT;
    }
    return FLOPPYIO_OK;
}

}  // namespace

int main(int argc, char** argv) {
    FLOPPYIO_OPTIONS options;
    const std::string problem = parse_floppyio_options(argc, argv, options);
    if (!problem.empty()) {
        fprintf(stderr, "floppyio: %s\n\n%s", problem.c_str(), FLOPPYIO_USAGE);
        return FLOPPYIO_USAGE_ERROR;
    }
    if (options.action == FLOPPYIO_OPTIONS::ACTION::HELP) {
        fputs(FLOPPYIO_USAGE, stdout);
        return FLOPPYIO_OK;
    }
    return run(options);
}
