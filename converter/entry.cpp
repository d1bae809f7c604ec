// The converter's entry point: arguments and options, the usage text, the
// import of every input, the closing steps and the outputs.
#include "converter.h"

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <strings.h>
#include <vector>

// First half of the usage text: what the tool is and the basic options.
static const char usagebasic[] =
    "meshwright: converts SMD, MD5, IQE, OBJ, FBX and glTF models to IQM, MDL and MD16\n"
    "Usage:\n"
    "./meshwright cmdfile.cmd\n"
    "./meshwright [options] output.iqm mesh.iqe anim1.iqe ... animN.iqe\n"
    "./meshwright [options] output.iqm mesh.md5mesh anim1.md5anim ... animN.md5anim\n"
    "./meshwright [options] output.iqm mesh.smd anim1.smd ... animN.smd\n"
    "./meshwright [options] output.iqm mesh.fbx anim1.fbx ... animN.fbx\n"
    "./meshwright [options] output.iqm mesh.obj\n"
    "./meshwright [options] output.iqm source.gltf\n"
    "./meshwright [options] output.iqm --qex sources.md5\n"
    "\n"
    "Basic commandline options:\n"
    "  --help              Show full help.\n"
    "  -v                  Verbose.\n"
    "  -q                  Quiet operation.\n"
    "  -n                  Disable output of the zarn iqm extensions.\n";

// Second half: inputs, legacy options, command files and their properties.
static const char usagefull[] =
    "\n"
    "IQE, OBJ and FBX inputs accept a comma-separated list of files that share one\n"
    "vertex layout and skeleton, read as one import:\n"
    "  mesh1.iqe,mesh2.iqe,mesh3.iqe\n"
    "\n"
    "Legacy commandline options that affect the next mesh import:\n"
    "  -s N                Scale the output by N.\n"
    "  --meshtrans Z       Translate the mesh by Z units (upwards).\n"
    "  --meshtrans X,Y,Z   Translate the mesh by X, Y, Z.\n"
    "  -j, --forcejoints   Merge the joints of animation files that have no mesh.\n"
    "  --qex               Quake remaster naming: material prefix \"progs/\", suffix\n"
    "                      \"_00_00.lmp\", every frame an animation of its own.\n"
    "  --scale N           Scale this input by N.\n"
    "  --rotate X Y Z      Rotate this input (degrees).\n"
    "  --yup               The input is y-up.\n"
    "  --materialprefix T, --materialsuffix T\n"
    "                      Text put before or after every material name.\n"
    "  --ignoresurfname    Give every mesh of this input the empty name.\n"
    "\n"
    "Legacy commandline options that affect the next animation file:\n"
    "  --name NAME         Name of the animation.\n"
    "  --fps N             Frame rate of the animation.\n"
    "  --loop              The animation loops.\n"
    "  --unpack            Every frame becomes an animation of its own.\n"
    "  --start N           First frame of the animation.\n"
    "  --end N             Last frame of the animation.\n"
    "  --zup               The source data is z-up.\n"
    "\n"
    "Other commandline options:\n"
    "  --cmd FILE          Run FILE as a command file.\n"
    "  --set NAME VALUE    Preset a setting of the glTF importer.\n"
    "  --modelflags FLAGS  Add model flags (names as for modelflags below).\n"
    "  --static            Write the model without bones.\n"
    "  --noext             Same as -n.\n"
    "\n"
    "A mesh file must come before its animation files. Without a mesh the output\n"
    "holds only the animations.\n"
    "\n"
    "Command files (.cmd, .cfg, .txt, .qc) hold one command per line:\n"
    "  hitbox BODY BONE MINX MINY MINZ MAXX MAXY MAXZ\n"
    "                      Add a hitbox mesh attached to BONE.\n"
    "  exec FILENAME       Run another command file.\n"
    "  modelflags FLAGS    Set the model flags: rocket, grenade, gib, rotate, tracer1,\n"
    "                      zomgib, tracer2, tracer3 or 0xXXXXXXXX, comma-separated.\n"
    "  static              Write the model without bones.\n"
    "  mesh NAME [MESHPROPS]\n"
    "                      Override the properties of the mesh NAME.\n"
    "  bone NAME [BONEPROPS]\n"
    "                      Override the properties of the bone NAME.\n"
    "  ANIMPROPS           Default import properties for the imports that follow.\n"
    "  import FILENAME [ANIMPROPS]\n"
    "                      Import a model or animation file.\n"
    "  output FILENAME     The IQM file to write (also output_iqm).\n"
    "  output_qmdl FILENAME\n"
    "                      The q1 MDL file to write (\"output_mdl\" is no command).\n"
    "  output_md16 FILENAME, output_vvm FILENAME, output_md3 FILENAME\n"
    "                      The MD16, VVM (IQM) and MD3 files to write.\n"
    "\n"
    "Bone properties:\n"
    "  rename NEWNAME      Rename the bone.\n"
    "  group N             Put the bone in group N (bones are ordered by group).\n"
    "\n"
    "Mesh properties:\n"
    "  contents FLAGS      empty, solid, lava, slime, water, fluid, zarn_ladder,\n"
    "                      playerclip, monsterclip, body, corpse, q2_ladder, zarn_sky,\n"
    "                      q3_nodrop or 0xXXXXXXXX, comma-separated.\n"
    "  surfaceflags FLAGS  nodraw or 0xXXXXXXXX.\n"
    "  body N              Body number of the mesh.\n"
    "  geomset GROUP IDX   The mesh is variant IDX of geometry set GROUP.\n"
    "  lodrange MIN MAX    Distance range in which the mesh is drawn.\n"
    "\n"
    "Import properties (ANIMPROPS):\n"
    "  name NAME           Name of the animation (import lines only).\n"
    "  fps RATE            Frame rate.\n"
    "  loop, clamp         The animation loops, or stops at its end.\n"
    "  unpack, pack        Every frame becomes an animation of its own, or not.\n"
    "  nomesh 1            Do not build the meshes of the file.\n"
    "  noanim 1            Recorded for the file; its animations are still imported.\n"
    "  materialprefix TEXT, materialsuffix TEXT\n"
    "                      Text put before or after every material name.\n"
    "  ignoresurfname 1    Give every mesh the empty name.\n"
    "  start FRAME, end FRAME\n"
    "                      Frame range of the animation.\n"
    "  rotate X Y Z        Rotation in degrees.\n"
    "  scale FACTOR        Scale of the file.\n"
    "  origin X Y Z        Offset of the file.\n"
    "  event reset         Forget the events given so far.\n"
    "  event [ANIMIDX:]TIME CODE \"VALUE\"\n"
    "                      Add an animation event.\n"
    "  MESHPROPS           Default mesh properties of the file.\n";

