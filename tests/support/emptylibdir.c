/* A loader audit module (LD_AUDIT) for the image tests' second run. Once the
 * program's own libraries are loaded, every further library search by name
 * is sent to the folder EMPTYLIBDIR (set by the build), which is empty, so
 * that libraries opened at run time (libpng, libjpeg, OpenEXR) are not found. */
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <string.h>

static int started;
static char redirected[4096];

unsigned int la_version(unsigned int version) { return version < LAV_CURRENT ? version : LAV_CURRENT; }

void la_preinit(uintptr_t *cookie) {
    (void)cookie;
    started = 1;
}

char *la_objsearch(const char *name, uintptr_t *cookie, unsigned int flag) {
    (void)cookie;
    if (!started || flag != LA_SER_ORIG) return (char *)name;
    const char *base = strrchr(name, '/');
    snprintf(redirected, sizeof(redirected), "%s/%s", EMPTYLIBDIR, base ? base + 1 : name);
    return redirected;
}
