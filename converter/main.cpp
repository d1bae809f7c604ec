// meshwright: model converter to IQM, MDL and MD16.
#include "iqm.h"

int main(int argc, char **argv) { return convertmain(argc, argv); }
