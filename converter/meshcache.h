// meshwright's vertex-cache ordering of mesh building (mesh.cpp): the
// records of the triangles and vertices of the output mesh being ordered.
#pragma once

#include "converter.h"

// One triangle of the output mesh being ordered for the vertex cache.
struct triangleinfo {
    bool used;      // emitted, or degenerate and never emitted
    float score;    // sum of its vertices' scores when last computed
    int vert[3];    // vertex numbers within the output mesh
};

// A vertex of the output mesh being ordered, with its place in the simulated cache.
struct vertexcache {
    int prev, next;   // links in the cache list, -1 at its ends
    int index;        // output vertex number, -1 until first used
    int cachepos;     // position in the cache list, -1 outside it
    float score;
    int numtris;      // triangles not yet emitted
    int *tris;        // those triangles (the first numtris entries)

    // Scores the vertex from its remaining triangles and its cache position.
    void calcscore();
};

// Orders one output mesh's triangles for a 32-entry vertex cache, appending them to triangles and their vertices
// to vmap; a degenerate triangle or one naming a vertex outside mmap is left out.
// requires the mesh's triangles over mmap's vertices; produces triangles, vmap; marks every triangle used
void maketriangles(vector<triangleinfo> &tris, const vector<sharedvert> &mmap);
