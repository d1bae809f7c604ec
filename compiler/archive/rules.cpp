// The packager's rules text. Not built yet.
#include "archive.h"
