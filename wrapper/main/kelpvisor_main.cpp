#include "wrapper/entry.h"

int main(int argc, char** argv) {
    return run_kelpvisor(argc, argv);
}
