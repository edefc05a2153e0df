/*
 * Hands control to run and exits with the value it returns.
 */
#include "run.h"

int main() { return olvane::run(); }
