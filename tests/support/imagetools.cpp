// Helpers of the image library tests (see imagetools.h).
#include "imagetools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "testutil.h"

namespace imagetest {

Loaded LoadBytes(const std::string &bytes, unsigned int flags, const char *filename) {
    // malloc of the exact size, so that a read past the end is caught;
    // the library releases it with BZ_Free.
    unsigned char *file = (unsigned char *)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(file, bytes.data(), bytes.size());
    fflush(stdout);
    testing::internal::CaptureStdout();
    loadedimage *image = Image_LoadMipsFromMemory(flags, "image", filename, file, bytes.size());
    Loaded result;
    result.out = testing::internal::GetCapturedStdout();
    result.image.reset(image);
    return result;
}

std::string LevelBytes(const loadedimage *image, unsigned int level) {
    const loadedmip &m = image->mip[level];
    if (!m.data) return "";
    return std::string((const char *)m.data, m.datasize);
}

ImagePtr MakeImage(uploadfmt fmt, unsigned int width, unsigned int height, const std::vector<std::string> &levels,
                   unsigned int depth) {
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = fmt;
    image->mipcount = (unsigned)levels.size();
    for (size_t i = 0; i < levels.size(); i++) {
        loadedmip &m = image->mip[i];
        m.data = BZ_Malloc(levels[i].size());
        memcpy(m.data, levels[i].data(), levels[i].size());
        m.datasize = (unsigned)levels[i].size();
        m.width = width, m.height = height, m.depth = depth;
        m.needfree = 1;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return ImagePtr(image);
}

std::string FindTool(const std::string &name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        std::string full = (d.empty() ? "." : d) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

std::string MagickConvert() { return FindTool("/usr/bin/convert"); }

std::string PythonWithPIL() {
    std::string python = FindTool("/usr/bin/python3");
    if (python.empty()) return "";
    ketltest::RunResult r = ketltest::Run({python, "-c", "import PIL.Image"}, "/");
    return r.status == 0 ? python : "";
}

bool RunTool(const std::vector<std::string> &argv, const std::string &cwd) {
    return ketltest::Run(argv, cwd).status == 0;
}

std::string MagickRGBA(const std::string &path) {
    std::string convert = MagickConvert();
    if (convert.empty()) return "";
    ketltest::RunResult r = ketltest::Run({convert, path, "-depth", "8", "rgba:-"}, "/");
    return r.status == 0 ? r.out : "";
}

}  // namespace imagetest
