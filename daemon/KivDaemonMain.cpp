/*
 * Passes the command line to KivDaemonMain, whose result becomes the exit code.
 */
#include "daemon/KivDaemonUnit.h"

int main(int argc, char** argv) { return varno::KivDaemonMain(argc, argv); }
