// meshwright: model converter to IQM, MDL and MD16.
#include "converter.h"

int main(int argc, char **argv) { return convertmain(argc, argv); }
