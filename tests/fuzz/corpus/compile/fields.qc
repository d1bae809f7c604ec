#include "defs.qh"
.float counts[4];
.entity owner;
float scratch[8];
float table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const float LIMIT = 8;
vector corners[2] = {'1 2 3', '4 5 6'};
string names[] = {"one", "two", "three"};
void() main =
{
	local float i, total;
	local entity e = spawn();
	e.owner = self;
	for (i = 0; i < LIMIT; i++)
		total += table[i];
	scratch[total & 7] = total;
	e.origin = corners[1];
	e.origin_x += e.velocity_z;
	e.health = e.owner.health + 1;
	print(names[2], ftos(total), vtos(e.origin), "\n");
	e.frame++;
	e.health *= 2;
	e.health |= 4;
};
