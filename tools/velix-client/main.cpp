// velix-client: a stand-in for the VELIX client, for tests and for trying a
// task on a workstation. See docs/velix-client.md.
#include <cstdio>

#include "tools/velix-client/client_options.h"
#include "tools/velix-client/session.h"

int main(int argc, char** argv) {
    CLIENT_OPTIONS options;
    std::string error;
    int result = parse_client_options(argc, argv, options, error);
    if (result == 1) return 0;
    if (result != 0) {
        fprintf(stderr, "velix-client: %s\n", error.c_str());
        return 2;
    }
    return run_session(options);
}