// Writes the usage (to standard error when status is non-zero) and ends the run with the status.
void help(int status, bool full) {
    // A non-zero status means the caller used the tool wrongly, so the text goes to stderr and
    // stays out of piped output; requested help has status 0 and goes to stdout.
    FILE *f = status ? stderr : stdout;
    fputs(usagebasic, f);
    if (full) fputs(usagefull, f);
    // This throw is how the function ends, so it never returns to its caller. convertmain catches
    // it, finds the message empty, prints nothing more and returns the status.
    throw convertexit{status, ""};
}

// A scale clamped to 1e-8..1e8; NaN gives 1e8.
static double clampscale(double v) {
    // NaN needs its own test because both comparisons below are false for it, so it would pass
    // through unclamped.
    if (std::isnan(v)) return 1e8;
    // Zero and negative values also end up at 1e-8, so the result is always positive. Text that
    // atof cannot read counts as 0 and takes the same path.
    return v < 1e-8 ? 1e-8 : v > 1e8 ? 1e8 : v;
}

// True when the argument's extension (from its last '.') is one of a command file.
static bool iscommandfile(const char *arg) {
    // strrchr gives null when the argument has no dot, which the test on ext below turns into
    // false.
    const char *ext = strrchr(arg, '.');
    return ext && (!strcasecmp(ext, ".cmd") || !strcasecmp(ext, ".cfg") || !strcasecmp(ext, ".txt") ||
                   !strcasecmp(ext, ".qc"));
}

// True when any output row holds a file name.
static bool anyoutput(const char **outfiles) {
    for (int i = 0; i < NUMOUTPUTTYPES; i++)
        if (outfiles[i]) return true;
    return false;
}

