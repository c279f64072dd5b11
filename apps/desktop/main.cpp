#include "desktop/startup.hpp"

int main(int argc, char** argv) { return brindlecrest::desktop::run_desktop(argc, argv); }
