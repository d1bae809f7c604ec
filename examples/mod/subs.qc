// Small helpers the rest of the mod builds on.

void() SUB_Null = {};

void() SUB_Remove =
{
	remove(self);
};

// One console line: a label and a number.
void(string label, float n) print_count =
{
	bprint(label);
	bprint(ftos(n));
	bprint("\n");
};

// Makes an entity of a class at a place and runs its spawn function with
// the new entity as self, as the engine does for the entities of a map.
entity(string cls, vector org, void() spawnfunc) spawn_at =
{
	local entity e, oldself;

	e = spawn();
	e.classname = cls;
	setorigin(e, org);
	oldself = self;
	self = e;
	spawnfunc();
	self = oldself;
	return e;
};
