// Puts the converter's process-wide model back to the state of a fresh run,
// for the tests of the skeleton steps, the IQE importer and the IQM writer.
#pragma once

#include "iqm.h"

inline void ResetModel() {
    meshes.setsize(0);
    meshes_zarn.setsize(0);
    triangles.setsize(0);
    neighbors.setsize(0);
    varrays.setsize(0);
    vdata.setsize(0);
    numfverts = 0;
    joints.setsize(0);
    mjoints.setsize(0);
    poses.setsize(0);
    frames.setsize(0);
    anims.setsize(0);
    bounds.setsize(0);
    animdata.setsize(0);
    framesize = 0;
    stringdata.setsize(0);
    stringoffsets.clear();
    commentdata.setsize(0);
    events_zarn.setsize(0);
    meshskins.setsize(0);
    skinframes.setsize(0);
    mpositions.setsize(0);
    mblends.setsize(0);
    boneoverrides.setsize(0);
    meshoverrides.setsize(0);
    quiet = verbose = noext = stripbones = forcejoints = false;
    gscale = 1;
    gmeshtrans = Vec3(0, 0, 0);
    modelflags = 0;
    resetimporter(filespec());
}

// The text at a string-table offset.
inline const char *StringAt(uint ofs) { return ofs < (uint)stringdata.length ? &stringdata[(int)ofs] : "<bad offset>"; }