// Applies one long option (name after the two dashes) and returns the number of values it consumed.
static int longoption(const char *opt, int argc, char **argv, int i, filespec &inspec, const char **outfiles,
                      vector<filespec> &infiles, vector<hitbox> &hitboxes) {
    // With argc 6 and the option at i 3, left is 2: argv[4] and argv[5] can be read. Each option
    // that takes values checks this first and returns 0 when there are too few, so nothing is read
    // past the end and the caller goes on with the very next argument.
    int left = argc - 1 - i;   // arguments after the option
    if (!strcasecmp(opt, "set")) {
        if (left < 2) return 0;
        // The setting is created while the arguments are still being read, so it is in place
        // before convert starts its import loop.
        zarn::Cvar_Create(argv[i + 1], argv[i + 2], 0, nullptr, "cmdline");
        return 2;
    }
    if (!strcasecmp(opt, "cmd")) {
        if (left < 1) return 0;
        // Outputs, inputs and hitboxes from the command file go into the same collections the
        // command line fills. The pending inspec is not passed on, so options given before --cmd
        // stay pending for the next plain input name.
        parsecommands(argv[i + 1], outfiles, infiles, hitboxes);
        return 1;
    }
    if (!strcasecmp(opt, "noext")) noext = true;
    else if (!strcasecmp(opt, "fps")) {
        if (left < 1) return 0;
        inspec.fps = atof(argv[i + 1]);
        return 1;
    } else if (!strcasecmp(opt, "name")) {
        if (left < 1) return 0;
        inspec.name = argv[i + 1];
        return 1;
    } else if (!strcasecmp(opt, "loop"))
        inspec.flags |= 1u;
    else if (!strcasecmp(opt, "unpack"))
        inspec.flags |= 1u << 31;
    else if (!strcasecmp(opt, "start")) {
        if (left < 1) return 0;
        int start = atoi(argv[i + 1]);
        // Negative frame numbers become 0, and so does text that is not a number, since atoi
        // returns 0 for it.
        inspec.startframe = start > 0 ? start : 0;
        return 1;
    } else if (!strcasecmp(opt, "end")) {
        if (left < 1) return 0;
        inspec.endframe = atoi(argv[i + 1]);
        return 1;
    } else if (!strcasecmp(opt, "scale")) {
        if (left < 1) return 0;
        // The clamp runs in double before the narrowing; both limits fit a float, so the cast can
        // neither overflow nor reach zero. This scale belongs to one input, unlike gscale, which
        // -s sets for the whole run.
        inspec.scale = (float)clampscale(atof(argv[i + 1]));
        return 1;
    } else if (!strcasecmp(opt, "rotate")) {
        if (left < 3) return 0;
        // The angles are negated and the last two change places: --rotate 10 20 30 passes (-10,
        // -30, -20) to fromdegrees. It replaces any rotation set earlier for this input, including
        // one from --yup or --zup, rather than adding to it.
        inspec.rotate = Quat::fromdegrees(Vec3(-atof(argv[i + 1]), -atof(argv[i + 3]), -atof(argv[i + 2])));
        return 3;
    } else if (!strcasecmp(opt, "yup"))
        inspec.rotate = Quat::fromangles(Vec3(0, -M_PI, 0));
    else if (!strcasecmp(opt, "zup"))
        inspec.rotate = Quat::fromdegrees(Vec3(0, -90, -90));
    else if (!strcasecmp(opt, "ignoresurfname"))
        inspec.ignoresurfname = true;
    else if (!strcasecmp(opt, "help"))
        help(0, true);
    else if (!strcasecmp(opt, "forcejoints"))
        forcejoints = true;
    else if (!strcasecmp(opt, "materialprefix")) {
        if (left < 1) return 0;
        inspec.materialprefix = argv[i + 1];
        return 1;
    } else if (!strcasecmp(opt, "materialsuffix")) {
        if (left < 1) return 0;
        inspec.materialsuffix = argv[i + 1];
        return 1;
    } else if (!strcasecmp(opt, "qex")) {
        // This is a shorthand for three separate options: both material texts and the same bit 31
        // that --unpack sets. A later --materialprefix or --materialsuffix for the same input
        // replaces the text set here.
        inspec.materialprefix = "progs/";
        inspec.materialsuffix = "_00_00.lmp";
        inspec.flags |= 1u << 31;
    } else if (!strcasecmp(opt, "modelflags")) {
        if (left < 1) return 0;
        // parsebits takes the address of a char pointer, so it works on a separate string and
        // pointer instead of the argv entry.
        char *text = newstring(argv[i + 1]);
        // The bits are ORed in, so repeated --modelflags options add up instead of replacing each
        // other.
        modelflags |= (int)parsebits(modelflagnames, &text);
        return 1;
    } else if (!strcasecmp(opt, "static"))
        stripbones = true;
    else if (!strcasecmp(opt, "meshtrans")) {
        if (left < 1) return 0;
        double x = 0, y = 0, z = 0;
        // The count of numbers read picks the meaning. "5" gives n 1 and moves up by 5, as (0, 0,
        // 5); "1,2" sets x and y and keeps the z of an earlier --meshtrans; "1,2,3" sets all
        // three. The blanks in the format also allow spaces around the commas. Text without a
        // leading number changes nothing, but is still consumed.
        int n = sscanf(argv[i + 1], "%lf , %lf , %lf", &x, &y, &z);
        if (n == 1) gmeshtrans = Vec3(0, 0, x);
        else if (n == 2) {
            gmeshtrans.x = x;
            gmeshtrans.y = y;
        } else if (n >= 3)
            gmeshtrans = Vec3(x, y, z);
        return 1;
    }
    // Options without a value end up here after setting their flag, and so do unknown names, which
    // are ignored without a message.
    return 0;
}

