// meshwright's SMD importer (smd.cpp): the line tokens it reads names and
// materials with.
#pragma once

namespace smd {
// True when the rest of the line is empty or a comment ("//", ";" or "#"); the cursor moves past white space.
bool skipcomment(char *&c);
// A name in double quotes, or up to white space or a quote, cut to size - 1 characters.
void readname(char *&c, char *buf, int size);
// The word up to white space into full, and the same cut at its first "." into stem.
void readmaterial(char *&c, char *full, char *stem, int size);
}  // namespace smd
