#include "defs.qh"
struct pt { float x; float y; };
struct pt3 : pt { float z; };
union u { vector v; float f; };
struct flags { int a:3; int b:5; int c:40; };
struct nested { pt a; struct { float w; string s; }; union { int i; float f2; }; };
typedef struct { string mdl; float frame; } poseInfo;
poseInfo poses[] = { {"progs/a.mdl", 0}, {"progs/b.mdl", 4} };
struct fwd;
struct fwd { float q; };
struct withstatic { static float count = 2; float v; };
struct broken { float a; float b };
struct s2 { , float a; };
struct empty { };
struct self : self { float a; };
pt gp;
void() main =
{
	local pt3 r;
	local u un;
	local flags fl;
	local nested n;
	local float i;
	r.x = 1;
	gp = r;
	un.v = '1 2 3';
	fl.b = 3;
	n.w = n.a.x + un.f + (float)fl.b;
	for (i = 0; i < 2; i++)
		print(poses[i].mdl, ftos(poses[i].frame + sizeof(pt3)));
};
