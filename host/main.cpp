// vishost: the player's stand-in. See `vishost --help`.
#include "session.h"

int main(int argc, char** argv) {
    vishost::installStopHandlers();
    return vishost::runVishost(std::vector<std::string>(argv + 1, argv + argc));
}
