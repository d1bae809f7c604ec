// Command files: the line interpreter, its tokenizer, the import, mesh and
// bone property parsers and the flag-word parser.
#include "converter.h"

#include <cmath>
#include <memory>
#include <strings.h>

// Command files may run one another; past this depth a cycle is assumed.
enum { MAXCMDFILEDEPTH = 64 };

// Nesting depth of the command file being run.
static int cmdfiledepth = 0;

// True for the blanks that separate tokens.
static bool isblankchar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts the next token out of the line: a double-quoted text (ended by the line's end
// when unterminated) or a run of non-blanks.
char *mystrtok(char **line) {
    // Parsing works through the caller's cursor: the text must be writable, because tokens are cut
    // in place and returned as pointers into it.
    char *s = *line;
    while (isblankchar(*s)) s++;
    // The cursor stays on the terminator, so further calls keep returning null. A quoted empty
    // text is different: it returns a non-null token of length zero.
    if (!*s) {
        *line = s;
        return nullptr;
    }
    char *start;
    // A quote counts only at the start of a token; inside an unquoted run it is an ordinary
    // character.
    if (*s == '"') {
        start = ++s;
        while (*s && *s != '"' && *s != '\n' && *s != '\r') s++;
    } else {
        start = s;
        while (*s && !isblankchar(*s)) s++;
    }
    // The closing quote or blank becomes the token's terminator and the cursor moves past it. At
    // the end of the text it must not move, or the next call would read beyond the buffer.
    if (*s) *s++ = '\0';
    *line = s;
    return start;
}

// The next token, or the empty text when the line has ended.
static char *nexttoken(char **line) {
    static char empty[1];
    char *tok = mystrtok(line);
    if (tok) return tok;
    // Callers get a writable pointer to this one shared buffer, so the terminator is put back on
    // each use.
    empty[0] = '\0';
    return empty;
}

// The value of one flag name, game prefix and name first, then the name alone.
static uint bitvalue(const bitnames *table, const char *item) {
    char game[260];
    const char *name = item;
    const char *us = strchr(item, '_');
    if (us) {
        size_t n = (size_t)(us - item);
        // An overlong prefix is cut to 259 characters so that it fits with its terminator; the
        // name still starts right after the underscore.
        if (n > sizeof(game) - 1) n = sizeof(game) - 1;
        memcpy(game, item, n);
        game[n] = '\0';
        name = us + 1;
    } else
        game[0] = '\0';
    for (const bitnames *row = table; row->name; row++)
        if (!strcasecmp(row->game, game) && !strcasecmp(row->name, name)) return row->value;
    // No row matched both game and name, so the first row with that name supplies the value,
    // whatever its game.
    for (const bitnames *row = table; row->name; row++)
        if (!strcasecmp(row->name, name)) return row->value;
    fatal("Unknown bit name: %s\n", name);
}

// Ors together the comma-separated numbers and flag names of the next token.
uint parsebits(const bitnames *table, char **line) {
    char *tok = nexttoken(line);
    uint bits = 0;
    for (char *item = tok;;) {
        char *comma = strchr(item, ',');
        // Ends the item at the comma so that strtoul and the name lookup see only this item; the
        // saved pointer then leads to the next one.
        if (comma) *comma = '\0';
        // Empty items add nothing, so "1,,4" gives 5 and a missing token gives 0.
        if (*item) {
            char *end;
            // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: "0x10,3" gives 16 | 3
            // = 19.
            unsigned long v = strtoul(item, &end, 0);
            // An item is a number only if strtoul consumed all of it; otherwise the whole item,
            // leading digits included, is looked up as a name.
            bits |= *end ? bitvalue(table, item) : (uint)v;
        }
        if (!comma) break;
        item = comma + 1;
    }
    return bits;
}

// The animation event of an "event" property: [ANIM:]TIME CODE VALUE, or "reset".
static void parseevent(char **line, filespec &spec) {
    char *tok = nexttoken(line);
    if (!strcmp(tok, "reset")) {
        // Drops the events gathered so far, including those an import took over from the file's
        // defaults.
        spec.events.setsize(0);
        return;
    }
    event_zarn ev;
    char *end;
    double lead = strtod(tok, &end);
    // A colon right after the leading number marks the animation form: "2:15" sets animation 2 and
    // time 15, while "12.5" sets animation -1 and time 12.5.
    if (*end == ':') {
        // Converting a double outside the int range, or a NaN, to int is undefined, so the limits
        // are applied first: 1e12 becomes INT32_MAX and NaN becomes 0.
        ev.anim = std::isnan(lead) ? 0 : lead <= -2147483648.0 ? INT32_MIN : lead >= 2147483647.0 ? INT32_MAX : (int)lead;
        ev.timestamp = (float)strtoul(end + 1, nullptr, 0);
    } else {
        ev.anim = -1;
        ev.timestamp = (float)strtod(tok, nullptr);
    }
    // Missing trailing tokens read as empty text, giving code 0 and empty data rather than a null
    // pointer.
    ev.code = atoi(nexttoken(line));
    ev.data = newstring(nexttoken(line));
    spec.events.add(ev);
}

// An import property of the filespec; "name" only below the top level.
bool parseanimfield(const char *tok, char **line, filespec &spec, bool toplevel) {
    // At the top level the word falls through the whole chain and the result is false with nothing
    // taken from the line, so the caller can treat it as some other command.
    if (!strcmp(tok, "name") && !toplevel) spec.name = newstring(nexttoken(line));
    else if (!strcmp(tok, "fps"))
        spec.fps = atof(nexttoken(line));
    else if (!strcmp(tok, "loop"))
        spec.flags |= 1u;
    else if (!strcmp(tok, "clamp"))
        spec.flags &= ~1u;
    else if (!strcmp(tok, "unpack"))
        spec.flags |= 1u << 31;
    else if (!strcmp(tok, "pack"))
        spec.flags &= ~(1u << 31);
    else if (!strcmp(tok, "nomesh"))
        spec.nomesh = strtoul(nexttoken(line), nullptr, 0) != 0;
    else if (!strcmp(tok, "noanim"))
        spec.noanim = strtoul(nexttoken(line), nullptr, 0) != 0;
    else if (!strcmp(tok, "materialprefix"))
        spec.materialprefix = newstring(nexttoken(line));
    else if (!strcmp(tok, "materialsuffix"))
        spec.materialsuffix = newstring(nexttoken(line));
    else if (!strcmp(tok, "ignoresurfname"))
        spec.ignoresurfname = atoi(nexttoken(line)) != 0;
    else if (!strcmp(tok, "start")) {
        int start = atoi(nexttoken(line));
        // Negative start frames are raised to 0.
        spec.startframe = start > 0 ? start : 0;
    } else if (!strcmp(tok, "end"))
        spec.endframe = atoi(nexttoken(line));
    else if (!strcmp(tok, "rotate")) {
        // Separate declarators are evaluated left to right, which keeps the tokens in x, y, z
        // order; as arguments of one call their order would be unspecified.
        double x = atof(nexttoken(line)), y = atof(nexttoken(line)), z = atof(nexttoken(line));
        // Degrees become radians with the last two axes swapped and all signs flipped: "rotate 10
        // 20 30" passes -10, -30, -20 degrees.
        spec.rotate = Quat::fromangles(Vec3(-x, -z, -y) * (M_PI / 180));
    } else if (!strcmp(tok, "scale"))
        spec.scale = (float)atof(nexttoken(line));
    else if (!strcmp(tok, "origin")) {
        double x = atof(nexttoken(line)), y = atof(nexttoken(line)), z = atof(nexttoken(line));
        spec.origin = Vec3(x, y, z);
    } else if (!strcmp(tok, "event"))
        parseevent(line, spec);
    else
        return parsemeshfield(tok, line, spec.meshprops, false);
    return true;
}

// A mesh property.
bool parsemeshfield(const char *tok, char **line, meshprop &prop, bool /*defaults*/) {
    // Values are read only once a word has matched, so a false result leaves the cursor where it
    // was.
    if (!strcmp(tok, "contents")) prop.contents = (int)parsebits(contentsnames, line);
    else if (!strcmp(tok, "surfaceflags"))
        prop.surfaceflags = (int)parsebits(surfaceflagsnames, line);
    else if (!strcmp(tok, "body"))
        prop.body = (int)strtoul(nexttoken(line), nullptr, 0);
    else if (!strcmp(tok, "geomset")) {
        // Takes two values, the set and then the id; a missing one reads as 0.
        prop.geomset = (int)strtoul(nexttoken(line), nullptr, 0);
        prop.geomid = (int)strtoul(nexttoken(line), nullptr, 0);
    } else if (!strcmp(tok, "lodrange")) {
        prop.mindist = (float)atof(nexttoken(line));
        prop.maxdist = (float)atof(nexttoken(line));
    } else
        return false;
    return true;
}

// A bone property.
bool parsebonefield(const char *tok, char **line, boneoverride::prop &prop, bool /*defaults*/) {
    if (!strcmp(tok, "rename")) prop.rename = newstring(nexttoken(line));
    else if (!strcmp(tok, "group"))
        prop.group = atoi(nexttoken(line));
    else
        return false;
    return true;
}

// Sets the output row of a command word (true when it is one), cancelling another row with the same file.
static bool outputcommand(const char *cmd, char **line, const char **outfiles) {
    // The plain word is shorthand for the IQM row.
    if (!strcasecmp(cmd, "output")) cmd = "output_iqm";
    for (int i = 0; i < NUMOUTPUTTYPES; i++) {
        if (strcasecmp(cmd, outputtypes[i].cmdname)) continue;
        outfiles[i] = newstring(nexttoken(line));
        for (int j = 0; j < NUMOUTPUTTYPES; j++) {
            // Two rows must not write the same file, so the newest command wins and the older row
            // is cleared. Unset rows are null and have to be skipped before the comparison.
            if (j == i || !outfiles[j] || strcasecmp(outfiles[j], outfiles[i])) continue;
            printf("cancelling %s\n", outputtypes[j].cmdname);
            outfiles[j] = nullptr;
            break;
        }
        return true;
    }
    return false;
}

// Runs the commands of one command file, line by line.
void parsecommands(const char *filename, const char **outfiles, vector<filespec> &infiles, vector<hitbox> &hitboxes) {
    if (!quiet) conoutf("execing %s", filename);
    // The check precedes the open, so a file that runs itself stops with this error once 64 levels
    // are active.
    if (cmdfiledepth >= MAXCMDFILEDEPTH) fatal("Command-file \"%s\" nested too deeply\n", filename);
    std::unique_ptr<stream> f(openfile(filename, "rt"));
    if (!f) fatal("Couldn't open command-file \"%s\"\n", filename);
    // The depth goes back down however the file ends, a fatal error included.
    struct depthguard {
        // Constructed only after the depth check and the open have succeeded, so a failure there
        // leaves the count unchanged.
        depthguard() { cmdfiledepth++; }
        ~depthguard() { cmdfiledepth--; }
    } guard;

    // Belongs to this file alone: a file run by exec starts from fresh defaults and its settings
    // do not come back, while outputs, inputs and hitboxes are shared.
    filespec defaults;
    // Each call has its own line buffer, so the tokens of an exec line remain valid while the
    // nested file runs.
    vector<char> buf;
    while (f->readline(buf)) {
        char *line = buf.buf;
        char *cmd = mystrtok(&line);
        if (!cmd) continue;
        // A leading dollar sign is optional: "$import" and "import" are the same command.
        if (*cmd == '$') cmd++;
        if (cmd[0] == '#' || (cmd[0] == '/' && cmd[1] == '/')) continue;

        if (!strcmp(cmd, "hitbox") || !strcmp(cmd, "hbox")) {
            hitbox hb;
            hb.body = (int)strtoul(nexttoken(&line), nullptr, 0);
            hb.bone = newstring(nexttoken(&line));
            // Three minimum coordinates come first, then three maximum ones; absent numbers read
            // as 0.
            for (int k = 0; k < 3; k++) hb.mins[k] = atof(nexttoken(&line));
            for (int k = 0; k < 3; k++) hb.maxs[k] = atof(nexttoken(&line));
            hitboxes.add(hb);
        } else if (!strcmp(cmd, "exec"))
            parsecommands(nexttoken(&line), outfiles, infiles, hitboxes);
        else if (!strcmp(cmd, "modelflags"))
            modelflags = (int)parsebits(modelflagnames, &line);
        else if (!strcmp(cmd, "static"))
            stripbones = true;
        else if (parseanimfield(cmd, &line, defaults, true)) {
        } else if (!strcmp(cmd, "mesh")) {
            meshoverride mo;
            mo.name = newstring(nexttoken(&line));
            // Copies the mesh properties as they stand now; defaults set further down the file do
            // not reach this override.
            mo.props = defaults.meshprops;
            while (char *tok = mystrtok(&line)) {
                if (!parsemeshfield(tok, &line, mo.props, false)) {
                    printf("unknown mesh token \"%s\"\n", tok);
                    break;
                }
            }
            meshoverrides.add(mo);
        } else if (!strcmp(cmd, "bone")) {
            boneoverride bo;
            bo.name = newstring(nexttoken(&line));
            bo.used = false;
            bo.props.rename = nullptr;
            bo.props.group = -1;
            while (char *tok = mystrtok(&line)) {
                if (!parsebonefield(tok, &line, bo.props, false)) {
                    printf("unknown mesh token \"%s\"\n", tok);
                    break;
                }
            }
            boneoverrides.add(bo);
        } else if (!strcmp(cmd, "import") || !strcmp(cmd, "model") || !strcmp(cmd, "scene") ||
                   !strcmp(cmd, "animation")) {
            // Starts from the defaults set above this line; properties that follow on the line
            // change only this input.
            filespec spec = defaults;
            spec.file = newstring(nexttoken(&line));
            while (char *tok = mystrtok(&line)) {
                if (!parseanimfield(tok, &line, spec, false)) {
                    printf("unknown scene token \"%s\"\n", tok);
                    break;
                }
            }
            // The input is added even when an unknown word ended the loop, with the properties
            // read up to that word.
            infiles.add(spec);
        } else if (outputcommand(cmd, &line, outfiles)) {
        } else {
            printf("unsupported command \"%s\"\n", cmd);
            // Skips the junk check, since the arguments of an unknown command would only be
            // reported a second time.
            continue;
        }

        // Shows just the first leftover token. A top-level setting takes one property per line, so
        // "fps 30 40" sets 30 and reports "40".
        if (char *junk = mystrtok(&line)) printf("unexpected junk at end-of-line \"%s\" \"%s\"\n", cmd, junk);
    }
}
