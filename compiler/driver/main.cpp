// zarnketl: QuakeC compiler, archive tool and decompiler.
#include "driver.h"

int main(int argc, char **argv) { return KETL_TuiMain(argc, argv); }
