#include "defs.qh"
$frame stand1 stand2 stand3
$frame walk1 walk2
void() monster_walk1;
void() monster_stand1 = [$stand1, monster_stand2] { self.health = self.health + 1; };
void() monster_stand2 = [$stand2, monster_stand1] {};
void() monster_walk1 = [$walk1, monster_walk1] { if (self.health > 3) self.think = monster_stand1; };
void() main =
{
	local entity e = spawn();
	precache_model("progs/monster.mdl");
	e.model = "progs/monster.mdl";
	e.think = monster_walk1;
	e.nextthink = time + 0.1;
	self = e;
	monster_walk1();
	print(ftos(self.frame), "\n");
	remove(e);
};