// The files an input reads: its name, the parts of a comma-separated list, the pair NAME.md5 stands for.
static std::vector<std::string> inputfiles(const char *name) {
    // The whole name is added next to its parts, so a file whose own name contains a comma is
    // checked too. Duplicates do no harm, as the list is only used for comparing files.
    std::vector<std::string> files = splitnames(name);
    files.emplace_back(name);
    const char *ext = strrchr(name, '.');
    // For "hero.md5" this adds "hero.md5mesh" and "hero.md5anim", so an output that is the same
    // file as either of the pair is caught.
    if (ext && !strcasecmp(ext, ".md5")) {
        files.push_back(std::string(name) + "mesh");
        files.push_back(std::string(name) + "anim");
    }
    return files;
}

// Stops before anything is read when an output would be written over an input: the same file
// (device and inode, so also through another name or a link), or a name with the extension of
// an input model, which is never a file of ours to replace.
static void checkoutputs(const char **outfiles, const vector<filespec> &infiles) {
    for (int row = 0; row < NUMOUTPUTTYPES; row++) {
        const char *out = outfiles[row];
        if (!out) continue;
        // An output name without a dot leaves ext null, which skips the extension loop; the
        // comparison of files below still applies. The table ends at the entry whose extension is
        // null.
        const char *ext = strrchr(out, '.');
        for (const inputtype *it = inputtypes; ext && it->extension; it++)
            if (!strcasecmp(ext, it->extension)) fatal("output file %s has the extension of an input model", out);
        struct stat os;
        // An output that does not exist yet cannot be the same file as an input, so there is
        // nothing to compare.
        if (stat(out, &os) != 0) continue;
        for (int i = 0; i < infiles.length; i++)
            for (const std::string &in : inputfiles(infiles[i].file)) {
                struct stat is;
                // Both numbers must match, because inode numbers are unique only within one
                // device. An input that cannot be found is passed over here without an error.
                if (stat(in.c_str(), &is) == 0 && is.st_dev == os.st_dev && is.st_ino == os.st_ino)
                    fatal("output file %s is also an input", out);
            }
    }
}

