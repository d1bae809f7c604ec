// The world: the map's entities, and main, which starts the map the way an
// engine does, so that a run of main (and then of frames) plays it.

void() worldspawn =
{
	local entity e;

	bprint("Ember Keep\n");
	spawn_at("light_torch", '64 0 32', light_torch);
	spawn_at("light_torch", '-64 0 32', light_torch);
	spawn_at("light_torch", '0 128 32', light_torch);
	e = spawn_at("monster_grunt", '0 0 24', monster_grunt);
	e.netname = "Hauk";
	e = spawn_at("monster_grunt", '128 64 24', monster_grunt);
	e.netname = "Brenn";
	print_count("torches: ", num_torches);
	print_count("grunts: ", num_grunts);
};

void() main =
{
	worldspawn();
};

// What the map came to: the torches' flickers and where the grunts stand.
void() report =
{
	local entity e;

	print_count("flickers: ", flickers);
	e = find(world, classname, "monster_grunt");
	while (e != world)
	{
		bprint(e.netname);
		bprint(" at ");
		bprint(vtos(e.origin));
		bprint("\n");
		e = find(e, classname, "monster_grunt");
	}
	if (framecount == FALSE)
		dprint("no client frames\n");
};
