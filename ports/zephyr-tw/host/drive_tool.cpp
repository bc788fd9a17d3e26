#include <cstdio>
int drive_tool_main(int argc, char **argv) {
    fprintf(stderr, "tallow drive: not yet\n");
    return 2;
}
