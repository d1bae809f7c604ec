// Not built yet: each entry point reports that plainly and fails.
#include "inflate64.h"

#include "archive.h"

int inflateBack9Init_(z_stream *strm, unsigned char *window, const char *version, int stream_size) {
    KETL_NotBuilt("inflateBack9Init_");
}

int inflateBack9(z_stream *strm, in_func9 in, void *in_desc, out_func9 out, void *out_desc) {
    KETL_NotBuilt("inflateBack9");
}

int inflateBack9End(z_stream *strm) {
    KETL_NotBuilt("inflateBack9End");
}
