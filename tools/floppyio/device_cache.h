// The guest kernel keeps what it read from a block device in its caches, so
// a second read would see the old bytes even after the host rewrote the
// image. The tool drops those caches before it touches a device.
#pragma once

#include <string>

// Checks that `path` exists. A block device also has its cached pages
// dropped (a failure to drop them is not an error). Returns an empty
// string, or the reason the path cannot be used.
std::string prepare_image_path(const std::string& path);
