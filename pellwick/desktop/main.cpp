// The program's entry: everything a start does stands in startup.cpp, in order.
#include "pellwick/desktop/startup.h"

int main(int argc, char** argv) { return pellwick::desktop::start(argc, argv); }
