// Soft-link files: the client places, under each logical file name of a
// task, a small file whose first line holds "<soft_link>real path</soft_link>".
#pragma once

#include <string>

// Resolves a logical file name. The result is the link's path if
// `logical_name` is a regular file whose first line holds a "<soft_link>"
// element, else the logical name itself (also for a symbolic link or a
// file that cannot be opened). Copies are cut to `size`. 0, or
// E_NULL_POINTER for a null name.
int velix_resolve_name(const char* logical_name, char* physical_name, int size);
int velix_resolve_name(const char* logical_name, std::string& physical_name);

// The path, relative to the project directory `project_dir_name`, that the
// soft-link file `path` points to ("../../<project_dir_name>/<rest>" gives
// "<rest>"); empty if the file cannot be read, holds no link, or points
// elsewhere.
std::string link_target_in_project(const char* project_dir_name, const char* path);

// "projects/" followed by the URL converted by url_to_file_name, cut to
// `size` bytes (always terminated).
void project_dir_name(const char* project_url, char* out, int size);
