#include "accel/entry/entry.h"

int main(int argc, char** argv) { nexil_accel::main(argc, argv); }
