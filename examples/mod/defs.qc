// System globals and fields the engine expects, trimmed to what the example uses.
entity self;
entity world;
float time;
float frametime;

.vector origin;
.string classname;
.float nextthink;
.void() think;

void(string s) dprint = #25;
void(entity e, vector o) setorigin = #2;
float() random = #7;
