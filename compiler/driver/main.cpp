// zarnketl: QuakeC compiler, archive tool and decompiler.
#include "ketl.h"

int main(int argc, char **argv) { return KETL_TuiMain(argc, argv); }
