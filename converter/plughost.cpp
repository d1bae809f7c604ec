// The converter as host of the glTF importer: the table of host settings
// (cvars), which the command line's --set fills before any import.
#include "converter.h"

namespace zarn {

vector<cvar_s *> cvars;

namespace {
// Releases the setting records at exit; their texts belong to the text pool.
struct cvarowner {
    ~cvarowner() {
        for (int i = 0; i < cvars.length; i++) delete cvars[i];
        cvars.setsize(0);
    }
} releasecvars;
}  // namespace

// Finds the setting by exact name, or appends a new one holding the default text and its numeric values.
cvar_s *Cvar_Create(const char *name, const char *defaultvalue, unsigned int /*flags*/, const char * /*description*/,
                    const char * /*groupname*/) {
    if (!name) name = "";
    if (!defaultvalue) defaultvalue = "";
    for (int i = 0; i < cvars.length; i++)
        if (!strcmp(cvars[i]->name, name)) return cvars[i];
    cvar_s *var = new cvar_s();
    var->name = newstring(name);
    var->string = newstring(defaultvalue);
    var->value = (float)atof(defaultvalue);
    var->ival = atoi(defaultvalue);
    cvars.add(var);
    return var;
}

}  // namespace zarn