namespace {

// Reads the arguments in order, imports every input and writes every requested output.
void convert(int argc, char **argv) {
    // Only the program name was given, so the short usage text is shown and the run ends with
    // status 1.
    if (argc < 2) help(1, false);

    vector<filespec> infiles;
    vector<hitbox> hitboxes;
    // Collects the options for the next input only. It is stored with that input's name and then
    // reset, so in "out.iqm a.iqe --fps 10 b.iqe c.iqe" the rate is set for b.iqe alone.
    filespec inspec;
    // The rows match those of outputtypes. A null row means that this format was not asked for,
    // which both anyoutput and the writing loop rely on, so all rows must start out null.
    const char *outfiles[NUMOUTPUTTYPES] = {};

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (arg[1] == '-') {
                // The returned count skips the values already used: --rotate at i 3 returns 3, i
                // becomes 6, and the loop's own step goes on to argument 7.
                i += longoption(arg + 2, argc, argv, i, inspec, outfiles, infiles, hitboxes);
                continue;
            }
            // Only the first letter after the dash counts, so letters cannot be combined: "-nq"
            // acts as "-n". Unknown letters and a lone "-" fall to the default and are ignored.
            switch (arg[1]) {
            case 'n': noext = true; break;
            // No break is needed, since help throws and control never reaches the next case.
            case 'h': help(0, true);
            case 'j': forcejoints = true; break;
            case 'q': quiet = true; break;
            case 'v': verbose = true; break;
            case 's':
                // The increment consumes the value so that it is not read as a file name
                // afterwards. An -s that ends the line is ignored.
                if (i + 1 < argc) gscale = clampscale(atof(argv[++i]));
                break;
            default: break;
            }
        } else if (iscommandfile(arg)) {
            // This test comes before the one for outputs, so an argument with a command file
            // extension is never taken as an output name. If the command file names an output,
            // later plain arguments are all inputs.
            parsecommands(arg, outfiles, infiles, hitboxes);
        } else if (!anyoutput(outfiles)) {
            const char *ext = strrchr(arg, '.');
            // Row 0 is the fallback for a name without an extension or with one that matches no
            // other row. The search below runs from the last row down to 1, so a later row wins
            // when two share an extension.
            int row = 0;
            if (ext)
                for (int j = NUMOUTPUTTYPES - 1; j >= 1; j--)
                    if (!strcasecmp(ext, outputtypes[j].extension)) {
                        row = j;
                        break;
                    }
            outfiles[row] = arg;
        } else {
            infiles.add(inspec).file = arg;
            inspec.reset();
        }
    }

    if (!anyoutput(outfiles)) fatal("no output file specified");
    // With a single plain name such as "hero.iqe", the loop above has put it in row 0 as the
    // output. It is moved to the inputs here, together with the options still pending; if no other
    // row is set, the model is imported and its bones are listed, but no file is written.
    if (infiles.empty()) {
        if (!outfiles[0]) fatal("no input files specified");
        infiles.add(inspec).file = outfiles[0];
        outfiles[0] = nullptr;
    }
    // This has to follow the move above, or a lone model name would still count as an output and
    // be refused for its extension. It also has to precede the imports, so that a refused run
    // stops early.
    checkoutputs(outfiles, infiles);

    if (gscale != 1) printf("scale: %f\n", gscale);
    if (gmeshtrans != Vec3(0, 0, 0)) printf("mesh translate: %f, %f, %f\n", gmeshtrans.x, gmeshtrans.y, gmeshtrans.z);

    // Inputs are imported in the order they were given, which matters because a mesh has to come
    // before its animations.
    for (int i = 0; i < infiles.length; i++) importfile(infiles[i]);

    // A hitbox is attached to a bone by name, so this waits until the imports have brought in the
    // bones, and runs before the static option clears the joints.
    genhitboxes(hitboxes);

    // Checked only after all inputs are in, since any of them could have been the one to use an
    // override.
    for (int i = 0; i < boneoverrides.length; i++)
        if (!boneoverrides[i].used) conoutf("warning: bone \"%s\" overriden, but not present", boneoverrides[i].name);
    if (!noext) {
        for (int i = 0; i < meshoverrides.length; i++)
            conoutf("warning: mesh \"%s\" overriden, but not present", meshoverrides[i].name);
    } else if (!meshoverrides.empty())
        conoutf("warning: mesh overrides used, but iqm extensions disabled");

    // The joints and all animation data are emptied together, so that no pose, frame or bound is
    // left referring to a joint that is gone. This must come before calcanimdata and the writers,
    // which then see a model without bones.
    if (stripbones) {
        if (!quiet) conoutf("static bones");
        joints.setsize(0);
        poses.setsize(0);
        frames.setsize(0);
        anims.setsize(0);
        bounds.setsize(0);
    }

    calcanimdata();

    if (!quiet) {
        conoutf("bone list:");
        printbones(-1, 1);
        conoutf("%s", "");
    }

    // Files are written in the order of the table rows, not in the order they were named. The
    // first failure ends the run, so files written before it remain and later rows are not
    // attempted.
    for (int i = 0; i < NUMOUTPUTTYPES; i++) {
        if (!outfiles[i]) continue;
        if (!outputtypes[i].writer(outfiles[i])) fatal("failed writing: %s", outfiles[i]);
        if (!quiet) conoutf("exported: %s", outfiles[i]);
    }
}

}  // namespace

// Runs one conversion from a fresh model; a fatal error or the usage text ends it with its status.
int convertmain(int argc, char **argv) {
    // The model is held in globals such as joints and anims, so without this a second call in the
    // same process would start with what the first one left behind.
    resetmodel();
    try {
        convert(argc, argv);
    } catch (const convertexit &e) {
        // Flushing first keeps the progress messages ahead of the error text when both streams go
        // to the same place.
        fflush(stdout);
        // The usage text arrives here with an empty message, having already printed itself. Its
        // status may be 0, so reaching this handler does not by itself mean failure.
        if (!e.message.empty()) fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported as an ordinary failure with status 1 instead of ending
        // the process through an uncaught exception.
        fflush(stdout);
        fputs("out of memory\n", stderr);
        return 1;
    }
    return 0;
}
