// Helpers of the image library tests: loading bytes through the front end,
// reading levels back, and running the independent tools (ImageMagick, PIL,
// nvcompress, astcenc) that make and decode fixtures at test time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace imagetest {

struct ImageFree {
    void operator()(loadedimage *image) const { Image_FreeImage(image); }
};
using ImagePtr = std::unique_ptr<loadedimage, ImageFree>;

// The result of a load and what the library printed meanwhile.
struct Loaded {
    ImagePtr image;
    std::string out;
};

// Loads a copy of the bytes (an exact-size buffer the front end takes over).
Loaded LoadBytes(const std::string &bytes, unsigned int flags = IMGF_NOMIPMAP, const char *filename = "test.img");
// The bytes of one level.
std::string LevelBytes(const loadedimage *image, unsigned int level);
// A record around copies of the given levels, each owning its buffer.
ImagePtr MakeImage(uploadfmt fmt, unsigned int width, unsigned int height, const std::vector<std::string> &levels,
                   unsigned int depth = 1);

// The full path of an executable, absolute or found on PATH, or "".
std::string FindTool(const std::string &name);
// ImageMagick proper (not the machine's stand-in under /usr/local/bin).
std::string MagickConvert();
// Debian's Python with PIL, or "".
std::string PythonWithPIL();
// Runs a tool in cwd; true when it exits with status 0.
bool RunTool(const std::vector<std::string> &argv, const std::string &cwd);
// ImageMagick's decode of a file as 8-bit RGBA rows, top row first ("" on failure).
std::string MagickRGBA(const std::string &path);

}  // namespace imagetest

#define REQUIRE_TOOL(var, found, what)                          \
    std::string var = found;                                    \
    if (var.empty()) GTEST_SKIP() << what << " is not installed (scripts/deps.sh installs it)"
