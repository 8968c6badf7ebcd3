// Writes one profile key and prints the outcome: 0, or the error code GetLastError gave. The
// profile suite runs it as another user.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: profile_writer FILE SECTION KEY VALUE\n");
        return 2;
    }
    const BOOL written = WritePrivateProfileStringA(argv[2], argv[3], argv[4], argv[1]);
    std::printf("%lu\n", written ? 0ul : static_cast<unsigned long>(GetLastError()));
    return 0;
}
