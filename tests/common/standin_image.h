// Disk images for tests that run the VBoxManage stand-in: a text the
// stand-in runs as the guest's script that also carries the VDI signature
// at byte 64, so kelpvisor's job check takes it for a disk image. The same
// layout as scripts/make-standin-image.sh writes.
#pragma once

#include <string>

// "#guest-script", then a comment line whose bytes 64 to 67 are the VDI
// signature (0xBEDA107F, little-endian), then `script`.
inline std::string standin_image_text(const std::string& script) {
    std::string text = "#guest-script\n#";
    text.append(64 - text.size(), ' ');
    text += "\x7f\x10\xda\xbe\n";
    return text + script;
}
